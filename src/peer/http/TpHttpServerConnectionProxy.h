#pragma once

#include <cstddef>
#include <string>

class HttpConnection;

// The key of a connection's live request: the connection's own id in
// decimal. The server gives every connection its own id, never reused in
// the process, so two live connections never share a key and a late
// callback of a finished connection never finds its successor's request.
class TpHttpServerConnectionProxy {
public:
    explicit TpHttpServerConnectionProxy(const HttpConnection& connection);

    const std::string& mProxy() const { return mKey; }
    std::size_t hash() const;

private:
    std::string mKey;
};
