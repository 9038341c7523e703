#pragma once

namespace platform {

// Sends every message libxml2 prints (its generic errors and its structured
// errors alike) to the log instead of standard error. libxml2 keeps these
// handlers per thread, so every function that calls into libxml2 calls this
// first; it is cheap after the first call on a thread. Threads that start
// later take the same handlers as their default.
void routeXmlMessagesToLog();

}  // namespace platform
