#pragma once

#include <gst/gst.h>

// GStreamer runs each streaming task on a thread of its shared pool, which keeps idle threads for a
// while after the pipeline has stopped. Voice runs its pipelines' tasks on threads of its own
// instead: each task gets a thread that is joined when the task is joined (when the pipeline goes
// to NULL), so no streaming thread outlives the pipelines.
//
// Makes every streaming task of the pipeline run on such a thread (a synchronous handler on the
// pipeline's bus). Call before the pipeline leaves the NULL state.
void RunStreamingTasksOnJoinedThreads(GstElement *pipeline);
