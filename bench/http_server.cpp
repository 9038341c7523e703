// The peer HTTP server against nginx on the same machine, both on 127.0.0.1
// with the same number of cores and Connection: close:
// - a small reply under wrk: requests per second and p99 latency, alone
//   and again with idle connections open beside the busy ones (from many
//   127.0.0.x sources, at most BENCH_IDLE_PER_SOURCE from each, opened
//   again whenever the server closes one);
// - a 1 GiB POST body streamed to a file on disk;
// - live threads (processes for nginx) and resident memory after a long
//   load.
// Each figure is a benchmark with its counters; a table with both sides and
// their ratio follows, with the servers' CPU time and context switches per
// request (figures that a busy machine disturbs less than the rates) and
// when the idle connections closed by the server were opened again. Both
// servers wait for an idle connection's request head longer than the run
// lasts, so that they hold the same idle load throughout (the re-opened
// connections of both are counted and printed). The environment may shorten a
// run: BENCH_CORES (default half the machine, at most 4), BENCH_WRK_SECONDS (10),
// BENCH_SOAK_SECONDS (60), BENCH_UPLOAD_MIB (1024), BENCH_CONNECTIONS (100),
// BENCH_IDLE (1000), BENCH_IDLE_PER_SOURCE (25); BENCH_FIRST_CORE (0) moves
// the servers' and the clients' cores up, off cores something else holds.
// The lines "ratio server_busy V" and "ratio server_busy_idle V" give ours
// divided by nginx's requests per second.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/HttpReply.h"
#include "peer/http/HttpServer.h"
#include "platform/Settings.h"

// Compares two servers by driving each with the same load: main fills gConfig, starts both servers
// and publishes them by name in gSides, and every benchmark function then looks its server up
// there by the side's name. Each benchmark drives that server over loopback, through the external
// wrk program or a client thread, and stores what it measured in gFigures under the same name.
// Once all have run, printTable reads both entries and sets them beside each other. The
// configuration must be complete before anything else starts, since core lists, time-outs and load
// sizes are read from it everywhere. The servers must outlive the benchmarks, because gSides holds
// plain pointers to them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unset variable and an empty one both give the fallback. Text that does not start with a
// number gives 0 rather than the fallback, because that is what atoi returns for it.
int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Zeros are only placeholders until main has read the environment. The same number of cores is
// used twice: once for the servers and once more for the clients, on the range directly above.
struct Config {
    int cores = 0;
    int wrkSeconds = 0;
    int soakSeconds = 0;
    std::uint64_t uploadBytes = 0;
    int connections = 0;
    int idle = 0;
    int idlePerSource = 0;
    std::string serverCpus;  // taskset list of the servers' cores
    std::string clientCpus;  // and of the clients'
};

// Written by main before either server or any helper thread starts and only read afterwards, so
// the threads use it without a lock.
Config gConfig;

// How long both servers wait for an idle connection's request head: well
// past the end of the run with idle connections.
int idleHoldSeconds() {
    // With the default 10 s of wrk this gives 70 s. The idle connections are opened before wrk
    // starts, so the surplus has to cover the time that takes as well as the run itself.
    return gConfig.wrkSeconds + 60;
}

// Inclusive range in the form that taskset -c takes: first 4 and count 4 give "4-7", and a single
// core 0 gives "0-0".
std::string cpuRange(int first, int count) {
    return std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// Sets the cores of the calling thread only, as pid 0 means for sched_setaffinity. Threads and
// processes created by it later inherit the mask, while threads that already run keep theirs, so
// this has to come before the server is built.
void pinTo(int first, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = first; i < first + count; ++i) {
        CPU_SET(i, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// Lets a helper thread leave the servers' cores, which it inherits from the main thread that
// creates it. Without this the load it makes would compete with the server being measured.
void pinThreadTo(int first, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = first; i < first + count; ++i) {
        CPU_SET(i, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Runs a shell command and returns its standard output, blocking until the command closes it. The
// exit status is dropped, so a caller can judge success only from the text, and a failed popen
// looks like a command that printed nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
        out.append(buf.data(), n);
    }
    ::pclose(pipe);
    return out;
}

// Binds to port 0 so that the kernel picks an unused port, reads the choice back with getsockname
// and gives it up again. This is needed because the number has to be written into the nginx
// configuration before nginx itself can bind it.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Blocking connect to loopback. The caller owns the returned descriptor and closes it; -1 means
// that nothing accepted the connection. The Nginx constructor uses that as its readiness probe.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// CPU time and context switches of a server while it serves.
struct Usage {
    // User and system time together, in seconds.
    double cpuSeconds = 0;
    // Voluntary and involuntary switches together.
    long switches = 0;
    Usage operator-(const Usage& other) const {
        return {cpuSeconds - other.cpuSeconds, switches - other.switches};
    }
};

// Both sides' figures must count the same things, so this adds user to system time and voluntary
// to involuntary switches, just as processUsage does from /proc. A timeval of 2 s and 500000 us
// becomes 2.5.
Usage usageOf(const rusage& r) {
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(r.ru_utime) + seconds(r.ru_stime), r.ru_nvcsw + r.ru_nivcsw};
}

// Covers the calling thread alone, so it has to be called on the very thread whose work is to be
// known. measuredWrk uses it for the benchmark thread and the idle keeper uses it for itself.
Usage threadUsage() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return usageOf(r);
}

// Of a single-threaded process: its time on a CPU and its switches.
Usage processUsage(pid_t pid) {
    // The figures of a pid under /proc describe its main thread, which is why this suits a
    // single-threaded worker and not a process with several threads. A process that has gone
    // leaves the values at zero.
    Usage usage;
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    // The first field of schedstat is the time spent on a CPU, in nanoseconds.
    if (schedstat >> ns) {
        usage.cpuSeconds = ns / 1e9;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            usage.switches += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return usage;
}

// Connections that send nothing, kept open from many source addresses
// while the object lives: one closed by the server is opened again.
class IdleConnections {
public:
    IdleConnections(int port, int count, int perSource) : mPort(port) {
        mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            mSources.push_back("127.0.0." + std::to_string(10 + i / std::max(perSource, 1)));
            mFds.push_back(-1);
            open(static_cast<std::size_t>(i));
        }
        // Started last, once mSources and mFds have their final size, because the keeper works on
        // both vectors without a lock.
        mThread = std::thread([this] { keep(); });
    }
    ~IdleConnections() {
        // The keeper must have ended before the descriptors are closed. Otherwise it would take
        // part in the clean-up by opening connections again in slots already passed.
        stop();
        for (int fd : mFds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(mEpoll);
    }
    int open() const {
        int n = 0;
        for (int fd : mFds) {
            n += fd >= 0 ? 1 : 0;
        }
        return n;
    }
    // Counts the connections found closed and replaced by the keeper. Later retries of a slot
    // whose new connection failed are not added.
    long reopened() const { return mReopened.load(); }
    // Stops opening connections again.
    void stop() {
        // The keeper sees the flag after its current wait, which lasts at most 100 ms. Calling
        // this twice is fine: after the first join the thread is no longer joinable, so the
        // destructor can call it again after an explicit stop.
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    // The keeper thread's own usage, known once it stopped (outside the
    // servers' figures).
    Usage keeperUsage() const { return mKeeperUsage; }
    // Seconds from the start until the first and the last re-open.
    void setStart(Clock::time_point start) { mStart = start; }
    // Both values are -1 while nothing has been opened again; printTable shows that as a dash.
    std::pair<double, double> reopenSpan() const {
        std::scoped_lock lock(mTimesMutex);
        return {mFirstReopen, mLastReopen};
    }

private:
    // Fills slot i with a new connection from that slot's own source address, or with -1 if it
    // fails. The slot keeps its address for life, so the number of connections per source stays as
    // set up however often they are replaced.
    void open(std::size_t i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, mSources[i].c_str(), &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(mPort));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            mFds[i] = -1;
            return;
        }
        epoll_event event{};
        // This side never sends a request, so an event means that the server closed the connection
        // or sent something on its own. Either way the connection is no longer idle and gets
        // replaced.
        event.events = EPOLLIN | EPOLLRDHUP;
        // The slot number is stored rather than the descriptor, because the keeper needs the slot
        // to find the source address and to put the new descriptor in place.
        event.data.u64 = i;
        ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event);
        mFds[i] = fd;
    }
    void keep() {
        // The thread is created by the main thread and would otherwise stay on the servers' cores.
        pinThreadTo(gConfig.cores, gConfig.cores);
        std::array<epoll_event, 64> events{};
        while (!mStop) {
            // The 100 ms limit makes the loop look at mStop and retry failed slots even when no
            // connection is closed.
            int n = ::epoll_wait(mEpoll, events.data(), static_cast<int>(events.size()), 100);
            for (int k = 0; k < n; ++k) {
                auto i = static_cast<std::size_t>(events[static_cast<std::size_t>(k)].data.u64);
                ::close(mFds[i]);
                open(i);
                ++mReopened;
                double at = std::chrono::duration<double>(Clock::now() - mStart).count();
                std::scoped_lock lock(mTimesMutex);
                // Only the first re-open replaces the -1; each later one moves just mLastReopen.
                // Re-opens at 3.0, 4.5 and 9.8 s leave 3.0 and 9.8.
                mFirstReopen = mFirstReopen < 0 ? at : mFirstReopen;
                mLastReopen = at;
            }
            // Those that could not connect are tried again.
            for (std::size_t i = 0; i < mFds.size() && !mStop; ++i) {
                if (mFds[i] < 0) {
                    open(i);
                }
            }
        }
        // Has to be read here, on the keeper itself, since RUSAGE_THREAD cannot see another
        // thread. stop() joins the thread, which makes the value visible to the caller afterwards.
        mKeeperUsage = threadUsage();
    }

    int mPort;
    int mEpoll = -1;
    // Parallel to mFds: index i names the same connection in both, and neither changes size after
    // the constructor.
    std::vector<std::string> mSources;
    std::vector<int> mFds;
    std::atomic<bool> mStop{false};
    std::atomic<long> mReopened{0};
    Usage mKeeperUsage;
    // Starting point for the re-open times, moved by setStart to just before wrk begins.
    Clock::time_point mStart = Clock::now();
    mutable std::mutex mTimesMutex;
    double mFirstReopen = -1;
    double mLastReopen = -1;
    std::thread mThread;
};

// Resident memory of a process in KiB.
long rssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:" and lets atol pass over the blanks: "VmRSS:
            // 5120 kB" gives 5120. If the process is gone the line is never found and the result
            // is 0.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Finds direct children by reading the parent's pid from every /proc/<pid>/stat. The result is a
// snapshot, so callers ask again each time instead of keeping it.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name stands in parentheses and may itself contain blanks or parentheses, so
        // fields are counted from the last one. In "812 (nginx) S 790 ..." the text from two
        // characters after it starts with "S 790", giving state S and parent 790. A process that
        // ended meanwhile leaves empty text and is skipped.
        auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            out.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return out;
}

// One side of the comparison.
struct Side {
    virtual ~Side() = default;
    virtual int port() const = 0;
    virtual int liveThreads() const = 0;
    // In KiB. For nginx the master process is included, unlike in liveThreads and usage, which
    // look at the workers only.
    virtual long rss() const = 0;
    // Since the start, of the threads or processes that serve (ours: the
    // whole process, its other threads taken out by the caller).
    virtual Usage usage() const = 0;
};

// Our server, in this process, on the servers' cores.
class OurServer : public Side {
public:
    // Wires the handlers and starts listening. An upload passes through three of them: onPost
    // opens a file and stores it under the connection's id, onBodyPiece finds it and appends, and
    // onBodyEnd writes the rest, removes the file and replies.
    explicit OurServer(const fs::path& dir) : mDir(dir) {
        HttpServer::Handlers handlers;
        handlers.onGet = [](const HttpConnection& conn) {
            HttpReply reply;
            reply.reason = "OK";
            reply.headers = {{"Content-Type", "text/plain"}, {"Connection", "close"}};
            reply.body = "hello\n";
            conn.respond(reply);
        };
        // The reply above never waits: served by the loop that read the
        // request, as the device serves its uploads.
        handlers.quick = [](std::string_view method, std::string_view) { return method == "GET"; };
        // The body goes to a file as it comes, gathered into writes of
        // kWriteSize bytes, never whole in memory.
        handlers.onPost = [this](const HttpConnection& conn) {
            auto file = std::make_shared<Upload>();
            // The connection's id in the name keeps simultaneous uploads apart.
            file->fd = ::open((mDir / ("upload-" + std::to_string(conn.id()))).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            file->buffer.reserve(kWriteSize);
            // The lock guards the map, not the Upload in it. Pieces are added to an Upload outside
            // the lock, which relies on the callbacks of one connection not overlapping.
            std::scoped_lock lock(mMutex);
            mFiles[conn.id()] = file;
        };
        handlers.onBodyPiece = [this](const HttpConnection& conn,
                                      std::span<const std::uint8_t> piece) {
            std::shared_ptr<Upload> file = find(conn.id());
            file->buffer.insert(file->buffer.end(), piece.begin(), piece.end());
            file->size += piece.size();
            // The buffer is written whole once it reaches the limit, so a write can be larger than
            // kWriteSize. Pieces of 100 KiB reach 300 KiB with the third, and all 300 KiB go out
            // together.
            if (file->buffer.size() >= kWriteSize) {
                file->flush();
            }
        };
        handlers.onBodyEnd = [this](const HttpConnection& conn) {
            std::shared_ptr<Upload> file = find(conn.id());
            // Writes the last part, which never reached kWriteSize; a body smaller than that is
            // written only here. It must come before the close.
            file->flush();
            ::close(file->fd);
            {
                // Only the map's reference is dropped. The local shared_ptr keeps the Upload alive
                // for the size in the reply below.
                std::scoped_lock lock(mMutex);
                mFiles.erase(conn.id());
            }
            // Removed before the reply goes out, so this work falls within the time the client
            // measures. nginx is told to remove its body files too, by "client_body_in_file_only
            // clean".
            fs::remove(mDir / ("upload-" + std::to_string(conn.id())));
            HttpReply reply;
            reply.reason = "OK";
            reply.headers = {{"Content-Type", "text/plain"}, {"Connection", "close"}};
            reply.body = "stored " + std::to_string(file->size) + "\n";
            conn.respond(reply);
        };
        mServer = HttpServer::start(std::move(handlers));
        // Port 0 lets the kernel choose, and the real number is read back from the server. If it
        // is not listening, at(0) throws instead of leaving a port of 0 to be measured.
        mServer->setPorts("127.0.0.1:0");
        mPort = mServer->listeningPorts().at(0);
    }
    int port() const override { return mPort; }
    int liveThreads() const override { return mServer->liveThreads(); }
    long rss() const override { return rssKib(::getpid()); }
    Usage usage() const override {
        // RUSAGE_SELF covers all threads of this process but none of its children, so nginx and
        // wrk, which are started from here, do not count towards our side.
        rusage r{};
        ::getrusage(RUSAGE_SELF, &r);
        return usageOf(r);
    }

private:
    static constexpr std::size_t kWriteSize = 256 * 1024;

    struct Upload {
        int fd = -1;
        std::uint64_t size = 0;
        std::vector<std::uint8_t> buffer;
        // A write may take only part of the data, so the loop goes on from where the last one
        // ended. The buffer is cleared but keeps its capacity, so the next pieces need no new
        // allocation.
        void flush() {
            std::size_t done = 0;
            while (done < buffer.size()) {
                ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            buffer.clear();
        }
    };

    // Hands out a shared_ptr copy, so the Upload stays valid after the lock is released even if
    // its map entry is erased.
    std::shared_ptr<Upload> find(std::uint64_t id) {
        std::scoped_lock lock(mMutex);
        return mFiles[id];
    }

    fs::path mDir;
    std::unique_ptr<HttpServer> mServer;
    int mPort = 0;
    std::mutex mMutex;
    std::map<std::uint64_t, std::shared_ptr<Upload>> mFiles;
};

// nginx with its own configuration in a temporary folder, on the servers'
// cores, stopped when the object goes.
class Nginx : public Side {
public:
    // Writes the configuration, starts nginx through taskset and waits until the port accepts.
    // Failure is not thrown but left in ready(), which the caller has to check before measuring.
    explicit Nginx(const fs::path& dir) : mDir(dir / "nginx"), mPort(freePort()) {
        fs::create_directories(mDir / "body");
        fs::create_directories(mDir / "tmp");
        std::string d = mDir.string();
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before nginx starts. /upload proxies to /done instead of returning directly, because a
        // return answers without reading the body and nothing would reach the disk. The limit of
        // 4g also bounds BENCH_UPLOAD_MIB to 4096 for this side.
        std::ofstream(mDir / "nginx.conf")
            << "worker_processes " << gConfig.cores << ";\n"
            << "user root;\n"
            << "pid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log warn;\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n"
            << "  access_log off;\n"
            << "  keepalive_timeout 0;\n"
            << "  client_header_timeout " << idleHoldSeconds() << "s;\n"
            << "  client_body_temp_path " << d << "/body;\n"
            << "  proxy_temp_path " << d << "/tmp;\n"
            << "  fastcgi_temp_path " << d << "/tmp;\n"
            << "  uwsgi_temp_path " << d << "/tmp;\n"
            << "  scgi_temp_path " << d << "/tmp;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << mPort << ";\n"
            << "    location / { default_type text/plain; return 200 \"hello\\n\"; }\n"
            // The body is written to a file, then the request goes on
            // without it to a location that answers.
            << "    location = /upload {\n"
            << "      client_max_body_size 4g;\n"
            << "      client_body_in_file_only clean;\n"
            << "      client_body_buffer_size 1m;\n"
            << "      proxy_pass_request_body off;\n"
            << "      proxy_set_header Content-Length \"\";\n"
            << "      proxy_pass http://127.0.0.1:" << mPort << "/done;\n"
            << "    }\n"
            << "    location = /done { default_type text/plain; return 200 \"stored\\n\"; }\n"
            << "  }\n"
            << "}\n";
        std::string conf = (mDir / "nginx.conf").string();
        // taskset replaces itself with nginx, and "daemon off;" keeps the master in the
        // foreground, so mPid is the master's own pid. The destructor's waitpid and the search for
        // worker processes both depend on that.
        std::vector<std::string> args = {
            "taskset", "-c", gConfig.serverCpus, "nginx", "-p", d, "-c", conf, "-g", "daemon off;"};
        // posix_spawnp wants a null-terminated array of mutable pointers. They point into the
        // strings of args, which therefore must not change or go away before the call.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&mPid, "taskset", nullptr, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
            return;
        }
        auto deadline = Clock::now() + std::chrono::seconds(10);
        // Tries every 20 ms for up to 10 s. The probe connection is closed at once, without a
        // request.
        while (Clock::now() < deadline) {
            int fd = connectTo(mPort);
            if (fd >= 0) {
                ::close(fd);
                mReady = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Nginx() override {
        // Needed for a failed start: kill with pid -1 would signal every process this user may
        // signal.
        if (mPid <= 0) {
            return;
        }
        ::kill(mPid, SIGQUIT);
        // SIGQUIT asks nginx to finish its open connections first, so it gets 10 s before SIGKILL.
        // The waitpid after the kill reaps the process, so that no zombie stays behind.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(mPid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool ready() const { return mReady; }
    int port() const override { return mPort; }
    // nginx serves from single-threaded worker processes.
    int liveThreads() const override { return static_cast<int>(childrenOf(mPid).size()); }
    long rss() const override {
        long total = rssKib(mPid);
        for (pid_t child : childrenOf(mPid)) {
            total += rssKib(child);
        }
        return total;
    }
    Usage usage() const override {
        Usage total;
        // Sums the workers as they are at this moment. A difference of two readings is meaningful
        // only while the same workers live on in between.
        for (pid_t child : childrenOf(mPid)) {
            Usage one = processUsage(child);
            total.cpuSeconds += one.cpuSeconds;
            total.switches += one.switches;
        }
        return total;
    }

private:
    fs::path mDir;
    int mPort;
    pid_t mPid = -1;
    bool mReady = false;
};

// All zero until filled, so a wrk run that gave no readable output appears as 0 requests per
// second. The last two values come from measuredWrk; runWrk alone leaves them at 0.
struct WrkResult {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    long errors = 0;
    long requests = 0;
    // The server's, per request.
    double cpuMicroseconds = 0;
    double switches = 0;
};

// Turns wrk's latency text into milliseconds: "850.00us" gives 0.85, "1.20ms" gives 1.2 and
// "1.50s" gives 1500. The order matters, since "us" and "ms" also contain the "s" tested last.
double toMs(const std::string& value) {
    double number = std::atof(value.c_str());
    if (value.find("us") != std::string::npos) {
        return number / 1000.0;
    }
    if (value.find("ms") != std::string::npos) {
        return number;
    }
    if (value.find('s') != std::string::npos) {
        return number * 1000.0;
    }
    return number;
}

// Runs wrk on the clients' cores and picks its figures out of the printed report line by line, by
// the first word or a phrase. It blocks for the whole run, and a line that is absent leaves its
// figure at 0.
WrkResult runWrk(int port, int seconds, const std::string& path = "/") {
    std::string out =
        run("taskset -c " + gConfig.clientCpus + " wrk -t " + std::to_string(gConfig.cores) +
            " -c " + std::to_string(gConfig.connections) + " -d " + std::to_string(seconds) +
            "s --latency -H 'Connection: close' http://127.0.0.1:" + std::to_string(port) + path +
            " 2>&1");
    WrkResult result;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "Requests/sec:") {
            words >> result.requestsPerSecond;
        } else if (line.find("requests in") != std::string::npos) {
            // The total stands first in this line: "120034 requests in 10.00s, ..." gives 120034.
            // measuredWrk divides by it.
            result.requests = std::atol(first.c_str());
        } else if (first == "99%") {
            std::string value;
            words >> value;
            result.p99Ms = toMs(value);
        } else if (first == "Socket" || first == "Non-2xx") {
            std::string rest;
            std::getline(words, rest);
            // Blanking everything but digits leaves the bare counts to add up: "errors: connect 0,
            // read 12, write 0, timeout 3" becomes 0, 12, 0 and 3, together 15.
            for (char& c : rest) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    c = ' ';
                }
            }
            std::istringstream counts(rest);
            for (long n; counts >> n;) {
                result.errors += n;
            }
        }
    }
    return result;
}

// Sends a body of the configured size from a client thread on the
// clients' cores; the MiB per second from connect to the reply's end.
std::optional<double> upload(int port, std::uint64_t bytes) {
    std::optional<double> result;
    // A thread of its own, because pinning changes the cores of the thread that calls it and the
    // benchmark's thread should keep its own. The join below makes result safe to read.
    std::thread client([&] {
        pinThreadTo(gConfig.cores, gConfig.cores);
        auto start = Clock::now();
        int fd = connectTo(port);
        if (fd < 0) {
            return;
        }
        std::string head =
            "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bytes) +
            "\r\nConnection: close\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::vector<char> block(1 << 20, 'u');
        std::uint64_t sent = 0;
        while (sent < bytes) {
            // The last block is cut to what remains, and sent grows by what the kernel really
            // took, so exactly the announced Content-Length goes out.
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - sent));
            // MSG_NOSIGNAL turns a connection closed early by the server into an error return;
            // otherwise SIGPIPE would end the whole benchmark. The loop then stops and the reply
            // is still read, so that the message below can show it.
            ssize_t n = ::send(fd, block.data(), want, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::uint64_t>(n);
        }
        std::string reply;
        std::array<char, 4096> buf{};
        // Reads until the server closes, which the request's "Connection: close" asks for. The
        // clock stops after this, so the server's work up to its reply is included.
        for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
            reply.append(buf.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A rate counts only if the whole body was sent and the status was 200; otherwise result
        // stays empty and uploadToDisk reports an error.
        if (sent == bytes && reply.rfind("HTTP/1.1 200", 0) == 0) {
            // Dividing by 1 << 20 gives MiB: 1024 MiB in 2 s make 512.
            result = static_cast<double>(bytes) / (1 << 20) / seconds;
        } else {
            std::fprintf(stderr, "upload to port %d failed: sent %llu, reply [%.80s]\n", port,
                         static_cast<unsigned long long>(sent), reply.c_str());
        }
    });
    client.join();
    return result;
}

// One side's results, each part filled by a different benchmark. A part whose benchmark did not
// run keeps its defaults and prints as zeros, or as a dash for the re-open times.
struct Figures {
    WrkResult small;
    WrkResult withIdle;
    int idleOpen = 0;
    long idleReopened = 0;
    std::pair<double, double> idleReopenSpan{-1, -1};
    double uploadMibPerSecond = 0;
    int threadsAfterLoad = 0;
    long rssKibAfterLoad = 0;
    WrkResult soak;
};

// References into this map are held while other entries are added, as in printTable; std::map
// keeps them valid.
std::map<std::string, Figures> gFigures;
// Not owning: the servers live in main's inner block, and the pointers are good only while that
// block runs.
std::map<std::string, Side*> gSides;

// wrk against one side, with the server's usage per request. Other work of
// this process is taken out of ours: the caller's own thread, and what
// `afterRun` (called once wrk is done, for either side) returns.
WrkResult measuredWrk(const std::string& side, int seconds,
                      const std::function<Usage()>& afterRun = {}) {
    Side* server = gSides[side];
    // Usage is taken as a difference around the run, so start-up and earlier benchmarks do not
    // count. The server's reading encloses wrk closely, and afterRun comes only after the second
    // one, so its own work stays out of it.
    Usage before = server->usage();
    Usage mineBefore = threadUsage();
    WrkResult result = runWrk(server->port(), seconds);
    Usage used = server->usage() - before;
    Usage mine = threadUsage() - mineBefore;
    Usage others = afterRun ? afterRun() : Usage{};
    if (side == "ours") {
        // Only our server shares a process with the benchmark. nginx's figures come from its
        // worker processes and contain none of this work, so nothing is taken off there.
        used = used - mine - others;
    }
    // Without a request count there is nothing to divide by, and the per-request figures stay 0.
    if (result.requests > 0) {
        // For example, 2 s of CPU time over 100000 requests make 20 us each.
        result.cpuMicroseconds = used.cpuSeconds * 1e6 / static_cast<double>(result.requests);
        result.switches = static_cast<double>(used.switches) / static_cast<double>(result.requests);
    }
    return result;
}

void smallReply(benchmark::State& state, const std::string& side) {
    for (auto _ : state) {
        WrkResult result = measuredWrk(side, gConfig.wrkSeconds);
        // The benchmarks use manual time, and the configured length is given rather than a
        // measured one, as wrk runs for a fixed period.
        state.SetIterationTime(gConfig.wrkSeconds);
        gFigures[side].small = result;
        state.counters["requests_per_s"] = result.requestsPerSecond;
        state.counters["p99_ms"] = result.p99Ms;
        state.counters["errors"] = static_cast<double>(result.errors);
        state.counters["cpu_us_per_request"] = result.cpuMicroseconds;
        state.counters["switches_per_request"] = result.switches;
    }
}

void smallReplyWithIdle(benchmark::State& state, const std::string& side) {
    // Our head time-out is the shorter of the head's and the read's: both
    // above the run's length while the idle connections are open.
    platform::Settings::update([](platform::Settings& settings) {
        // These settings are in milliseconds while nginx takes seconds: 70 s become 70000.
        // std::max leaves a longer configured time-out alone. The update has to precede the idle
        // connections, which are opened in the loop below.
        int hold = idleHoldSeconds() * 1000;
        settings.http.headTimeoutMs = std::max(settings.http.headTimeoutMs, hold);
        settings.http.readTimeoutMs = std::max(settings.http.readTimeoutMs, hold);
    });
    for (auto _ : state) {
        Figures& figures = gFigures[side];
        IdleConnections idle(gSides[side]->port(), gConfig.idle, gConfig.idlePerSource);
        idle.setStart(Clock::now());
        // The callback runs after wrk and the usage readings, and its order matters: the counts
        // are noted while the connections are still kept up, then stop() ends the keeper, and only
        // then is keeperUsage filled in.
        WrkResult result = measuredWrk(side, gConfig.wrkSeconds, [&] {
            figures.idleOpen = idle.open();
            figures.idleReopened = idle.reopened();
            figures.idleReopenSpan = idle.reopenSpan();
            idle.stop();
            return idle.keeperUsage();
        });
        state.SetIterationTime(gConfig.wrkSeconds);
        figures.withIdle = result;
        state.counters["requests_per_s"] = result.requestsPerSecond;
        state.counters["p99_ms"] = result.p99Ms;
        state.counters["errors"] = static_cast<double>(result.errors);
        state.counters["idle_open"] = figures.idleOpen;
        state.counters["idle_reopened"] = static_cast<double>(figures.idleReopened);
        state.counters["cpu_us_per_request"] = result.cpuMicroseconds;
        state.counters["switches_per_request"] = result.switches;
    }
    // Puts the settings back, so that the benchmarks that follow do not run with the longer
    // time-outs.
    platform::Settings::reset();
}

void uploadToDisk(benchmark::State& state, const std::string& side) {
    for (auto _ : state) {
        auto start = Clock::now();
        auto rate = upload(gSides[side]->port(), gConfig.uploadBytes);
        // The iteration's time spans the whole call, client thread included, whereas the rate
        // comes from upload's own clock, which starts just before the connect.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!rate) {
            state.SkipWithError("upload failed");
            break;
        }
        gFigures[side].uploadMibPerSecond = *rate;
        state.counters["MiB_per_s"] = *rate;
    }
}

void afterLoad(benchmark::State& state, const std::string& side) {
    for (auto _ : state) {
        WrkResult result = runWrk(gSides[side]->port(), gConfig.soakSeconds);
        state.SetIterationTime(gConfig.soakSeconds);
        Figures& figures = gFigures[side];
        figures.soak = result;
        // Read after wrk has ended, so these show what the server still holds once the load is
        // gone, not its peak during it.
        figures.threadsAfterLoad = gSides[side]->liveThreads();
        figures.rssKibAfterLoad = gSides[side]->rss();
        state.counters["requests_per_s"] = result.requestsPerSecond;
        state.counters["live_threads"] = figures.threadsAfterLoad;
        state.counters["rss_MiB"] = static_cast<double>(figures.rssKibAfterLoad) / 1024.0;
    }
}

std::string format2(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

// A zero on nginx's side, as when its benchmark did not run, gives 0 instead of a division by
// zero. Whether a high value is good depends on the row: above 1 is better for rates, worse for
// latency, CPU and memory.
double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

void printTable() {
    const Figures& o = gFigures["ours"];
    const Figures& n = gFigures["nginx"];
    std::printf(
        "\nPeer HTTP server against nginx: %d server cores, %d client cores, %d connections, "
        "Connection: close\n",
        gConfig.cores, gConfig.cores, gConfig.connections);
    std::printf("%-40s %14s %14s %10s\n", "", "ours", "nginx", "ours/nginx");
    std::printf("%-40s %14.0f %14.0f %10.2f\n", "small reply: requests/s",
                o.small.requestsPerSecond, n.small.requestsPerSecond,
                ratio(o.small.requestsPerSecond, n.small.requestsPerSecond));
    std::printf("%-40s %14.2f %14.2f %10.2f\n", "small reply: p99 latency (ms)", o.small.p99Ms,
                n.small.p99Ms, ratio(o.small.p99Ms, n.small.p99Ms));
    std::printf("%-40s %14ld %14ld\n", "small reply: socket errors", o.small.errors,
                n.small.errors);
    std::printf("%-40s %14.1f %14.1f %10.2f\n", "small reply: server CPU us/request",
                o.small.cpuMicroseconds, n.small.cpuMicroseconds,
                ratio(o.small.cpuMicroseconds, n.small.cpuMicroseconds));
    std::printf("%-40s %14.2f %14.2f %10.2f\n", "small reply: context switches/request",
                o.small.switches, n.small.switches, ratio(o.small.switches, n.small.switches));
    std::string idle = "with " + std::to_string(gConfig.idle) + " idle: ";
    std::printf("%-40s %14.0f %14.0f %10.2f\n", (idle + "requests/s").c_str(),
                o.withIdle.requestsPerSecond, n.withIdle.requestsPerSecond,
                ratio(o.withIdle.requestsPerSecond, n.withIdle.requestsPerSecond));
    std::printf("%-40s %14.2f %14.2f %10.2f\n", (idle + "p99 latency (ms)").c_str(),
                o.withIdle.p99Ms, n.withIdle.p99Ms, ratio(o.withIdle.p99Ms, n.withIdle.p99Ms));
    std::printf("%-40s %14ld %14ld\n", (idle + "socket errors").c_str(), o.withIdle.errors,
                n.withIdle.errors);
    std::printf("%-40s %14.1f %14.1f %10.2f\n", (idle + "server CPU us/request").c_str(),
                o.withIdle.cpuMicroseconds, n.withIdle.cpuMicroseconds,
                ratio(o.withIdle.cpuMicroseconds, n.withIdle.cpuMicroseconds));
    std::printf("%-40s %14.2f %14.2f %10.2f\n", (idle + "context switches/request").c_str(),
                o.withIdle.switches, n.withIdle.switches,
                ratio(o.withIdle.switches, n.withIdle.switches));
    std::printf("%-40s %14ld %14ld\n", (idle + "idle re-opened").c_str(), o.idleReopened,
                n.idleReopened);
    // When, in seconds from wrk's start (which runs for the configured
    // seconds), the server's closes were answered by opening again.
    auto span = [](const Figures& f) {
        // Both times are set together, so testing the first is enough. Otherwise this prints a
        // span such as "3.02-9.87".
        return f.idleReopenSpan.first < 0
                   ? std::string("-")
                   : format2(f.idleReopenSpan.first) + "-" + format2(f.idleReopenSpan.second);
    };
    std::printf("%-40s %14s %14s\n", (idle + "re-opened at (s)").c_str(), span(o).c_str(),
                span(n).c_str());
    std::string upload =
        "upload " + std::to_string(gConfig.uploadBytes >> 20) + " MiB to disk (MiB/s)";
    std::printf("%-40s %14.1f %14.1f %10.2f\n", upload.c_str(), o.uploadMibPerSecond,
                n.uploadMibPerSecond, ratio(o.uploadMibPerSecond, n.uploadMibPerSecond));
    std::string soak = "after " + std::to_string(gConfig.soakSeconds) + " s of load: ";
    std::printf("%-40s %14.0f %14.0f %10.2f\n", (soak + "requests/s").c_str(),
                o.soak.requestsPerSecond, n.soak.requestsPerSecond,
                ratio(o.soak.requestsPerSecond, n.soak.requestsPerSecond));
    std::printf("%-40s %14d %14d\n", (soak + "threads / processes").c_str(), o.threadsAfterLoad,
                n.threadsAfterLoad);
    std::printf(
        "%-40s %14.1f %14.1f %10.2f\n", (soak + "RSS (MiB)").c_str(),
        static_cast<double>(o.rssKibAfterLoad) / 1024.0,
        static_cast<double>(n.rssKibAfterLoad) / 1024.0,
        ratio(static_cast<double>(o.rssKibAfterLoad), static_cast<double>(n.rssKibAfterLoad)));
    std::printf("ratio server_busy %.2f\n",
                ratio(o.small.requestsPerSecond, n.small.requestsPerSecond));
    std::printf("ratio server_busy_idle %.2f\n",
                ratio(o.withIdle.requestsPerSecond, n.withIdle.requestsPerSecond));
}

}  // namespace

int main(int argc, char** argv) {
    int machine = static_cast<int>(std::thread::hardware_concurrency());
    // Half the machine, so that servers and clients each get a share: 16 cores give 4, 6 give 3
    // and 1 gives 1. hardware_concurrency may return 0 when it cannot tell; the core check further
    // down then ends the program.
    gConfig.cores = envInt("BENCH_CORES", std::clamp(machine / 2, 1, 4));
    gConfig.wrkSeconds = envInt("BENCH_WRK_SECONDS", 10);
    gConfig.soakSeconds = envInt("BENCH_SOAK_SECONDS", 60);
    // Widened before the shift, since 2048 MiB or more in bytes no longer fits a 32-bit int.
    gConfig.uploadBytes = static_cast<std::uint64_t>(envInt("BENCH_UPLOAD_MIB", 1024)) << 20;
    gConfig.connections = envInt("BENCH_CONNECTIONS", 100);
    gConfig.idle = envInt("BENCH_IDLE", 1000);
    gConfig.idlePerSource = envInt("BENCH_IDLE_PER_SOURCE", 25);
    const int first = std::max(envInt("BENCH_FIRST_CORE", 0), 0);
    gConfig.serverCpus = cpuRange(first, gConfig.cores);
    // Directly above the servers' range: first 0 and 4 cores give "0-3" for the servers and "4-7"
    // here.
    gConfig.clientCpus = cpuRange(first + gConfig.cores, gConfig.cores);
    // Two ranges are needed, so with first 0 and 4 cores a machine of 8 just passes and one of 7
    // is refused.
    if (first + 2 * gConfig.cores > machine) {
        std::fprintf(stderr, "needs cores %d to %d, the machine has %d\n", first,
                     first + 2 * gConfig.cores - 1, machine);
        return 1;
    }
    // command -v prints one line for each program it finds, so the count is 3 only when all are
    // there.
    if (run("for p in nginx wrk taskset; do command -v $p; done | wc -l").find('3') ==
        std::string::npos) {
        std::fprintf(stderr, "needs nginx, wrk and taskset (scripts/setup installs them)\n");
        return 1;
    }
    // Takes the library's own flags, such as a filter, out of argv; it has to come before the
    // benchmarks are run.
    benchmark::Initialize(&argc, argv);

    // Our server's threads inherit the servers' cores from here.
    pinTo(first, gConfig.cores);
    // The pid in the name keeps two runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    {
        // Both servers live in this inner block so that their destructors have run, and nginx has
        // stopped, before the folder they write to is removed below.
        OurServer ours(dir);
        Nginx nginx(dir);
        if (!nginx.ready()) {
            std::fprintf(stderr, "nginx did not start\n");
            status = 1;
        } else {
            gSides = {{"ours", &ours}, {"nginx", &nginx}};
            // Benchmarks run in the order they are registered, so both sides do one test before
            // either starts the next and meet similar conditions. Each runs once, since its length
            // is set by the configuration and not by repetition. The after_load group comes last,
            // when the servers have already been through the other loads.
            for (const char* side : {"ours", "nginx"}) {
                benchmark::RegisterBenchmark((std::string("small_reply/") + side).c_str(),
                                             smallReply, side)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
            for (const char* side : {"ours", "nginx"}) {
                benchmark::RegisterBenchmark((std::string("small_reply_idle/") + side).c_str(),
                                             smallReplyWithIdle, side)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
            for (const char* side : {"ours", "nginx"}) {
                benchmark::RegisterBenchmark((std::string("upload_to_disk/") + side).c_str(),
                                             uploadToDisk, side)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
            for (const char* side : {"ours", "nginx"}) {
                benchmark::RegisterBenchmark((std::string("after_load/") + side).c_str(), afterLoad,
                                             side)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
            benchmark::RunSpecifiedBenchmarks();
            // Must stay inside the block and after the run, as it shows what the benchmarks have
            // stored in gFigures.
            printTable();
        }
    }
    fs::remove_all(dir);
    benchmark::Shutdown();
    return status;
}
