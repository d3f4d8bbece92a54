#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "AudioDevice.h"

// The capture pipeline "tx": the input device ("input") -> "queue" -> the device format ->
// "converter" -> resampled -> "amplifier" (by 2) -> "appsink", 8 kHz 16-bit mono PCM, framed into
// buffers of exactly BUFFER_BYTES (20 ms) that are handed to the capture callback.
//
// Owns: the pipeline and its elements (references of its own on the input, the queue and the app
// sink), the input element made anew on each restart, and the partial buffer of the framing.
// Threads: built on the constructing thread; its state changes, restarts and device sets run on
// the thread of whoever supervises it (the radio stack's main loop; before that loop runs, the
// thread that sets up), which serialises them (the stack's device lock). The framing and the
// callback run on GStreamer's streaming thread.
// Locks: m_captureMutex guards the partial buffer and is held while the callback runs, so that
// waitForDelivery() returns only once no callback runs.
// It installs no bus handler: watching the pipeline's errors is the supervisor's.
class CaptureChain
{
public:
    // Receives every captured buffer of exactly BUFFER_BYTES, on a GStreamer streaming thread.
    // The callee takes its own reference when it keeps the buffer. What it throws is logged and
    // goes no further.
    using Callback = std::function<void(GstBuffer *)>;

    static constexpr size_t BUFFER_BYTES = 320; // 160 samples, 20 ms at 8 kHz

    // Builds the pipeline (not yet playing) with its input made by the factory given. Throws
    // std::runtime_error when an element cannot be made or linked.
    CaptureChain(const std::string &sourceFactory, Callback onCapture);
    ~CaptureChain();
    CaptureChain(const CaptureChain &) = delete;
    CaptureChain &operator=(const CaptureChain &) = delete;

    // The pipeline and its input element, for the supervisor (its bus, its errors' origin) and
    // for inspection; the chain keeps ownership. The input is replaced by restart(). None once
    // released.
    GstElement *pipeline() const { return m_txPipeline; }
    GstElement *input() const { return m_input; }

    // Sets the device on the input element (before the pipeline runs: a running source does not
    // change its device); see GstElements::setDevice.
    bool setDevice(const AudioDevice &device);
    // The pipeline to PLAYING as it is; false when the state change failed.
    bool start();
    // The pipeline to the null state (a failure is logged); its streaming threads have stopped
    // once it returns.
    void stop();
    // From the null state (after stop()): a new input element from the same factory on the device
    // (an empty id: the server's default), linked to the queue, and the pipeline to PLAYING. False
    // when the element could not be made or the state change failed (logged).
    bool restart(const AudioDevice &deviceOrDefault);
    // Returns once a callback that was running has returned (after stop(), none starts again).
    void waitForDelivery();

    // The pipeline to the null state, the sync handler of its bus taken off and every reference
    // dropped; pipeline() and input() are none after. Again, nothing.
    void release();

private:
    void onCaptureSample(GstBuffer *buffer);
    void onCaptureEnd();
    void deliverCaptured(GstBuffer *buffer);

    Callback m_onCapture;

    GstElement *m_txPipeline = nullptr;
    GstElement *m_input = nullptr;
    GstElement *m_queue = nullptr;
    GstElement *m_appSink = nullptr;

    std::mutex m_captureMutex; // the partial buffer; held while the callback runs
    std::vector<uint8_t> m_capturePending;
};
