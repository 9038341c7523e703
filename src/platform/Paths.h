#pragma once

#include <filesystem>

namespace platform {

// Where the application keeps its files. By default the XDG base
// directories; under an injected root (tests, device programs) everything
// lives below that one folder:
//   home       $XDG_DATA_HOME/kestrova        root/home
//   documents  home/Documents                 root/home/Documents
//   config     $XDG_CONFIG_HOME/kestrova      root/config
//   temporary  $XDG_RUNTIME_DIR/kestrova      root/tmp
//              (else $TMPDIR/kestrova-UID)
// Each folder is created (mode 0700) when first asked for.
class Paths {
public:
    static std::filesystem::path home();
    static std::filesystem::path documents();
    static std::filesystem::path config();
    static std::filesystem::path temporary();

    // Where config() is, without making the folder (reading a file that
    // may not exist should leave no trace).
    static std::filesystem::path configLocation();
    // The injected root; empty when the XDG folders are used.
    static std::filesystem::path injectedRoot();

    static void setRoot(const std::filesystem::path& root);
    static void clearRoot();
};

}  // namespace platform
