#pragma once

// The multiplayer-aircraft library inside the stand-in simulator host, for the targets of its
// file readers: the host's system folder is the fuzz folder, the calling thread is the
// simulator's main thread, and the host's log is emptied after each input.

#include "FuzzSupport.h"
#include "SimHost.h"
#include "Utilities.h"

#include <thread>

namespace fuzz
{
// A fresh library record (every file read again).
inline void ResetMpa()
{
    MPA::glob = MPA::GlobVars();
    MPA::glob.xpThread = std::this_thread::get_id();
    MPA::glob.logTag = "FUZZ";
    MPA::glob.logLvl = MPA::logDEBUG;
    MPA::glob.logMatching = true;
}

inline void StartMpa()
{
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    host.SetSystemPath(Folder().string());
    ResetMpa();
}

inline void ClearMpaLog() { simhost::Host().ClearLog(); }
} // namespace fuzz
