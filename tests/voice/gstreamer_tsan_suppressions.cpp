// Linked into every voice test suite. GLib, GStreamer and PulseAudio are not built with ThreadSanitizer: it sees the allocations,
// frees and copies they make through the C library, but not the futex-based locks and queues that
// order them, and reports every hand-over of a buffer or message between their threads as a race.
// Their own calls into the C library are left unchecked here; every access made by our code stays
// checked, also when it runs on one of their threads. Objects those threads made reach our code
// under their locks, which the sanitizer cannot see: our code reads such objects only through
// GStreamer's accessors, which copy under the object's lock, never their fields directly.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libgstbase-1.0.so\n"
           "called_from_lib:libgstapp-1.0.so\n"
           "called_from_lib:libgstaudio-1.0.so\n"
           "called_from_lib:libgstcoreelements.so\n"
           "called_from_lib:libgstaudiomixer.so\n"
           "called_from_lib:libgstaudioconvert.so\n"
           "called_from_lib:libgstaudioresample.so\n"
           "called_from_lib:libgstaudiotestsrc.so\n"
           "called_from_lib:libgstaudiofx.so\n"
           "called_from_lib:libgstequalizer.so\n"
           "called_from_lib:libgstrawparse.so\n"
           "called_from_lib:libgstvolume.so\n"
           "called_from_lib:libgstapp.so\n"
           "called_from_lib:libgstpulseaudio.so\n"
           "called_from_lib:libgstaudiobuffersplit.so\n"
           "called_from_lib:liborc-0.4.so\n"
           "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon-\n"
           // Two reports that are no race of ours, each ordered by a lock the sanitizer does not
           // see. The C library frees the thread-local block of a thread that has ended (the
           // plugin's I/O thread) when it hands the memory to another thread; the ended thread's
           // last writes to it and that free are ordered by the C library's own lock.
           "race:_dl_deallocate_tls\n"
           // GStreamer calls our log handler on a GLib pool thread that an earlier load of the
           // plugin in the same process left behind; the handler reads the logger the current
           // load set up, and GStreamer's lock around its list of log functions (taken to add
           // the handler and to find it for each line) orders the read after that set-up.
           "race:Audio::gstreamerLogHandler\n";
}
