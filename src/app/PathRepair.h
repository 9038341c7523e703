#pragma once

#include <optional>
#include <string>

// After a reinstall the application's home folder moves while both
// databases keep absolute paths: each stored path keeps its part from the
// first "Documents" on, behind the current home.
class PathRepair {
public:
    // The repaired path; the same path when it holds no "Documents".
    static std::string repaired(const std::string& stored, const std::string& home);
    // Rewrites the transfer history's file paths and the photo-backup
    // table's; returns how many rows were rewritten.
    static int appReInstallupdateAllDbFilePath(const std::string& home);
};
