// GStreamer runs its streaming tasks on threads of a GLib pool, handed from pipeline to pipeline
// through GLib's own locks, which ThreadSanitizer cannot see: a thread left over from one test
// that picks up the next test's capture looks to it like a race with that test's constructor.
// Tests give every task a thread of its own instead, started by the thread that starts the task.
#include <thread>

#include <gst/gst.h>

#include "AudioTestSupport.h"

namespace
{
struct TaskThread
{
    std::thread thread;
};

struct ThreadPerTaskPool
{
    GstTaskPool parent;
};
struct ThreadPerTaskPoolClass
{
    GstTaskPoolClass parent;
};

G_DEFINE_TYPE(ThreadPerTaskPool, thread_per_task_pool, GST_TYPE_TASK_POOL)

void nothing(GstTaskPool *, GError **) {}
void nothingToClean(GstTaskPool *) {}

gpointer pushTask(GstTaskPool *, GstTaskPoolFunction function, gpointer data, GError **)
{
    return new TaskThread{std::thread([function, data] { function(data); })};
}

// Joining, or disposing of a task that is not joined, ends the handle.
void joinTask(GstTaskPool *, gpointer id)
{
    auto *task = static_cast<TaskThread *>(id);
    if (task == nullptr)
        return;
    if (task->thread.joinable())
        task->thread.join();
    delete task;
}

void thread_per_task_pool_class_init(ThreadPerTaskPoolClass *klass)
{
    GstTaskPoolClass *pool = GST_TASK_POOL_CLASS(klass);
    pool->prepare = nothing;
    pool->cleanup = nothingToClean;
    pool->push = pushTask;
    pool->join = joinTask;
    pool->dispose_handle = joinTask;
}

void thread_per_task_pool_init(ThreadPerTaskPool *) {}

GstTaskPool *sharedPool()
{
    static GstTaskPool *pool = [] {
        auto *made = GST_TASK_POOL(g_object_new(thread_per_task_pool_get_type(), nullptr));
        gst_object_ref_sink(made);
        return made;
    }();
    return pool;
}

GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS)
    {
        GstStreamStatusType type;
        GstElement *owner = nullptr;
        gst_message_parse_stream_status(message, &type, &owner);
        const GValue *value = gst_message_get_stream_status_object(message);
        if (type == GST_STREAM_STATUS_TYPE_CREATE && value != nullptr && G_VALUE_HOLDS(value, GST_TYPE_TASK))
            gst_task_set_pool(GST_TASK(g_value_get_object(value)), sharedPool());
    }
    return GST_BUS_PASS;
}
} // namespace

namespace audiotest
{
void ownTaskThreads(GstElement *pipeline)
{
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onMessage, nullptr, nullptr);
    gst_object_unref(bus);
}
} // namespace audiotest
