// ThreadSanitizer cannot see how FFmpeg's and the encoders' threads hand
// buffers to each other (their atomics are not instrumented), so their
// allocations and frees look like races. Reports that lie inside those
// libraries are left out; every access of our own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavutil.so\n"
           "called_from_lib:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavcodec.so\n"
           "race:libx264.so\n";
}
