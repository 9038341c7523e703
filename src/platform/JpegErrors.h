#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace platform {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the decode or encode call. Only C frames of libjpeg lie
// between, and the C++ objects the call uses live in its caller's frame.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg's warnings and traces are not ours to print.
inline void onJpegMessage(j_common_ptr, int) {}

}  // namespace platform
