// A small plugin for the host's tests, built like the real plugin. It publishes its state as
// int datarefs under "simhost_test/":
//   value             writable, stores what is written
//   every_frame       calls of a flight loop registered for every frame (interval -1)
//   one_second        calls of a flight loop registered for 1.0 s that returns 0 (runs once)
//   one_second_elapsed  elapsed time (ms) the one-second loop was given
//   last_counter      the cycle number of the last every-frame call
//   call_from_thread  writing 1 makes a thread call XPLMDebugString and XPLMGetDatai
//   last_message, last_sender  the last message received
//   visibility_probe  this module's xelt_visibility_probe

#include "XPLMDataAccess.h"
#include "XPLMDefs.h"
#include "XPLMProcessing.h"
#include "XPLMUtilities.h"

#include <cstring>
#include <thread>

// The host library has a global of the same name; each side must see its own.
extern "C" {
int xelt_visibility_probe = 2222;
}

namespace {

int g_value = 0;
int g_everyFrame = 0;
int g_oneSecond = 0;
int g_oneSecondElapsedMs = 0;
int g_lastCounter = 0;
int g_lastMessage = 0;
int g_lastSender = 0;
int g_threadRead = -1;

XPLMDataRef g_refs[9] = {};

int ReadInt(void *refcon)
{
    return *static_cast<int *>(refcon);
}

void WriteValue(void *, int value)
{
    g_value = value;
}

void CallFromThread(void *, int value)
{
    if (value != 1)
        return;
    std::thread worker([] {
        XPLMDebugString("test plugin: hello from a thread\n");
        g_threadRead = XPLMGetDatai(g_refs[0]);
    });
    worker.join();
}

int ReadProbe(void *)
{
    return xelt_visibility_probe;
}

float EveryFrame(float, float, int counter, void *)
{
    ++g_everyFrame;
    g_lastCounter = counter;
    return -1.0f;
}

float OneSecond(float sinceLastCall, float, int, void *)
{
    ++g_oneSecond;
    g_oneSecondElapsedMs = static_cast<int>(sinceLastCall * 1000.0f + 0.5f);
    return 0.0f;
}

XPLMDataRef PublishInt(const char *name, int *value, XPLMSetDatai_f write = nullptr)
{
    return XPLMRegisterDataAccessor(name, xplmType_Int, write != nullptr ? 1 : 0, ReadInt, write, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, value,
                                    nullptr);
}

}  // namespace

PLUGIN_API int XPluginStart(char *outName, char *outSignature, char *outDescription)
{
    std::strcpy(outName, "Simhost Test Plugin");
    std::strcpy(outSignature, "xelt.test.simhost");
    std::strcpy(outDescription, "Exercises the stand-in simulator host");
    g_refs[0] = PublishInt("simhost_test/value", &g_value, WriteValue);
    g_refs[1] = PublishInt("simhost_test/every_frame", &g_everyFrame);
    g_refs[2] = PublishInt("simhost_test/one_second", &g_oneSecond);
    g_refs[3] = PublishInt("simhost_test/one_second_elapsed", &g_oneSecondElapsedMs);
    g_refs[4] = PublishInt("simhost_test/last_counter", &g_lastCounter);
    g_refs[5] = PublishInt("simhost_test/call_from_thread", &g_threadRead, CallFromThread);
    g_refs[6] = PublishInt("simhost_test/last_message", &g_lastMessage);
    g_refs[7] = PublishInt("simhost_test/last_sender", &g_lastSender);
    g_refs[8] = XPLMRegisterDataAccessor("simhost_test/visibility_probe", xplmType_Int, 0, ReadProbe, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
    return 1;
}

PLUGIN_API int XPluginEnable(void)
{
    XPLMRegisterFlightLoopCallback(EveryFrame, -1.0f, nullptr);
    XPLMRegisterFlightLoopCallback(OneSecond, 1.0f, nullptr);
    XPLMDebugString("test plugin: enabled\n");
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    XPLMUnregisterFlightLoopCallback(EveryFrame, nullptr);
    XPLMUnregisterFlightLoopCallback(OneSecond, nullptr);
}

PLUGIN_API void XPluginStop(void)
{
    for (XPLMDataRef &ref : g_refs) {
        XPLMUnregisterDataAccessor(ref);
        ref = nullptr;
    }
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID inFromWho, int inMessage, void *)
{
    g_lastSender = inFromWho;
    g_lastMessage = inMessage;
}
