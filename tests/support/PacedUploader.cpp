/*
 * Plays a peer that offers files to a device over HTTP and then uploads them in parallel at a
 * steady rate. offerAndUpload posts the offer on a connection of its own, takes the transaction id
 * from the reply and starts one thread for each file, which goes through run. A thread works on
 * its own Upload without a lock; mMutex guards the list and the count of ended uploads, and
 * replies reads the answers only when that count shows all threads are done with them. The send
 * and read loops watch mStop so that destruction need not wait for the transfers.
 */
#include "support/PacedUploader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "peer/PeerFileName.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/processor/TpProcessorParser.h"

namespace testing_support {

namespace {

// The pace: a tenth of a second's bytes at a time.
constexpr auto kPieceEvery = std::chrono::milliseconds(100);
// How long a look for the device's answer or end waits before it looks
// whether the uploader is stopping.
constexpr int kLookMs = 100;

}  // namespace

// One connection and what came back on it; fd is -1 when connecting failed, and the send and read
// loops then do nothing. The list holds these by pointer, so the reference a thread keeps stays
// valid while the list grows.
struct PacedUploader::Upload {
    std::string name;
    std::uint64_t size = 0;
    int fd = -1;
    std::string reply;
    std::thread thread;
};

PacedUploader::PacedUploader(const NetNamespace& host, std::string hostIp, std::string peerId,
                             std::string deviceIp, int devicePort)
    : mHost(host),
      mHostIp(std::move(hostIp)),
      mPeerId(std::move(peerId)),
      mDeviceIp(std::move(deviceIp)),
      mDevicePort(devicePort) {}

PacedUploader::~PacedUploader() {
    // Set before the joins, which would otherwise last as long as the uploads. Each descriptor is
    // closed only after its thread has ended, so no thread can use a number that has been closed.
    mStop = true;
    for (auto& upload : mUploads) {
        if (upload->thread.joinable()) {
            upload->thread.join();
        }
        if (upload->fd >= 0) {
            ::close(upload->fd);
        }
    }
}

int PacedUploader::connectFrom() const {
    int connected = -1;
    mHost.runInside([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding to this address makes the device see mHostIp even when the host has several; the
        // port stays zero, so the kernel picks a free one for each connection.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, mHostIp.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(mDevicePort));
        ::inet_pton(AF_INET, mDeviceIp.c_str(), &to.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            connected = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    });
    return connected;
}

// Returns false, with no upload started, when the offer cannot be sent, the status is not 200 or
// the reply holds no transaction id.
bool PacedUploader::offerAndUpload(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                                   std::uint64_t bytesPerSecond) {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    for (const auto& [name, size] : files) {
        names.push_back(name);
        sizes.push_back(size);
    }
    const std::string cookies = "server_type=kes_trova; peer_id=" + mPeerId + "; ip=" + mHostIp +
                                "; ks_port=2146; ks_auth=0; product_id=25; device_name=" +
                                TpPeerInfo::encodeDeviceName(mPeerId) + "; ";
    const std::string body = TpProcessorParser::xmlSendFileFromFilePathsRequest(names, sizes);
    Upload offer;
    offer.fd = connectFrom();
    // "Connection: close" asks the device to close after its answer, which ends the read below
    // before its time limit.
    if (!sendAll(offer, "POST /qz_server_info?cmd HTTP/1.1\r\nHost: " + mDeviceIp + "\r\nCookie: " +
                            cookies + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body)) {
        ::close(offer.fd);
        return false;
    }
    // An offer is answered at once by a device that accepts everything.
    readReply(offer, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ::close(offer.fd);
    const std::string& reply = offer.reply;
    auto at = reply.find("transaction_id=");
    if (!reply.starts_with("HTTP/1.1 200") || at == std::string::npos) {
        return false;
    }
    at += std::string_view("transaction_id=").size();
    // The id runs to the first delimiter, whether it stands in a cookie or in markup:
    // "transaction_id=42; path" gives 42. Without a delimiter it runs to the end of the reply.
    mTransactionId = reply.substr(at, reply.find_first_of("; \r\n\"<&", at) - at);
    for (const auto& [name, size] : files) {
        auto upload = std::make_unique<Upload>();
        upload->name = name;
        upload->size = size;
        upload->fd = connectFrom();
        Upload& started = *upload;
        // Held until the thread is stored: run takes the same mutex before it counts itself, so an
        // upload cannot count as ended before it is fully in the list.
        std::scoped_lock lock(mMutex);
        mUploads.push_back(std::move(upload));
        started.thread =
            std::thread([this, &started, bytesPerSecond] { run(started, bytesPerSecond); });
    }
    return true;
}

// Waits in short polls and sends without blocking, so a stop is noticed even while the device
// reads nothing. True means that the kernel took all the bytes, not that the device read them; a
// stop partway gives false.
bool PacedUploader::sendAll(Upload& upload, std::string_view bytes) const {
    while (upload.fd >= 0 && !bytes.empty() && !mStop) {
        pollfd p{upload.fd, POLLOUT, 0};
        if (::poll(&p, 1, kLookMs) <= 0) {
            continue;
        }
        ssize_t n = ::send(upload.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return upload.fd >= 0 && bytes.empty();
}

// The time and mStop are checked between polls, so the read can overrun by about one kLookMs.
void PacedUploader::readReply(Upload& upload, std::chrono::steady_clock::time_point until) const {
    char buffer[4096];
    while (upload.fd >= 0 && !mStop && std::chrono::steady_clock::now() < until) {
        pollfd p{upload.fd, POLLIN, 0};
        if (::poll(&p, 1, kLookMs) <= 0) {
            continue;
        }
        ssize_t n = ::recv(upload.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        upload.reply.append(buffer, static_cast<std::size_t>(n));
    }
}

void PacedUploader::run(Upload& upload, std::uint64_t bytesPerSecond) {
    const std::string cookies =
        "server_type=kes_trova; peer_id=" + mPeerId + "; ip=" + mHostIp +
        "; ks_port=2146; ks_auth=0; product_id=25; transaction_id=" + mTransactionId;
    bool sent =
        sendAll(upload, "POST " + uploadPath(upload.name) + " HTTP/1.1\r\nHost: " + mDeviceIp +
                            "\r\nCookie: " + cookies +
                            "\r\nContent-Length: " + std::to_string(upload.size) + "\r\n\r\n");
    // A tenth of the rate goes with the 100 ms step: 50000 bytes a second makes pieces of 5000.
    // The minimum of one keeps the loop advancing at very low rates.
    const std::uint64_t piece = std::max<std::uint64_t>(1, bytesPerSecond / 10);
    const std::string bytes(piece, 'u');
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t at = 0; sent && at < upload.size && !mStop; at += piece) {
        // The last piece is cut to what remains: 12000 bytes in pieces of 5000 go out as 5000,
        // 5000 and 2000.
        sent =
            sendAll(upload, std::string_view(bytes).substr(0, std::min(piece, upload.size - at)));
        // Counted from the planned time, not from now, so a piece that went out late is made up
        // for by shorter sleeps after it.
        next += kPieceEvery;
        std::this_thread::sleep_until(next);
    }
    // The device's answer, until it closes the connection.
    readReply(upload, std::chrono::steady_clock::time_point::max());
    std::scoped_lock lock(mMutex);
    // Failed and unconnected uploads count too, or replies would wait for them in vain. The reply
    // is complete by now, and taking the mutex makes it visible to the thread that reads it.
    ++mEnded;
    mEndedCond.notify_all();
}

int PacedUploader::ended() {
    std::scoped_lock lock(mMutex);
    return mEnded;
}

std::optional<std::vector<std::string>> PacedUploader::replies(std::chrono::milliseconds bound) {
    std::unique_lock lock(mMutex);
    if (!mEndedCond.wait_for(lock, bound,
                             [this] { return mEnded == static_cast<int>(mUploads.size()); })) {
        return std::nullopt;
    }
    std::vector<std::string> all;
    for (const auto& upload : mUploads) {
        all.push_back(upload->reply);
    }
    return all;
}

}  // namespace testing_support
