// The peer server's form variables as any client can send them: a request's
// query and its posted form, each looked up by name and decoded. Input: the
// query, a NUL, then the posted bytes (which may hold NULs). A value is
// never longer than its escaped form and always ends where the text does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "peer/http/mg_context.h"
#include "peer/http/mg_engine.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t cut = bytes.find('\0');
    std::string query(bytes.substr(0, cut));
    // Posted bytes in a buffer of their own size, so that a read past their
    // length is caught.
    std::vector<char> posted;
    if (cut != std::string_view::npos) {
        std::string_view rest = bytes.substr(cut + 1);
        posted.assign(rest.begin(), rest.end());
    }

    mg_connection conn;
    conn.request_info.query_string = cut == std::string_view::npos && size == 0 ? nullptr
                                                                               : query.data();
    conn.request_info.post_data = posted.empty() ? nullptr : posted.data();
    conn.request_info.post_data_len = static_cast<int>(posted.size());
    for (const char* name : {"o", "v", "cmd", "dev_id", "file_id", "session_id", "x"}) {
        if (char* value = mg_get_var(&conn, name)) {
            check(std::strlen(value) <= size);
            std::free(value);
        }
    }
    conn.request_info.query_string = nullptr;
    conn.request_info.post_data = nullptr;

    for (bool form : {false, true}) {
        for (std::size_t room : {std::size_t{1}, std::size_t{4}, query.size() + 1}) {
            std::vector<char> out(room);
            std::size_t n = url_decode(query.data(), query.size(), out.data(), out.size(), form);
            check(n < room && out[n] == '\0' && n <= query.size());
        }
    }
    return 0;
}
