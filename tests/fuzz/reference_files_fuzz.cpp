// The library's reference files: related.txt (groups of look-alike types), Doc8643.txt (type
// designators with class and wake category) and Obj8DataRefs.txt (dataref names replaced in
// object copies). Byte 0 of the input chooses the file; the rest is its content.

#include "MpaFuzzSupport.h"

#include "RefFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::StartMpa();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const names[] = {"related.txt", "Doc8643.txt", "Obj8DataRefs.txt"};
    const int which = data[0] % 3;
    const std::string path = (fuzz::Folder() / "res" / names[which]).string();
    fuzz::WriteFile(path, data + 1, size - 1);
    fuzz::ResetMpa();
    switch (which)
    {
    case 0:
        MPA::RelatedLoad(path);
        for (const auto &[type, group] : MPA::glob.mapRelated)
            (void)MPA::RelatedGet(type);
        break;
    case 1:
        MPA::Doc8643Load(path);
        for (const auto &[type, record] : MPA::glob.mapDoc8643)
        {
            (void)MPA::Doc8643Get(type).GetWakeCat();
            (void)MPA::Doc8643IsTypeValid(type);
        }
        break;
    default:
        MPA::Obj8DataRefsLoad(path);
        break;
    }
    fuzz::ClearMpaLog();
    return 0;
}
