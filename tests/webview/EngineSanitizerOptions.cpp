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

// Under ThreadSanitizer: the engine's own threads run the standard library's
// string code that this program was built with (C++20 has every string
// member instantiated here, and the engine binds to these copies), so its
// accesses to its own strings are checked while its locking is not seen.
// Only races on which the engine's library has a frame are let pass; the
// tests' and the kit's own accesses stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6WebEngineCore.so\n";
}
