#pragma once

#include <string>
#include <string_view>

// Descriptors the HTTP server leaves free for the rest of the process beside
// its own budget and what the rest of a run counts on (the files its
// handlers write, its database and logs, its listeners): a connection it
// would accept into them is closed at once.
inline constexpr long kServerDescriptorReserve = 64;

// Descriptors a run opens beside the server's budget, its reserve and its
// own requests: a socket for each of discovery's texts (its goodbye among
// them) and search replies, the thumbnails and the history's journal.
inline constexpr long kRunDescriptors = 32;

// What one worker of the HTTP server may hold at once: its wake-up, the two
// ends of the pipe a body goes through to its file, and the file an upload
// lands in.
inline constexpr long kWorkerDescriptors = 4;

// The server's budget gives a worker for every six of its descriptors (the
// worker's own four, and room for two connections), up to http.maxThreads;
// the connections it holds open at once have the rest.
inline constexpr long kBudgetPerWorker = 6;

// The least budget the server serves with: 16 workers (12 of them places for
// uploads, 4 kept for offers and host information) and 32 connections.
inline constexpr long kServerLeastDescriptors = 16 * kBudgetPerWorker;

// The descriptors the rest of the process is left beside the server's
// budget: the server's reserve, peer.maxOutgoingRequests for the device's
// own requests and the rest of a run. The server's budget is what the limit
// leaves beyond them and beyond what was open when it started.
long descriptorsBesideServer();

// The descriptors a started engine needs free, beside those its start
// holds: what is left beside the server, and the server's least budget.
long runDescriptorsNeeded();

// Why the descriptors free now cannot carry a run, or nothing when they can:
// "its descriptor limit (ulimit -n 80) leaves 38 free after its start, and a
// run needs 208", `when` saying when they were counted.
std::string runDescriptorShortage(std::string_view when);
