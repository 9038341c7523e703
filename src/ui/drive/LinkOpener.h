#pragma once

#include <functional>
#include <string>

// Opens a web address in the desktop's browser. Only http and https
// addresses are opened; anything else is refused and logged. Tests put a
// recorder in place of the browser.
class LinkOpener {
public:
    // Whether the address is an http or https address with a host.
    static bool isWebAddress(const std::string& url);
    // false when refused or when the browser could not be asked.
    static bool open(const std::string& url);
    // What opens an accepted address; empty: the desktop's browser.
    static std::function<bool(const std::string&)>& browser();
};
