// Preloaded into a device program built with UndefinedBehaviorSanitizer, it
// stands in for the sanitizer's handlers of a dynamic-type check that missed
// its cache, and passes every such check: the device runs without the vptr
// check. The sanitizer's own handler looks at the object's memory through a
// pipe, and in a device that the test leaves without a descriptor it cannot
// make one and reports every object as having an invalid vptr.
// (The device's ASAN_OPTIONS must then hold verify_asan_link_order=0.)

extern "C" {

__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss(void*, void*,
                                                                                   void*) {}

__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss_abort(void*,
                                                                                         void*,
                                                                                         void*) {}
}
