// One hostile process driving the broker past one of its limits with raw
// frames (RawBrokerPeer), while a well-behaved process beside it makes a
// call every 10 ms and attaches a new thread every half second. The hostile
// peer gets an error or loses its connection; the bystander keeps its
// connections and its answers, a new process can still find a service and
// call it, and the broker's memory and descriptors stay bounded.
//
// Each test lowers the limits it drives through HWBINDER_BROKER_LIMITS, and
// the broker's RLIMIT_NOFILE where descriptors run out. The bystander's
// longest gap between two answers is printed; only a stall of seconds
// fails a test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fcntl.h>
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

#include <cutils/native_handle.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "ParcelWire.h"
#include "RawBrokerPeer.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

using namespace transport_test;
using namespace ::android::hardware::transport;
using ::android::BAD_TYPE;
using ::android::BAD_VALUE;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::BinderTranslator;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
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

// Whether every thread of `pid` is stopped (SIGSTOP takes effect a moment
// after kill() returns), within `timeout`.
bool stoppedWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto until = Clock::now() + timeout;
    do {
        bool all = true;
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) return false;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            FILE* f = fopen((tasks + "/" + e->d_name + "/status").c_str(), "r");
            if (f == nullptr) continue;
            char line[256];
            while (fgets(line, sizeof(line), f) != nullptr) {
                if (strncmp(line, "State:", 6) == 0) all &= strchr(line, 'T') != nullptr;
            }
            fclose(f);
        }
        closedir(dir);
        if (all) return true;
        std::this_thread::sleep_for(1ms);
    } while (Clock::now() < until);
    return false;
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

// Close to the largest byte form, refused by the broker only at the last
// check: 52,000 null binder objects and a buffer area no object claims.
std::vector<uint8_t> lateInvalidForm() {
    constexpr size_t kObjects = 52000;
    std::vector<wire::BinderObject> nulls(kObjects, {wire::OBJECT_BINDER, BinderTranslator::KIND_NULL, 0});
    return rawForm(nulls, kObjects * sizeof(wire::BinderObject), 8);
}

// A well-formed request (the service manager refuses it for its token).
std::vector<uint8_t> validForm() { return rawForm({}, 4, 0); }

// A valid byte form carrying `count` descriptors (a native handle), with
// the descriptors (new ones, owned by the caller).
std::vector<uint8_t> formWithFds(size_t count, std::vector<UniqueFd>* fds) {
    native_handle_t* h = native_handle_create(static_cast<int>(count), 0);
    for (size_t i = 0; i < count; i++) {
        fds->emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        h->data[i] = fds->back().get();
    }
    Parcel p;
    std::vector<uint8_t> form;
    std::vector<int> raw;
    p.writeNativeHandleNoDup(h);
    const status_t status = p.appendByteForm(&form, &raw, nullptr);
    native_handle_delete(h);
    return status == OK ? form : std::vector<uint8_t>();
}

std::vector<int> rawFds(const std::vector<UniqueFd>& fds) {
    std::vector<int> out;
    for (auto& fd : fds) out.push_back(fd.get());
    return out;
}

// Sends a TRANSACTION on `fd`.
bool sendTransaction(int fd, int32_t handle, uint32_t code, uint32_t flags, uint32_t mode,
                     uint64_t seq, const std::vector<uint8_t>& form,
                     const std::vector<int>& fds = {}) {
    OutgoingTransaction tr{handle, code, flags, mode, seq};
    return writeFrame(fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size(), fds.data(),
                      fds.size()) == OK;
}

// The status of the next frame of `type` on `fd` (others are skipped); -1
// when the connection closed.
status_t answer(int fd, uint16_t type) {
    for (;;) {
        Frame f;
        if (readFrame(fd, &f) != OK) return -1;
        if (f.header.type != type) continue;
        if (f.payload.size() < sizeof(StatusPayload)) return -1;
        StatusPayload sp;
        memcpy(&sp, f.payload.data(), sizeof(sp));
        return sp.status;
    }
}

// Whether the broker closes `fd` before `deadline` (what it still sends is read).
bool closedBefore(int fd, Clock::time_point deadline) {
    for (;;) {
        const long left = std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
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
    // process serving each of `instances`.
    void start(const std::string& limits, rlim_t nofile = 0,
               const std::vector<std::string>& instances = {"default"}) {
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

// A process streams two-way calls whose byte forms fail the broker's last
// check, from several connections, never reading an answer; it may close
// its lifeline meanwhile, which makes the broker read what its threads sent
// before it went. The broker reads each connection a turn at a time, and
// once the lifeline closed the writers cannot add to it: they fail soon.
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
    const std::vector<uint8_t> form = lateInvalidForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander bystander(3s);
        ASSERT_TRUE(bystander.started());
        const std::string socketPath = path();
        Child attacker([&] {
            RawBrokerPeer peer(socketPath);
            CHILD_CHECK(peer.ok());
            std::vector<UniqueFd> conns;
            for (size_t i = 0; i < c.connections; i++) {
                conns.push_back(peer.attachThread());
                CHILD_CHECK(conns.back().ok());
                // A large send buffer lets the writer stay ahead of the
                // broker's reading (forced where the test may).
                int bytes = 16 * 1024 * 1024;
                if (setsockopt(conns.back().get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0) {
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
                        if (!sendTransaction(fd, 0, 1, 0, TXN_WAITS, 0, form)) return;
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

// A process whose byte forms the broker keeps refusing loses the connection
// after the limit of refusals in a row; a valid form in between starts the
// count again.
TEST_F(BrokerLimit, InvalidFormsInARowCloseTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start("maxRefusedInARow=8"));
    std::vector<uint8_t> invalid = validForm();
    invalid.resize(invalid.size() - 2);  // cut short
    struct Case {
        const char* name;
        const char* sequence;  // b: an invalid form, v: a valid one
        bool closedAtLast;
    };
    const Case cases[] = {
            {"up to the limit", "bbbbbbbbv", false},
            {"one beyond the limit", "bbbbbbbbb", true},
            {"a valid one between", "bbbbbbbbvbbbbbbbbv", false},
    };
    Bystander bystander(2s);
    ASSERT_TRUE(bystander.started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBrokerPeer peer(path());
        ASSERT_TRUE(peer.ok());
        const size_t n = strlen(c.sequence);
        for (size_t i = 0; i < n; i++) {
            const bool valid = c.sequence[i] == 'v';
            const status_t got = peer.transact(0, 1, valid ? validForm() : invalid, 0);
            if (i + 1 == n && c.closedAtLast) {
                EXPECT_EQ(got, -1) << "the connection should have closed";
            } else {
                EXPECT_EQ(got, valid ? BAD_TYPE : BAD_VALUE) << "at " << i;
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "invalid forms in a row"));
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
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "connections without HELLO from many processes"));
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
    FrameHeader h{kFrameMagic, FRAME_TRANSACTION, 0, kMaxFramePayload, 0};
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

// Descriptors a process makes the broker hold, each way the protocol
// allows, are counted against its limit before they are held: the sender
// is refused (or loses the connection) while the broker's descriptor table
// keeps room for everyone else.
TEST_F(BrokerLimit, DescriptorsInFlightAreBoundedPerProcess) {
    constexpr rlim_t kBrokerFds = 512;
    constexpr size_t kPerCall = 20;
    ASSERT_NO_FATAL_FAILURE(start("maxIncomingFdsPerProcess=64,maxOutgoingFdsPerProcess=64",
                                  kBrokerFds, {"default", "victim"}));
    enum class Way { HeldOutOfOrder, PendingForAStoppedProcess };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
            {"oneway calls that arrive before their turn", Way::HeldOutOfOrder},
            {"oneway calls to a stopped process", Way::PendingForAStoppedProcess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bystander bystander(2s);
        ASSERT_TRUE(bystander.started());
        RawBrokerPeer peer(path());
        ASSERT_TRUE(peer.ok());
        const int32_t victim = peer.lookup(kTestDescriptor, "victim");
        ASSERT_GT(victim, 0);
        size_t accepted = 0;
        bool refused = false;
        if (c.way == Way::PendingForAStoppedProcess) {
            // Stopped before the first call, or it may serve some of them.
            ::kill(services[1]->pid(), SIGSTOP);
            ASSERT_TRUE(stoppedWithin(services[1]->pid(), 5s));
        }
        for (uint64_t i = 0; i < 60 && !refused; i++) {
            std::vector<UniqueFd> fds;
            const std::vector<uint8_t> form = formWithFds(kPerCall, &fds);
            ASSERT_FALSE(form.empty());
            if (c.way == Way::HeldOutOfOrder) {
                // Sequence number 1 never comes: every call waits for it.
                ASSERT_TRUE(sendTransaction(peer.threadFd(), victim, EVENT, IBinder::FLAG_ONEWAY,
                                            TXN_ON_CREDIT, i + 2, form, rawFds(fds)));
                // The broker answers nothing to calls on credit: a round trip
                // tells whether the connection still lives.
                refused = peer.transact(0, 1, validForm(), 0) == -1;
            } else {
                const status_t status =
                        sendTransaction(peer.threadFd(), victim, EVENT, IBinder::FLAG_ONEWAY,
                                        TXN_WAITS, i + 1, form, rawFds(fds))
                                ? answer(peer.threadFd(), FRAME_TRANSACTION_COMPLETE)
                                : -1;
                ASSERT_TRUE(status == OK || status == FAILED_TRANSACTION) << status;
                refused = status == FAILED_TRANSACTION;
            }
            if (!refused) accepted++;
        }
        EXPECT_TRUE(refused);
        // What the broker holds stays within the limit; a call it has
        // already handed to the stopped process's socket (when the process
        // stopped after its thread began to wait) is in the kernel's hands,
        // not the broker's.
        const size_t handedOn = c.way == Way::PendingForAStoppedProcess ? kPerCall : 0;
        EXPECT_LE(accepted * kPerCall, 64u + handedOn);
        const size_t brokerFds = openFdCount(broker->pid());
        printf("%zu calls of %zu descriptors accepted; the broker has %zu open\n", accepted,
               kPerCall, brokerFds);
        EXPECT_LT(brokerFds, kBrokerFds - 100);
        ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, c.name));
        if (c.way == Way::PendingForAStoppedProcess) ::kill(services[1]->pid(), SIGCONT);
    }
}

// When the broker's descriptor table is full anyway (its limits allow more
// than its RLIMIT_NOFILE), it degrades: a connection waiting to be accepted
// is accepted and closed instead of keeping the loop busy, and a call whose
// descriptors the broker could not take fails while its connection lives.
TEST_F(BrokerLimit, ADescriptorTableThatRunsFullDegrades) {
    constexpr rlim_t kBrokerFds = 160;
    ASSERT_NO_FATAL_FAILURE(start("", kBrokerFds));
    RawBrokerPeer good(path());
    ASSERT_TRUE(good.ok());
    const int32_t service = good.lookup(kTestDescriptor, "default");
    ASSERT_GT(service, 0);

    // Oneway calls held before their turn fill the broker's table.
    RawBrokerPeer filler(path());
    ASSERT_TRUE(filler.ok());
    const int32_t fillerService = filler.lookup(kTestDescriptor, "default");
    ASSERT_GT(fillerService, 0);
    std::vector<std::vector<UniqueFd>> sent;
    for (uint64_t seq = 2; seq < 64 && openFdCount(broker->pid()) < kBrokerFds; seq++) {
        sent.emplace_back();
        const std::vector<uint8_t> form = formWithFds(8, &sent.back());
        const size_t before = openFdCount(broker->pid());
        ASSERT_TRUE(sendTransaction(filler.threadFd(), fillerService, EVENT, IBinder::FLAG_ONEWAY,
                                    TXN_ON_CREDIT, seq, form, rawFds(sent.back())));
        eventually([&] { return openFdCount(broker->pid()) > before; }, 500ms);
    }
    ASSERT_GE(openFdCount(broker->pid()), kBrokerFds - 1);

    // A connection in the backlog is refused, and the loop does not spin on it.
    const long ticksBefore = cpuTicks(broker->pid());
    UniqueFd waiting(connectSilently(path()));
    ASSERT_TRUE(waiting.ok());
    EXPECT_TRUE(closedWithin(waiting.get(), 2000ms));
    std::this_thread::sleep_for(1s);
    const long ticks = cpuTicks(broker->pid()) - ticksBefore;
    printf("broker CPU with its table full: %ld ticks of %ld per second\n", ticks,
           sysconf(_SC_CLK_TCK));
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 2) << "the broker spins";

    // A call with descriptors fails; the connection is still good.
    std::vector<UniqueFd> fds;
    const std::vector<uint8_t> form = formWithFds(8, &fds);
    ASSERT_TRUE(sendTransaction(good.threadFd(), service, READ_FD, 0, TXN_WAITS, 0, form, rawFds(fds)));
    EXPECT_EQ(answer(good.threadFd(), FRAME_REPLY), FAILED_TRANSACTION);
    EXPECT_EQ(good.transact(0, 1, validForm(), 0), BAD_TYPE);

    // Once the filler is gone, new processes are served again.
    filler.closeLifeline();
    ASSERT_TRUE(eventually([&] { return openFdCount(broker->pid()) < kBrokerFds - 50; }, 10s));
    const long ms = newProcessAnswers();
    printf("a new process answered after %ld ms\n", ms);
    EXPECT_GE(ms, 0);
}

// Replies a process never reads are bounded: beyond its outgoing limit they
// come as FAILED_TRANSACTION.
TEST_F(BrokerLimit, RepliesAProcessNeverReadsAreBounded) {
    ASSERT_NO_FATAL_FAILURE(start("maxOutgoingBytesPerProcess=8388608"));
    Bystander bystander(3s);
    ASSERT_TRUE(bystander.started());

    // Replies never read: a raw server answers each call with a reply of
    // about a megabyte, to a process that sends calls on many connections
    // and reads none of the answers.
    {
        constexpr size_t kCallers = 100;
        const std::string socketPath = path();
        Channel served;
        Child server([&] {
            RawBrokerPeer peer(socketPath);
            CHILD_CHECK(peer.ok());
            int32_t service = peer.lookup(kTestDescriptor, "default");
            CHILD_CHECK(service > 0);
            // Its object goes to the test service, from which callers fetch it.
            wire::BinderObject self{wire::OBJECT_BINDER, BinderTranslator::KIND_LOCAL, 0x5eed};
            CHILD_CHECK(peer.transact(service, STORE_CALLBACK, rawForm({self}, sizeof(self), 0), 0) == OK);
            served.send("stored");
            peer.enterLooper();
            const std::vector<uint8_t> big = rawForm({}, 1024 * 1024 - 256, 0);
            size_t answered = 0;
            Frame f;
            while (answered < kCallers && peer.next(&f)) {
                if (f.header.type != FRAME_TRANSACTION) continue;
                peer.reply(OK, big);
                answered++;
            }
            served.send(std::to_string(answered));
            return 0;
        });
        ASSERT_EQ(served.receive(), "stored");
        RawBrokerPeer caller(path());
        ASSERT_TRUE(caller.ok());
        const int32_t service = caller.lookup(kTestDescriptor, "default");
        ASSERT_GT(service, 0);
        std::vector<uint8_t> stored;
        ASSERT_EQ(caller.transact(service, RETURN_STORED, validForm(), 0, &stored), OK);
        ASSERT_GE(stored.size(), sizeof(wire::ParcelHeader) + sizeof(wire::BinderObject));
        wire::BinderObject handle;
        memcpy(&handle, stored.data() + sizeof(wire::ParcelHeader), sizeof(handle));
        ASSERT_EQ(handle.kind, static_cast<uint32_t>(BinderTranslator::KIND_HANDLE));

        const long hwmBefore = statusKb(broker->pid(), "VmHWM");
        std::vector<UniqueFd> threads;
        for (size_t i = 0; i < kCallers; i++) {
            threads.push_back(caller.attachThread());
            ASSERT_TRUE(threads.back().ok());
            ASSERT_TRUE(sendTransaction(threads.back().get(), static_cast<int32_t>(handle.id), 1, 0,
                                        TXN_WAITS, 0, validForm()));
        }
        EXPECT_EQ(served.receive(), std::to_string(kCallers));
        EXPECT_EQ(server.wait(), 0);
        expectPeakGrowthBelow(hwmBefore, statusKb(broker->pid(), "VmHWM"), 48 * 1024,
                              "replies of 1 MiB never read");
        // The last replies came as a failure; the first ones whole.
        EXPECT_EQ(answer(threads.back().get(), FRAME_REPLY), FAILED_TRANSACTION);
        EXPECT_EQ(answer(threads.front().get(), FRAME_REPLY), OK);
    }

    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "replies never read"));
}

// Two-way calls a process leaves unanswered are bounded: beyond its limit
// of pending calls the next one fails.
TEST_F(BrokerLimit, CallsNeverAnsweredAreBoundedPerProcess) {
    ASSERT_NO_FATAL_FAILURE(start("maxPendingCallsPerProcess=3", 0, {"default", "victim"}));
    Bystander bystander(2s);
    ASSERT_TRUE(bystander.started());
    // Each call takes a thread of the victim for good.
    {
        RawBrokerPeer caller(path());
        ASSERT_TRUE(caller.ok());
        const int32_t victim = caller.lookup(kTestDescriptor, "victim");
        ASSERT_GT(victim, 0);
        std::vector<UniqueFd> threads;
        for (size_t i = 0; i < 3; i++) {
            threads.push_back(caller.attachThread());
            ASSERT_TRUE(threads.back().ok());
            ASSERT_TRUE(sendTransaction(threads.back().get(), victim, BLOCK, 0, TXN_WAITS, 0, validForm()));
        }
        // The broker has taken those three once a round trip on another
        // connection is through; then the fourth is one too many.
        EXPECT_EQ(caller.transact(0, 1, validForm(), 0), FAILED_TRANSACTION);
    }
    ASSERT_NO_FATAL_FAILURE(expectUnharmed(&bystander, "calls never answered"));
}

}  // namespace
