/*
 * Feeds the text message manager's messages into the recorder, so tests can wait for them.
 */
#pragma once

// The pilot's in-simulator messages, recorded as "colour|text".

#include "CallRecorder.h"
#include "TextMessageManager.h"

class SimMessages : public ITextMessageListener, public CallRecorder
{
public:
    // The manager was given a bare pointer, so the listener is removed before the object goes.
    ~SimMessages() override { sTextMessageManager->DeleteListener(kName); }
    void Register() { sTextMessageManager->AddListener(kName, this); }
    void DisplaySimMessage(const std::string &text, const std::string &colour) override { Add(colour + "|" + text); }

private:
    static constexpr const char *kName = "test-messages";
};
