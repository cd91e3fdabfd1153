// One hostile process driving the broker past one of its limits with raw
// frames (RawBrokerPeer), while a well-behaved process beside it makes a
// call every 10 ms and attaches a new thread every half second. The hostile
// peer gets an error or loses its connection; the bystander keeps its
// connections and its answers, a new process can still find a service and
// call it, and the broker's memory and descriptors stay bounded.
//
// The broker carries no transaction: what a process can make it hold is
// its requests (CHANNEL_FOR, TRANSLATE, CLAIM) and their answers, the
// channels it sets up, the tickets of binder objects on their way, and the
// news it sends to a lifeline. Each test lowers the limits it drives
// through HWBINDER_BROKER_LIMITS, and the broker's RLIMIT_NOFILE where
// descriptors run out. The bystander's longest gap between two answers is
// printed; only a stall of seconds fails a test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hwbinder/IBinder.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ParcelWire.h"
#include "RawBrokerPeer.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

using namespace transport_test;
using namespace ::android::hardware::transport;
using ::android::BAD_VALUE;
using ::android::FAILED_TRANSACTION;
using ::android::NO_MEMORY;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::BinderTranslator;
using ::android::hardware::IBinder;
namespace wire = ::android::hardware::wire;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A broker started with `limits` (as HWBINDER_BROKER_LIMITS) and, when
// `nofile` is set, with that many descriptors at most.
std::unique_ptr<TestBroker> startBroker(const std::string& limits, rlim_t nofile) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (nofile != 0) {
        rlimit lowered = saved;
        lowered.rlim_cur = nofile;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    setenv("HWBINDER_BROKER_LIMITS", limits.c_str(), 1);
    auto broker = std::make_unique<TestBroker>();
    unsetenv("HWBINDER_BROKER_LIMITS");
    if (nofile != 0) setrlimit(RLIMIT_NOFILE, &saved);
    return broker;
}

// A field of /proc/<pid>/status, in kB ("VmRSS").
long statusKb(pid_t pid, const char* field) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t len = strlen(field);
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (strncmp(line, field, len) == 0 && line[len] == ':') value = atol(line + len + 1);
    }
    fclose(f);
    return value;
}

// Under a sanitizer the broker's peak RSS also counts freed blocks held in
// quarantine and shadow memory: the figures are printed, not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BROKER_RSS_UNCHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BROKER_RSS_UNCHECKED 1
#endif
#endif

// The broker's peak RSS grew by less than `limitKb` from `beforeKb`.
void expectPeakGrowthBelow(long beforeKb, long afterKb, long limitKb, const char* what) {
    printf("broker peak RSS %ld kB before, %ld kB after %s\n", beforeKb, afterKb, what);
#ifdef BROKER_RSS_UNCHECKED
    (void)limitKb;
#else
    EXPECT_LT(afterKb - beforeKb, limitKb) << "kB held for " << what;
#endif
}

// CPU time (user and system, in clock ticks) `pid` has used.
long cpuTicks(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* p = strrchr(buf, ')');
    if (p == nullptr) return -1;
    long utime = 0, stime = 0;
    // After the name: state, then fields 4..13, then utime (14) and stime (15).
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2) {
        return -1;
    }
    return utime + stime;
}

// A well-behaved process beside an attack: an ECHO to the test service
// "default" every 10 ms for `duration`, and a new thread every half second
// that makes one more. It exits 0 when every call was answered; the
// longest gap between two answers is reported.
class Bystander {
public:
    explicit Bystander(std::chrono::milliseconds duration)
        : mChild([this, duration] { return body(duration); }) {
        mStarted = mReport.receive() == "started";
    }
    bool started() const { return mStarted; }
    // Waits for its end: whether every call was answered.
    bool finish(const char* during) {
        const std::string line = mReport.receive(60s);
        const int status = mChild.wait();
        printf("bystander during %s: %s\n", during, line.c_str());
        long gap = -1;
        if (sscanf(line.c_str(), "status %*d calls %*d longest gap %ld ms", &gap) == 1) {
            mLongestGapMs = gap;
        }
        return status == 0;
    }
    long longestGapMs() const { return mLongestGapMs; }

private:
    int calls(std::chrono::milliseconds duration, int* made, long* longestGap, bool* started) {
        sp<IBinder> binder = findTestService("default", true);
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        CHILD_CHECK(echo(binder, 0, &answer) == OK);
        mReport.send("started");
        *started = true;
        const auto start = Clock::now();
        auto last = start;
        auto nextThread = start + 500ms;
        while (Clock::now() - start < duration) {
            CHILD_CHECK(echo(binder, *made, &answer) == OK && answer == *made + 1);
            ++*made;
            if (Clock::now() >= nextThread) {
                status_t threadStatus = ::android::UNKNOWN_ERROR;
                std::thread t([&] {
                    int32_t a = 0;
                    threadStatus = echo(binder, 7, &a);
                });
                t.join();
                CHILD_CHECK(threadStatus == OK);
                nextThread += 500ms;
            }
            const auto now = Clock::now();
            *longestGap = std::max<long>(
                    *longestGap,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last = now;
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    int body(std::chrono::milliseconds duration) {
        int made = 0;
        long longestGap = 0;
        bool started = false;
        const int status = calls(duration, &made, &longestGap, &started);
        if (!started) mReport.send("failed");
        mReport.send("status " + std::to_string(status) + " calls " + std::to_string(made) +
                     " longest gap " + std::to_string(longestGap) + " ms");
        return status;
    }

    Channel mReport;  // made before the child
    Child mChild;
    bool mStarted = false;
    long mLongestGapMs = -1;
};

// How long a new process takes to find the test service "default" and get
// an answer from it, in ms; -1 when it did not.
long newProcessAnswers() {
    const auto start = Clock::now();
    Child c([] {
        sp<IBinder> binder = findTestService("default", true);
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        CHILD_CHECK(echo(binder, 1, &answer) == OK && answer == 2);
        return 0;
    });
    if (c.wait(30s) != 0) return -1;
    return msSince(start);
}

// A raw byte form: `objects` at the start of the data, `dataSize` bytes in
// all, `bufferSize` zero bytes in the buffer area.
std::vector<uint8_t> rawForm(const std::vector<wire::BinderObject>& objects, size_t dataSize,
                             size_t bufferSize) {
    wire::ParcelHeader header{};
    header.magic = wire::kParcelMagic;
    header.dataSize = static_cast<uint32_t>(dataSize);
    header.objectCount = static_cast<uint32_t>(objects.size());
    header.bufferSize = static_cast<uint32_t>(bufferSize);
    const size_t table = (objects.size() * 4 + 7) & ~size_t(7);
    std::vector<uint8_t> out(sizeof(header) + dataSize + table + bufferSize, 0);
    memcpy(out.data(), &header, sizeof(header));
    for (size_t i = 0; i < objects.size(); i++) {
        memcpy(out.data() + sizeof(header) + i * sizeof(wire::BinderObject), &objects[i],
               sizeof(wire::BinderObject));
        const uint32_t offset = static_cast<uint32_t>(i * sizeof(wire::BinderObject));
        memcpy(out.data() + sizeof(header) + dataSize + i * 4, &offset, 4);
    }
    return out;
}

// Channel limits out of the way of a test that drives another limit.
#define MANY_CHANNELS "maxChannelsBetween=100000,maxChannelsPerProcess=100000"

// A handle no process holds.
constexpr int32_t kNotHeld = 999999;

// The most objects one TRANSLATE can list.
constexpr size_t kMaxTranslateObjects =
        (kMaxFramePayload - sizeof(TranslateRequest)) / sizeof(WireObject);

// `count` null objects and, when `lastKind` is another kind, one more of that kind.
std::vector<WireObject> objectList(size_t count, uint32_t lastKind = BinderTranslator::KIND_NULL,
                                   uint64_t lastId = 0) {
    std::vector<WireObject> objects(count, WireObject{BinderTranslator::KIND_NULL, 0, 0, 0});
    if (lastKind != BinderTranslator::KIND_NULL) {
        objects.push_back(WireObject{lastKind, 0, lastId, 0});
    }
    return objects;
}

// Writes a TRANSLATE of `objects` for `channel` on `fd` without reading its answer.
bool sendTranslate(int fd, uint64_t channel, const std::vector<WireObject>& objects) {
    TranslateRequest req{channel, static_cast<uint32_t>(objects.size()), 0};
    return writeFrame(fd, FRAME_TRANSLATE, &req, sizeof(req), objects.data(),
                      objects.size() * sizeof(WireObject)) == OK;
}

// The status of the next answer on `fd` (its first field in every answer);
// -1 when the connection closed. Its descriptors go to `fds` when given.
status_t nextAnswer(int fd, std::vector<UniqueFd>* fds = nullptr) {
    Frame f;
    if (readFrame(fd, &f) != OK || f.payload.size() < sizeof(int32_t)) return -1;
    int32_t status;
    memcpy(&status, f.payload.data(), sizeof(status));
    if (fds != nullptr) {
        for (auto& fd : f.fds) fds->push_back(std::move(fd));
    }
    return status;
}

// A CHANNEL_FOR on `peer`'s thread connection: the answer, its status -1
// when the connection closed; the client end of a new channel goes to `end`.
ChannelAnswer channelFor(RawBrokerPeer& peer, int32_t handle, uint64_t channel = 0,
                         UniqueFd* end = nullptr) {
    ChannelRequest req{handle, 0, channel};
    ChannelAnswer a{};
    a.status = -1;
    Frame f;
    if (!peer.ask(FRAME_CHANNEL_FOR, &req, sizeof(req), &f) || f.payload.size() != sizeof(a)) {
        return a;
    }
    memcpy(&a, f.payload.data(), sizeof(a));
    if (end != nullptr && !f.fds.empty()) *end = std::move(f.fds[0]);
    return a;
}

// A TRANSLATE of `objects` for `channel`, answered: the answer, status -1
// when the connection closed.
TranslateAnswer translate(RawBrokerPeer& peer, uint64_t channel,
                          const std::vector<WireObject>& objects) {
    TranslateAnswer a{-1, 0, 0};
    if (!sendTranslate(peer.threadFd(), channel, objects)) return a;
    Frame f;
    if (readFrame(peer.threadFd(), &f) != OK || f.payload.size() != sizeof(a)) return a;
    memcpy(&a, f.payload.data(), sizeof(a));
    return a;
}

status_t claim(RawBrokerPeer& peer, uint64_t channel, uint64_t ticket) {
    ClaimRequest req{channel, ticket};
    Frame f;
    if (!peer.ask(FRAME_CLAIM, &req, sizeof(req), &f)) return -1;
    if (f.payload.size() < sizeof(ClaimAnswer)) return -1;
    ClaimAnswer a;
    memcpy(&a, f.payload.data(), sizeof(a));
    return a.status;
}

// `peer`'s handle to the test service `instance` and its channel to it
// (made now); `channel` 0 when either failed.
struct ServiceChannel {
    int32_t handle = -1;
    uint64_t channel = 0;
};
ServiceChannel serviceChannel(RawBrokerPeer& peer, const std::string& instance = "default") {
    ServiceChannel out;
    out.handle = peer.lookup(kTestDescriptor, instance);
    if (out.handle <= 0 || peer.channelFd(out.handle, &out.channel) < 0) out.channel = 0;
    return out;
}

// Tells the broker on `peer`'s lifeline that it closed `channel`.
bool closeChannel(RawBrokerPeer& peer, uint64_t channel) {
    ChannelCommand cmd{channel, 0};
    return writeFrame(peer.lifelineFd(), FRAME_CHANNEL_CLOSED, &cmd, sizeof(cmd), nullptr, 0) == OK;
}

// The next NODE_RELEASE on `peer`'s lifeline within `timeout` (other news
// is skipped); false when none came.
bool nodeReleased(RawBrokerPeer& peer, std::chrono::milliseconds timeout, NodeCommand* out) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        const long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{peer.lifelineFd(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        Frame f;
        if (readFrame(peer.lifelineFd(), &f) != OK) return false;
        if (f.header.type != FRAME_NODE_RELEASE || f.payload.size() != sizeof(*out)) continue;
        memcpy(out, f.payload.data(), sizeof(*out));
        return true;
    }
}

// `holder`'s handle to `owner`'s object `node`, passed through the test
// service `service` (stored there, then fetched); -1 when that failed.
// The service keeps its own reference until storeInstead().
int32_t handleThroughService(RawBrokerPeer& owner, RawBrokerPeer& holder, uint64_t node,
                             const std::string& service = "default") {
    const int32_t ownerService = owner.lookup(kTestDescriptor, service);
    const int32_t holderService = holder.lookup(kTestDescriptor, service);
    if (ownerService <= 0 || holderService <= 0) return -1;
    wire::BinderObject self{wire::OBJECT_BINDER, BinderTranslator::KIND_LOCAL, node};
    if (owner.transact(ownerService, STORE_CALLBACK, rawForm({self}, sizeof(self), 0), 0) != OK) {
        return -1;
    }
    std::vector<uint8_t> stored;
    if (holder.transact(holderService, RETURN_STORED, rawForm({}, 4, 0), 0, &stored) != OK ||
        stored.size() < sizeof(wire::ParcelHeader) + sizeof(wire::BinderObject)) {
        return -1;
    }
    wire::BinderObject handle;
    memcpy(&handle, stored.data() + sizeof(wire::ParcelHeader), sizeof(handle));
    if (handle.kind != BinderTranslator::KIND_HANDLE) return -1;
    return static_cast<int32_t>(handle.id);
}

// Makes the test service `service` let go of what it stored: it stores
// `peer`'s object `node` instead.
bool storeInstead(RawBrokerPeer& peer, uint64_t node, const std::string& service = "default") {
    const int32_t handle = peer.lookup(kTestDescriptor, service);
    wire::BinderObject object{wire::OBJECT_BINDER, BinderTranslator::KIND_LOCAL, node};
    return handle > 0 &&
           peer.transact(handle, STORE_CALLBACK, rawForm({object}, sizeof(object), 0), 0) == OK;
}

// Whether the broker closes `fd` before `deadline` (what it still sends is read).
bool closedBefore(int fd, Clock::time_point deadline) {
    for (;;) {
        const long left = std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                           .count());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
            continue;
        }
        if (Clock::now() >= deadline) return false;
    }
}

bool closedWithin(int fd, std::chrono::milliseconds timeout) {
    return closedBefore(fd, Clock::now() + timeout);
}

int connectSilently(const std::string& path) {
    status_t err;
    return connectToBroker(path, &err);
}

class BrokerLimit : public ::testing::Test {
protected:
    // A broker with `limits` (and `nofile` descriptors), and a test service
    // process serving each of `instances`; one started before goes first.
    void start(const std::string& limits, rlim_t nofile = 0,
               const std::vector<std::string>& instances = {"default"}) {
        services.clear();
        broker.reset();
        broker = startBroker(limits, nofile);
        ASSERT_TRUE(broker->running());
        for (const std::string& instance : instances) {
            services.push_back(std::make_unique<Child>(
                    [this, instance] { return serveTestService(instance, &ready, 4); }));
            ASSERT_EQ(ready.receive(), "ready");
        }
    }
    // The bystander got every answer without a stall, a new process is
    // served, and the broker still runs.
    void expectUnharmed(Bystander* bystander, const char* during) {
        EXPECT_TRUE(bystander->finish(during));
        EXPECT_GE(bystander->longestGapMs(), 0);
        EXPECT_LT(bystander->longestGapMs(), 2000) << "the broker stalled during " << during;
        const long ms = newProcessAnswers();
        printf("a new process answered after %ld ms\n", ms);
        EXPECT_GE(ms, 0) << "no new process could be served after " << during;
        EXPECT_LT(ms, 10000);
        EXPECT_TRUE(broker->running());
    }
    const std::string& path() const { return broker->socketPath(); }

    Channel ready;
    std::unique_ptr<TestBroker> broker;
    std::vector<std::unique_ptr<Child>> services;
};

// A process streams the largest requests there are (TRANSLATE listing as
// many objects as a frame holds, refused only at the last one: a handle it
// does not hold) from several connections, never reading an answer; it
// may close its lifeline meanwhile, which makes the broker read what its
// threads sent before it went. The broker reads each connection a turn at
// a time, and once the lifeline closed the writers cannot add to it: they
// fail soon.
TEST_F(BrokerLimit, AWriterThatStaysAheadHoldsNoOneUp) {
    struct Case {
        const char* name;
        size_t connections;
        bool closeLifeline;
    };
    const Case cases[] = {
            {"one connection streaming", 1, false},
            {"four connections streaming", 4, false},
            {"four connections streaming after the lifeline closed", 4, true},
    };
    // The count of refusals in a row is not what this drives.
    ASSERT_NO_FATAL_FAILURE(start("maxRefusedInARow=1000000000"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander bystander(3s);
        ASSERT_TRUE(bystander.started());
        const std::string socketPath = path();
        Child attacker([&] {
            RawBrokerPeer peer(socketPath);
            CHILD_CHECK(peer.ok());
            const uint64_t channel = serviceChannel(peer).channel;
            CHILD_CHECK(channel != 0);
            const std::vector<WireObject> objects =
                    objectList(kMaxTranslateObjects - 1, BinderTranslator::KIND_HANDLE, kNotHeld);
            CHILD_CHECK(translate(peer, channel, objects).status == BAD_VALUE);
            std::vector<UniqueFd> conns;
            for (size_t i = 0; i < c.connections; i++) {
                conns.push_back(peer.attachThread());
                CHILD_CHECK(conns.back().ok());
                // A large send buffer lets the writer stay ahead of the
                // broker's reading (forced where the test may).
                int bytes = 16 * 1024 * 1024;
                if (setsockopt(conns.back().get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes,
                               sizeof(bytes)) != 0) {
                    setsockopt(conns.back().get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
                }
            }
            std::atomic<int64_t> closedAtMs{-1};
            std::atomic<bool> stillWriting{false};
            const auto start = Clock::now();
            std::vector<std::thread> writers;
            for (auto& conn : conns) {
                writers.emplace_back([&, fd = conn.get()] {
                    while (msSince(start) < 2500) {
                        if (!sendTranslate(fd, channel, objects)) return;
                        const int64_t closed = closedAtMs;
                        if (closed >= 0 && msSince(start) - closed > 1500) stillWriting = true;
                    }
                });
            }
            std::this_thread::sleep_for(500ms);
            if (c.closeLifeline) {
                closedAtMs = msSince(start);
                peer.closeLifeline();
            }
            for (auto& w : writers) w.join();
            // Once the process is gone to the broker, nothing more it writes is taken.
            CHILD_CHECK(!stillWriting);
            return 0;
        });
        EXPECT_EQ(attacker.wait(), 0);
        ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, c.name));
    }
}

// A process whose requests the broker keeps refusing as invalid (a
// CHANNEL_FOR on a handle it does not hold, a TRANSLATE naming one) loses
// the connection after the limit of refusals in a row, whichever kinds they
// are; a valid request in between starts the count again. A CLAIM of a
// ticket that is not there is refused but not counted: the ticket's id came
// from the claimant's peer, not from the claimant.
TEST_F(BrokerLimit, InvalidRequestsInARowCloseTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start("maxRefusedInARow=8"));
    struct Case {
        const char* name;
        // Refused: c, a CHANNEL_FOR on a handle not held; t, a TRANSLATE
        // naming one; k, a CLAIM of an unknown ticket. Valid: g, a grant
        // on the peer's own channel; n, a new channel; T, a TRANSLATE of
        // nothing.
        const char* sequence;
        bool closedAtLast;
    };
    const Case cases[] = {
            {"channels up to the limit", "ccccccccg", false},
            {"channels one beyond the limit", "ccccccccc", true},
            {"translations one beyond the limit", "ttttttttt", true},
            {"claims are not counted", "kkkkkkkkkkkkg", false},
            {"both kinds count together", "ctctctctc", true},
            {"claims between do not start the count again", "ccccckkkkccct", true},
            {"a grant between", "ccccccccgttttttttg", false},
            {"a new channel between", "ttttttttnccccccccn", false},
            {"a translation between", "ccccccccTttttttttT", false},
    };
    Bystander bystander(2s);
    ASSERT_TRUE(bystander.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBrokerPeer peer(path());
        ASSERT_TRUE(peer.ok());
        const auto [service, channel] = serviceChannel(peer);
        ASSERT_NE(channel, 0u);
        std::vector<UniqueFd> ends;
        const size_t n = strlen(c.sequence);
        for (size_t i = 0; i < n; i++) {
            const bool valid = c.sequence[i] == 'g' || c.sequence[i] == 'n' || c.sequence[i] == 'T';
            status_t got = -1;
            switch (c.sequence[i]) {
                case 'c':
                    got = channelFor(peer, kNotHeld).status;
                    break;
                case 't':
                    got = translate(peer, channel,
                                    objectList(3, BinderTranslator::KIND_HANDLE, kNotHeld))
                                  .status;
                    break;
                case 'k':
                    got = claim(peer, channel, 0x7777);
                    break;
                case 'g':
                    got = channelFor(peer, service, channel).status;
                    break;
                case 'n':
                    ends.emplace_back();
                    got = channelFor(peer, service, 0, &ends.back()).status;
                    break;
                default:
                    got = translate(peer, channel, {}).status;
                    break;
            }
            if (i + 1 == n && c.closedAtLast) {
                EXPECT_EQ(got, -1) << "the connection should have closed";
            } else {
                EXPECT_EQ(got, valid ? OK : BAD_VALUE) << "at " << i;
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "invalid requests in a row"));
}

// Connections that do not complete HELLO: beyond a process's share they
// are closed at once, the rest when their deadline passes; a HELLO header
// claiming a large payload is refused before anything is kept for it.
TEST_F(BrokerLimit, ConnectionsWithoutHelloAreBoundedAndTimedOut) {
    ASSERT_NO_FATAL_FAILURE(
            start("maxIncompletePerPid=4,maxIncompleteConnections=16,helloTimeoutMs=400"));
    struct Case {
        const char* name;
        bool claimLargeHello;
    };
    const Case cases[] = {
            {"silent connections", false},
            {"HELLO headers claiming a megabyte, all but the last byte sent", true},
    };
    constexpr size_t kConnections = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander bystander(2s);
        ASSERT_TRUE(bystander.started());
        const long rssBefore = statusKb(broker->pid(), "VmHWM");
        std::vector<UniqueFd> conns;
        for (size_t i = 0; i < kConnections; i++) {
            conns.emplace_back(connectSilently(path()));
            ASSERT_TRUE(conns.back().ok());
        }
        if (c.claimLargeHello) {
            // Each connection's stream: the header, then the payload but
            // its last byte, sent while the broker takes it (3 s at most).
            constexpr uint32_t kClaimed = 1024 * 1024;
            std::vector<uint8_t> stream(sizeof(FrameHeader) + kClaimed - 1, 0);
            FrameHeader h{kFrameMagic, FRAME_HELLO, 0, kClaimed, 0};
            memcpy(stream.data(), &h, sizeof(h));
            std::vector<size_t> sent(kConnections, 0);
            const auto until = Clock::now() + 3s;
            for (bool moved = true; moved && Clock::now() < until;) {
                moved = false;
                for (size_t i = 0; i < kConnections; i++) {
                    if (sent[i] == stream.size()) continue;
                    ssize_t n = send(conns[i].get(), stream.data() + sent[i],
                                     std::min<size_t>(64 * 1024, stream.size() - sent[i]),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        sent[i] += static_cast<size_t>(n);
                        moved = true;
                    } else if (n < 0 && errno == EAGAIN) {
                        moved = true;  // the broker may still take it
                    }
                }
            }
        }
        // All but a process's share at once, the rest at their deadline.
        size_t closed = 0;
        const auto start = Clock::now();
        for (auto& conn : conns) {
            if (closedBefore(conn.get(), start + 3s)) closed++;
        }
        EXPECT_EQ(closed, kConnections);
        printf("%zu connections without HELLO closed after %ld ms\n", closed, msSince(start));
        expectPeakGrowthBelow(rssBefore, statusKb(broker->pid(), "VmHWM"), 64 * 1024, c.name);
        ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, c.name));
    }
}

// Connections without HELLO from many processes, each within its share:
// beyond the cap on all of them together the oldest are closed, while new
// processes still connect and register.
TEST_F(BrokerLimit, ConnectionsWithoutHelloFromManyProcessesAreCappedInAll) {
    ASSERT_NO_FATAL_FAILURE(
            start("maxIncompletePerPid=4,maxIncompleteConnections=16,helloTimeoutMs=2000"));
    constexpr size_t kProcesses = 6;
    constexpr size_t kEach = 4;
    Bystander bystander(2s);
    ASSERT_TRUE(bystander.started());
    Channel report;
    std::vector<std::unique_ptr<Child>> holders;
    const std::string socketPath = path();
    for (size_t i = 0; i < kProcesses; i++) {
        holders.push_back(std::make_unique<Child>([&] {
            std::vector<UniqueFd> conns;
            for (size_t k = 0; k < kEach; k++) {
                conns.emplace_back(connectSilently(socketPath));
                CHILD_CHECK(conns.back().ok());
            }
            report.send("opened");
            // Well before the deadline: only evictions have closed any.
            std::this_thread::sleep_for(800ms);
            size_t closed = 0;
            for (auto& conn : conns) {
                if (closedWithin(conn.get(), 1ms)) closed++;
            }
            report.send(std::to_string(closed));
            return 0;
        }));
        ASSERT_EQ(report.receive(), "opened");
        // The broker has accepted them before the next process connects.
        std::this_thread::sleep_for(20ms);
    }
    size_t closed = 0;
    for (size_t i = 0; i < kProcesses; i++) closed += std::stoul(report.receive());
    for (auto& h : holders) EXPECT_EQ(h->wait(), 0);
    // The excess is closed (the bystander's connections, while they wait
    // for their ATTACH, count among them too).
    printf("%zu of %zu connections without HELLO closed before their deadline\n", closed,
           kProcesses * kEach);
    EXPECT_GE(closed, kProcesses * kEach - 16);
    EXPECT_LE(closed, kProcesses * kEach - 16 + 4);
    ASSERT_NO_FATAL_FAILURE(
            expectUnharmed(&bystander, "connections without HELLO from many processes"));
}

// Frames a process starts on many connections and never finishes: the
// broker holds about what arrived of each, and the process's incoming
// limit counts them all; connections that go beyond it close.
TEST_F(BrokerLimit, HalfSentFramesAreBoundedPerProcess) {
    ASSERT_NO_FATAL_FAILURE(start("maxIncomingBytesPerProcess=8388608"));
    constexpr size_t kConnections = 64;
    constexpr size_t kSent = 900 * 1024;  // of a frame that claims the most
    Bystander bystander(3s);
    ASSERT_TRUE(bystander.started());
    RawBrokerPeer peer(path());
    ASSERT_TRUE(peer.ok());
    const long hwmBefore = statusKb(broker->pid(), "VmHWM");
    std::vector<UniqueFd> conns;
    for (size_t i = 0; i < kConnections; i++) {
        conns.push_back(peer.attachThread());
        ASSERT_TRUE(conns.back().ok());
    }
    std::vector<uint8_t> stream(sizeof(FrameHeader) + kSent, 0);
    FrameHeader h{kFrameMagic, FRAME_TRANSLATE, 0, kMaxFramePayload, 0};
    memcpy(stream.data(), &h, sizeof(h));
    std::vector<size_t> sent(kConnections, 0);
    std::vector<bool> broken(kConnections, false);
    const auto until = Clock::now() + 3s;
    for (bool moving = true; moving && Clock::now() < until;) {
        moving = false;
        for (size_t i = 0; i < kConnections; i++) {
            if (broken[i] || sent[i] == stream.size()) continue;
            ssize_t n = send(conns[i].get(), stream.data() + sent[i], stream.size() - sent[i],
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent[i] += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN) broken[i] = true;
            moving |= !broken[i] && sent[i] < stream.size();
        }
    }
    std::this_thread::sleep_for(200ms);
    size_t closed = 0;
    for (auto& conn : conns) {
        if (closedWithin(conn.get(), 1ms)) closed++;
    }
    printf("%zu of %zu connections with a half-sent frame closed\n", closed, kConnections);
    EXPECT_GT(closed, 0u);
    expectPeakGrowthBelow(hwmBefore, statusKb(broker->pid(), "VmHWM"), 32 * 1024,
                          "frames half sent on many connections");
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "half-sent frames"));
}

// No process sends the broker descriptors (they travel on channels): a
// frame that carries some, or claims some, closes its connection, and the
// broker keeps none of them.
TEST_F(BrokerLimit, DescriptorsSentToTheBrokerCloseTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    struct Case {
        const char* name;
        bool onLifeline;
        size_t attached;   // descriptors sent with the frame
        uint16_t claimed;  // descriptors its header claims
    };
    const Case cases[] = {
            {"a request on a thread connection with descriptors", false, 3, 3},
            {"a command on the lifeline with descriptors", true, 3, 3},
            {"a request claiming descriptors it does not carry", false, 0, 2},
            {"descriptors with a request that claims none", false, 2, 0},
    };
    Bystander bystander(3s);
    ASSERT_TRUE(bystander.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBrokerPeer peer(path());
        ASSERT_TRUE(peer.ok());
        const auto [service, channel] = serviceChannel(peer);
        ASSERT_NE(channel, 0u);
        const size_t brokerFds = openFdCount(broker->pid());
        // Otherwise well-formed: a grant on its channel, or that channel closed.
        const ChannelRequest request{service, 0, channel};
        const ChannelCommand command{channel, 0};
        std::vector<uint8_t> frame(sizeof(FrameHeader) + sizeof(request));
        FrameHeader h{
                kFrameMagic,
                static_cast<uint16_t>(c.onLifeline ? FRAME_CHANNEL_CLOSED : FRAME_CHANNEL_FOR),
                c.claimed, static_cast<uint32_t>(sizeof(request)), 0};
        memcpy(frame.data(), &h, sizeof(h));
        if (c.onLifeline) {
            memcpy(frame.data() + sizeof(h), &command, sizeof(command));
        } else {
            memcpy(frame.data() + sizeof(h), &request, sizeof(request));
        }
        std::vector<UniqueFd> fds;
        std::vector<int> raw;
        for (size_t i = 0; i < c.attached; i++) {
            fds.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            raw.push_back(fds.back().get());
        }
        const int fd = c.onLifeline ? peer.lifelineFd() : peer.threadFd();
        ASSERT_EQ(sendSome(fd, frame.data(), frame.size(), raw.data(), raw.size()),
                  static_cast<ssize_t>(frame.size()));
        EXPECT_TRUE(closedWithin(fd, 2000ms));
        // Nothing of it stays with the broker (its connections went too).
        EXPECT_TRUE(eventually([&] { return openFdCount(broker->pid()) < brokerFds; }, 2s))
                << openFdCount(broker->pid()) << " open, " << brokerFds << " before";
    }
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "descriptors sent to the broker"));
}

// When the broker's descriptor table is full anyway (its limits allow more
// than its RLIMIT_NOFILE: here the serving ends of channels queued for a
// process that never reads its lifeline), it degrades: a connection
// waiting to be accepted is accepted and closed instead of keeping the
// loop busy, and a CHANNEL_FOR fails with NO_MEMORY while its connection
// lives.
TEST_F(BrokerLimit, ADescriptorTableThatRunsFullDegrades) {
    constexpr rlim_t kBrokerFds = 160;
    ASSERT_NO_FATAL_FAILURE(start(MANY_CHANNELS, kBrokerFds));
    RawBrokerPeer good(path());
    ASSERT_TRUE(good.ok());
    const int32_t service = good.lookup(kTestDescriptor, "default");
    ASSERT_GT(service, 0);

    // Channels to a process that never reads its lifeline fill the table.
    RawBrokerPeer owner(path());
    RawBrokerPeer filler(path());
    ASSERT_TRUE(owner.ok() && filler.ok());
    const int32_t hog = handleThroughService(owner, filler, 0x5eed);
    ASSERT_GT(hog, 0);
    status_t last = OK;
    size_t made = 0;
    for (; made < 5000 && last == OK; made++) last = channelFor(filler, hog).status;
    printf("%zu channels to a process that reads nothing before: %d\n", made, last);
    ASSERT_EQ(last, NO_MEMORY);
    ASSERT_GE(openFdCount(broker->pid()), kBrokerFds - 2);

    // A connection in the backlog is refused, and the loop does not spin
    // on it. (The table may have had room for one descriptor, not for the
    // two of a channel: the first connection may take that.)
    const long ticksBefore = cpuTicks(broker->pid());
    std::vector<UniqueFd> waiting;
    bool refused = false;
    for (size_t i = 0; i < 3 && !refused; i++) {
        waiting.emplace_back(connectSilently(path()));
        ASSERT_TRUE(waiting.back().ok());
        refused = closedWithin(waiting.back().get(), 1000ms);
    }
    EXPECT_TRUE(refused);
    std::this_thread::sleep_for(1s);
    const long ticks = cpuTicks(broker->pid()) - ticksBefore;
    printf("broker CPU with its table full: %ld ticks of %ld per second\n", ticks,
           sysconf(_SC_CLK_TCK));
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 2) << "the broker spins";

    // A new channel fails; the connection is still good.
    EXPECT_EQ(channelFor(good, service).status, NO_MEMORY);
    uint64_t channel = 0;
    ASSERT_GE(good.channelFd(0, &channel), 0);  // made before the table ran full
    EXPECT_EQ(translate(good, channel, objectList(1)).status, OK);

    // Once the process that reads nothing is gone, new processes are served again.
    owner.closeLifeline();
    ASSERT_TRUE(eventually([&] { return openFdCount(broker->pid()) < kBrokerFds - 50; }, 10s));
    EXPECT_EQ(channelFor(good, service).status, OK);
    const long ms = newProcessAnswers();
    printf("a new process answered after %ld ms\n", ms);
    EXPECT_GE(ms, 0);
}

// What the broker sends a process that never reads it is bounded by the
// process's outgoing limits: the news of channels opened to it (CHANNEL_NEW,
// a descriptor each, on its lifeline) and the answers to its own requests
// (CHANNEL_REPLY with the client end). Beyond them a CHANNEL_FOR that
// would add to its output gets FAILED_TRANSACTION; other processes get
// their channels.
TEST_F(BrokerLimit, OutputAProcessNeverReadsIsBounded) {
    enum class Unread { Lifeline, ThreadAnswers };
    struct Case {
        const char* name;
        const char* limits;
        Unread unread;
    };
    const Case cases[] = {
            {"a lifeline never read, beyond its descriptors",
             "maxOutgoingFdsPerProcess=64," MANY_CHANNELS, Unread::Lifeline},
            {"a lifeline never read, beyond its bytes",
             "maxOutgoingBytesPerProcess=8192," MANY_CHANNELS, Unread::Lifeline},
            {"answers a thread never reads, beyond its descriptors",
             "maxOutgoingFdsPerProcess=64," MANY_CHANNELS, Unread::ThreadAnswers},
    };
    constexpr size_t kRequests = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.limits));
        Bystander bystander(3s);
        ASSERT_TRUE(bystander.started());
        RawBrokerPeer asker(path());
        ASSERT_TRUE(asker.ok());
        const int32_t service = asker.lookup(kTestDescriptor, "default");
        ASSERT_GT(service, 0);
        const size_t brokerFds = openFdCount(broker->pid());
        size_t accepted = 0;
        status_t last = OK;
        if (c.unread == Unread::Lifeline) {
            RawBrokerPeer owner(path());
            ASSERT_TRUE(owner.ok());
            const int32_t hog = handleThroughService(owner, asker, 0x5eed);
            ASSERT_GT(hog, 0);
            for (size_t i = 0; i < kRequests && last == OK; i++) {
                last = channelFor(asker, hog).status;
                if (last == OK) accepted++;
            }
            EXPECT_EQ(last, FAILED_TRANSACTION);
            // The asker itself is not held up, nor is another process.
            EXPECT_EQ(channelFor(asker, service).status, OK);
            RawBrokerPeer other(path());
            ASSERT_TRUE(other.ok());
            const int32_t otherService = other.lookup(kTestDescriptor, "default");
            ASSERT_GT(otherService, 0);
            EXPECT_EQ(channelFor(other, otherService).status, OK);
        } else {
            UniqueFd thread = asker.attachThread();
            ASSERT_TRUE(thread.ok());
            const ChannelRequest req{service, 0, 0};
            for (size_t i = 0; i < kRequests; i++) {
                ASSERT_EQ(
                        writeFrame(thread.get(), FRAME_CHANNEL_FOR, &req, sizeof(req), nullptr, 0),
                        OK);
            }
            // The broker takes the requests a turn at a time, beside other
            // connections: what it holds is watched for a second.
            size_t most = 0;
            const auto until = Clock::now() + 1s;
            while (Clock::now() < until) {
                most = std::max(most, openFdCount(broker->pid()));
                std::this_thread::sleep_for(5ms);
            }
            printf("the broker held at most %zu descriptors more with %zu answers unread\n",
                   most - std::min(most, brokerFds), kRequests);
            EXPECT_LT(most, brokerFds + 64 + 16);
            size_t refused = 0;
            for (size_t i = 0; i < kRequests; i++) {
                std::vector<UniqueFd> fds;
                last = nextAnswer(thread.get(), &fds);
                ASSERT_TRUE(last == OK || last == FAILED_TRANSACTION) << last;
                ASSERT_EQ(fds.size(), last == OK ? 1u : 0u);
                (last == OK ? accepted : refused)++;
            }
            EXPECT_GT(refused, 0u);
            // Once it has read them, it gets channels again (when the
            // service has read its own news of the channels).
            EXPECT_TRUE(eventually([&] { return channelFor(asker, service).status == OK; }, 10s));
        }
        const size_t held = openFdCount(broker->pid());
        printf("%zu channels accepted; the broker has %zu descriptors open (%zu before)\n",
               accepted, held, brokerFds);
        EXPECT_LT(accepted, kRequests);
        ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, c.name));
    }
}

// Channels are bounded per process and per pair of processes: one more
// CHANNEL_FOR gets NO_MEMORY, and a channel closed (CHANNEL_CLOSED) frees
// its place.
TEST_F(BrokerLimit, ChannelsAreBoundedPerProcessAndPerPair) {
    constexpr size_t kPerProcess = 40;
    constexpr size_t kBetween = 24;
    ASSERT_NO_FATAL_FAILURE(start("maxChannelsPerProcess=" + std::to_string(kPerProcess) +
                                          ",maxChannelsBetween=" + std::to_string(kBetween),
                                  0, {"default", "a", "b"}));
    Bystander bystander(3s);
    ASSERT_TRUE(bystander.started());
    RawBrokerPeer peer(path());
    ASSERT_TRUE(peer.ok());
    const int32_t a = peer.lookup(kTestDescriptor, "a");
    const int32_t b = peer.lookup(kTestDescriptor, "b");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // The client ends are kept: a serving process closes its end of a
    // channel whose other end closed, and the broker lets it go.
    std::vector<UniqueFd> ends;
    auto openChannel = [&](int32_t handle, std::vector<uint64_t>* ids) {
        UniqueFd end;
        const ChannelAnswer answer = channelFor(peer, handle, 0, &end);
        if (answer.status == OK) {
            ids->push_back(answer.channel);
            ends.push_back(std::move(end));
        }
        return answer.status;
    };
    // Its channels until the broker refuses one, by target.
    auto fill = [&](int32_t handle, std::vector<uint64_t>* ids) -> status_t {
        for (size_t i = 0; i < kPerProcess + 1; i++) {
            const status_t status = openChannel(handle, ids);
            if (status != OK) return status;
        }
        return OK;
    };
    // A new one once a closed one is freed (the lifeline is read apart
    // from the thread connection, so the close may come a moment later).
    auto reopen = [&](int32_t handle, std::vector<uint64_t>* ids) -> status_t {
        status_t status = NO_MEMORY;
        eventually([&] { return (status = openChannel(handle, ids)) != NO_MEMORY; }, 5s);
        return status;
    };
    std::vector<uint64_t> toA, toB;
    // One pair: the lookups' channel to the service manager is not among them.
    EXPECT_EQ(fill(a, &toA), NO_MEMORY);
    EXPECT_EQ(toA.size(), kBetween);
    // The peer in all, the channel of its lookups included.
    EXPECT_EQ(fill(b, &toB), NO_MEMORY);
    EXPECT_EQ(1 + toA.size() + toB.size(), kPerProcess);
    // A grant on a channel it has is not a new channel.
    EXPECT_EQ(channelFor(peer, a, toA.front()).status, OK);

    ASSERT_TRUE(closeChannel(peer, toA.back()));
    toA.pop_back();
    EXPECT_EQ(reopen(b, &toB), OK);  // the peer had one free place, and b's pair had room
    EXPECT_EQ(channelFor(peer, a).status, NO_MEMORY);  // the peer is full again
    ASSERT_TRUE(closeChannel(peer, toB.back()));
    toB.pop_back();
    EXPECT_EQ(reopen(a, &toA), OK);
    EXPECT_EQ(toA.size(), kBetween);
    // A channel that is not its own is not closed for it.
    RawBrokerPeer other(path());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(closeChannel(other, toA.front()));
    EXPECT_EQ(translate(other, 0, {}).status, BAD_VALUE);  // the lifeline command is through
    EXPECT_EQ(channelFor(peer, a, toA.front()).status, OK);
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "channels up to their limits"));
}

// Tickets a process leaves on a channel are bounded: one more than the
// channel's limit, or one whose objects would take the bytes held for
// the process's tickets beyond its incoming limit, gets FAILED_TRANSACTION.
// They go with their channel, and with them the references they held: the
// owner of an object they named hears that it is released.
TEST_F(BrokerLimit, TicketsAreBoundedAndGoWithTheirChannel) {
    constexpr size_t kTickets = 16;
    ASSERT_NO_FATAL_FAILURE(start("maxTicketsPerChannel=16,maxIncomingBytesPerProcess=8388608", 0,
                                  {"default", "a"}));
    Bystander bystander(4s);
    ASSERT_TRUE(bystander.started());
    enum class Named { OwnObject, HandleReleasedMeanwhile };
    struct Case {
        const char* name;
        Named named;
    };
    const Case cases[] = {
            {"tickets naming the sender's own object", Named::OwnObject},
            {"tickets naming a handle the sender released meanwhile",
             Named::HandleReleasedMeanwhile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBrokerPeer sender(path());
        RawBrokerPeer owner(path());
        ASSERT_TRUE(sender.ok() && owner.ok());
        constexpr uint64_t kNode = 0x77;
        // Whose object the tickets name, and how the sender names it.
        RawBrokerPeer* told = &sender;
        WireObject object{BinderTranslator::KIND_LOCAL, 0, kNode, 0};
        if (c.named == Named::HandleReleasedMeanwhile) {
            const int32_t handle = handleThroughService(owner, sender, kNode);
            ASSERT_GT(handle, 0);
            ASSERT_TRUE(storeInstead(sender, 0x99));  // only the sender holds it now
            told = &owner;
            object = WireObject{BinderTranslator::KIND_HANDLE, 0, static_cast<uint64_t>(handle), 0};
        }
        const uint64_t channel = serviceChannel(sender, "a").channel;
        ASSERT_NE(channel, 0u);
        for (size_t i = 0; i < kTickets; i++) {
            ASSERT_EQ(translate(sender, channel, {object}).status, OK) << i;
        }
        EXPECT_EQ(translate(sender, channel, {object}).status, FAILED_TRANSACTION);
        if (c.named == Named::HandleReleasedMeanwhile) {
            sender.releaseHandle(static_cast<int32_t>(object.id), 1, kTickets + 1);
        }
        NodeCommand release{};
        EXPECT_FALSE(nodeReleased(*told, 300ms, &release)) << "released while tickets name it";
        ASSERT_TRUE(closeChannel(sender, channel));
        ASSERT_TRUE(nodeReleased(*told, 5s, &release)) << "the tickets kept the object";
        EXPECT_EQ(release.node, kNode);
    }

    // Tickets of the largest lists, on many channels: what they hold is
    // counted against the sender before it is held.
    RawBrokerPeer sender(path());
    ASSERT_TRUE(sender.ok());
    const int32_t target = sender.lookup(kTestDescriptor, "a");
    ASSERT_GT(target, 0);
    const std::vector<WireObject> largest = objectList(kMaxTranslateObjects);
    const long hwmBefore = statusKb(broker->pid(), "VmHWM");
    size_t held = 0;
    size_t refused = 0;
    std::vector<uint64_t> channels;
    std::vector<UniqueFd> ends;  // kept: the serving end goes when its peer's does
    for (size_t i = 0; i < 8; i++) {
        ends.emplace_back();
        const ChannelAnswer answer = channelFor(sender, target, 0, &ends.back());
        ASSERT_EQ(answer.status, OK);
        channels.push_back(answer.channel);
        for (size_t k = 0; k < kTickets; k++) {
            const status_t status = translate(sender, answer.channel, largest).status;
            ASSERT_TRUE(status == OK || status == FAILED_TRANSACTION) << status;
            (status == OK ? held : refused)++;
        }
    }
    printf("%zu tickets of %zu objects held, %zu refused\n", held, largest.size(), refused);
    EXPECT_LE(held * largest.size() * sizeof(WireObject), 8u * 1024 * 1024);
    EXPECT_GT(refused, 0u);
    expectPeakGrowthBelow(hwmBefore, statusKb(broker->pid(), "VmHWM"), 48 * 1024,
                          "tickets of the largest lists");
    // Their channels closed, the sender may leave tickets again.
    for (uint64_t id : channels) ASSERT_TRUE(closeChannel(sender, id));
    UniqueFd end;
    const ChannelAnswer answer = channelFor(sender, target, 0, &end);
    ASSERT_EQ(answer.status, OK);
    EXPECT_TRUE(eventually([&] { return translate(sender, answer.channel, largest).status == OK; },
                           5s));
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "tickets up to their limits"));
}

}  // namespace
