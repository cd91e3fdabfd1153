// Writes the seed inputs of the broker target into the directory given as
// its argument. The main seeds are a real exchange, captured: two client
// processes (forked first, before any thread exists) use this system's own
// transport library against a broker in this process, through a relay that
// records every byte they send and the secrets the broker hands out. The
// context object is the BrokerService the target plays itself, so the
// recording replays as the same exchange:
//
//   server  registers an object with the service (kStore), serves it
//   client  fetches it (kFetch), asks for its death notice, calls it two-way
//           (once with a descriptor in a native handle), oneway twice, and
//           two-way with a callback object of its own that the server calls
//           back inside that call; then the server dies and the client hears
//           of it
//
// Beside the whole exchange, prefixes of it, the exchange without the
// service, and a few hand-made inputs: a process that registers the context
// object itself on a trusted connection and answers a client, a client that
// cancels its call, and garbage.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cutils/native_handle.h>
#include <hwbinder/Binder.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "Broker.h"
#include "BrokerFuzz.h"
#include "SeedDir.h"

using android::OK;
using android::sp;
using android::status_t;
using android::wp;
using android::hardware::BHwBinder;
using android::hardware::IBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::broker::Broker;
using namespace android::hardware::transport;
using namespace fuzz_broker;

namespace {

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "broker_seeds: %s (errno %d)\n", what, errno);
    exit(1);
}

// ---- the two client processes ------------------------------------------------

// A pipe between this program and one child, for one-byte steps.
struct Pipe {
    int fd[2];
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) die("pipe");
    }
    void put(char c) {
        if (TEMP_FAILURE_RETRY(write(fd[1], &c, 1)) != 1) die("pipe write");
    }
    // The next byte, or 0 after 30 s.
    char get() {
        pollfd p{fd[0], POLLIN, 0};
        if (TEMP_FAILURE_RETRY(poll(&p, 1, 30000)) != 1) return 0;
        char c = 0;
        return TEMP_FAILURE_RETRY(read(fd[0], &c, 1)) == 1 ? c : 0;
    }
};

// The server's object. 1: int32 x (then, optionally, a native handle) ->
// int32 x + 1; 2 (oneway): int32, nothing back; 3: binder cb -> int32 that cb
// answered to code 1 with 7.
class Echo : public BHwBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                        TransactCallback) override {
        int32_t x = 0;
        switch (code) {
            case 1: {
                if (data.readInt32(&x) != OK) return android::BAD_VALUE;
                const native_handle_t* h = nullptr;
                (void)data.readNullableNativeHandleNoDup(&h);
                return reply->writeInt32(x + 1);
            }
            case 2:
                return data.readInt32(&x);
            case 3: {
                sp<IBinder> cb;
                if (data.readStrongBinder(&cb) != OK) return android::BAD_VALUE;
                Parcel req, rep;
                req.writeInt32(7);
                status_t err = cb->transact(1, req, &rep);
                if (err == OK) err = rep.readInt32(&x);
                if (err != OK) return err;
                return reply->writeInt32(x);
            }
            default:
                return android::UNKNOWN_TRANSACTION;
        }
    }
};

// The client's callback: 1: int32 x -> x + 1000.
class Callback : public BHwBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                        TransactCallback) override {
        int32_t x = 0;
        if (code != 1 || data.readInt32(&x) != OK) return android::UNKNOWN_TRANSACTION;
        return reply->writeInt32(x + 1000);
    }
};

class Recipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override {
        std::lock_guard<std::mutex> lock(mLock);
        mDied = true;
        mCond.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::seconds(30), [&] { return mDied; });
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mDied = false;
};

int serverBody(Pipe& toChild, Pipe& fromChild) {
    if (toChild.get() != 'g') return 10;
    ProcessState::self()->setThreadPoolConfiguration(1, false);
    sp<IBinder> sm = ProcessState::self()->getContextObject(nullptr);
    if (sm == nullptr) return 11;
    sp<IBinder> echo = new Echo();
    Parcel req, reply;
    req.writeStrongBinder(echo);
    if (sm->transact(BrokerService::kStore, req, &reply) != OK) return 12;
    ProcessState::self()->startThreadPool();
    fromChild.put('r');
    if (toChild.get() != 'x') return 13;
    _exit(0);  // dies with its object registered and referenced
}

int clientBody(Pipe& toChild, Pipe& fromChild) {
    if (toChild.get() != 'g') return 20;
    ProcessState::self()->setThreadPoolConfiguration(1, false);
    sp<IBinder> sm = ProcessState::self()->getContextObject(nullptr);
    if (sm == nullptr) return 21;
    ProcessState::self()->startThreadPool();
    sp<IBinder> echo;
    {
        Parcel req, reply;
        if (sm->transact(BrokerService::kFetch, req, &reply) != OK) return 22;
        if (reply.readStrongBinder(&echo) != OK) return 23;
    }
    sp<Recipient> recipient = new Recipient();
    if (echo->linkToDeath(recipient) != OK) return 24;
    int32_t x = 0;
    {
        Parcel req, reply;
        req.writeInt32(41);
        if (echo->transact(1, req, &reply) != OK || reply.readInt32(&x) != OK || x != 42) return 25;
    }
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return 26;
        native_handle_t* h = native_handle_create(1, 1);
        h->data[0] = p[0];
        h->data[1] = 99;
        Parcel req, reply;
        req.writeInt32(1);
        req.writeNativeHandleNoDup(h);
        status_t err = echo->transact(1, req, &reply);
        native_handle_close(h);
        native_handle_delete(h);
        close(p[1]);
        if (err != OK || reply.readInt32(&x) != OK || x != 2) return 27;
    }
    for (int32_t i = 0; i < 2; ++i) {
        Parcel req;
        req.writeInt32(i);
        if (echo->transact(2, req, nullptr, IBinder::FLAG_ONEWAY) != OK) return 28;
    }
    {
        sp<IBinder> cb = new Callback();
        Parcel req, reply;
        req.writeStrongBinder(cb);
        if (echo->transact(3, req, &reply) != OK || reply.readInt32(&x) != OK || x != 1007) {
            return 29;
        }
    }
    fromChild.put('d');
    if (!recipient->wait()) return 30;
    echo.clear();
    _exit(0);
}

pid_t spawn(int (*body)(Pipe&, Pipe&), Pipe& toChild, Pipe& fromChild) {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int status = body(toChild, fromChild);
        fprintf(stderr, "broker_seeds: child step %d failed\n", status);
        _exit(status);
    }
    return pid;
}

// ---- the relay and its recording ---------------------------------------------

struct Event {
    size_t conn;
    bool fromClient;  // else from the broker
    bool closed;
    std::vector<uint8_t> bytes;
    size_t fds = 0;
};

int listenOn(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 16) != 0) {
        die("relay listen");
    }
    return fd;
}

int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 ||
        TEMP_FAILURE_RETRY(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) != 0) {
        die("relay connect");
    }
    return fd;
}

// Receives what one end sent (with its descriptors); 0 at the end of the stream.
ssize_t receive(int fd, std::vector<uint8_t>* bytes, std::vector<int>* fds) {
    bytes->resize(65536);
    iovec iov{bytes->data(), bytes->size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = TEMP_FAILURE_RETRY(recvmsg(fd, &msg, MSG_CMSG_CLOEXEC));
    if (n <= 0) return n;
    bytes->resize(static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* p = reinterpret_cast<const int*>(CMSG_DATA(c));
        fds->insert(fds->end(), p, p + count);
    }
    return n;
}

class Relay {
public:
    Relay(const std::string& listenPath, const std::string& brokerPath)
        : mListen(listenOn(listenPath)), mBrokerPath(brokerPath) {
        if (pipe2(mStop, O_CLOEXEC) != 0) die("pipe");
        mThread = std::thread([this] { loop(); });
    }
    ~Relay() {
        char c = 's';
        (void)!TEMP_FAILURE_RETRY(write(mStop[1], &c, 1));
        mThread.join();
        for (auto& p : mPairs) {
            if (p.client >= 0) close(p.client);
            if (p.broker >= 0) close(p.broker);
        }
        close(mListen);
        close(mStop[0]);
        close(mStop[1]);
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }

private:
    struct Pair {
        int client;
        int broker;
    };

    void record(Event e) {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back(std::move(e));
    }

    // Moves what arrived on one end to the other; false when that end closed.
    bool forward(size_t index, bool fromClient) {
        Pair& p = mPairs[index];
        int from = fromClient ? p.client : p.broker;
        int to = fromClient ? p.broker : p.client;
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
        ssize_t n = receive(from, &bytes, &fds);
        if (n <= 0) {
            if (fromClient) record(Event{index, true, true, {}, 0});
            return false;
        }
        // Recorded before it goes on, so that the order of the recording is
        // the order in which the broker can see things.
        record(Event{index, fromClient, false, bytes, fds.size()});
        status_t err = writeAll(to, bytes.data(), bytes.size(), fds.data(), fds.size());
        for (int fd : fds) close(fd);
        return err == OK;
    }

    void loop() {
        for (;;) {
            std::vector<pollfd> polls{{mStop[0], POLLIN, 0}, {mListen, POLLIN, 0}};
            for (const Pair& p : mPairs) {
                polls.push_back({p.client, POLLIN, 0});
                polls.push_back({p.broker, POLLIN, 0});
            }
            if (poll(polls.data(), polls.size(), -1) < 0) {
                if (errno == EINTR) continue;
                die("relay poll");
            }
            if (polls[0].revents != 0) return;
            if (polls[1].revents & POLLIN) {
                int client = TEMP_FAILURE_RETRY(accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC));
                if (client >= 0) mPairs.push_back(Pair{client, connectTo(mBrokerPath)});
            }
            for (size_t i = 0; i + 2 < polls.size(); ++i) {
                const size_t index = i / 2;
                const bool fromClient = (i % 2) == 0;
                if (polls[i + 2].revents == 0) continue;
                Pair& p = mPairs[index];
                if ((fromClient ? p.client : p.broker) < 0) continue;
                if (!forward(index, fromClient)) {
                    close(p.client);
                    close(p.broker);
                    p.client = p.broker = -1;
                }
            }
            // Closed pairs stay in the list (their index names a connection);
            // poll() skips their negative descriptors.
        }
    }

    int mListen;
    std::string mBrokerPath;
    int mStop[2];
    std::thread mThread;
    std::vector<Pair> mPairs;
    std::mutex mLock;
    std::vector<Event> mEvents;
};

// ---- turning the recording into inputs -----------------------------------------

// Splits each connection's stream into frames, in the order they completed.
struct Recorded {
    struct Item {
        size_t conn;
        bool close;
        FrameHeader header{};
        std::vector<uint8_t> payload;
    };
    std::vector<Item> items;                 // from the clients
    std::map<uint64_t, size_t> secretOwner;  // secret -> connection that got it
};

Recorded split(const std::vector<Event>& events) {
    Recorded out;
    std::map<std::pair<size_t, bool>, std::vector<uint8_t>> partial;
    for (const Event& e : events) {
        if (e.closed) {
            out.items.push_back(Recorded::Item{e.conn, true, {}, {}});
            continue;
        }
        std::vector<uint8_t>& buf = partial[{e.conn, e.fromClient}];
        buf.insert(buf.end(), e.bytes.begin(), e.bytes.end());
        while (buf.size() >= sizeof(FrameHeader)) {
            FrameHeader h;
            memcpy(&h, buf.data(), sizeof(h));
            if (buf.size() < sizeof(h) + h.size) break;
            std::vector<uint8_t> payload(buf.begin() + sizeof(h), buf.begin() + sizeof(h) + h.size);
            buf.erase(buf.begin(), buf.begin() + sizeof(h) + h.size);
            if (e.fromClient) {
                out.items.push_back(Recorded::Item{e.conn, false, h, std::move(payload)});
            } else if (h.type == FRAME_HELLO_REPLY && payload.size() == sizeof(HelloReply)) {
                HelloReply r;
                memcpy(&r, payload.data(), sizeof(r));
                if (r.status == OK) out.secretOwner[r.secret] = e.conn;
            }
        }
    }
    return out;
}

// The first `limit` items as an input. Connections become slots in the
// order they appear; an ATTACH names its process by the order of the HELLOs.
std::vector<uint8_t> toInput(const Recorded& rec, size_t limit, uint8_t setup) {
    InputWriter w(setup);
    std::map<size_t, uint64_t> helloOrder;  // connection -> index among the HELLOs
    for (size_t i = 0; i < rec.items.size() && i < limit; ++i) {
        const Recorded::Item& item = rec.items[i];
        if (item.conn >= kTrustedSlot) die("more connections than slots");
        const uint8_t slot = static_cast<uint8_t>(item.conn);
        if (item.close) {
            w.close(slot);
            continue;
        }
        std::vector<uint8_t> payload = item.payload;
        if (item.header.type == FRAME_HELLO) {
            const uint64_t index = helloOrder.size();
            helloOrder[item.conn] = index;
        } else if (item.header.type == FRAME_ATTACH && payload.size() == sizeof(HelloRequest)) {
            HelloRequest req;
            memcpy(&req, payload.data(), sizeof(req));
            auto owner = rec.secretOwner.find(req.secret);
            if (owner == rec.secretOwner.end() || helloOrder.count(owner->second) == 0) {
                die("an ATTACH with a secret no HELLO got");
            }
            req.secret = helloOrder[owner->second];
            memcpy(payload.data(), &req, sizeof(req));
        }
        if (item.header.fdCount > kMaxFrameFds) die("a frame with too many descriptors");
        w.frame(slot, item.header.type, payload.data(), payload.size(),
                static_cast<uint8_t>(item.header.fdCount));
    }
    return w.bytes();
}

fuzz::SeedDir* gSeeds = nullptr;

void writeSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
    gSeeds->write(name, bytes);
}

// `dir` is a private directory; the children reach the broker through the
// relay at dir/relay.
Recorded captureExchange(const std::string& dir) {
    const std::string brokerPath = dir + "/broker";
    const std::string relayPath = dir + "/relay";
    setenv("HWBINDER_SOCKET", relayPath.c_str(), 1);
    Pipe toServer, fromServer, toClient, fromClient;
    // Forked before any thread exists here, so that the children start clean.
    pid_t server = spawn(serverBody, toServer, fromServer);
    pid_t client = spawn(clientBody, toClient, fromClient);

    Broker broker;
    if (broker.listen(brokerPath) != OK) die("broker listen");
    broker.startAccepting();
    int lifeline[2], thread[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, thread) != 0) {
        die("socketpair");
    }
    broker.adoptTrustedConnection(lifeline[0]);
    broker.adoptTrustedConnection(thread[0]);
    std::thread loop([&] { broker.run(); });

    std::atomic<bool> stopService{false};
    std::unique_ptr<BrokerService> owned(new BrokerService(lifeline[1], thread[1]));
    BrokerService& service = *owned;
    service.start();
    std::thread serving([&] {
        while (!stopService) {
            pollfd p[2] = {{service.lifelineFd(), POLLIN, 0}, {service.threadFd(), POLLIN, 0}};
            poll(p, 2, 5);
            service.serve();
        }
    });

    std::vector<Event> events;
    {
        Relay relay(relayPath, brokerPath);
        auto step = [](Pipe& p, char c, const char* what) {
            if (p.get() != c) die(what);
        };
        for (int i = 0; i < 3000 && !service.ready(); ++i) usleep(10000);
        if (!service.ready()) die("the service did not register");
        toServer.put('g');
        step(fromServer, 'r', "the server did not register");
        toClient.put('g');
        step(fromClient, 'd', "the client's calls failed");
        toServer.put('x');
        int status = 0;
        if (TEMP_FAILURE_RETRY(waitpid(server, &status, 0)) != server || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            die("the server failed");
        }
        if (TEMP_FAILURE_RETRY(waitpid(client, &status, 0)) != client || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "broker_seeds: client status %d\n", WEXITSTATUS(status));
            die("the client failed");
        }
        // Until the relay has seen both children's connections end.
        for (int i = 0; i < 3000; ++i) {
            std::vector<Event> e = relay.events();
            size_t opened = 0, closed = 0;
            for (const Event& ev : e) {
                opened = std::max(opened, ev.conn + 1);
                if (ev.closed) ++closed;
            }
            if (opened > 0 && closed == opened) break;
            usleep(10000);
        }
        events = relay.events();
    }
    stopService = true;
    serving.join();
    broker.stop();
    loop.join();
    // The service goes too, and the broker (stepped here now) lets go of
    // it, so that it holds no process when it is destroyed.
    owned.reset();
    while (broker.pollOnce(100) > 0) {
    }
    broker.removeSocket();
    unlink(relayPath.c_str());
    return split(events);
}

void handMadeSeeds() {
    // A process on a trusted connection registers the context object itself
    // and answers a client's call with the client's own byte form.
    const uint8_t ctxLife = kTrustedSlot, ctxThread = kTrustedSlot + 1;
    const uint8_t life = 0, thread = 1;
    HelloRequest hello{kProtocolVersion, 0, 0};
    HelloRequest attach0{kProtocolVersion, 0, 0};  // the first HELLO's secret
    HelloRequest attach1{kProtocolVersion, 0, 1};
    NodeCommand context{5, 0};
    U32Command looper{LOOPER_MAIN, 0};
    U32Command maxThreads{4, 0};
    OutgoingTransaction call{0, 9, 0, 0, 0};
    std::vector<uint8_t> form = emptyByteForm();
    std::vector<uint8_t> request(sizeof(call));
    memcpy(request.data(), &call, sizeof(call));
    request.insert(request.end(), form.begin(), form.end());
    ReleaseHandle release{0, 1, 0};
    HandleCommand death{0, 0};

    // The process on the trusted connections registers and serves.
    auto contextObject = [&]() {
        InputWriter in(0);
        in.frame(ctxLife, FRAME_HELLO, &hello, sizeof(hello))
            .frame(ctxThread, FRAME_ATTACH, &attach0, sizeof(attach0))
            .frame(ctxThread, FRAME_SET_CONTEXT_MANAGER, &context, sizeof(context))
            .frame(ctxThread, FRAME_ENTER_LOOPER, &looper, sizeof(looper));
        return in;
    };

    InputWriter w = contextObject();
    w.frame(life, FRAME_HELLO, &hello, sizeof(hello))
        .frame(life, FRAME_SET_MAX_THREADS, &maxThreads, sizeof(maxThreads))
        .frame(thread, FRAME_ATTACH, &attach1, sizeof(attach1))
        .frame(thread, FRAME_REQUEST_DEATH, &death, sizeof(death))
        .frame(thread, FRAME_TRANSACTION, request.data(), request.size(), 2)
        .reply(ctxThread, 0)
        .frame(thread, FRAME_RELEASE_HANDLE, &release, sizeof(release))
        .close(ctxLife);
    writeSeed("context-object-of-its-own", w.bytes());

    // A client gives up on its call before the context object answers: it
    // gets TIMED_OUT, the late reply is dropped, a second cancel finds
    // nothing, and its next call is answered. A cancel on a lifeline and
    // one with a payload break the protocol.
    HelloRequest attach2{kProtocolVersion, 0, 2};
    InputWriter c = contextObject();
    c.frame(life, FRAME_HELLO, &hello, sizeof(hello))
        .frame(thread, FRAME_ATTACH, &attach1, sizeof(attach1))
        .frame(thread, FRAME_TRANSACTION, request.data(), request.size())
        .frame(thread, FRAME_CANCEL, nullptr, 0)
        .reply(ctxThread, 0)
        .frame(thread, FRAME_CANCEL, nullptr, 0)
        .frame(thread, FRAME_TRANSACTION, request.data(), request.size())
        .reply(ctxThread, 1)
        .frame(life, FRAME_CANCEL, nullptr, 0)
        .frame(3, FRAME_HELLO, &hello, sizeof(hello))
        .frame(4, FRAME_ATTACH, &attach2, sizeof(attach2))
        .frame(4, FRAME_CANCEL, &looper, sizeof(looper));
    writeSeed("cancelled-call", c.bytes());

    // Oneway calls to the service (numbered 1 and 2), and their completion.
    auto onewayRequest = [&form](uint64_t seq) {
        OutgoingTransaction oneway{0, 4, IBinder::FLAG_ONEWAY, 0, seq};
        std::vector<uint8_t> bytes(sizeof(oneway));
        memcpy(bytes.data(), &oneway, sizeof(oneway));
        bytes.insert(bytes.end(), form.begin(), form.end());
        return bytes;
    };
    const std::vector<uint8_t> first = onewayRequest(1);
    const std::vector<uint8_t> second = onewayRequest(2);
    InputWriter o(kSetupService);
    o.frame(life, FRAME_HELLO, &hello, sizeof(hello))
        .frame(thread, FRAME_ATTACH, &attach0, sizeof(attach0))
        .frame(thread, FRAME_TRANSACTION, first.data(), first.size())
        .frame(thread, FRAME_TRANSACTION, second.data(), second.size(), 1)
        .frame(thread, FRAME_ONEWAY_DONE, nullptr, 0)
        .frame(thread, FRAME_OBITUARY_DONE, nullptr, 0);
    writeSeed("oneway-calls", o.bytes());

    // Garbage, a cut frame and a frame promising descriptors it lacks.
    std::vector<uint8_t> junk(48, 0x5a);
    FrameHeader cut{kFrameMagic, FRAME_HELLO, 0, 16, 0};
    InputWriter g(kSetupService);
    g.raw(life, junk.data(), junk.size())
        .raw(thread, &cut, sizeof(cut) - 3)
        .frame(2, FRAME_HELLO, &hello, sizeof(hello), 0x8 | (2 << 4))
        .frame(3, FRAME_TRANSACTION, request.data(), request.size());
    writeSeed("garbage", g.bytes());
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::SeedDir seeds(argc, argv);
    gSeeds = &seeds;
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/broker-seeds-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
    Recorded rec = captureExchange(tmpl);
    rmdir(tmpl);
    if (rec.items.empty()) die("nothing was recorded");
    writeSeed("exchange", toInput(rec, rec.items.size(), kSetupService));
    writeSeed("exchange-without-service", toInput(rec, rec.items.size(), 0));
    for (size_t n = 4; n < rec.items.size(); n += 6) {
        writeSeed("exchange-first-" + std::to_string(n), toInput(rec, n, kSetupService));
    }
    handMadeSeeds();
    printf("broker_seeds: %d seeds (%zu frames and ends captured) in %s\n", seeds.count(),
           rec.items.size(), seeds.path().c_str());
    return 0;
}
