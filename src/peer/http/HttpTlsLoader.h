#pragma once

#include <string>

// Finds the TLS library and its functions for the server's TLS set-up. The
// engine links OpenSSL directly, so the default finds everything; a test
// puts in a loader that lacks a library or a function to see the set-up
// refuse.
class HttpTlsLoader {
public:
    virtual ~HttpTlsLoader() = default;
    // True when the library (for example "libssl.so") is there.
    virtual bool loadLibrary(const std::string& library);
    // True when the loaded library has the function.
    virtual bool findFunction(const std::string& library, const std::string& function);
};
