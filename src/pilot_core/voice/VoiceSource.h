#pragma once

#include <cstddef>
#include <memory>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

// An app source of voice (8 kHz 16-bit mono PCM) timed by what is pushed into it: each buffer is
// stamped with the stream's position, so that the mixer lines it up with its other inputs, and
// when the source runs dry it plays silence marked as a gap, which the elements after it pass by
// without working on it. It queues at most a bound (two seconds unless set): what would go beyond
// is dropped as it comes, before it is stamped, so that the stream's position counts only what
// plays and stays continuous with it. Every operation is safe from any thread; the source's
// streaming thread adds the silence.
class VoiceSource
{
public:
    // Configures the app source; the object keeps a reference to it.
    explicit VoiceSource(GstElement *appSource);
    ~VoiceSource();
    VoiceSource(const VoiceSource &) = delete;
    VoiceSource &operator=(const VoiceSource &) = delete;

    GstElement *element() const { return m_element; }

    // Pushes samples, sharing their memory, in pieces of at most pieceBytes: the source asks for
    // more only as its last piece goes. The pieces that would go beyond the bound are dropped;
    // returns the bytes dropped.
    size_t push(GstBuffer *samples, size_t pieceBytes);
    // Pushes a stand-in for voice that was lost (its decoder's concealment), in pieces like push,
    // as far as it stands for time the source has not yet played: the silence the source played
    // dry since its last sound stood in for part of the lost time, and as much of the stand-in's
    // end is left out. No more goes in than leaves room for `reserveBytes` within the bound (the
    // voice that follows the loss). Returns the bytes pushed.
    size_t fillLostTime(GstBuffer *samples, size_t pieceBytes, size_t reserveBytes);
    // Pushes static read-only samples (a click) without copying them, behind everything the
    // source holds: while it holds no more than its bound, they go in even where they take it
    // beyond it, so that voice which filled the source never costs the click that ends it.
    void pushStatic(const void *data, size_t bytes);
    // Pushes silence (at most 200 ms).
    void pushSilence(size_t bytes);
    // The silence played each time the source runs dry (20 ms unless set; at most 200 ms): what
    // is pushed meanwhile waits behind it, so the longer it is the fewer the source's wake-ups
    // and the later audio that comes then.
    void setDrySilence(size_t bytes);
    // The most the source queues (at least one 10 ms piece).
    void setMaxQueued(size_t bytes);
    // Bytes waiting in the source.
    guint64 queuedBytes() const;
    // The stream time at which what is pushed next will play.
    GstClockTime nextTime() const;
    // Pushes silence until what is pushed next plays at the stream time given (nothing when it
    // plays that late already).
    void pushSilenceUntil(GstClockTime time);
    // Anything but the silence played when dry is still waiting in the source: voice, a playout
    // margin before it, or a click.
    bool holdsSound() const;
    // The stream starts again from time 0 (its pipeline was stopped and is started again).
    void restart();

    struct State;

private:
    GstElement *m_element;
    std::shared_ptr<State> m_state;
};
