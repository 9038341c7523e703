// The automatic album backup against the stand-in cloud service:
//   checked   a library of BENCH_PHOTOS (2,000) photos whose backup rows
//             name content ids the cloud album already holds: one run, from
//             its start to its end; prints the time, the listing requests
//             it made and the photos copied (none are expected);
//   uploaded  BENCH_NEW (200) new photos of about 60 kB: one run and the
//             upload queue until every upload is done; prints photos/s and
//             MB/s, with the copy pause of the settings in force.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/transfer/BpTaskManager.h"
#include "fmdb/FMDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/PhotoLibrary.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "services/UploadManager.h"
#include "support/CloudMember.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"
#include "ui/album/CloudAlbumAutoSyncController.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KsFileManager.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The fallback serves only when the variable is unset; an empty or non-numeric value goes through
// atoi and gives 0.
int envOr(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Makes a JPEG of a gradient with noise in the low five bits of each sample, so that it does not
// compress to almost nothing. The same seed gives the same pixels.
std::string picture(int width, int height, unsigned seed) {
    platform::Image image(width, height, 3);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = image.row(y);
        for (int x = 0; x < width * 3; ++x) {
            // The remainder is taken before the exclusive or. For x = 10, y = 2 and seed 1 the
            // gradient is 77, and the noise moves it within 64 to 95.
            row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + seed) % 256 ^ (random() & 31));
        }
    }
    return *image.encodeJpeg(90);
}

struct Ends : CloudAlbumAutoSyncDelegate {
    // Runs ended so far, over both phases: the first waits for 1 and the second for 2.
    int count = 0;
    void CloudAlbumAutoSyncCallback() override { ++count; }
};

// Counts over everything the service has received since it started, so a caller takes the
// difference of two calls.
int listings(const testing_support::CloudStandIn& standIn) {
    int n = 0;
    for (const auto& r : standIn.requests()) {
        if (r.value("document", "").find("\"list_req\"") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

// Waits by running the main loop, so that work posted to it goes on meanwhile. A false result is
// what makes the callers print DID NOT END.
bool serveUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    return platform::RunLoop::main().runUntil(done, bound);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::Runtime runtime;
    platform::Clock::installReal();
    const int photos = envOr("BENCH_PHOTOS", 2000);
    const int fresh = envOr("BENCH_NEW", 200);

    testing_support::TempHome home;
    testing_support::CloudStandIn standIn;
    platform::Settings::update([&](platform::Settings& s) {
        standIn.applyTo(s);
        s.cloud.uploadQueryIntervalMs = 0;
    });
    // The files put into the drive and the tree read back below are filed under this id, so it
    // must be the id that is signed in.
    const std::string userId = "10087";
    testing_support::signInMember(userId, "member-session-album", "cloud-session-album", "drive-album",
                                  &standIn);
    AppNetwork::reader() = [] { return 1; };

    // The backed-up library: a cloud album file and a backup row per photo,
    // both naming the content id the service gave the file.
    auto library = std::make_shared<platform::ScriptedPhotoLibrary>();
    // All the backed-up photos share this one picture: none is expected to be copied, so only
    // their number matters.
    const std::string tiny = picture(16, 16, 1);
    const std::string folder = KsFileManager::getCloudAlbumRemotePath();
    std::printf("preparing %d backed-up photos...\n", photos);
    std::vector<std::string> urls;
    library->addGroup("Camera");
    library->addGroup("New");
    {
        // One curl for every file of the album.
        const fs::path config = home.root() / "puts.curl";
        std::ofstream out(config);
        // Photo i is tied to the name p<i>.jpg here, and the rows below rely on the same numbering
        // through urls[i].
        for (int i = 0; i < photos; ++i) {
            urls.push_back(library->addPhoto("Camera", tiny));
            nlohmann::json put = {{"userid", userId},
                                  {"path", folder + "p" + std::to_string(i) + ".jpg"},
                                  {"type", 1},
                                  {"size", 1000}};
            // In a curl config, next starts a separate transfer with options of its own, so it
            // stands before every entry but the first and each entry names its output again. The
            // body is dumped twice: once to JSON text, then as a quoted string that the config can
            // hold, so {"type":1} becomes "{\"type\":1}".
            out << (i ? "next\n" : "") << "url = \"" << standIn.base("/_drive/put") << "\"\n"
                << "data = " << nlohmann::json(put.dump()).dump() << "\n"
                << "output = \"/dev/null\"\n";
        }
        // Closed before curl starts, so that the last buffered entries are in the file it reads.
        out.close();
        testing_support::runCommand("curl -s --noproxy '*' -K '" + config.string() + "'");
    }
    {
        // The content ids are given out by the service, so they are read back from its tree, which
        // is keyed by path, rather than made up here.
        auto tree = nlohmann::json::parse(testing_support::runCommand(
            "curl -s --noproxy '*' '" + standIn.base("/_drive/tree?userid=" + userId) + "'"));
        auto db = DBSupport().createDB();
        DBSupport().createTables(db, DBSupport::kFileTable);
        // One transaction for all the rows, which spares a commit for each of the 2,000 inserts.
        db->beginTransaction();
        for (int i = 0; i < photos; ++i) {
            auto row = std::make_shared<FileTableItem>();
            row->mUrl = urls[i];
            row->mCID = tree[folder + "p" + std::to_string(i) + ".jpg"]["cid"].get<std::string>();
            row->mFileName = "p" + std::to_string(i) + ".jpg";
            FileTable::insertItem(row, db);
        }
        db->commit();
    }

    auto queue = std::make_shared<UploadManager>();
    Ends ends;
    {
        auto controller = std::make_shared<CloudAlbumAutoSyncController>(library, queue);
        controller->setDelegate(&ends);
        // Both baselines are taken after the setup, so only what the run itself adds is reported.
        const int before = listings(standIn);
        const int copies = library->fullImageCount();
        auto start = Clock::now();
        controller->beginBackup();
        bool ok = serveUntil([&] { return ends.count == 1; }, std::chrono::seconds(120));
        std::printf(
            "checked   %d photos, all backed up: %.3f s, %d listing request(s), %d "
            "copied, %zu queued%s\n",
            photos, secondsSince(start), listings(standIn) - before,
            library->fullImageCount() - copies, UploadManager::getUPloadList().size(),
            ok ? "" : "  (DID NOT END)");
        // Detached so that a late callback from this controller cannot raise the count on which
        // the next phase waits.
        controller->setDelegate(nullptr);
    }

    std::printf("adding %d new photos...\n", fresh);
    std::uint64_t bytes = 0;
    for (int i = 0; i < fresh; ++i) {
        // A seed for each photo gives pictures that differ from one another. They are encoded
        // here, before the clock starts, so making them is not part of the time.
        auto data = picture(320, 240, 1000 + i);
        library->addPhoto("New", data);
    }
    {
        auto controller = std::make_shared<CloudAlbumAutoSyncController>(library, queue);
        controller->setDelegate(&ends);
        auto start = Clock::now();
        controller->beginBackup();
        // ends already holds the first phase's callback, so this run's end brings the count to 2.
        bool ended = serveUntil([&] { return ends.count == 2; }, std::chrono::seconds(600));
        // Time to the end of the backup run. The total below has the same starting point and so
        // includes it: queued 4 s and total 10 s for 200 photos is 20 photos/s.
        double queued = secondsSince(start);
        // The list is looked at only once the run has ended; before that, the photos queued so far
        // could all be done while others were still to come. An empty list passes at once.
        bool ok = ended && serveUntil(
                               [&] {
                                   for (const auto& info : UploadManager::getUPloadList()) {
                                       if (info->mUploadStatus != UploadStatusDone) {
                                           return false;
                                       }
                                   }
                                   return true;
                               },
                               std::chrono::seconds(600));
        double total = secondsSince(start);
        // Adds up the sizes recorded in the queue, not those of the pictures made above, so the
        // MB/s stands for what was queued for upload.
        for (const auto& info : UploadManager::getUPloadList()) {
            bytes += info->mFileSize;
        }
        std::printf(
            "uploaded  %zu new photos (%.1f MB, copy pause %d ms): copied and queued in "
            "%.2f s, all up in %.2f s: %.1f photos/s, %.2f MB/s%s\n",
            UploadManager::getUPloadList().size(), bytes / 1e6,
            platform::settings()->photos.backupCopyPauseMs, queued, total,
            UploadManager::getUPloadList().size() / total, bytes / 1e6 / total,
            ok ? "" : "  (DID NOT END)");
        controller->setDelegate(nullptr);
    }
    // Uploads are stopped before the list that holds them is emptied.
    queue->stopAllUpload();
    queue->deleteUploadList();
    BpTaskManager::stopAllUploadTask();
    return 0;
}
