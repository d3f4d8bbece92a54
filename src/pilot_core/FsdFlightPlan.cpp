/*
 * Keeps the fields of a flight plan line and turns them back into one. parse overwrites the stored
 * fields position by position, then has parseSelcalCode search the remarks if their text changed.
 * Problems found there are logged and passed to ReportError, which does nothing without a
 * reporter. toFsdMessage builds its line from the same array, stripping separators and line breaks
 * on the way out.
 */
#include "FsdFlightPlan.h"

#include "Log.h"
#include "Utility.h"

#include <exception>

namespace
{
// A SELCAL letter: A to S without I, N and O.
bool IsSelcalLetter(char c)
{
    return (c >= 'A' && c <= 'H') || (c >= 'J' && c <= 'M') || (c >= 'P' && c <= 'S');
}

bool IsValidSelcal(const std::string &code)
{
    if (code.size() != 4)
        return false;
    for (char c : code)
        if (!IsSelcalLetter(c))
            return false;
    // Each pair must rise strictly: "ABCD" passes, "BACD" and "AACD" do not.
    return code[0] < code[1] && code[2] < code[3];
}

// Fields go into a network line: they may carry neither the separator nor a line break.
std::string LineSafe(const std::string &text)
{
    std::string safe;
    safe.reserve(text.size());
    for (char c : text)
        if (c != ':' && c != '\r' && c != '\n')
            safe += c;
    return safe;
}
} // namespace

const std::string &FsdFlightPlan::field(int position) const
{
    static const std::string empty;
    if (position < 1 || position > FieldCount)
        return empty;
    return m_fields[static_cast<size_t>(position - 1)];
}

void FsdFlightPlan::parse(const std::string &text)
{
    // Every part counts, a final empty one too: an emptied last field must replace the old text.
    // An empty line has no parts and changes no field.
    size_t start = 0;
    for (int position = 1; position <= FieldCount && !text.empty(); ++position)
    {
        const size_t end = text.find(':', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (position == RemarksField && part != m_fields[RemarksField - 1])
            m_remarksChanged = true;
        // Ignored positions still use up their part, so the fields after them stay aligned. The
        // remarks are compared above because the move here empties the part.
        if (position != ReceiverField && position != SkippedField)
            m_fields[static_cast<size_t>(position - 1)] = std::move(part);
        if (end == std::string::npos)
            break;
        // After a final ":" start equals the text's length, where substr still gives an empty
        // part: "A:B:" therefore empties field 3.
        start = end + 1;
    }

    if (!m_fields[AircraftField - 1].empty())
        m_received = true;
    if (!remarks().empty() && m_remarksChanged)
    {
        // Cleared before the search, so a plan sent again with the same remarks does not report a
        // bad code a second time.
        m_remarksChanged = false;
        parseSelcalCode();
    }
}

void FsdFlightPlan::parseSelcalCode()
{
    std::string word;
    for (const std::string &candidate : StringUtility::Explode(remarks(), " "))
    {
        if (candidate.compare(0, 4, "SEL/") == 0)
        {
            word = candidate;
            break;
        }
    }
    if (word.empty())
        return;

    std::vector<std::string> parts = StringUtility::Explode(word, "/");
    // "SEL/AB/CD" splits into three parts and is refused here, while "SEL/BACD" gets through and
    // fails the letter check below.
    if (parts.size() != 2)
    {
        sLog->Warn("SELCAL format in FPL invalid, FPL remarks content: %s", remarks().c_str());
        ReportError("The format of the SELCAL remark in your flight plan is invalid, please check the remarks of "
                    "your flight plan.");
        return;
    }
    const std::string &code = parts[1];
    if (IsValidSelcal(code))
    {
        sLog->Info("SELCAL found in FPL: %s", code.c_str());
        m_selcalCode = code;
        return;
    }
    sLog->Warn("SELCAL code in FPL invalid, code: %s", code.c_str());
    ReportError(StringUtility::Format(
        "The SELCAL code in your flight plan (%s) is invalid, please check the remarks of your flight plan.",
        code.c_str()));
}

void FsdFlightPlan::ReportError(const std::string &text) const
{
    if (!m_reportError)
        return;
    // A std::exception thrown by the reporter ends here, so it cannot cut short the parse that led
    // to it.
    try
    {
        m_reportError(text, "#!");
    }
    catch (const std::exception &e)
    {
        sLog->Error("Flight plan error report failed: %s", e.what());
    }
}

std::string FsdFlightPlan::toFsdMessage() const
{
    std::string line = "$FP";
    line += LineSafe(m_fields[CallsignField - 1]);
    line += ":SERVER";
    // The callsign and "SERVER" fill positions 1 and 2. The skipped field still gets its ":", so
    // the line has 19 separators however many fields are empty.
    for (int position = 3; position <= FieldCount; ++position)
    {
        line += ':';
        if (position != SkippedField)
            line += LineSafe(m_fields[static_cast<size_t>(position - 1)]);
    }
    return line;
}
