// Throughput and memory of streamed uploads through the platform URL
// connection to a sink on 127.0.0.1 that reads and drops the body.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/FileInputStream.h"
#include "platform/RunLoop.h"
#include "platform/UrlConnection.h"

namespace {

// Accepts connections, reads each request to the end of its body and
// answers 200.
class Sink {
public:
    Sink() {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // No port is set, so the system picks a free one at bind; getsockname then reads it back
        // for url(). length goes in as the room available.
        socklen_t length = sizeof address;
        ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(mFd, 4);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] { serve(); });
    }
    // A thread blocked in accept4 does not look at mStop; shutting the listening socket down makes
    // that call fail, and serve() returns. The close waits for the join, so the descriptor number
    // cannot be reused while the thread still uses it.
    ~Sink() {
        mStop = true;
        ::shutdown(mFd, SHUT_RDWR);
        mThread.join();
        ::close(mFd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/sink"; }

private:
    void serve() {
        std::string buffer(1 << 20, '\0');
        while (!mStop) {
            int client = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            std::string head;
            std::uint64_t body = 0, length = 0;
            bool inBody = false;
            for (;;) {
                ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                if (!inBody) {
                    head.append(buffer.data(), static_cast<std::size_t>(n));
                    // The whole head is searched again after each read, because the blank line may
                    // be split between two reads.
                    std::size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        continue;
                    }
                    std::size_t at = head.find("Content-Length: ");
                    length = std::stoull(head.substr(at + 16));
                    // Bytes past the blank line already belong to the body: with 1,000 bytes read
                    // and the blank line at 196, body starts at 800.
                    body = head.size() - end - 4;
                    inBody = true;
                } else {
                    body += static_cast<std::uint64_t>(n);
                }
                // Checked after the first read as well, since a short body can arrive with its
                // head and another recv would then wait for a client that is itself waiting for
                // the reply.
                if (body >= length) {
                    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                    ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
                    break;
                }
            }
            ::close(client);
        }
    }

    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

struct Done : platform::UrlConnectionDelegate {
    // 1 means not completed yet; the benchmark waits for it to change.
    int error = 1;
    void connectionDidComplete(platform::UrlConnection&, int e) override { error = e; }
};

void BM_StreamedUpload(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    auto path = std::filesystem::temp_directory_path() / "kestrova-bench-upload.bin";
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    // Extending the empty file by ftruncate writes no data, so even the 1 GiB case takes hardly
    // any disk space; its contents read as zeros.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        state.SkipWithError("cannot make the sparse file");
        return;
    }
    ::close(fd);
    Sink sink;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        platform::UrlRequest request(sink.url());
        request.method = platform::UrlRequest::Method::Post;
        request.setBodyStream(std::make_shared<platform::FileInputStream>(path), size);
        auto done = std::make_shared<Done>();
        auto connection = platform::UrlConnection::start(request, done);
        platform::RunLoop::current().runUntil([&] { return done->error != 1; },
                                              std::chrono::minutes(5));
        // Catches a timeout too, as error is then still 1. The loop may be left early only after
        // SkipWithError.
        if (done->error != 0) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // ru_maxrss is the peak of the whole process and never falls, so this is how far the uploads
    // raised it. A later, larger case starts from the peak an earlier one left, and the sink's
    // memory counts too.
    state.counters["maxRssGrowthKiB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
    std::filesystem::remove(path);
}
BENCHMARK(BM_StreamedUpload)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
