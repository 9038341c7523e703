// Stand-in for the transfer screens that arrive with later work.
#pragma once

#include <string>
#include <vector>

// Stands in for screens that arrive with later work: each logs what it was
// asked and keeps it for tests.
class TransferStandIns {
public:
    static std::vector<std::string>& asked();
    static void log(const std::string& what);
};
