#pragma once

// The library started as the plugin starts it, with more aircraft types than LibraryTest's
// files: Doc8643.txt lines and one model of each added type (package "Types"), and preferences
// the test sets per key.

#include "LibraryFixture.h"

#include <fstream>
#include <map>
#include <sstream>
#include <utility>

class TypesTest : public LibraryTest
{
protected:
    // Answers of the preferences callback by "section/key"; the others as LibraryTest's.
    static std::map<std::string, int> &PrefAnswers()
    {
        static std::map<std::string, int> answers;
        return answers;
    }

    static int TypesPrefs(const char *section, const char *key, int dflt)
    {
        const auto it = PrefAnswers().find(std::string(section) + "/" + key);
        return it != PrefAnswers().end() ? it->second : Prefs(section, key, dflt);
    }

    void TearDown() override
    {
        LibraryTest::TearDown();
        PrefAnswers().clear();
    }

    // A type: designator, classification and wake category of its Doc8643.txt line (none when
    // the classification is empty: the type is known already).
    struct TypeLine
    {
        std::string type;
        std::string classification;
        std::string wtc;
    };

    // Writes LibraryTest's files plus the types and their models, then starts the library and
    // loads the packages.
    void StartWithTypes(const std::vector<TypeLine> &types)
    {
        WriteLibraryFiles();
        const std::string r = "Resources/plugins/XELT_CSL/";
        std::ostringstream doc;
        doc << std::ifstream(m_dir / r / "Doc8643.txt").rdbuf();
        std::string package = "EXPORT_NAME Types\n";
        for (const TypeLine &t : types) {
            if (!t.classification.empty())
                doc << "MAKER\tMODEL\t" << t.type << '\t' << t.classification << '\t' << t.wtc << '\n';
            package += "OBJ8_AIRCRAFT " + t.type + "\nOBJ8 SOLID YES Types/type.obj\nICAO " + t.type + "\n";
        }
        WriteFile(r + "Doc8643.txt", doc.str());
        WriteFile(r + "Types/type.obj", ObjFile(1.0f, 3.0f));
        WriteFile(r + "Types/xsb_aircraft.txt", package);
        ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), TypesPrefs, "A320", nullptr), "");
        ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
        ASSERT_EQ(MPAGetNumberOfInstalledModels(), static_cast<int>(5 + types.size()));
        host.ClearLog();
    }

    // Steps frames until the aircraft's model instances are there.
    void WaitDrawn(const TestAircraft &ac)
    {
        ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    }
};
