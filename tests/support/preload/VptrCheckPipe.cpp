// Preloaded into a program built with UndefinedBehaviorSanitizer that runs
// under a low limit of open files, it keeps the sanitizer's vptr check
// truthful there. The sanitizer's handler of a dynamic-type check that missed
// its cache looks at the object's memory by writing it into a pipe it makes
// for the purpose; when the limit leaves no two descriptors free, that pipe
// cannot be made and the handler takes a sound object for one with an invalid
// vptr. Here the handler is given a pipe made just before it runs, which no
// other thread can take in between, and the check is made as ever; when not
// even that pipe can be made, the object cannot be looked at and the check is
// passed over rather than failed.
// (The program's ASAN_OPTIONS must then hold verify_asan_link_order=0.)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Handler = void (*)(void*, void*, void*);
using Pipe = int (*)(int*);

// The pipe made for the handler that runs on this thread, until it asks.
thread_local int tMade[2] = {-1, -1};

void check(const char* name, void* data, void* pointer, void* hash) {
    int made[2];
    if (::syscall(SYS_pipe2, made, O_CLOEXEC) != 0) {
        return;
    }
    tMade[0] = made[0];
    tMade[1] = made[1];
    reinterpret_cast<Handler>(::dlsym(RTLD_NEXT, name))(data, pointer, hash);
    if (tMade[0] >= 0) {
        ::close(tMade[0]);
        ::close(tMade[1]);
        tMade[0] = tMade[1] = -1;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pipe(int fds[2]) {
    if (tMade[0] >= 0) {
        fds[0] = tMade[0];
        fds[1] = tMade[1];
        tMade[0] = tMade[1] = -1;
        return 0;
    }
    static const auto next = reinterpret_cast<Pipe>(::dlsym(RTLD_NEXT, "pipe"));
    return next(fds);
}

__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss(void* data,
                                                                                   void* pointer,
                                                                                   void* hash) {
    check("__ubsan_handle_dynamic_type_cache_miss", data, pointer, hash);
}

__attribute__((visibility("default"))) void __ubsan_handle_dynamic_type_cache_miss_abort(
    void* data, void* pointer, void* hash) {
    check("__ubsan_handle_dynamic_type_cache_miss_abort", data, pointer, hash);
}
}
