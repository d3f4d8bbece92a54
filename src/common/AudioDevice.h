#pragma once

#include <string>

// One audio device of the machine, as the plugin lists it and the UI link carries it.
struct AudioDevice
{
    std::string id;       // the identifier by which the plugin selects the device
    std::string name;     // the name shown to the user
    bool input = false;   // the device can record
    bool output = false;  // the device can play
    bool selected = false; // the device is the one in use
    std::string rate;     // its sample rate as decimal text (not sent on the UI link)

    // id + " (" + name + ")" + " input" when it records + " output" when it plays + " " + rate.
    std::string toString() const;
    // The rate as decimal text when it is a decimal integer from 4001 to 49999, else "44000".
    std::string cleanRate() const;
};
