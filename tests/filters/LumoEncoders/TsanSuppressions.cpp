// Under ThreadSanitizer: libx264 hands frames between its own threads with
// synchronization the sanitizer does not see (the library is not
// instrumented); both sides of such a report lie inside libx264.
extern "C" const char* __tsan_default_suppressions() { return "race:libx264.so\n"; }
