// The web engine (Chromium inside Qt WebEngine) frees some of its objects
// through a base type of another size and keeps process-wide objects it
// never frees. Only this binary, which hosts the engine, loosens the
// sanitizers for that, and only for the engine's own libraries.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\n"
           // As in every window test: fontconfig's caches.
           "leak:libfontconfig\nleak:libQt6Gui\n";
}
