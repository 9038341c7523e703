#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Every port, time-out, interface name, service host and built-in key of the
// system, with its compiled default. A settings file (JSON, the section and
// field names below) may override any of them, and tests override them from
// code. Time-outs are in milliseconds. Values read from a file or applied
// are checked: each must have its default's type, and a whole number must
// lie from 0 up unless the range table in Settings.cpp gives it another
// range, and one of the few values its choice table there gives where it
// gives any; a value that does not fit is logged and the default stays.

struct IdentitySettings {
    // The interface that plays the phone's Wi-Fi: empty picks the first up
    // wireless interface, else the interface of the default route.
    std::string wifiInterface;
    // The interface that plays the phone's own personal hotspot.
    std::string hotspotInterface = "ap0";
    // Key of the reversible scrambler that hides the remembered password.
    std::string scramblerKey = "Plomber_tortilla_of_mirkwood_lemon";
};

struct ReachabilitySettings {
    // Interfaces whose name starts with one of these count as cellular data.
    std::vector<std::string> cellularPrefixes = {"wwan", "rmnet"};
};

struct LogSettings {
    std::string target = "stderr";  // "stderr", "syslog" or "none"
    // Also the lines that record routine steps (a request's text, the end).
    bool trace = false;
};

struct CodecSettings {
    // Largest inflated size of one gzip member.
    std::uint64_t gzipMaxOutput = 64ull << 20;
    // Largest XML document the reader accepts, and the longest reply body
    // taken from a peer: keep it above 4/3 of peer.avatarMaxBytes plus the
    // document around it, since a host-information reply carries the avatar
    // in base64.
    std::uint64_t xmlMaxInput = 16ull << 20;
    // Largest picture, in pixels, that is decoded (after any scaling on
    // decode, but whole where the decoder buffers it whole), so that a
    // received file cannot make a thumbnail exhaust memory.
    std::uint64_t imageMaxPixels = 100000000;
    // Most memory the JPEG decoder may take for one picture (a progressive
    // file holds all its coefficients); a picture that needs more fails.
    std::uint64_t imageMaxDecodeBytes = 256ull << 20;
    // Most attributes (namespace declarations included) one element of an
    // XML document may have, and most namespace declarations in a whole
    // document: libxml2's work grows with the square of either.
    std::uint32_t xmlMaxAttributes = 256;
    std::uint32_t xmlMaxNamespaces = 256;
    // Animated GIFs come from peers and the cloud: the most frames, the
    // largest canvas (logical screen, in pixels) and the largest decoded
    // size (frames x canvas x 4 bytes) a GIF may have before it is refused.
    std::uint64_t gifMaxFrames = 2000;
    std::uint64_t gifMaxCanvasPixels = 4096ull * 4096;
    std::uint64_t gifMaxDecodedBytes = 512ull << 20;
    // Memory budget, in MB of 262144 pixels, of the bitmap a picture too
    // large to decode whole is downsized into; 0 takes it from the
    // machine's hardware name (BoxLargeImageDownsizer's table).
    int largeImageBudgetMB = 0;
};

struct DiscoverySettings {
    // Where every discovery text goes and where the receiver listens.
    int port = 2012;
    // The search-reply listener that nothing starts.
    int requestPort = 2015;
    std::string group = "239.255.255.250";
    // The interface that joins the group and carries group texts; empty lets
    // the routing table choose.
    std::string multicastInterface;
    // Longest wait of the receiver for a datagram before it looks at its
    // marks again (at least 10: at 0 the receiver spins).
    int selectTimeoutMs = 2000;
    // How long the search-reply listener sleeps while it is not wanted (at
    // least 10, for the same reason).
    int requestIdleMs = 50000;
    // Most peers the receiver keeps. A new peer beyond this takes the place
    // of the least recently heard peer of the address with the most peers,
    // peers that never gave their host information going first.
    int maxPeers = 256;
    // Most peers whose host-information request is remembered (and whose
    // finished request and avatar picture are kept), given up in the same
    // order.
    int maxHostInfoRecords = 512;
    // How long a flood of new peers goes without giving up a host-information
    // record before the memory that its bursts of requests freed is handed
    // back to the system (a flood that never pauses: five times this after
    // it began, and so on). At least 100: at 0 every record given up would
    // trim the heap.
    int memoryReleaseDelayMs = 2000;
    // Most desktop clients that the HTTP server reports as met; a new one
    // beyond this takes the place of the least recently heard.
    int maxDesktopClients = 64;
    // Most search replies sent to one source address in one second: every
    // search of two starts of discovery at one moment (six each), as the
    // application makes at a network evaluation, so that the later start,
    // which emptied the searcher's list, is answered too.
    int searchRepliesPerSecond = 12;
};

struct HttpSettings {
    std::string ports = "2146";
    // Most worker threads of the peer HTTP server alive at once.
    int maxThreads = 100;
    // How long a worker waits for a connection before it ends (whole
    // seconds count; the worker waits one second more).
    int idleTimeMs = 10000;
    // Longest wait for a client's next bytes (the whole request head must
    // arrive within it) and for room to write a reply.
    int readTimeoutMs = 30000;
    int writeTimeoutMs = 30000;
    // Longest wait for a new connection's request head (peers send theirs
    // at once). Heads are awaited on the server's event loops, holding no
    // worker; the shorter of this and readTimeoutMs applies.
    int headTimeoutMs = 10000;
    // Most connections of one address still waiting for their head; a new
    // one beyond it closes the address's oldest such connection (0: no cap).
    int headWaitsPerAddress = 128;
    // Event loops that accept connections and read heads; 0 is one per core
    // the process may run on.
    int eventLoops = 0;
    // Longest a request body that is not a file's (a command document)
    // may take in all, from its head's arrival (0: no bound but the read
    // time-out).
    int bodyTimeoutMs = 30000;
    // Least rate of a file's body, in bytes a second, measured over each
    // read time-out: a peer that keeps a file's upload barely alive loses it
    // as one that sends nothing does (0: no least rate).
    int fileBodyMinBytesPerSecond = 1024;
    // Most workers that the connections of one address may hold at once,
    // those waiting for one included; a connection beyond it is closed
    // unserved, so that one address cannot take every worker (0: no cap).
    int workersPerAddress = 25;
};

struct PeerSettings {
    int taskTimeoutMs = 30000;
    // Longest a peer request may stay idle (nothing sent or received).
    int urlLoaderTimeoutMs = 24000;
    // Most of the engine's own requests (host information, offers, uploads,
    // downloads of shared files) open at once, so that peers that take a
    // connection and never answer cannot spend the descriptors that the
    // server, discovery and the goodbye need; a device needs this many free
    // beside the rest to start. One beyond it waits for one to end, its idle
    // time-out counted from when it starts. Host-information requests take
    // at most half of them (at least one), one per peer at a time.
    int maxOutgoingRequests = 16;
    // How long a sender waits for the answer to its offer: longer than the
    // receiver's 35 s prompt, so that a user who answers late is still heard.
    int offerTimeoutMs = 40000;
    // Longest an incoming offer waits for the monitor's answer before the
    // engine refuses it, so that no server worker is held for ever.
    int offerAnswerTimeoutMs = 60000;
    // Most offers from one address that may wait for an answer at once: a
    // bound against a flood of offers, far above what a person sends before
    // the other answers (a sender may offer each send at once, without
    // waiting for the answer to the one before).
    int maxPendingOffersPerAddress = 16;
    // Largest avatar picture that is stored for a peer or sent to one.
    std::uint64_t avatarMaxBytes = 4ull << 20;
    // Hosts a share offer's URL (and each of its redirects) may name even
    // where they resolve to a loopback, link-local or private address; any
    // other host must resolve to a public address, or be the offering
    // peer's own. Matched without regard to letter case.
    std::vector<std::string> shareUrlHosts;
};

struct StorageSettings {
    // How long a statement waits for a database that another statement or
    // another connection holds before it is reported as failed; 0 fails at
    // the first busy answer.
    int busyTimeoutMs = 10000;
};

struct CloudSettings {
    // Base addresses of the cloud roles, path prefix included; the request
    // paths are appended to them. None has a built-in host: a request to a
    // role that is not set fails before anything is sent.
    std::string memberHost;    // member-account sign-in
    std::string verifyHost;    // member-account verification pictures
    std::string registerHost;  // member-account registration
    std::string userInfoHost;  // user information
    std::string portalHost;    // cloud-drive portal
    std::string feedbackHost;  // feedback
    std::string avatarHost;    // member portraits
    // The web address sent as "Referer" with every cloud request.
    std::string referer;
    // Longest a cloud request may stay idle (nothing sent or received).
    int urlLoaderTimeoutMs = 24000;
    // Longest whole exchange of a command's request before it gives 99999.
    int dataLoaderWatchdogMs = 16000;
    // Longest thumbnail or portrait download.
    int thumbWatchdogMs = 10000;
    // Pause between the queries that ask whether an upload is complete
    // (at least 1).
    int uploadQueryIntervalMs = 4000;
    // Longest reply body of a command (XML frames, JSON answers, pictures),
    // and largest XML document a reply frame may inflate to. The largest
    // replies are listings of a page and base64 portraits, far below.
    std::uint64_t replyMaxBytes = 4ull << 20;
    std::uint64_t replyMaxDocumentBytes = 4ull << 20;
};

// The headless device program (tools/kestrova-device).
struct DeviceSettings {
    // How long a send waits for discovery to meet its peer.
    int findPeerTimeoutMs = 30000;
    // How often the transfers' progress is read and shown (at least 10).
    int progressPollMs = 1000;
    // How long a leaving device lets the replies under way go out (the last
    // upload's answer comes after the receiver heard that it finished),
    // counted once the uploads that came whole are stored.
    int leaveGraceMs = 2000;
};

// The shake-to-pair relay client, which nothing in the system starts.
struct ShakeSettings {
    // The relay's IPv4 address; empty (the default) keeps the connection
    // thread from starting.
    std::string relayAddress;
    int relayPort = 12300;
    // The fixed LAN address of the test connection thread; empty (the
    // default) keeps it from starting.
    std::string testAddress;
    int testPort = 12300;
    // The last known coordinate, [longitude, latitude]; empty when the
    // device has none.
    std::vector<double> lastKnownLocation;
    // Longest wait of a connection thread for the socket between two looks
    // at its queue (at least 10: at 0 the thread spins).
    int waitMs = 1000;
    // Largest packet the relay may send; a longer one ends the connection.
    int maxPacketBytes = 10240;
};

// The application's window and shell.
struct UiSettings {
    // Window height in points: 568 or 480 (the two screen heights).
    int screenHeight = 568;
    // How the device is held at launch: 1 portrait, 2 upside down, 3
    // landscape with the home button on the right, 4 on the left. Ctrl+R
    // turns it a quarter to the left, Ctrl+Shift+R to the right.
    int orientation = 1;
    // Base address of the usage-report endpoint; empty sends nothing.
    std::string statisticsBaseUrl;
    // Host whose reachability tells whether the internet can be reached.
    std::string reachabilityProbeHost = "www.debian.org";
    // Network checks: first check after launch, then each monitor's first
    // evaluation; a second network alert waits for the gate.
    int checkNetworkDelayMs = 2000;
    int evaluateDelayMs = 2000;
    int networkAlertGateMs = 5000;
    // Album backup check after the root screen loads.
    int albumCheckDelayMs = 15000;
    // Folder of synthesized sounds; empty: resources/sounds beside the program.
    std::string soundFolder;
    // How long the incoming-offer prompt waits for the user's answer.
    int incomingPromptTimeoutMs = 35000;
    // How long a second start of the application on the same data folder
    // waits for the running one to answer that it came to the front.
    int handOverTimeoutMs = 5000;
    // How long the quit waits for the answers of the sends whose every byte
    // has left the machine, so that the history says what the receiver did.
    int quitGraceMs = 2000;
};

// Platform services behind the screens: camera, Wi-Fi name, messages,
// purchases, opening files in other applications.
struct ServicesSettings {
    // The Wi-Fi network's name when the system cannot tell it (no wireless
    // interface, or no tool to ask); empty: no name.
    std::string wifiName;
    // The camera: a folder whose pictures (.jpg, .jpeg, .png) and movies
    // (.mov, .mp4, .m4v) are the shots it takes, in the order of their
    // names; empty: the device has no camera.
    std::string cameraFolder;
    // Whether the device can send text messages.
    bool canSendText = true;
    // Whether the store takes payments, and the product identifiers it
    // knows.
    bool canMakePayments = true;
    std::vector<std::string> storeProducts;
    // Longest wait for a helper program (xdg-mime, iw).
    int helperTimeoutMs = 3000;
};

// The photo library and its pickers.
struct PhotoSettings {
    // Folder whose subfolders are the album groups; empty: "Pictures" below
    // an injected root, else $XDG_PICTURES_DIR, else ~/Pictures.
    std::string libraryFolder;
    // How long the library waits after a change in the folder tree before it
    // tells its readers (a camera writes a file in several steps).
    int changeSettleMs = 300;
    // The send picker rebuilds its grid this long after a library report.
    int pickerRebuildDelayMs = 100;
    // How long the copy overlay shows its count when nothing needs a copy.
    int coverLieMs = 200;
    // Side of the square thumbnails of the album tiles, in pixels.
    int thumbnailSide = 152;
    // The album backup asks again for the cloud album's listing this long
    // after a listing failed (at least 100: a service that fails at once
    // would be asked without pause).
    int backupListingRetryMs = 30000;
    // The album backup's pause before each photo it copies.
    int backupCopyPauseMs = 10;
};

// The application's upload queue.
struct UploadSettings {
    // How often the queue reads its running uploads' progress.
    int progressTickMs = 1000;
    // How long the status bar's Wi-Fi hint stays before it goes by itself.
    int statusBarHintMs = 3000;
    // How often an upload list row asks again for a thumbnail it lacks.
    int listThumbnailRetryMs = 1000;
};

// The cloud relay receiver (notices of files left by the account's own
// devices).
struct RelaySettings {
    // Poll period until the service gives one of its own.
    int pollIntervalMs = 15000;
    // Downloads of one noticed file before it is given up; a failed one is
    // tried again at the next poll answer, never at once.
    int maxDownloadAttempts = 3;
};

// The file viewers.
struct ViewerSettings {
    // How often a viewer reads the progress of the download it waits for.
    int downloadPollMs = 300;
};

// The microphone and the speaker of the voice recorder.
struct AudioSettings {
    // A WAV file (16-bit PCM) that the microphone hears instead of the
    // sound input; empty: the sound input.
    std::string microphoneFile;
    // How often the file microphone hands over what it heard.
    int microphoneIntervalMs = 100;
    // Play through the scripted speaker (which keeps what it plays) even
    // where a sound device exists.
    bool scriptedSpeaker = false;
    // How often the scripted speaker takes the next stretch it plays.
    int speakerTickMs = 20;
};

// The device pages (device list, device grid): their ticks and delays.
struct DevicePagesSettings {
    // The device list page's search tick, and the empty ticks after which
    // its no-device panel comes up.
    int searchTickMs = 1500;
    int searchFailTicks = 40;
    // The device grid's refresh, the refresh button's wait before it reads
    // the devices again, and its spinner's step.
    int gridRefreshMs = 60000;
    int gridButtonRefreshMs = 500;
    int spinnerStepMs = 10;
};

// The Sina Weibo client (OAuth 2.0). Its service addresses have no
// default: unset, nothing is sent.
struct SinaWeiboSettings {
    // The API endpoint, e.g. "https://api.example" (no trailing "/"): the
    // authorisation page, the token exchange and the "/2/" calls.
    std::string apiEndpoint;
    // PEM certificates to trust for https in place of the system's store.
    std::string trustedCertificates;
    // The share pages' application: its client id and secret, and the
    // address the authorisation page sends the user back to with its code
    // (never loaded itself; unset, only the service's own host brings one).
    std::string clientId = "318546029";
    std::string clientSecret = "a4d27f90c1e85b36f0d9c2a7e41b6f58";
    std::string redirectUri;
    // Longest a request may stay idle before it fails.
    int requestTimeoutMs = 180000;
    // The authorisation page's load time-out in the web panel.
    int pageTimeoutMs = 60000;
    // Largest reply body taken from the service; a longer one fails the
    // request.
    std::uint64_t maxReplyBytes = 4ull << 20;
    // Longest access token, user id and code accepted; a reply with a
    // longer one counts as a reply without them.
    int maxTokenLength = 4096;
};

// The Tencent Weibo client and its share pages, which nothing in the
// application opens.
struct TencentWeiboSettings {
    // Base addresses of the open API, path prefix included: the token
    // exchanges go to oauthBase (https on the real service), the timeline
    // and the posts to apiBase (plain http there). Neither has a built-in
    // host: a request to one that is not set fails before anything is sent.
    std::string oauthBase;
    std::string apiBase;
    // The authorisation page's address; its query takes the request token.
    std::string authorizeBase;
    // The address the authorisation page returns to with its verifier.
    std::string callbackUrl = "null";
    // The application's key and secret.
    std::string consumerKey = "604718293";
    std::string consumerSecret = "3c8e1a5f0b7d4c2e9a6f8b1d0e3c5a7f";
    // Longest a request may stay idle, the token exchanges included.
    int requestTimeoutMs = 20000;
    // Longest reply body taken, and the longest token or secret kept.
    std::uint64_t replyMaxBytes = 256ull << 10;
    std::uint64_t tokenMaxBytes = 1024;
};

struct Settings {
    IdentitySettings identity;
    ReachabilitySettings reachability;
    LogSettings log;
    CodecSettings codec;
    DiscoverySettings discovery;
    HttpSettings http;
    PeerSettings peer;
    StorageSettings storage;
    CloudSettings cloud;
    DeviceSettings device;
    ShakeSettings shake;
    UiSettings ui;
    ServicesSettings services;
    PhotoSettings photos;
    UploadSettings upload;
    RelaySettings relay;
    ViewerSettings viewers;
    AudioSettings audio;
    DevicePagesSettings devicePages;
    SinaWeiboSettings sinaWeibo;
    TencentWeiboSettings tencentWeibo;

    // The settings in force: compiled defaults, then the settings file named
    // by $KESTROVA_SETTINGS or config/settings.json when one exists.
    static std::shared_ptr<const Settings> current();
    // Changes the settings in force; later readers see the change.
    static void update(const std::function<void(Settings&)>& change);
    // Back to compiled defaults plus the settings file.
    static void reset();
    // Applies a JSON object of overrides; false (nothing changed) when it
    // does not fit the settings' shape or a value is of the wrong type or
    // out of its range (each such value is logged with its key, and named
    // in *why: "/ui/orientation = 9 is not a whole number from 1 to 4"). A
    // settings file keeps its fitting values and the compiled default of
    // each other. A key that names no setting is ignored, in both, and
    // said on standard error where the log does not go there.
    static bool apply(const nlohmann::json& overrides, std::string* why = nullptr);
};

inline std::shared_ptr<const Settings> settings() {
    return Settings::current();
}

// Moves whenever the settings in force change: a reader that keeps values
// taken from them (on a hot path) takes them again only when it moved.
std::uint64_t settingsGeneration();

inline std::chrono::milliseconds ms(std::int64_t value) {
    return std::chrono::milliseconds(value);
}

}  // namespace platform
