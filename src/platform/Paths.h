#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Where the application keeps its files. By default the XDG base
// directories; under an injected root (tests, device programs) everything
// lives below that one folder:
//   home       $XDG_DATA_HOME/kestrova        root/home
//   documents  home/Documents                 root/home/Documents
//   config     $XDG_CONFIG_HOME/kestrova      root/config
//   temporary  $XDG_RUNTIME_DIR/kestrova      root/tmp
//              (else $TMPDIR/kestrova-UID, else /tmp/kestrova-UID)
// Where $XDG_DATA_HOME or $XDG_CONFIG_HOME is not set, the folder lies
// below the user's home (userHome()): ~/.local/share/kestrova and
// ~/.config/kestrova. Without a home to be found those folders are not
// known either: their paths are empty, and a program says why (userHome's
// reason) rather than start.
//
// Each folder is made with mode 0700 when first asked for, and one of this
// user's that already exists is narrowed to 0700; the folders made below
// them keep the usual modes, closed to others by the folder above.
//
// Without a root the temporary folder lies where other users may make
// names first: it is used only as privateFolder() finds it, and chosen once
// per process (a recording is written, played and sent from one place),
// whatever the environment says later.
class Paths {
public:
    // This user's own home: $HOME when it holds an absolute path, else the
    // home the password database gives for the user this process runs as,
    // never another user's. Empty when neither gives one, and *why then
    // says so ("no home folder: HOME is not set, and the password database
    // has no entry for user 1234").
    static std::filesystem::path userHome(std::string* why = nullptr);

    static std::filesystem::path home();
    static std::filesystem::path documents();
    static std::filesystem::path config();
    static std::filesystem::path temporary();

    // Where config() is, without making the folder (reading a file that
    // may not exist should leave no trace).
    static std::filesystem::path configLocation();
    // Where home() is, without making the folder: a start that looks who
    // holds it and then leaves writes nothing there.
    static std::filesystem::path homeLocation();
    // The injected root; empty when the XDG folders are used.
    static std::filesystem::path injectedRoot();

    static void setRoot(const std::filesystem::path& root);
    static void clearRoot();

    // `wanted`, made if missing, when it is a real folder (not a link) of
    // this user's that nobody else may enter; else a fresh one beside it,
    // `wanted`-XXXXXX, with a log line saying why. Empty, also with a log
    // line, when others may rename what is made in the folder it lies in,
    // or when nothing can be made there. The folder it lies in serves only
    // when it is this user's or root's and either closed to others' writes
    // or sticky as /tmp is (the owner of a sticky folder may still rename
    // what others made in it, so another user's sticky folder does not).
    static std::filesystem::path privateFolder(const std::filesystem::path& wanted);
};

}  // namespace platform
