#pragma once

// Model packages with object files the test writes, loaded into the registry, with the host's
// asynchronous object loading and native paths on.

#include "MpaFixture.h"

#include "Matching.h"

#include "XPLMUtilities.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

class ObjectsTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        MPA::glob.logLvl = MPA::logDEBUG;
        WriteFile("res/related.txt", "A319 A320 A321\n");
        WriteFile("res/Doc8643.txt",
                  "AIRBUS\tA-319\tA319\tL2J\tM\nAIRBUS\tA-320\tA320\tL2J\tM\nAIRBUS\tA-321\tA321\tL2J\tM\n"
                  "CESSNA\t172\tC172\tL1P\tL\n");
        ASSERT_EQ(MPA::RelatedLoad((m_dir / "res/related.txt").string()), "");
        ASSERT_EQ(MPA::Doc8643Load((m_dir / "res/Doc8643.txt").string()), "");
    }

    void TearDown() override
    {
        MPA::CSLModelsSetReMatchHook(nullptr);
        MpaTest::TearDown();
    }

    // An object file: the header, a texture line (when given), then one VT line per height.
    static std::string ObjText(const std::vector<float> &heights, const std::string &version = "800",
                               const std::string &texture = "white.png")
    {
        std::ostringstream s;
        s << "A\n" << version << "\nOBJ\n\n";
        if (!texture.empty())
            s << "TEXTURE " << texture << "\n";
        s << "POINT_COUNTS " << heights.size() << " 0 0 0\n\n";
        for (const float y : heights) {
            char line[120];
            std::snprintf(line, sizeof(line), "VT    1.000 %9.3f    2.000 0.000 1.000 0.000 0.250 0.250\n", y);
            s << line;
        }
        return s.str();
    }

    // The CSL folder.
    std::string Csl() const { return (m_dir / "csl").string(); }
    std::string CslFile(const std::string &rel) const { return (m_dir / "csl" / rel).string(); }

    // Writes a package (EXPORT_NAME name) with the given xsb_aircraft.txt lines after it.
    void WritePackage(const std::string &name, const std::string &lines)
    {
        WriteFile("csl/" + name + "/xsb_aircraft.txt", "EXPORT_NAME " + name + "\n" + lines);
    }

    void LoadPackages(size_t expectedModels)
    {
        ASSERT_EQ(MPA::CSLModelsLoad(Csl()), "");
        ASSERT_EQ(MPA::glob.mapCSLModels.size(), expectedModels);
        host.ClearLog();
    }

    MPA::CSLModel &Model(const std::string &cslId)
    {
        MPA::CSLModelMap::iterator it;
        MPA::CSLModelById(cslId, &it);
        EXPECT_NE(it, MPA::glob.mapCSLModels.end()) << cslId;
        return it->second;
    }

    bool Registered(const std::string &cslId)
    {
        MPA::CSLModelMap::iterator it;
        MPA::CSLModelById(cslId, &it);
        return it != MPA::glob.mapCSLModels.end();
    }

    // The host's record of a loaded path (references 0 when it was never loaded or is unloaded).
    simhost::ObjectInfo HostObject(const std::string &path) const
    {
        simhost::ObjectInfo found;
        for (const simhost::ObjectInfo &o : host.Objects())
            if (o.path == path && (o.loaded || !found.loaded))
                found = o;
        return found;
    }

    // Polls the model the way an aircraft does until it hands out its objects; empty on time-out.
    std::vector<XPLMObjectRef> PollUntilReady(MPA::CSLModel &mdl)
    {
        std::vector<XPLMObjectRef> refs;
        Poll([&] {
            refs = mdl.GetAllObjRefs();
            return !refs.empty();
        });
        return refs;
    }

    static std::string ReadAll(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Names in a folder.
    static std::vector<std::string> FolderNames(const std::string &folder)
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
