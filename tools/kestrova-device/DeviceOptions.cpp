/*
 * Turns the arguments after the program's name into a DeviceOptions, or into one line saying why
 * they make no sense, and builds the help text. Parsing is one walk by index: an option that takes
 * a value moves the same index on, so the walk resumes behind what was consumed. It looks at the
 * text alone; whether a file or an interface exists is checked later by DeviceProgram. The help
 * ends with the rows of kDeviceExitTexts, the same table the exit line is told from.
 */
#include "kestrova-device/DeviceOptions.h"

#include <charconv>
#include <cstdio>

#include "common/NicknameRule.h"
#include "kestrova-device/DeviceExit.h"
#include "platform/TextUtil.h"

namespace {

// The length test leaves a bare "--" out, and "-h" lacks the second dash, so after --send both
// count as file names. A file whose own name starts with two dashes has to be given as ./--name.
bool isOption(const std::string& argument) {
    return argument.size() > 2 && argument.starts_with("--");
}

}  // namespace

// Stops at the first fault, so a bad argument fails the parse even beside --help. `error` is
// written on failure alone and must then point to a string.
std::optional<DeviceOptions> DeviceOptions::parse(const std::vector<std::string>& arguments,
                                                  std::string* error) {
    DeviceOptions options;
    bool policyGiven = false;
    // Returns nullopt so that `return fail(...)` both sets the reason and ends the parse with no
    // options.
    auto fail = [error](std::string reason) {
        *error = std::move(reason);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Takes the next argument whatever it looks like: "--home --control" makes the folder
        // "--control" and leaves control off. `option` stays bound to the element it was read
        // from, so moving `i` here does not change it.
        auto value = [&](std::string* into) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            *into = arguments[++i];
            return true;
        };
        // policyGiven tells a --refuse that was typed from the Refuse default. "--refuse --accept"
        // is therefore a conflict, while --accept alone replaces the default; repeating the same
        // choice passes.
        auto policy = [&](Policy chosen) {
            if (policyGiven && options.policy != chosen) {
                return false;
            }
            policyGiven = true;
            options.policy = chosen;
            return true;
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--home") {
            // An empty folder name passes here and is caught by the check after the loop.
            if (!value(&options.home)) {
                return fail("--home needs a folder");
            }
        } else if (option == "--settings") {
            if (!value(&options.settings)) {
                return fail("--settings needs a file or a JSON object");
            }
        } else if (option == "--nickname") {
            if (!value(&options.nickname) || options.nickname.empty()) {
                return fail("--nickname needs a name");
            }
            // The fault text must read on after the option's name; an empty one means the nickname
            // is acceptable.
            if (std::string fault = nicknameFault(options.nickname); !fault.empty()) {
                return fail("--nickname " + fault);
            }
        } else if (option == "--interface") {
            if (!value(&options.interfaceName) || options.interfaceName.empty()) {
                return fail("--interface needs an interface name");
            }
        } else if (option == "--accept" || option == "--refuse" || option == "--ask") {
            Policy chosen = option == "--accept"   ? Policy::Accept
                            : option == "--refuse" ? Policy::Refuse
                                                   : Policy::Ask;
            if (!policy(chosen)) {
                return fail("give only one of --accept, --refuse and --ask");
            }
        } else if (option == "--send") {
            // A non-empty sendTo marks an earlier --send, which holds because an empty peer is
            // refused just below.
            if (!options.sendTo.empty()) {
                return fail("give --send once");
            }
            if (!value(&options.sendTo) || options.sendTo.empty()) {
                return fail("--send needs a peer and files");
            }
            // With "--send bob a.txt b.txt --control" this takes a.txt and b.txt and stops before
            // --control, which the outer loop's own step then reaches. Options may thus follow the
            // files, but a file can't come after another option.
            while (i + 1 < arguments.size() && !isOption(arguments[i + 1])) {
                options.sendFiles.push_back(arguments[++i]);
            }
            if (options.sendFiles.empty()) {
                return fail("--send needs at least one file after the peer");
            }
        } else if (option == "--exit-after") {
            std::string text;
            int count = 0;
            // The whole text has to be the number: "3x" stops at the x and "+3" at the plus. An
            // empty text or one too large for an int leaves count at 0, so the last test refuses
            // it.
            if (!value(&text) ||
                std::from_chars(text.data(), text.data() + text.size(), count).ptr !=
                    text.data() + text.size() ||
                count < 1) {
                return fail("--exit-after needs a number of transfers (1 or more)");
            }
            options.exitAfter = count;
        } else if (option == "--no-discover") {
            options.discoverAtStart = false;
        } else if (option == "--control") {
            options.control = true;
        } else if (option == "--allow-host-network") {
            options.allowHostNetwork = true;
        } else {
            // Bare words outside a --send list end here too, as does the "--home=DIR" form, since
            // a value has to be an argument of its own.
            return fail("unknown argument: " + option);
        }
    }
    // Checked after the loop so that the order of options does not matter, and --help works
    // without a home.
    if (!options.help && options.home.empty()) {
        return fail("--home is required");
    }
    return options;
}

std::string DeviceOptions::usage(const std::string& program) {
    std::string text =
        "usage: " + program +
        " --home DIR [options]\n"
        "\n"
        "Runs one device of the nearby transfer system without a screen: it finds the\n"
        "other devices on its network, answers their offers, sends files and says what\n"
        "happens on standard output.\n"
        "\n"
        "  --home DIR             keep every file of this device below DIR (received\n"
        "                         files, history database, preferences, settings)\n"
        "  --settings FILE|JSON   settings over the built-in ones: a JSON file, or a\n"
        "                         JSON object given here, e.g. "
        "'{\"peer\":{\"taskTimeoutMs\":5000}}'\n"
        "  --nickname NAME        the name the other devices see: at most 42 bytes of\n"
        "                         UTF-8, no control character, U+FFFE or U+FFFF\n"
        "  --interface NAME       the network interface that plays the Wi-Fi link; it\n"
        "                         also joins and carries the discovery group\n"
        "  --accept | --refuse | --ask\n"
        "                         what to do with an offer: accept it, refuse it (the\n"
        "                         default), or ask \"accept? [y/n]\" on standard input\n"
        "  --send PEER FILE...    send the files to PEER (a peer id, or a nickname that\n"
        "                         no other nearby device has) as soon as discovery meets\n"
        "                         it, searching again while it waits; the program ends\n"
        "                         when the transfer has ended\n"
        "  --exit-after N         end after N incoming transfers have ended (accepted\n"
        "                         and finished, timed out, or refused); without it a\n"
        "                         receiving device runs until it is stopped\n"
        "  --no-discover          announce and search only when told (\"start\"\n"
        "                         below); others' searches are answered from the\n"
        "                         start all the same\n"
        "  --control              for programs that drive the device: report in lines\n"
        "                         of tab-separated fields, acknowledge each command with\n"
        "                         \"ok\", and end at the end of standard input\n"
        "  --allow-host-network   run even in the machine's own network namespace. This\n"
        "                         puts discovery's texts (broadcast, multicast, and\n"
        "                         unicast to the subnet's first host, often the\n"
        "                         router), and the HTTP server on port 2146, on the\n"
        "                         real network.\n"
        "                         Without it the program runs only inside a network\n"
        "                         namespace made with `ip netns add`.\n"
        "  --help, -h             this text\n"
        "\n"
        "Lines on standard input: y or n (answer the oldest open offer), send PEER\n"
        "FILE..., devices, start, stop, search, update, nick NAME, table, requests,\n"
        "peer, quit, help (lists them). In a send line, quote a name with spaces\n"
        "('my file' or \"my file\"), or give send PEER alone and then one name a line,\n"
        "as it stands, ending with an empty line. Any other line is answered \"unknown\n"
        "command\".\n"
        "\n"
        "Exit status:\n";
    // A row added to the table appears here by itself, in table order; Refused gives "  4  the
    // offer was refused".
    for (const auto& exit : kDeviceExitTexts) {
        text +=
            "  " + std::to_string(exitStatus(exit.code)) + "  " + std::string(exit.meaning) + "\n";
    }
    text += "\nThe whole of it, with the report's lines and examples: docs/kestrova-device.md\n";
    return text;
}
