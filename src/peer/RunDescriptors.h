#pragma once

#include <string>
#include <string_view>

// Descriptors the HTTP server keeps free for the rest of the process (its
// own requests, discovery's texts, the files it writes, its database and
// logs): a connection it would accept into them is closed at once.
inline constexpr long kServerDescriptorReserve = 64;

// Descriptors a run opens beside the server's reserve and its own requests:
// a socket for each of discovery's texts (its goodbye among them) and search
// replies, the connections and worker wake-ups of the offers, uploads and
// host information it serves, the files they read and write, their
// thumbnails and the history's journal.
inline constexpr long kRunDescriptors = 32;

// The descriptors a started engine needs free, beside those its start
// holds, to serve while its own requests hold all they may: its requests'
// sockets take the lowest free numbers and push what the server accepts
// towards its reserve. The server's reserve, peer.maxOutgoingRequests and
// the rest of a run.
long runDescriptorsNeeded();

// Why the descriptors free now cannot carry a run, or nothing when they can:
// "its descriptor limit (ulimit -n 80) leaves 38 free after its start, and a
// run needs 112", `when` saying when they were counted.
std::string runDescriptorShortage(std::string_view when);
