#pragma once

#include <QString>

#include <string_view>

namespace kit {

// A name from outside (a cloud entry, a peer, a received file) as a line of
// the screens shows it (platform::shownText): each control character drawn
// as the mark a file stored under the name has for it, a control of the
// first set (U+0000 to U+001F, U+007F) as its Unicode control picture (a tab
// as U+2409, a line feed as U+240A, a carriage return as U+240D, and so on),
// so that none breaks the line, vanishes or looks like a blank, and each is
// told from the others; a control of the second set (U+0080 to U+009F),
// which has no picture, and each byte that is not UTF-8 as U+FFFD; and
// Unicode's line and paragraph separators as U+FFFD too. The name itself,
// for paths and requests, stays as it is.
QString shownName(std::string_view utf8);
QString shownName(const QString& text);

}  // namespace kit
