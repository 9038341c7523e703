#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Text.h"
#include "platform/FileName.h"

// Longest file name the engine writes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = platform::kMostFileNameBytes;

// The last component of a path: what follows its last "/", trailing
// slashes ignored ("/" stays "/", the empty text stays empty).
std::string lastPathComponent(std::string_view path);

// The local file name for a name that came from a peer: the whole name,
// each character that may not stand in a received file's name shown by a
// visible mark of its own (a control character by its control picture,
// "␉" for a tab; "\" by "＼"; "/" by "／"; a byte that is not UTF-8 by
// "�"), cut to at most kMaxFileNameBytes bytes (keeping a short extension
// and whole UTF-8 characters). None when nothing is left, or only "." or
// "..". Whatever the peer wrote, the result names a file inside the folder
// it is joined to, and two names that differ in what was replaced stay
// apart.
Text safeFileName(std::string_view name);

// Whether a name from a peer may be used as it stands: it is its own safe
// form (no "/", "\", NUL or control character, UTF-8, not "." or "..", at
// most kMaxFileNameBytes bytes).
bool isSafeFileName(std::string_view name);

// The name an offer carries for a local file's name: the characters that
// an offer's document cannot hold (control characters other than tab and
// line ends, bytes that are not UTF-8) shown by the marks of safeFileName,
// and its backslashes too where the receiving server would read its upload
// path as another (a run of them, or ".." between them); any other name as
// it is.
std::string offerableName(std::string_view name);

// The request path at which a server takes the upload of a file of this
// name, once it has decoded and normalised the path: "/" and the name, runs
// of backslashes folded and ".." segments between them dropped.
std::string uploadTarget(std::string_view name);

// Names made unique within one transfer: the first file of a name keeps
// it, each later one is numbered (platform::numberedFileName) with the
// first number whose name no file of the transfer has or is given.
class UniqueFileNames {
public:
    // Every name of the transfer: none is numbered into another's name.
    explicit UniqueFileNames(const std::vector<std::string>& names);

    // The number the next file of this name gets: 0 when it keeps it.
    int take(const std::string& name);

private:
    std::unordered_set<std::string> mGiven;   // the transfer's own names
    std::unordered_set<std::string> mTaken;   // names handed out
    std::unordered_map<std::string, int> mNext;  // name to the next number to try
};

// The names under which local files are offered: each path's last
// component in the form an offer carries (offerableName), numbered where an
// earlier file of the offer has its name, so that every file of a send
// arrives under a name of its own.
std::vector<std::string> offeredNames(const std::vector<std::string>& paths);

// The request path under which a file of this name is uploaded: "/" and the
// name with every character that a URL would read otherwise ("%", "?", "#",
// "/", blanks, bytes outside ASCII) percent-escaped, so that the receiving
// server decodes exactly the name back.
std::string uploadPath(std::string_view name);
