#pragma once

// The library's reference files, read once from its resource folder and kept for the life of the
// process: related.txt (groups of look-alike aircraft types), Doc8643.txt (ICAO type designators
// with classification and wake turbulence category) and Obj8DataRefs.txt (pairs of dataref names
// exchanged in edited object copies). The tables live in MPA::glob.

#include <string>

namespace MPA {

// One aircraft type of Doc8643.txt. Both fields hold at most 3 characters and a terminating zero.
struct Doc8643
{
    // Kind of aircraft (L, S, A, G, H, T), number of engines (1-8 or C), engine type (E, J, P, R,
    // T); or "-".
    char classification[4] = {0, 0, 0, 0};
    // Wake turbulence category: L, M, H, J, L/M or -.
    char wtc[4] = {0, 0, 0, 0};

    Doc8643() = default;
    Doc8643(const std::string &classification, const std::string &wtc);

    // 0 light (L, L/M), 1 medium (M, -, empty), 2 heavy (H), 3 super (J).
    int GetWakeCat() const;
};

// The record of every type that Doc8643.txt does not list: both fields empty.
extern const Doc8643 DOC8643_EMPTY;

// Each loader returns an empty text on success, or the error text. A loader whose table already
// holds entries returns at once without opening its file.
std::string RelatedLoad(const std::string &path);
std::string Doc8643Load(const std::string &path);
std::string Obj8DataRefsLoad(const std::string &path);

// Related group of a type designator (the line of related.txt it appears on last), 0 for none.
int RelatedGet(const std::string &icaoType);
// The type's record, or DOC8643_EMPTY for an unknown type.
const Doc8643 &Doc8643Get(const std::string &icaoType);
bool Doc8643IsTypeValid(const std::string &icaoType);

}  // namespace MPA
