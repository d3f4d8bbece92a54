#pragma once

#include <string>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

// Small GStreamer helpers shared by the receive chain and the capture pipeline.
namespace GstElements
{
// Makes an element and takes a reference of our own on it (not floating); throws
// std::runtime_error naming the factory when it cannot be made.
GstElement *make(const std::string &factory, const std::string &name);

// Adds to the bin and links in order; throws std::runtime_error when a link fails.
void addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements);

// An app source for 8 kHz 16-bit mono PCM that plays silence, 20 ms at a time, whenever it runs
// dry and keeps at most two seconds queued (the oldest audio is dropped beyond that).
void configureVoiceSource(GstElement *appSource);
// A raw-audio parser for the same format, which timestamps what the app source pushes.
void configureVoiceParser(GstElement *parser);

// Pushes silence (at most 200 ms) into an app source.
void pushSilence(GstElement *appSource, size_t bytes);

// Pushes static read-only samples into an app source without copying them.
void pushStatic(GstElement *appSource, const void *data, size_t bytes);

// Caps of the voice format: S16LE, 8000 Hz, one channel, interleaved.
GstCaps *voiceCaps();

// Drops our own reference on each element that was made, when the scope ends: once a bin holds
// them, or when building failed part way.
class LocalRefs
{
public:
    LocalRefs(std::initializer_list<GstElement **> elements) : m_elements(elements) {}
    ~LocalRefs()
    {
        for (GstElement **element : m_elements)
            if (*element != nullptr)
                gst_object_unref(*element);
    }
    LocalRefs(const LocalRefs &) = delete;
    LocalRefs &operator=(const LocalRefs &) = delete;

private:
    std::vector<GstElement **> m_elements;
};
} // namespace GstElements
