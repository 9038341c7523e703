#include "peer/TpWifiContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "peer/PeerQuota.h"
#include "platform/SourceStamp.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/TpWifiConnection.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/FileInputStream.h"
#include "platform/PlainFile.h"
#include "platform/Settings.h"

namespace {

// Files up to this size are sent from memory: head and body then leave in
// one write, and the receiver has the whole request at once.
constexpr std::uint64_t kSmallUploadBytes = 60 * 1024;
// How long bytes read ahead of their upload stay good: they are read while
// the upload before waits for its answer, which comes within moments.
constexpr auto kReadAheadLife = std::chrono::seconds(1);

// What an upload's body is read from, opened once: the file's size now, and
// the whole of it when it is small.
struct UploadBody {
    std::uint64_t size = 0;
    std::optional<std::string> bytes;
    // The file the bytes were read from, as it was once they were read.
    std::optional<platform::SourceStamp> stamp;
};

// The file's bytes from the descriptor when there are exactly `size` of
// them. One byte more is asked for, so that a file that grew is not taken cut
// short; a regular file reads whole unless at its end, so a shorter read
// ends it.
std::optional<std::string> readWhole(int fd, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        if (got < bytes.size() && got == size) {
            break;
        }
    }
    if (got != size) {
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

UploadBody readUploadBody(const std::string& path) {
    UploadBody body;
    if (path.empty()) {
        return body;
    }
    // What is no plain file is not sent.
    platform::PlainFile file = platform::PlainFile::open(path);
    if (!file) {
        return body;
    }
    body.size = static_cast<std::uint64_t>(file.status().st_size);
    if (body.size > kSmallUploadBytes) {
        return body;
    }
    body.bytes = readWhole(file.fd(), body.size);
    body.stamp = platform::SourceStamp::ofDescriptor(file.fd());
    return body;
}

// The bytes of a file sent as it was offered, from one descriptor: its
// last bytes go only while the file is still the one offered.
class OfferedFileStream : public platform::InputStream {
public:
    OfferedFileStream(int fd, const platform::SourceStamp& offered) : mFd(fd), mOffered(offered) {}
    ~OfferedFileStream() override { ::close(mFd); }
    OfferedFileStream(const OfferedFileStream&) = delete;
    OfferedFileStream& operator=(const OfferedFileStream&) = delete;

    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(mFd, buffer, size);
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    }
    bool rewind() override { return ::lseek(mFd, 0, SEEK_SET) == 0; }
    int fileDescriptor() const override { return mFd; }
    bool lastBytesMayGo() override { return platform::SourceStamp::ofDescriptor(mFd) == mOffered; }

private:
    int mFd;
    platform::SourceStamp mOffered;
};

// The body of a file that is sent as it was offered: its bytes in memory
// when it is small, else a stream of them; neither when the file is no
// longer the one offered (gone, written, cut or replaced).
struct OfferedBody {
    std::optional<std::string> bytes;
    std::shared_ptr<platform::InputStream> stream;
};

OfferedBody offeredBody(const std::string& path, const platform::SourceStamp& offered) {
    // What is no plain file is not sent.
    platform::PlainFile file = platform::PlainFile::open(path);
    if (!file || platform::SourceStamp::ofDescriptor(file.fd()) != offered) {
        return {};
    }
    if (offered.size > kSmallUploadBytes) {
        return {std::nullopt, std::make_shared<OfferedFileStream>(file.release(), offered)};
    }
    // A file that grew is not the one offered either.
    std::optional<std::string> bytes = readWhole(file.fd(), offered.size);
    if (!bytes || platform::SourceStamp::ofDescriptor(file.fd()) != offered) {
        return {};
    }
    return {std::move(bytes), nullptr};
}

}  // namespace

// The desktop clients the HTTP server reports, passed on to the discover
// delegate. Desktops may post from behind one address, so a new one beyond
// the quota takes the place of the least recently heard (those that never
// gave their host information first) instead of being refused; the one
// given up is reported missed.
class TpWifiContext::DesktopQuota : public ITpDiscoveraDelegate {
public:
    void setDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
        std::scoped_lock lock(mMutex);
        mDelegate = std::move(delegate);
        mQuota.clear();
        mPeers.clear();
    }

    void answered(const std::string& peerId) {
        std::scoped_lock lock(mMutex);
        mQuota.answered(peerId);
    }

    void onMeetDevice(std::shared_ptr<TpPeer> peer) override {
        Text id = peer ? peer->getPeerId() : std::nullopt;
        if (!id) {
            return;
        }
        std::shared_ptr<ITpDiscoveraDelegate> delegate;
        std::vector<std::shared_ptr<TpPeer>> givenUp;
        {
            std::scoped_lock lock(mMutex);
            delegate = mDelegate.lock();
            if (!delegate) {
                return;
            }
            for (const std::string& gone :
                 mQuota.makeRoomFor(*id, platform::settings()->discovery.maxDesktopClients)) {
                givenUp.push_back(std::move(mPeers[gone]));
                mPeers.erase(gone);
            }
            // One address for all: only how recently each was heard counts.
            mQuota.heard(*id, std::string());
            mPeers[*id] = peer;
        }
        for (auto& gone : givenUp) {
            delegate->onMissDevice(std::move(gone));
        }
        delegate->onMeetDevice(std::move(peer));
    }

    void onUpdateDevice(std::shared_ptr<TpPeer> peer) override {
        if (auto delegate = current()) {
            delegate->onUpdateDevice(std::move(peer));
        }
    }

    void onMissDevice(std::shared_ptr<TpPeer> peer) override {
        if (auto delegate = current()) {
            delegate->onMissDevice(std::move(peer));
        }
    }

private:
    std::shared_ptr<ITpDiscoveraDelegate> current() {
        std::scoped_lock lock(mMutex);
        return mDelegate.lock();
    }

    std::mutex mMutex;
    std::weak_ptr<ITpDiscoveraDelegate> mDelegate;  // not owned
    PeerQuota mQuota{0};
    std::map<std::string, std::shared_ptr<TpPeer>> mPeers;
};

TpWifiContext::TpWifiContext() : mDesktops(std::make_shared<DesktopQuota>()) {}

std::shared_ptr<TpWifiContext> TpWifiContext::defaultContext() {
    static std::mutex mutex;
    static std::shared_ptr<TpWifiContext> context;
    std::scoped_lock lock(mutex);
    if (!context) {
        context = std::make_shared<TpWifiContext>();
    }
    return context;
}

std::shared_ptr<TpPeer> TpWifiContext::getCurrentPeer() {
    return QzSsdpInterface::instance()->getCurrentPeer();
}

void TpWifiContext::startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    QzSsdpInterface::instance()->startDiscoverWithDelegate(std::move(delegate));
}

void TpWifiContext::stopDiscover() {
    QzSsdpInterface::instance()->stopDiscover();
}

std::vector<std::string> TpWifiContext::queuedUploads(const std::string& address) const {
    auto front = TpHttpInterface::made();
    return front ? front->queuedUploads(address) : std::vector<std::string>();
}

void TpWifiContext::setServerDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    TpHttpInterface::instance()->setServerDelegate(std::move(delegate));
}

void TpWifiContext::setDiscoverDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    TpHttpInterface::instance()->setDiscoverDelegate(desktopsFor(std::move(delegate)));
}

std::shared_ptr<ITpDiscoveraDelegate> TpWifiContext::desktopsFor(
    std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    bool any = delegate != nullptr;
    mDesktops->setDelegate(std::move(delegate));
    return any ? mDesktops : nullptr;
}

void TpWifiContext::desktopAnswered(const std::string& peerId) {
    mDesktops->answered(peerId);
}

void TpWifiContext::onPeerAnswered(const std::string& peerId) {
    QzSsdpInterface::instance()->svr()->markAnswered(peerId);
    desktopAnswered(peerId);
}

bool TpWifiContext::heardAnotherAt(const std::string& peerId, const std::string& ip,
                                   const std::string& port) const {
    return QzSsdpInterface::instance()->svr()->heardAnotherAt(peerId, ip, port);
}

void TpWifiContext::onAppWillEnterForeground() {
    TpHttpInterface::instance()->startServer();
}

void TpWifiContext::onAppDidEnterBackground() {
    TpHttpInterface::instance()->stopServer();
}

std::shared_ptr<ITpConnection> TpWifiContext::sendRequest(
    std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
    std::shared_ptr<ITpConnectionDelegate> delegate) {
    auto connection = std::make_shared<TpWifiConnection>(std::move(delegate));
    auto context = device ? device->getContext() : nullptr;
    TpPeerInfo::setCookiesWithDevice(context ? context->getCurrentPeer() : nullptr, *connection);
    if (!request) {
        request = std::make_shared<TpClientRequestInfo>();
    }
    connection->setUrl(request->mUrl);
    if (request->mTimeout) {
        connection->setTimeout(*request->mTimeout);
    }
    if (request->mReceiveBufferBytes) {
        connection->setReceiveBufferBytes(*request->mReceiveBufferBytes);
    }
    if (request->mHostInfoPeer) {
        connection->setHostInformationOf(*request->mHostInfoPeer);
    }
    for (const auto& [key, value] : request->mCookies) {
        connection->addCookieWithKey(key, value);
    }
    if (request->mOnStart) {
        connection->setOnStart(std::move(request->mOnStart));
    }
    if (request->mMethod == "POST") {
        if (request->mContent) {
            connection->setHttpMethodPostWithData(*request->mContent);
        } else if (request->mSourceStamp) {
            std::string path = request->mFilePath.value_or(std::string());
            const platform::SourceStamp& offered = *request->mSourceStamp;
            auto early = takeReadAhead(path);
            OfferedBody body = early && early->stamp == offered
                                   ? OfferedBody{std::move(early->bytes), nullptr}
                                   : offeredBody(path, offered);
            if (body.stream) {
                connection->setHttpMethodPostWithInputStream(
                    std::move(body.stream), static_cast<std::int64_t>(offered.size));
            } else {
                // Nothing of a file that is no longer the one offered goes:
                // its receiver hears at once that it ended short.
                connection->setHttpMethodPostWithData(body.bytes.value_or(std::string()));
            }
        } else {
            std::string path = request->mFilePath.value_or(std::string());
            UploadBody body;
            if (auto early = takeReadAhead(path)) {
                body.size = early->bytes.size();
                body.bytes = std::move(early->bytes);
            } else {
                body = readUploadBody(path);
            }
            if (body.bytes) {
                connection->setHttpMethodPostWithData(std::move(*body.bytes));
            } else {
                auto stream = std::make_shared<platform::FileInputStream>(path);
                connection->setHttpMethodPostWithInputStream(std::move(stream),
                                                             static_cast<std::int64_t>(body.size));
            }
        }
    }
    connection->run();
    return connection;
}

// The bytes stay for the next upload only, and for a moment: any upload
// takes them, so that a file is never sent as it was read long before.
void TpWifiContext::readAhead(const std::string& path) {
    UploadBody body = readUploadBody(path);
    std::scoped_lock lock(mReadAheadMutex);
    if (body.bytes) {
        mReadAhead = ReadAhead{path, std::move(*body.bytes), body.stamp, platform::now()};
    } else {
        mReadAhead.reset();
    }
}

std::optional<TpWifiContext::ReadAhead> TpWifiContext::takeReadAhead(const std::string& path) {
    std::optional<ReadAhead> kept;
    {
        std::scoped_lock lock(mReadAheadMutex);
        kept.swap(mReadAhead);
    }
    if (!kept || kept->path != path || platform::now() - kept->at > kReadAheadLife) {
        return std::nullopt;
    }
    return kept;
}
