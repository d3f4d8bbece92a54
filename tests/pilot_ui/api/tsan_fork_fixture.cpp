// The fake web API's certificates are made by the openssl program, which QProcess starts after Qt
// Test's watchdog thread is running. ThreadSanitizer ends a program that forks once it has
// threads; the child here does nothing but exec, so it is let live.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "die_after_fork=0";
}
#endif
