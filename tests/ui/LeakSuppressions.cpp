// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\n"
           // Qt Multimedia's sound-server connection lives for the process.
           "leak:libpulse\n"
           // GStreamer's playback threads keep GLib allocations past the
           // player that asked for them.
           "leak:libglib\n";
}
