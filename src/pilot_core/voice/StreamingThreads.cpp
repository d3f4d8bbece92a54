/*
 * Supplies a GStreamer task pool that starts a std::thread for each pushed function and joins it
 * when asked. PlaceStreamingTask() picks the task out of a stream-status message and gives it this
 * pool, after which GStreamer calls Push() and Join() through the class's function table. The
 * pointer to the thread serves as the id that ties the two together.
 */
#include "StreamingThreads.h"

#include "Log.h"

#include <new>
#include <system_error>
#include <thread>

namespace
{
constexpr const char *kTypeName = "XeltJoinedTaskPool";

gpointer Push(GstTaskPool *, GstTaskPoolFunction function, gpointer data, GError **error)
{
    // An exception must not pass into GStreamer's C code, so a failed start becomes a GError and a
    // null id.
    try
    {
        return new std::thread([function, data] { function(data); });
    }
    catch (const std::exception &e)
    {
        g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "cannot start a streaming thread: %s", e.what());
        return nullptr;
    }
}

// Frees the thread object that Push() made, so an id may be joined only once. A null id, from a
// failed start, is ignored.
void Join(GstTaskPool *, gpointer id)
{
    auto *thread = static_cast<std::thread *>(id);
    if (thread == nullptr)
        return;
    if (thread->joinable())
        thread->join();
    delete thread;
}

// Empty on purpose of the table: they stand in for the base class's own, which set up and free a
// GLib thread pool.
void Prepare(GstTaskPool *, GError **) {}
void Cleanup(GstTaskPool *) {}

void ClassInit(gpointer klass, gpointer)
{
    auto *pool = static_cast<GstTaskPoolClass *>(klass);
    pool->prepare = Prepare;
    pool->cleanup = Cleanup;
    pool->push = Push;
    pool->join = Join;
}

// The pool type. The type system outlives the plugin (GLib is never unloaded): a plugin loaded
// again finds the type registered and points its functions at the code loaded now.
GType PoolType()
{
    GType type = g_type_from_name(kTypeName);
    if (type == 0)
    {
        const GTypeInfo info = {sizeof(GstTaskPoolClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                                sizeof(GstTaskPool), 0, nullptr, nullptr};
        type = g_type_register_static(GST_TYPE_TASK_POOL, kTypeName, &info, static_cast<GTypeFlags>(0));
    }
    // The class must be referenced before its table can be written. On a first registration this
    // reference already runs ClassInit; the second run writes the same pointers.
    gpointer klass = g_type_class_ref(type);
    ClassInit(klass, nullptr);
    g_type_class_unref(klass);
    return type;
}

GstTaskPool *Pool()
{
    // One pool for the process; every thread it starts is joined by its task.
    static GstTaskPool *pool = static_cast<GstTaskPool *>(g_object_new(PoolType(), nullptr));
    return pool;
}
} // namespace

void PlaceStreamingTask(GstMessage *message)
{
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS)
        return;
    GstStreamStatusType type;
    GstElement *owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    if (type != GST_STREAM_STATUS_TYPE_CREATE)
        return;
    // The object is borrowed from the message, so nothing is unreferenced here.
    const GValue *value = gst_message_get_stream_status_object(message);
    if (value != nullptr && G_VALUE_HOLDS_OBJECT(value))
    {
        auto *object = static_cast<GObject *>(g_value_get_object(value));
        if (object != nullptr && GST_IS_TASK(object))
            gst_task_set_pool(GST_TASK(object), Pool());
    }
}
