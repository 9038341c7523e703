#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Text.h"
#include "platform/FileName.h"
#include "platform/KeyedHash.h"

// Longest file name the engine writes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = platform::kMostFileNameBytes;

// The last component of a path: what follows its last "/", trailing
// slashes ignored ("/" stays "/", the empty text stays empty).
std::string lastPathComponent(std::string_view path);

// The name a received file takes from the name its offer gave, before its
// safe form: the last component of it read as a path (what follows the
// last "/", trailing ones ignored), which alone names the file; empty when
// nothing does ("/").
std::string receivedFileName(std::string_view offered);

// The local file name for a name that came from a peer: the whole name,
// each character that may not stand in a received file's name shown by a
// visible mark (platform::withVisibleMarks: a control character by its
// control picture, "␉" for a tab, or by "�" for one of the second set; "\"
// by "＼"; "/" by "／"; a byte that is not UTF-8 by "�"), cut to at most
// kMaxFileNameBytes bytes (keeping a short extension and whole UTF-8
// characters). None when nothing is left, or only "." or "..". Whatever the
// peer wrote, the result names a file inside the folder it is joined to.
// Different names can end as one (a tab and "␉", any two bytes that are not
// UTF-8, two long names that differ only past the cut): see keptApart.
Text safeFileName(std::string_view name);

// Whether a file received under this name is kept apart: its safe form is
// not the name itself, or holds a mark, which a sender may have put for
// what its offer could not carry. Other names may have ended as the same
// stored name, so such a file never replaces an older one of its stored
// name: it takes a numbered name of its own.
bool keptApart(std::string_view name);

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
// first number whose name no file of the transfer has or is given. The
// names are a peer's: the tables hash them under this process's key.
class UniqueFileNames {
public:
    // Whether a name is taken outside the transfer (by a file already kept).
    using TakenElsewhere = std::function<bool(const std::string&)>;

    // Every name of the transfer: none is numbered into another's name.
    explicit UniqueFileNames(const std::vector<std::string>& names);

    // The number the next file of this name gets: 0 when it keeps it. With
    // `elsewhere`, a name it says is taken is passed over too.
    int take(const std::string& name, const TakenElsewhere& elsewhere = {});

    // The most names one slot of the tables holds: a few, whatever the
    // names.
    std::size_t mostInOneSlot() const;

private:
    using Names = std::unordered_set<std::string, platform::KeyedTextHash, std::equal_to<>>;
    Names mGiven;  // the transfer's own names
    Names mTaken;  // names handed out
    // Name to the next number to try.
    std::unordered_map<std::string, int, platform::KeyedTextHash, std::equal_to<>> mNext;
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
