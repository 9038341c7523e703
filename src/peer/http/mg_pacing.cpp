// Paced connections: their share of the workers, their turn when they
// wait beyond it, and the bodies under way that give way to them.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "peer/http/mg_context.h"
#include "peer/http/mg_engine.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A paced body is judged by its rate before its window ends, to give its
// worker to a paced connection that waits, only once the window has run this
// long.
constexpr auto kLagGrace = std::chrono::seconds(1);

}  // namespace

// Under thr_mutex: how many workers paced connections may hold, queued
// ones included. The rest are kept for the requests that wait for this
// side (an offer waiting for the user's answer) or answer at once, so that
// clients that keep their uploads open without sending cannot make them
// wait for a worker.
int pacedShare(const mg_context* ctx) {
    int cap = workerCap(ctx);
    int kept = cap >= 2 ? std::max(1, cap / 4) : 0;
    return std::max(1, cap - kept);
}

// Under thr_mutex: a paced connection of the address (network byte order)
// is served or queued for a worker, or no longer is.
void holdPaced(mg_context* ctx, std::uint32_t ip) {
    ++ctx->paced_held;
    ++ctx->paced_by_address[ip];
}

void releasePaced(mg_context* ctx, std::uint32_t ip) {
    --ctx->paced_held;
    if (auto found = ctx->paced_by_address.find(ip); found != ctx->paced_by_address.end()) {
        if (--found->second <= 0) {
            ctx->paced_by_address.erase(found);
        }
    }
}

// Under thr_mutex, by a worker that has just ended a paced connection:
// paced connections waiting for their turn take the places free, those of
// the address that holds the fewest first (the oldest among equals), so
// that a peer is not kept waiting behind the many connections of others.
// This worker takes the queue's next connection, so none needs to start.
void admitWaitingPaced(mg_context* ctx) {
    while (!ctx->paced_waiting.empty() && ctx->paced_held < pacedShare(ctx)) {
        auto next = ctx->paced_waiting.begin();
        int fewest = INT_MAX;
        for (auto it = ctx->paced_waiting.begin(); it != ctx->paced_waiting.end(); ++it) {
            auto held = ctx->paced_by_address.find(it->sock.rsa.u.sin.sin_addr.s_addr);
            int count = held == ctx->paced_by_address.end() ? 0 : held->second;
            if (count < fewest) {
                fewest = count;
                next = it;
            }
        }
        HttpJob job = std::move(*next);
        ctx->paced_waiting.erase(next);
        --ctx->paced_waiting_count;
        holdPaced(ctx, job.sock.rsa.u.sin.sin_addr.s_addr);
        if (!ctx->idle_workers.empty()) {
            handToWorker(ctx, job);
        } else {
            ctx->ready.push_back(std::move(job));
        }
    }
}

namespace {

// Which of the waiting paced connections' clients have gone, in one look:
// each reset or closed its connection, or sent its end before the rest of its
// body.
std::vector<bool> clientsGone(const std::deque<HttpJob>& waiting) {
    std::vector<pollfd> polls;
    polls.reserve(waiting.size());
    for (const HttpJob& job : waiting) {
        polls.push_back({job.sock.sock, POLLRDHUP, 0});
    }
    std::vector<bool> gone(waiting.size(), false);
    if (::poll(polls.data(), polls.size(), 0) <= 0) {
        return gone;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
        short revents = polls[i].revents;
        int unread = 0;
        gone[i] = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                  ((revents & POLLRDHUP) != 0 &&
                   (::ioctl(polls[i].fd, FIONREAD, &unread) != 0 ||
                    static_cast<std::uint64_t>(std::max(unread, 0)) < waiting[i].rest));
    }
    return gone;
}

// Cuts a paced connection so that its worker goes to one that waits; false
// when it is no longer served (its place is on its way back already) or
// gives way already.
bool giveWay(mg_context* ctx, const std::shared_ptr<mg_connection>& conn) {
    {
        // Lock order: thr_mutex, then the connection's state_mutex.
        std::scoped_lock lock(ctx->thr_mutex);
        std::scoped_lock state(conn->state_mutex);
        if (!conn->serving || conn->finished || conn->gave_way.exchange(true)) {
            return false;
        }
        ++ctx->paced_giving_way[conn->client.rsa.u.sin.sin_addr.s_addr];
    }
    cut_connection(conn.get());
    return true;
}

// A paced body as a look for one to give way sees it.
struct PacedBody {
    std::shared_ptr<mg_connection> conn;
    std::uint32_t ip = 0;  // network byte order
    // Bytes a second over the part of its window that has run, which is
    // a second at least (settled) or, for a body that began moments ago,
    // too short to judge it by.
    double rate = 0;
    bool settled = false;
    bool lagging = false;  // settled and behind its least rate there
    bool chosen = false;
};

// A body to cut, and why.
struct GivingWay {
    std::shared_ptr<mg_connection> conn;
    bool lagging = false;
    int held = 0;  // by its address, when it gives way to another's
    std::uint32_t waiting = 0;
};

// Under thr_mutex: which of the bodies (slowest first) give way to the
// paced connections that wait. The places on their way back go to those
// waiting as the workers will give them (the address holding the fewest
// first); then as many bodies as still wait, among those behind their least
// rate, the slowest first (they would lose their worker at their window's
// end anyway); then, while a connection this side awaits waits, the address
// holding the most places gives up its slowest body as long as it holds at
// least two more than the waiting one's address, so that a peer that sends
// one file at a time is never cut for another, and one address's many
// uploads do not keep a newcomer's waiting for as long as they last. When
// that slowest body has not run long enough to be judged, the next look
// judges it.
std::vector<GivingWay> planGivingWay(mg_context* ctx, std::vector<PacedBody>& bodies) {
    std::unordered_map<std::uint32_t, int> held = ctx->paced_by_address;
    int freeing = 0;
    for (const auto& [ip, count] : ctx->paced_giving_way) {
        held[ip] -= count;
        freeing += count;
    }
    struct Entry {
        std::uint32_t ip;
        bool awaited;
    };
    std::vector<Entry> queue;
    for (const HttpJob& job : ctx->paced_waiting) {
        queue.push_back({job.sock.rsa.u.sin.sin_addr.s_addr, job.awaited == 1});
    }
    // The entry of the fewest held (the oldest among equals), of those
    // awaited only when asked.
    auto fewest = [&](bool awaitedOnly) {
        auto best = queue.end();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if ((!awaitedOnly || it->awaited) &&
                (best == queue.end() || held[it->ip] < held[best->ip])) {
                best = it;
            }
        }
        return best;
    };
    auto admit = [&](std::vector<Entry>::iterator entry) {
        ++held[entry->ip];
        queue.erase(entry);
    };
    for (int i = 0; i < freeing && !queue.empty(); ++i) {
        admit(fewest(false));
    }
    std::vector<GivingWay> cuts;
    for (PacedBody& body : bodies) {
        if (queue.empty()) {
            break;
        }
        if (body.lagging) {
            body.chosen = true;
            cuts.push_back({body.conn, true});
            --held[body.ip];
            admit(fewest(false));
        }
    }
    for (;;) {
        auto waiting = fewest(true);
        if (waiting == queue.end()) {
            break;
        }
        PacedBody* most = nullptr;
        for (PacedBody& body : bodies) {
            if (!body.chosen && (most == nullptr || held[body.ip] > held[most->ip])) {
                most = &body;
            }
        }
        if (most == nullptr || held[most->ip] <= held[waiting->ip] + 1 || !most->settled) {
            break;
        }
        most->chosen = true;
        cuts.push_back({most->conn, false, held[most->ip], waiting->ip});
        --held[most->ip];
        // The one awaited takes it: one this side does not await is
        // refused at once and holds its place no longer.
        admit(waiting);
    }
    return cuts;
}

}  // namespace

// While paced connections wait for a worker, some paced bodies give way to
// them (planGivingWay). Looked at by the event loops a few times a second,
// and as a connection starts to wait. Those whose client has gone leave
// the queue here and make no body give way.
void giveWayToWaiting(mg_context* ctx) {
    if (ctx->paced_waiting_count.load() <= 0) {
        return;
    }
    auto now = SteadyClock::now();
    std::int64_t due = ctx->next_lag_look.load();
    if (now.time_since_epoch().count() < due ||
        !ctx->next_lag_look.compare_exchange_strong(
            due, (now + kLagLookEvery).time_since_epoch().count())) {
        return;
    }
    struct Ask {
        std::uint64_t id;
        std::uint32_t ip;
        std::string path;
        bool awaited = false;
    };
    std::vector<HttpJob> gone;
    std::vector<Ask> asks;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        std::vector<bool> left = clientsGone(ctx->paced_waiting);
        std::size_t i = 0;
        for (auto it = ctx->paced_waiting.begin(); it != ctx->paced_waiting.end(); ++i) {
            if (left[i]) {
                releaseAddress(ctx, it->sock.rsa.u.sin.sin_addr.s_addr);
                gone.push_back(std::move(*it));
                it = ctx->paced_waiting.erase(it);
                --ctx->paced_waiting_count;
                continue;
            }
            if (it->awaited < 0) {
                asks.push_back({it->id, it->sock.rsa.u.sin.sin_addr.s_addr, it->path});
            }
            ++it;
        }
    }
    for (const HttpJob& job : gone) {
        endUnserved(ctx, job.sock, nullptr, 0, false);
    }
    if (!asks.empty()) {
        mg_awaited_callback_t awaited = nullptr;
        void* data = nullptr;
        {
            std::scoped_lock lock(ctx->bind_mutex);
            awaited = ctx->awaited;
            data = ctx->awaited_data;
        }
        for (Ask& ask : asks) {
            ask.awaited = awaited != nullptr && awaited(ntohl(ask.ip), ask.path.c_str(), data);
        }
        std::scoped_lock lock(ctx->thr_mutex);
        for (const Ask& ask : asks) {
            auto job = std::find_if(ctx->paced_waiting.begin(), ctx->paced_waiting.end(),
                                    [&ask](const HttpJob& j) { return j.id == ask.id; });
            if (job != ctx->paced_waiting.end()) {
                job->awaited = ask.awaited ? 1 : 0;
            }
        }
    }
    std::vector<PacedBody> bodies;
    for (auto& shard : ctx->open_connections) {
        std::scoped_lock lock(shard.mutex);
        for (auto& [id, conn] : shard.byId) {
            if (!conn->paced || conn->gave_way.load() || !conn->body_streaming.load()) {
                continue;
            }
            SteadyClock::time_point start{SteadyClock::duration(conn->body_window_start.load())};
            auto ms = std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            std::uint64_t bytes = conn->body_window_bytes.load();
            // A body judged over less than this would be judged by chance.
            bool settled = now - start >= kLagGrace;
            bool lagging = settled && conn->body_rated.load() &&
                           bytes * 1000 < static_cast<std::uint64_t>(conn->file_body_min_rate) *
                                              static_cast<std::uint64_t>(ms);
            bodies.push_back({conn, conn->client.rsa.u.sin.sin_addr.s_addr,
                              static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms),
                              settled, lagging});
        }
    }
    if (bodies.empty()) {
        return;
    }
    std::sort(bodies.begin(), bodies.end(),
              [](const PacedBody& a, const PacedBody& b) { return a.rate < b.rate; });
    std::vector<GivingWay> cuts;
    {
        std::scoped_lock lock(ctx->thr_mutex);
        cuts = planGivingWay(ctx, bodies);
    }
    for (const GivingWay& cut : cuts) {
        if (!giveWay(ctx, cut.conn)) {
            continue;
        }
        if (cut.lagging) {
            cry(cut.conn.get(),
                "%s: a file's body came slower than %d bytes a second; its worker goes to an "
                "upload that waits",
                "read_body", cut.conn->file_body_min_rate);
        } else {
            usa waiting;
            waiting.u.sin.sin_addr.s_addr = cut.waiting;
            cry(cut.conn.get(),
                "%s: %s holds %d upload places while an upload from %s waits: its slowest, this "
                "one, gives way",
                "read_body", ip_text(cut.conn->client.rsa).c_str(), cut.held,
                ip_text(waiting).c_str());
        }
    }
}
