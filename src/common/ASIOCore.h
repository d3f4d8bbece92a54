#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <thread>

// The process's one I/O context. Every TCPClient and TCPServer is bound to it, so every TCP
// completion runs on the one thread that ASIOCore_Initialize starts (the ASIO thread).
extern asio::io_context sASIOCoreIOService;

// The ASIO thread; null before ASIOCore_Initialize and after ASIOCore_Shutdown.
extern std::thread *pASIOCoreThread;

// Continue flag of the ASIO thread's loop.
extern std::atomic<bool> bASIOCoreThreadContinue;

// Starts the ASIO thread and returns at once. A call while the thread runs is ignored.
void ASIOCore_Initialize();

// Body of the ASIO thread: runs the context until the shutdown, waiting for completions (without
// polling) while there is no socket work.
void ASIOCoreThreadRoutine();

// Stops the context and joins the ASIO thread. Without a running thread it only clears the
// flag and stops the context. Call it from the thread that owns start-up and shutdown.
void ASIOCore_Shutdown();
