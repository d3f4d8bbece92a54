// GStreamer runs its streaming tasks on threads of a GLib pool, handed from pipeline to pipeline
// through GLib's own locks, which ThreadSanitizer cannot see: a thread left over from one test
// that picks up the next test's capture looks to it like a race with that test's constructor.
// Tests give every task a thread of its own instead, started by the thread that starts the task.
// The pool is set as each task is made (the pipelines' buses belong to the code under test, whose
// handler takes every message).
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

struct HookTracer
{
    GstTracer parent;
};
struct HookTracerClass
{
    GstTracerClass parent;
};
G_DEFINE_TYPE(HookTracer, hook_tracer, GST_TYPE_TRACER)
void hook_tracer_class_init(HookTracerClass *) {}
void hook_tracer_init(HookTracer *) {}

// Hands every task to the pool as it is made, before anything can start it.
void onObjectCreated(GstTracer *, guint64, GstObject *object)
{
    if (GST_IS_TASK(object))
        gst_task_set_pool(GST_TASK(object), sharedPool());
}
} // namespace

namespace audiotest
{
void addTraceHook(const char *hook, GCallback callback)
{
    // Kept for the rest of the process, as GStreamer keeps its hooks.
    auto *tracer = GST_TRACER(g_object_new(hook_tracer_get_type(), nullptr));
    gst_object_ref_sink(tracer);
    gst_tracing_register_hook(tracer, hook, callback);
}

void ownTaskThreads()
{
    static bool added = [] {
        addTraceHook("object-created", G_CALLBACK(onObjectCreated));
        return true;
    }();
    (void)added;
}
} // namespace audiotest
