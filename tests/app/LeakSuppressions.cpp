// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\n"
           // Qt Multimedia's sound-server connection lives for the process.
           "leak:libpulse\n"
           // GStreamer's type and plugin registries, kept in GLib memory for
           // the life of the process once a player has started.
           "leak:libglib-2.0\nleak:libgstreamer-1.0\n"
           // The SRT library that GStreamer's FFmpeg plugin brings in allocates
           // at its load and is unloaded with the plugin, taking the only
           // pointer with it.
           "leak:libsrt";
}
