// A CSL package's xsb_aircraft.txt: the model lines, object and texture paths inside the
// package (and never outside it), dependencies, matching keys and offsets, read as the library
// reads a package folder. A second package, Base, with a few object files is always there for
// the fuzzed package to refer to.

#include "MpaFuzzSupport.h"

#include "CSLModels.h"
#include "RefFiles.h"

#include <cstddef>
#include <cstdint>

namespace
{
std::filesystem::path CslFolder() { return fuzz::Folder() / "Resources/plugins/XELT_CSL"; }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::StartMpa();
    fuzz::WriteFile(fuzz::Folder() / "res/related.txt", "A319 A320 A321\nB736 B738\n");
    fuzz::WriteFile(fuzz::Folder() / "res/Doc8643.txt",
                    "AIRBUS\tA-320\tA320\tL2J\tM\nAIRBUS\tA-321\tA321\tL2J\tM\nBOEING\t737-800\tB738\tL2J\tM\n"
                    "CESSNA\t172\tC172\tL1P\tL\nROBINSON\tR-44\tR44\tH1P\tL\n");
    MPA::RelatedLoad((fuzz::Folder() / "res/related.txt").string());
    MPA::Doc8643Load((fuzz::Folder() / "res/Doc8643.txt").string());
    for (const char *file : {"Base/objects/jet.obj", "Base/objects/prop.obj", "Base/tex/a.png", "Base/tex/a_LIT.png",
                             "Fuzz/ok.obj", "Fuzz/liveries/dlh.png"})
        fuzz::WriteFile(CslFolder() / file, "A\n800\nOBJ\n");
    fuzz::WriteFile(CslFolder() / "Base/xsb_aircraft.txt",
                    "EXPORT_NAME Base\nOBJ8_AIRCRAFT A320\nOBJ8 SOLID YES Base/objects/jet.obj\nICAO A320\n");
    fuzz::WriteFile(fuzz::Folder() / "outside.obj", "A\n800\nOBJ\n");
    std::error_code ignored;
    std::filesystem::create_symlink(fuzz::Folder() / "outside.obj", CslFolder() / "Fuzz/link.obj", ignored);
    fuzz::ClearMpaLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::WriteFile(CslFolder() / "Fuzz/xsb_aircraft.txt", data, size);
    MPA::CSLModelsLoad(CslFolder().string());
    for (const auto &[key, model] : MPA::glob.mapCSLModels)
        (void)model.GetKeyString();
    MPA::CSLModelsCleanup();
    MPA::glob.mapCSLModels.clear();
    MPA::glob.cslPackages.clear();
    fuzz::ClearMpaLog();
    return 0;
}
