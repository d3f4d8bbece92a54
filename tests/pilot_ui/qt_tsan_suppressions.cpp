// Linked into every test program of the desktop program. Qt, GLib, libsecret and PulseAudio are not
// built with ThreadSanitizer: it sees the allocations and copies they make through the C library,
// but not the futex-based locks that order them (Qt Test's watchdog, Qt's D-Bus thread, GLib's
// D-Bus worker, the QML engine's threads, the sound library's socket and memory pools), and reports every
// hand-over between their threads as a race. Their own calls into the C library are left
// unchecked here; every access made by our code stays checked.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Test.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Network.so\n"
           "called_from_lib:libQt6Qml.so\n"
           "called_from_lib:libQt6Quick.so\n"
           "called_from_lib:libQt6QuickTest.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libsecret-1.so\n"
           "called_from_lib:libdbus-1.so\n"
           // Two reports ordered by locks the sanitizer does not see. The C library's time-zone
           // set-up runs on any thread that converts a local time (ours, Qt's, PulseAudio's) and
           // holds the C library's own lock while it replaces its copy of the zone's name.
           "race:tzset_internal\n"
           // The QML engine's loader thread looks compiled QML up in the registry that Qt
           // generates into the program; the engine ends that thread (with Qt's own wait) before
           // the registry is destroyed at exit.
           "race:QQmlMetaType::findCachedCompilationUnit\n";
}
