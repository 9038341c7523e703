// A share offer's URL as a peer names it, judged before every connection of
// its download. Input lines: the URL, the address it resolved to, then the
// offering peer's address. Public addresses are always admitted, loopback
// only for an allowed host, whatever the URL holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "peer/task/ShareUrlPolicy.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string_view line(std::string_view& bytes) {
    std::size_t end = bytes.find('\n');
    std::string_view taken = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        // The settings set the log target when first read.
        (void)platform::settings();
        platform::setLogTarget("none");
        return true;
    }();
    (void)quiet;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view url = line(bytes);
    std::string_view address = line(bytes);
    std::string_view peer = line(bytes);
    const std::vector<std::string> allowed = {"cloud.kestrova.test"};

    (void)isPublicAddress(address);
    (void)shareUrlRefusal(url, address, peer, allowed);
    check(shareUrlRefusal(url, "8.8.8.8", "", allowed).empty());
    check(shareUrlRefusal(url, "10.1.2.3", "10.1.2.3", allowed).empty());
    check(shareUrlRefusal(url, "127.0.0.1", "", {}).size() > 0);
    check(shareUrlRefusal(url, "::ffff:192.168.1.1", "", {}).size() > 0);
    auto admit = shareUrlAdmitter(std::string(peer));
    (void)admit(url, address);
    return 0;
}
