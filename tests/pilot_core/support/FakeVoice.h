/*
 * Calls that change something become lines in the recorder, while the getters answer from fields
 * the test sets. The two sides are mostly separate: connect, for example, records a line but
 * leaves the connected flag for the test to change. The effects, local test and use-voice settings
 * are the exception and read back what was last set. Simple flags are atomics; lists, the key
 * queue and the effects flag share the recorder's m_mutex, so no method may call Add while holding
 * it.
 */
#pragma once

// Voice in place of the voice facade: records every call that changes something as one line of
// text, and reports the state the test sets.

#include "CallRecorder.h"
#include "VoiceControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeVoice : public VoiceControl, public CallRecorder
{
public:
    void initialize(const std::string &inputId, const std::string &outputId, const std::string &pttKey, bool effects,
                    double volumeCom1, double volumeCom2) override
    {
        // Flags print as 0 or 1, and volumes lose their fraction: 79.9 is recorded as 79.
        Add("initialize " + inputId + "|" + outputId + "|" + pttKey + "|" + std::to_string(effects) + "|" +
            std::to_string(static_cast<int>(volumeCom1)) + "|" + std::to_string(static_cast<int>(volumeCom2)));
        // Locked only after Add has returned, because Add takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_effects = effects;
    }
    void shutdown() override { Add("shutdown"); }
    void setCredentials(const std::string &vid, const std::string &password, const std::string &callsign) override
    {
        Add("credentials " + vid + " " + password + " " + callsign);
    }
    void connect(const std::string &server) override { Add("connect " + server); }
    void disconnect() override { Add("disconnect"); }
    bool isConnected() const override { return connected.load(); }
    int useVoice() const override { return m_useVoice.load(); }
    void setUseVoice(int value) override
    {
        // Stored before the line is added, so a test that has waited for the line reads the new
        // value.
        m_useVoice.store(value);
        Add("useVoice " + std::to_string(value));
    }
    void setTS2(uint16_t radio, const std::string &server, const std::string &channel) override
    {
        Add("ts2 " + std::to_string(radio) + " " + server + " " + channel);
    }
    void setFrequency(uint16_t radio, uint32_t kHz) override
    {
        Add("frequency " + std::to_string(radio) + " " + std::to_string(kHz));
    }
    // The coordinates are left out of the line; a test can see only that a position was set.
    void setPosition(double latitude, double longitude, double altitudeFeet) override { Add("position"); }
    void setRXRadio(uint16_t radio, bool on) override { Add("rx " + std::to_string(radio) + " " + std::to_string(on)); }
    void setTXRadio(uint16_t radio) override { Add("tx " + std::to_string(radio)); }
    void setVolume(uint16_t radio, int percent) override
    {
        Add("volume " + std::to_string(radio) + " " + std::to_string(percent));
    }
    bool isTransmittingVoice() const override { return transmitting.load(); }
    std::vector<bool> isReceivingVoice() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return receiving;
    }
    std::map<uint8_t, std::vector<std::string>> emittingStations() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return stations;
    }
    std::vector<AudioDevice> listDevices() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return devices;
    }
    uint64_t deviceChanges() const override { return changes.load(); }
    void setAudioInput(const std::string &id) override { Add("input " + id); }
    void setAudioOutput(const std::string &id) override { Add("output " + id); }
    void setPttKey(const std::string &key) override { Add("ptt " + key); }
    // Returns the next queued key once `keyAfterCalls` calls have gone by; "" otherwise (after a
    // short real wait, as the facade's reading does).
    std::string getNextPressedKey(double seconds) const override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts calls since the last QueueKey. After QueueKey(key, 2) the first two calls return
        // "" and the third, with 3 > 2, returns the key; further queued keys follow on the next
        // calls.
        ++m_keyCalls;
        if (!keys.empty() && m_keyCalls > keyAfterCalls)
        {
            std::string key = keys.front();
            keys.pop_front();
            return key;
        }
        // The wait releases the mutex, so other threads can queue keys or record calls meanwhile.
        // The seconds argument is not used; 5 ms keeps a polling caller from spinning.
        m_keyWake.wait_for(lock, std::chrono::milliseconds(5));
        return "";
    }
    bool effects() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_effects;
    }
    void setEffects(bool on) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_effects = on;
        }
        Add("effects " + std::to_string(on));
    }
    void setAudioLocalTest(bool on) override
    {
        m_localTest.store(on);
        Add("localTest " + std::to_string(on));
    }
    bool audioLocalTest() const override { return m_localTest.load(); }

    int KeyCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keyCalls;
    }
    void SetState(std::vector<bool> rx, std::map<uint8_t, std::vector<std::string>> heard)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receiving = std::move(rx);
        stations = std::move(heard);
    }
    void SetDevices(std::vector<AudioDevice> list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        devices = std::move(list);
    }
    void QueueKey(const std::string &key, int afterCalls)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keys.push_back(key);
        keyAfterCalls = afterCalls;
        // Restarting the count makes afterCalls relative to this moment, also for keys still in
        // the queue.
        m_keyCalls = 0;
    }

    std::atomic<bool> connected{false};
    std::atomic<bool> transmitting{false};
    // The device changes the device watch has reported (deviceChanges).
    std::atomic<uint64_t> changes{0};

private:
    mutable std::condition_variable m_keyWake;
    std::vector<bool> receiving = {false, false};
    std::map<uint8_t, std::vector<std::string>> stations = {{1, {}}, {2, {}}};
    std::vector<AudioDevice> devices;
    // Mutable because the const getNextPressedKey removes the key it returns.
    mutable std::deque<std::string> keys;
    int keyAfterCalls = 0;
    mutable int m_keyCalls = 0;
    bool m_effects = false;
    std::atomic<bool> m_localTest{false};
    std::atomic<int> m_useVoice{0};
};
