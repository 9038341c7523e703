// The gzip member reader on arbitrary bytes, and the writer's members read
// back whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/GzipUtility.h"
#include "common/zipmem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string out;
    UnzipResult result = unzipmem(input, out, 1 << 20);
    if (result.valid() != (result.error == nullptr) || out.size() != result.written) {
        std::abort();
    }
    auto member = GzipUtility::compressDataEx(input);
    if (!member || GzipUtility::decompressDataEx(*member) != input) {
        std::abort();
    }
    return 0;
}
