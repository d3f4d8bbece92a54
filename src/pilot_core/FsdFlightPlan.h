#pragma once

#include <array>
#include <functional>
#include <string>

// The pilot's own flight plan as the network server last sent it in a "$FP" packet, with the
// SELCAL code found in its remarks. Held by the network session and used on its I/O thread
// only (no lock of its own).
class FsdFlightPlan
{
public:
    static constexpr int FieldCount = 20;
    static constexpr int CallsignField = 1;
    static constexpr int ReceiverField = 2;
    static constexpr int AircraftField = 3;
    static constexpr int SkippedField = 8; // never taken from a packet
    static constexpr int RemarksField = 16;

    // Reports a problem to the user: (text, sender label). The session connects it to the
    // UI link's error message; unset, problems only go to the log.
    using ErrorReporter = std::function<void(const std::string &text, const std::string &sender)>;

    FsdFlightPlan() = default;
    explicit FsdFlightPlan(ErrorReporter reporter) : m_reportError(std::move(reporter)) {}
    void SetErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

    // A "$FP" line without its type, from the callsign on. Fields beyond the 20th are ignored;
    // fields the line does not reach keep their texts.
    void parse(const std::string &text);
    // Looks for "SEL/<code>" in the remarks; called by parse when the remarks changed.
    void parseSelcalCode();
    // The plan as a "$FP" line (without the newline), addressed to "SERVER".
    std::string toFsdMessage() const;

    // field 1..20; any other number gives an empty text.
    const std::string &field(int position) const;
    const std::string &callsign() const { return m_fields[CallsignField - 1]; }
    void setCallsign(const std::string &callsign) { m_fields[CallsignField - 1] = callsign; }
    const std::string &remarks() const { return m_fields[RemarksField - 1]; }

    // A plan with an aircraft field has been received since the last callsign change.
    bool isReceived() const { return m_received; }
    void clearReceived() { m_received = false; }
    // Four letters, or empty while no valid code was found.
    const std::string &selcalCode() const { return m_selcalCode; }

private:
    void ReportError(const std::string &text) const;

    std::array<std::string, FieldCount> m_fields;
    bool m_received = false;
    std::string m_selcalCode;
    bool m_remarksChanged = false;
    ErrorReporter m_reportError;
};
