#pragma once

#include <gst/gst.h>

// GStreamer runs each streaming task on a thread of its shared pool, which keeps idle threads for a
// while after the pipeline has stopped. Voice runs its pipelines' tasks on threads of its own
// instead: each task gets a thread that is joined when the task is joined (when the pipeline goes
// to NULL), so no streaming thread outlives the pipelines.
//
// Puts the streaming task that a stream-status message announces as created onto such a thread;
// any other message is left alone. Call from the pipeline's synchronous bus handler, which sees the
// message before the task starts.
void PlaceStreamingTask(GstMessage *message);
