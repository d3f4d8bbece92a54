// Model objects inside the stand-in host.
//
// PerFrame/Ready/N: what an aircraft's frame costs to ask a loaded model of N objects for its
// objects (GetAllObjRefs). PerFrame/Waiting/N: the same while the host has not answered the loads
// yet. GarbageCollection: one pass of the unloading loop over 20,000 registered models in use.
// CopyObject: writing one edited copy (texture and dataref names) of an object file of about
// 10 MB; OffsetScan: measuring the vertical offset of that file; both as bytes per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Matching.h"
#include "SimHost.h"
#include "Utilities.h"

#include "XPLMUtilities.h"

namespace {

// Each benchmark first calls Setup, which resets the host and the library's globals and registers
// the models found in a folder on disk. It then brings its models or object into the state to be
// timed, so that this preparation stays outside the measured loop, and finally cleans up models
// and host. All of them share the host, MPA::glob and this folder. The folder path stays empty
// until the first Setup writes the files; later calls reuse them, so only the in-memory state is
// rebuilt each time.
std::string gDir;

// Original name first, replacement second. Setup uses the first names in big.obj and registers
// both as the replacement list, so each animation line there has a match.
const char *const kPairs[][2] = {
    {"sim/flightmodel2/engines/prop_rotation_angle_deg", "mpa/engines/prop_rotation_angle_deg"},
    {"sim/flightmodel2/gear/deploy_ratio", "mpa/controls/gear_ratio"},
    {"sim/flightmodel2/controls/speedbrake_ratio", "mpa/controls/speed_brake_ratio"},
};

// A fresh host and library with packages of models of 1 to 4 objects, 20,000 one-object models,
// and one large object file.
void Setup()
{
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    if (gDir.empty()) {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/mpa_obj_bench_XXXXXX";
        gDir = mkdtemp(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(gDir, ignored);
        });
        const std::string pkg = gDir + "/csl/P";
        std::filesystem::create_directories(pkg);
        for (int i = 1; i <= 4; ++i)
            std::ofstream(pkg + "/o" + std::to_string(i) + ".obj") << "A\n800\nOBJ\n\nTEXTURE white.png\n";
        // This stream and the one for big.obj are flushed and closed at the end of the enclosing
        // block, before CSLModelsLoad reads the folder.
        std::ofstream xsb(pkg + "/xsb_aircraft.txt");
        xsb << "EXPORT_NAME P\n";
        // Model Mn lists o1 to on, so M3 has o1, o2 and o3. The files are shared between models.
        for (int n = 1; n <= 4; ++n) {
            xsb << "OBJ8_AIRCRAFT M" << n << "\n";
            for (int i = 1; i <= n; ++i)
                xsb << "OBJ8 SOLID YES P/o" << i << ".obj\n";
            xsb << "ICAO A320\nVERT_OFFSET 2\n";
        }
        for (int n = 0; n < 20000; ++n)
            xsb << "OBJ8_AIRCRAFT G" << n << "\nOBJ8 SOLID YES P/o1.obj\nICAO A320\nVERT_OFFSET 2\n";
        std::ofstream big(pkg + "/big.obj");
        big << "A\n800\nOBJ\n\nTEXTURE old.png\nTEXTURE_LIT old_LIT.png\nPOINT_COUNTS 0 0 0 0\n";
        // Heights repeat every 700 vertices and run from -2.00 to 4.99. Every 100th vertex is
        // followed by an animation line, 1,000 in all, cycling through the pairs: i = 0, 100, 200
        // take pairs 0, 1, 2, and i = 300 takes pair 0 again.
        for (int i = 0; i < 100000; ++i) {
            char line[120];
            std::snprintf(line, sizeof(line), "VT %9.3f %9.3f %9.3f 0.000 1.000 0.000 0.250 0.250\n", i * 0.001,
                          (i % 700) * 0.01 - 2.0, i * 0.002);
            big << line;
            if (i % 100 == 0)
                big << "ANIM_rotate 0 0 1 0 360 0 360 " << kPairs[(i / 100) % 3][0] << "\n";
        }
    }
    host.SetSystemPath(gDir);
    // Replaces every global setting, so the assignments below must come after it, and loading the
    // models comes last.
    MPA::glob = MPA::GlobVars();
    MPA::glob.xpThread = std::this_thread::get_id();
    MPA::glob.logLvl = MPA::logERR;
    MPA::glob.listObj8DataRefs.clear();
    for (const auto &pair : kPairs)
        MPA::glob.listObj8DataRefs.emplace_back(pair[0], pair[1]);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    MPA::CSLModelsLoad(gDir + "/csl");
}

void Teardown()
{
    MPA::CSLModelsCleanup();
    simhost::Host().Reset();
}

// The id is package name, slash, model name, as in "P/M1", and must be one that Setup registered,
// because the iterator is dereferenced directly. The reference points into the model map.
MPA::CSLModel &ModelById(const std::string &id)
{
    MPA::CSLModelMap::iterator it;
    MPA::CSLModelById(id, &it);
    return it->second;
}

void PerFrameReady(benchmark::State &state)
{
    Setup();
    MPA::CSLModel &mdl = ModelById("P/M" + std::to_string(state.range(0)));
    ++mdl.refCnt;
    // The result stays empty until the host has delivered the objects, so frames are stepped here,
    // before timing starts.
    while (mdl.GetAllObjRefs().empty())
        simhost::Host().StepFrames(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(mdl.GetAllObjRefs());
    Teardown();
}
BENCHMARK(PerFrameReady)->Name("PerFrame/Ready")->Arg(1)->Arg(4);

void PerFrameWaiting(benchmark::State &state)
{
    Setup();
    // Must follow Setup, which resets the host, and precede the first request for objects.
    simhost::Host().SetAsyncLoadDelay(1 << 30);
    MPA::CSLModel &mdl = ModelById("P/M" + std::to_string(state.range(0)));
    ++mdl.refCnt;
    mdl.GetAllObjRefs();
    for (auto _ : state)
        benchmark::DoNotOptimize(mdl.GetAllObjRefs());
    MPA::CSLModelsCleanup();
    simhost::Host().Reset();
}
BENCHMARK(PerFrameWaiting)->Name("PerFrame/Waiting")->Arg(1)->Arg(4);

void GarbageCollection(benchmark::State &state)
{
    Setup();
    std::vector<MPA::CSLModel *> all;
    // Setup writes 4 + 20,000 = 20,004 models. Each gets a reference, so the timed passes find
    // them in use and repeat the same work.
    for (auto &entry : MPA::glob.mapCSLModels) {
        ++entry.second.refCnt;
        entry.second.GetAllObjRefs();
        all.push_back(&entry.second);
    }
    simhost::Host().StepFrames(2);
    // Asks again after the host has stepped, as PerFrameReady does, so that the loaded objects are
    // picked up before timing.
    for (MPA::CSLModel *m : all)
        m->GetAllObjRefs();
    state.counters["models"] = static_cast<double>(all.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(MPA::CSLModel::GarbageCollection(0, 0, 0, nullptr));
    Teardown();
}
BENCHMARK(GarbageCollection)->Unit(benchmark::kMicrosecond);

void CopyObject(benchmark::State &state)
{
    Setup();
    // Set after Setup, which would otherwise overwrite it with the default.
    MPA::glob.objReplDataRefs = true;
    // The constructor's path is where the copy goes; pathOrig is the source, whose size gives the
    // throughput.
    MPA::CSLObj obj("key", gDir + "/csl/P/big.mpa.obj");
    obj.pathOrig = gDir + "/csl/P/big.obj";
    obj.texture = "new.png";
    obj.textureLit = "new_LIT.png";
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(obj.pathOrig));
    for (auto _ : state) {
        if (!obj.CopyAndReplace())
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    // The folder outlives this benchmark, so the copy is removed here.
    std::filesystem::remove(obj.path);
    Teardown();
}
BENCHMARK(CopyObject)->Unit(benchmark::kMillisecond);

void OffsetScan(benchmark::State &state)
{
    Setup();
    // Here the path is the original file itself, since the scan only reads.
    const MPA::CSLObj obj("key", gDir + "/csl/P/big.obj");
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(obj.path));
    for (auto _ : state)
        benchmark::DoNotOptimize(obj.FetchVertOfsFromObjFile());
    state.SetBytesProcessed(state.iterations() * bytes);
    Teardown();
}
BENCHMARK(OffsetScan)->Unit(benchmark::kMillisecond);

}  // namespace
