// related.txt, Doc8643.txt and Obj8DataRefs.txt.

#include "Utilities.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace MPA {

// Turns line-based text files into tables in glob and answers lookups from them. The loaders fetch
// lines through safeGetline and differ in strictness: RelatedLoad only logs an overlong line and
// goes on, while the other two count bad lines and give up at the sixth. The lookups never load
// anything, so a loader has to run first; on an empty table RelatedGet gives 0 and Doc8643Get the
// empty record. The dataref pairs have no lookup here: MakeJob in ObjCopy.cpp copies the whole
// list for its worker.
const Doc8643 DOC8643_EMPTY;

namespace {

// Doc8643.txt and Obj8DataRefs.txt: the sixth bad line ends the reading.
constexpr int MAX_FILE_ERRORS = 5;
// Includes '\r', so that files with Windows line ends leave no stray character on the last word of
// a line.
constexpr const char *BLANKS = " \t\f\v\r\n";

// Compares plain ASCII ranges, so the result does not depend on the locale and a negative char is
// harmless.
bool IsAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One line of Doc8643.txt: manufacturer, model, type designator (2 to 4 letters or digits),
// classification ("-" or kind [AGHLST], engines [C1-8], engine type [EJPRT]) and wake category
// ("-", H, L, M, J or L/M), separated by single tabs. Whatever follows the wake category is
// accepted. Returns false when the line does not have this form.
bool ParseDoc8643Line(const std::string &line, std::string &type, std::string &cls, std::string &wtc)
{
    // Positions of the first four tabs. For "BOEING<tab>737-800<tab>B738<tab>L2J<tab>M" they are
    // 6, 14, 19 and 23, so the type is the 4 characters from 15, the classification the 3 from 20,
    // and the rest starts at 24.
    size_t tabs[4];
    size_t from = 0;
    for (size_t &t : tabs) {
        t = line.find('\t', from);
        if (t == std::string::npos)
            return false;
        from = t + 1;
    }
    // manufacturer and model: at least one character each
    if (tabs[0] == 0 || tabs[1] == tabs[0] + 1)
        return false;
    type = line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1);
    if (type.size() < 2 || type.size() > 4)
        return false;
    for (char c : type)
        if (!IsAlnum(c))
            return false;
    cls = line.substr(tabs[2] + 1, tabs[3] - tabs[2] - 1);
    if (cls != "-") {
        // The size test must stay first: the three index accesses after it rely on it.
        if (cls.size() != 3 || std::strchr("AGHLST", cls[0]) == nullptr ||
            std::strchr("C12345678", cls[1]) == nullptr || std::strchr("EJPRT", cls[2]) == nullptr)
            return false;
    }
    const std::string rest = line.substr(tabs[3] + 1);
    // Tested before the single letters, otherwise "L/M" would be cut to "L".
    if (rest.compare(0, 3, "L/M") == 0)
        wtc = "L/M";
    else if (!rest.empty() && std::strchr("-HLMJ", rest[0]) != nullptr)
        wtc = rest.substr(0, 1);
    else
        return false;
    return true;
}

}  // namespace

namespace {
// At most 3 characters of the text, zero-padded.
void CopyField(char (&field)[4], const std::string &text)
{
    // The array is passed by reference, so sizeof gives 4 and n is at most 3. The memset therefore
    // writes at least one zero: "L/M" gets one, "M" gets three.
    const size_t n = strnlen(text.c_str(), sizeof(field) - 1);
    std::memcpy(field, text.c_str(), n);
    std::memset(field + n, 0, sizeof(field) - n);
}
}  // namespace

Doc8643::Doc8643(const std::string &cls, const std::string &w)
{
    CopyField(classification, cls);
    CopyField(wtc, w);
}

int Doc8643::GetWakeCat() const
{
    switch (wtc[0]) {
    case 'L':
        return 0;
    case 'H':
        return 2;
    case 'J':
        return 3;
    default:
        return 1;
    }
}

// ---- related.txt

std::string RelatedLoad(const std::string &path)
{
    if (!glob.mapRelated.empty())
        return "";
    LOG_MSG(logDEBUG, "related.txt: Trying to read from '%s'", StripXPSysDir(path).c_str());
    std::ifstream fIn(path);
    if (!fIn.is_open())
        return "related.txt: Could not open the file for reading";

    std::string line;
    bool tooLong = false;
    // Group numbers are physical line numbers: comments and empty lines count too.
    for (int ln = 1; safeGetline(fIn, line, &tooLong); ++ln) {
        if (tooLong) {
            LOG_MSG(logWARN, "related.txt: Line %d is too long, ignored", ln);
            // The loop still advances ln, so an ignored line does not shift the group numbers of
            // the lines after it.
            continue;
        }
        trim(line, BLANKS);
        if (line.empty() || line[0] == ';')
            continue;
        for (const std::string &word : str_tokenize(line, BLANKS, true)) {
            if (word.empty())
                continue;
            if (glob.mapRelated.count(word) != 0 && glob.logLvl.load() <= logWARN)
                LOG_MSG(logWARN, "related.txt: Duplicate entry for '%s' in line %d", word.c_str(), ln);
            glob.mapRelated[word] = ln;
        }
    }
    return "";
}

int RelatedGet(const std::string &icaoType)
{
    // Uses find, as operator[] would insert every unknown type. 0 is free to mean "no group"
    // because line numbers start at 1.
    const auto it = glob.mapRelated.find(icaoType);
    return it == glob.mapRelated.end() ? 0 : it->second;
}

// ---- Doc8643.txt

std::string Doc8643Load(const std::string &path)
{
    if (!glob.mapDoc8643.empty())
        return "";
    std::ifstream fIn(path);
    if (!fIn.is_open())
        return "doc8643.txt: Could not open the file for reading";
    LOG_MSG(logDEBUG, "doc8643.txt: Reading from '%s'", StripXPSysDir(path).c_str());

    int errCnt = 0;
    std::string line, type, cls, wtc;
    bool tooLong = false;
    for (int ln = 1; errCnt <= MAX_FILE_ERRORS; ++ln) {
        safeGetline(fIn, line, &tooLong);
        // Failing at the end of the file is the normal way out; any other read failure is logged
        // and counted as one more error.
        if (fIn.fail()) {
            if (!fIn.eof()) {
                LOG_MSG(logERR, "Error '%s' while reading line %d of %s", std::strerror(errno), ln, path.c_str());
                ++errCnt;
            }
            break;
        }
        // Lines are not trimmed here: '#' must be the very first character, and a line of spaces
        // counts as bad. An overlong line is an error even if it is a comment.
        if (!tooLong && (line.empty() || line[0] == '#'))
            continue;
        if (!tooLong && ParseDoc8643Line(line, type, cls, wtc)) {
            glob.mapDoc8643.emplace(type, Doc8643(cls, wtc));  // the first line of a type wins
        } else {
            LOG_MSG(logWARN, "doc8643.txt: Line %d did not match expectations: %s", ln, line.c_str());
            ++errCnt;
        }
    }
    return errCnt > MAX_FILE_ERRORS ? "Too many errors while trying to read file" : "";
}

const Doc8643 &Doc8643Get(const std::string &icaoType)
{
    const auto it = glob.mapDoc8643.find(icaoType);
    // Returns a reference to the table's own entry, not a copy, so it is good only as long as that
    // entry stays in the table.
    return it == glob.mapDoc8643.end() ? DOC8643_EMPTY : it->second;
}

bool Doc8643IsTypeValid(const std::string &icaoType)
{
    return glob.mapDoc8643.count(icaoType) != 0;
}

// ---- Obj8DataRefs.txt

std::string Obj8DataRefsLoad(const std::string &path)
{
    if (!glob.listObj8DataRefs.empty())
        return "";
    const std::string shortPath = StripXPSysDir(path);
    LOG_MSG(logDEBUG, "Obj8DataRefs.txt: Trying to read from '%s'", shortPath.c_str());
    std::ifstream fIn(path);
    if (!fIn.is_open())
        return "Obj8DataRefs.txt: Could not open the file for reading";

    int errCnt = 0;
    std::string line;
    bool tooLong = false;
    // The error count is tested before the next read, so nothing is read after the sixth bad line.
    for (int ln = 1; errCnt <= MAX_FILE_ERRORS && safeGetline(fIn, line, &tooLong); ++ln) {
        if (tooLong) {
            LOG_MSG(logERR, "Error '%s' while reading line %d of %s", "Line too long", ln, shortPath.c_str());
            ++errCnt;
            continue;
        }
        trim(line, BLANKS);
        if (line.empty() || line[0] == ';')
            continue;
        const std::vector<std::string> words = str_tokenize(line, BLANKS, true);
        // Text after the second word, even a remark, makes the line bad; ';' starts a comment only
        // at the beginning of a line.
        if (words.size() != 2) {
            LOG_MSG(logERR, "Error '%s' while reading line %d of %s", "Expecting 2 entries", ln, shortPath.c_str());
            ++errCnt;
        } else if (words[0].find('/') == std::string::npos) {
            LOG_MSG(logERR, "Error '%s' while reading line %d of %s", "Left-hand side must include forward slash", ln,
                    shortPath.c_str());
            ++errCnt;
        } else {
            // File order matters: WriteCopy exchanges only the first pair of the list that it
            // finds in a line.
            glob.listObj8DataRefs.emplace_back(words[0], words[1]);
        }
    }
    // Up to five bad lines still count as success. Pairs read before the sixth stay in the list.
    return errCnt > MAX_FILE_ERRORS ? "Too many errors while trying to read file" : "";
}

}  // namespace MPA
