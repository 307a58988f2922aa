// The leaks LeakSanitizer leaves alone in ui_qt_tests; a program has one such list, so its parts
// share this one.
// The desktop bus library that Qt asks about a tray keeps one buffer for the life of the process;
// Qt's FFmpeg media backend leaves a few bytes of a codec options dictionary behind per file (its
// stacks end in libavutil, which only the transfer window's audio player calls).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libavutil.so\n"; }
