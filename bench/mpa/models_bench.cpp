// CSL packages at scale: 1,000 generated packages with 20,000 models (20 each, over 40 types and
// 60 airlines, a livery for every fifth), read with the shipped Doc8643.txt and related.txt.
//
// ScanAndParse: finding the packages and reading every xsb_aircraft.txt into an empty registry;
// counters: the models registered, the heap the registry holds, and the process's peak memory.
// Match/*: one CSLModelMatching request against the 20,000 models: a type whose related group
// holds models (only the group is scanned), a valid type without a group (all models), an
// unknown type with an airline nobody carries (all models, then the default type) and with one
// that some models carry. Target: below 50 us per request.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Matching.h"
#include "SimHost.h"
#include "Utilities.h"

namespace {

constexpr int kPackages = 1000;
constexpr int kModelsPerPackage = 20;

const char *const kTypes[] = {"A319", "A320", "A321", "A20N", "A21N", "A332", "A333", "A359", "A388", "B737",
                              "B738", "B739", "B38M", "B744", "B748", "B752", "B763", "B772", "B77W", "B788",
                              "B789", "E170", "E175", "E190", "E195", "CRJ2", "CRJ9", "DH8D", "AT76", "AT45",
                              "C172", "C182", "P28A", "SR22", "BE58", "PA34", "C208", "PC12", "R44", "EC35"};

std::string gCsl;

std::string Airline(int i)
{
    char buf[8];
    std::snprintf(buf, sizeof(buf), "A%02d", i % 60);
    return buf;
}

// Writes the packages once, below a temporary system folder, and sets up host and library.
void Setup()
{
    if (!gCsl.empty())
        return;
    char pattern[] = "/tmp/mpa_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    host.SetSystemPath(dir);
    gCsl = dir + "/XELT_CSL";
    int n = 0;
    for (int p = 0; p < kPackages; ++p) {
        char name[16];
        std::snprintf(name, sizeof(name), "P%04d", p);
        const std::string pkg = gCsl + "/" + name;
        std::filesystem::create_directories(pkg);
        std::ofstream(pkg + "/m.obj") << "A\n800\nOBJ\n";
        std::ofstream xsb(pkg + "/xsb_aircraft.txt");
        xsb << "EXPORT_NAME " << name << "\n";
        for (int m = 0; m < kModelsPerPackage; ++m, ++n) {
            const char *type = kTypes[n % std::size(kTypes)];
            xsb << "OBJ8_AIRCRAFT " << type << "_" << m << "\nOBJ8 SOLID YES " << name << "/m.obj\nICAO " << type
                << "\nAIRLINE " << type << " " << Airline(n) << "\n";
            if (n % 5 == 0)
                xsb << "LIVERY " << type << " " << Airline(n) << " L" << n << "\n";
        }
    }
    MPA::glob.xpThread = std::this_thread::get_id();
    MPA::glob.logLvl = MPA::logERR;
    MPA::RelatedLoad(std::string(XELT_RESOURCES_DIR) + "/related.txt");
    MPA::Doc8643Load(std::string(XELT_RESOURCES_DIR) + "/Doc8643.txt");
    MPA::RandomSeed(1);
}

void Load()
{
    MPA::glob.mapCSLModels.clear();
    MPA::glob.cslPackages.clear();
    MPA::CSLModelsLoad(gCsl);
}

void ScanAndParse(benchmark::State &state)
{
    Setup();
    MPA::glob.mapCSLModels.clear();
    MPA::glob.cslPackages.clear();
    const size_t heapBefore = mallinfo2().uordblks;
    for (auto _ : state)
        Load();
    const size_t heapAfter = mallinfo2().uordblks;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["models"] = static_cast<double>(MPA::glob.mapCSLModels.size());
    state.counters["registry_MiB"] = static_cast<double>(heapAfter - heapBefore) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(ScanAndParse)->Unit(benchmark::kMillisecond)->Iterations(5);

void Match(benchmark::State &state, const char *type, const char *airline, const char *livery)
{
    Setup();
    if (MPA::glob.mapCSLModels.size() != kPackages * kModelsPerPackage)
        Load();
    MPA::CSLModel *mdl = nullptr;
    int quality = 0;
    for (auto _ : state) {
        quality = MPA::CSLModelMatching(type, airline, livery, mdl);
        benchmark::DoNotOptimize(mdl);
    }
    state.counters["quality"] = quality;
    state.counters["models"] = static_cast<double>(MPA::glob.mapCSLModels.size());
}
BENCHMARK_CAPTURE(Match, type_with_related_group, "A320", "A07", "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Match, type_without_related_group, "PC12", "A07", "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Match, unknown_type_to_default, "ZZZZ", "XYZ", "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Match, unknown_type_known_airline, "ZZZZ", "A07", "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Match, type_with_group_and_livery, "B738", "A10", "L10")->Unit(benchmark::kMicrosecond);

// The first request after the registry changed builds the compact copy matching scans.
void MatchAfterRegistryChange(benchmark::State &state)
{
    Setup();
    if (MPA::glob.mapCSLModels.size() != kPackages * kModelsPerPackage)
        Load();
    MPA::CSLModel *mdl = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        auto it = MPA::glob.mapCSLModels.begin();
        const std::string key = it->first;
        MPA::CSLModel moved = std::move(it->second);
        MPA::glob.mapCSLModels.erase(it);
        MPA::glob.mapCSLModels.try_emplace(key, std::move(moved));
        state.ResumeTiming();
        MPA::CSLModelMatching("PC12", "A07", "", mdl);
    }
}
BENCHMARK(MatchAfterRegistryChange)->Unit(benchmark::kMicrosecond);

}  // namespace
