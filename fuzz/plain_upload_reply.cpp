// Replies as a peer may send them to a plain upload, split into the pieces
// the first byte says (its low bits also bound the body taken): the upload
// always comes to an end once the peer hangs up, tells one head at most,
// and never hands out more body than was sent or than the bound allows.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/PlainHttpUpload.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Told : platform::PlainHttpUpload::Listener {
    int heads = 0;
    std::string body;
    void plainUploadSent(std::uint64_t) override { check(false); }  // there is no body to send
    void plainUploadResponse(const platform::ResponseHead&) override { ++heads; }
    void plainUploadData(std::string_view bytes) override { body += bytes; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t piece = 1 + (data[0] >> 3);
    std::uint64_t bound = (data[0] & 7) == 0 ? 0 : (data[0] & 7) * 3;
    std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    if (reply.size() > 64 * 1024) {
        return 0;  // within what a socket pair holds
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        return 0;
    }
    platform::PlainHttpUpload upload(pair[0], "", -1, 0, bound);
    Told told;
    for (std::size_t at = 0; at < reply.size() && !upload.result(); at += piece) {
        std::string_view part = reply.substr(at, piece);
        check(::send(pair[1], part.data(), part.size(), 0) == static_cast<ssize_t>(part.size()));
        upload.onReady(POLLIN, told);
    }
    ::close(pair[1]);
    for (std::size_t turn = 0; turn < 4 && !upload.result(); ++turn) {
        upload.onReady(POLLIN | POLLHUP, told);
    }
    check(upload.result().has_value());
    check(told.heads <= 1);
    check(told.body.size() <= reply.size());
    check(bound == 0 || told.body.size() <= bound);
    check(upload.result()->error != 0 || told.heads == 1);
    check(upload.events() == 0);
    return 0;
}
