// What the channels between processes guarantee, each shown by the calls
// that would go wrong without it:
//   - grants: on a channel a peer reaches only the nodes the broker granted
//     it there (a raw peer naming others is refused, and loses the channel
//     when it keeps on), and the broker grants only what the asker may have;
//   - tickets: binder objects travel only through a ticket of the broker,
//     claimed once, by the other end of its channel, matching its frame;
//   - order: oneway calls with and without binder objects run one at a
//     time in the order sent, also when threads take turns sending;
//   - nesting: a call back into a process inside a call it waits on is
//     served by the waiting thread, however deep the chain;
//   - deaths: of the serving process, of a client inside a call back into
//     it, and of the broker, end every waiting call with DEAD_OBJECT.
// Behaviour is shown with real processes (the test service, and a bouncing
// object of this file on both sides); hostile input with RawBrokerPeer.
#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/Binder.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawBrokerPeer.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

namespace {

using namespace transport_test;
using namespace ::android::hardware::transport;
using ::android::BAD_VALUE;
using ::android::DEAD_OBJECT;
using ::android::NAME_NOT_FOUND;
using ::android::OK;
using ::android::PERMISSION_DENIED;
using ::android::sp;
using ::android::status_t;
using ::android::wp;
using ::android::hardware::BHwBinder;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hidl::base::V1_0::IBase;

int32_t threadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// --- Byte forms as a hostile peer writes them ------------------------------

// Writes each binder of a parcel as the next (kind, id) of its list: what a
// peer may put into a byte form whatever it holds.
class ForgingTranslator : public BinderTranslator {
public:
    explicit ForgingTranslator(std::vector<std::pair<uint32_t, uint64_t>> objects)
        : mObjects(std::move(objects)) {}
    status_t flattenBinder(const sp<IBinder>&, uint32_t* kind, uint64_t* id) override {
        if (mNext == mObjects.size()) return ::android::INVALID_OPERATION;
        *kind = mObjects[mNext].first;
        *id = mObjects[mNext].second;
        mNext++;
        return OK;
    }
    status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override { return BAD_VALUE; }

private:
    std::vector<std::pair<uint32_t, uint64_t>> mObjects;
    size_t mNext = 0;
};

// Reads a reply's byte form; its handles are remembered, not used.
class HandleReader : public BinderTranslator {
public:
    status_t flattenBinder(const sp<IBinder>&, uint32_t*, uint64_t*) override {
        return ::android::INVALID_OPERATION;
    }
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override {
        if (kind != KIND_HANDLE) return BAD_VALUE;
        handle = static_cast<int32_t>(id);
        *out = new BHwBinder();  // a stand-in; only the handle counts
        return OK;
    }
    int32_t handle = -1;
};

// The byte form of a parcel holding `objects` as binders (written as the
// list says), followed by `tail` int32 values.
std::vector<uint8_t> formWith(const std::vector<std::pair<uint32_t, uint64_t>>& objects,
                              const std::vector<int32_t>& tail = {}) {
    Parcel p;
    for (size_t i = 0; i < objects.size(); i++) p.writeStrongBinder(new BHwBinder());
    for (int32_t v : tail) p.writeInt32(v);
    ForgingTranslator translator(objects);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    EXPECT_EQ(p.appendByteForm(&form, &fds, &translator), OK);
    return form;
}

std::vector<uint8_t> echoForm(int32_t x) { return formWith({}, {x}); }

// One raw transaction on the channel `fd`, naming `node`: the REPLY's
// status (its byte form in *reply), or -1 when the channel closed first.
status_t rawCall(int fd, uint64_t node, uint32_t code, const std::vector<uint8_t>& form,
                 uint64_t ticket = 0, std::vector<uint8_t>* reply = nullptr) {
    ChannelTransaction tr{node, code, 0, TXN_WAITS, 0, ticket};
    if (writeFrame(fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size()) != OK) {
        return -1;
    }
    for (;;) {
        Frame f;
        if (readFrame(fd, &f) != OK) return -1;
        if (f.header.type != FRAME_REPLY) continue;
        ChannelReplyHeader h;
        if (f.payload.size() < sizeof(h)) return -1;
        memcpy(&h, f.payload.data(), sizeof(h));
        if (reply != nullptr) reply->assign(f.payload.begin() + sizeof(h), f.payload.end());
        return h.status;
    }
}

// Whether the other end closed the channel `fd` (within 10 s), after
// whatever it still sent; `*answers` gets the statuses of the REPLYs that
// came before the end.
bool closesAfterReplies(int fd, std::vector<status_t>* answers) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n;
        do {
            n = poll(&p, 1, 10000);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        char c;
        if (TEMP_FAILURE_RETRY(recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT)) <= 0) return true;
        Frame f;
        if (readFrame(fd, &f) != OK) return true;
        ChannelReplyHeader h;
        if (f.header.type == FRAME_REPLY && f.payload.size() >= sizeof(h)) {
            memcpy(&h, f.payload.data(), sizeof(h));
            answers->push_back(h.status);
        }
    }
}

int32_t readInt(const std::vector<uint8_t>& form) {
    Parcel p;
    HandleReader none;
    int32_t v = INT32_MIN;
    if (p.setFromByteForm(form.data(), form.size(), {}, &none) != OK) return v;
    (void)p.readInt32(&v);
    return v;
}

// The status CALL_STORED reports for the object a test service holds
// (NAME_NOT_FOUND when it holds none).
status_t storedStatus(RawBrokerPeer& peer, int32_t handle) {
    std::vector<uint8_t> reply;
    status_t status = peer.transact(handle, CALL_STORED, formWith({}), 0, &reply);
    return status != OK ? status : readInt(reply);
}

ChannelAnswer channelFor(RawBrokerPeer& peer, int32_t handle, uint64_t channel) {
    ChannelRequest req{handle, 0, channel};
    Frame f;
    ChannelAnswer a{};
    a.status = -1;
    if (peer.ask(FRAME_CHANNEL_FOR, &req, sizeof(req), &f) && f.payload.size() == sizeof(a)) {
        memcpy(&a, f.payload.data(), sizeof(a));
    }
    return a;
}

// A ticket for `objects` (the peer's view) on `channel`; *status says why not.
uint64_t translate(RawBrokerPeer& peer, uint64_t channel, const std::vector<WireObject>& objects,
                   status_t* status) {
    TranslateRequest req{channel, static_cast<uint32_t>(objects.size()), 0};
    Frame f;
    TranslateAnswer a{};
    *status = -1;
    if (!peer.ask(FRAME_TRANSLATE, &req, sizeof(req), &f, objects.data(),
                  objects.size() * sizeof(WireObject)) ||
        f.payload.size() != sizeof(a)) {
        return 0;
    }
    memcpy(&a, f.payload.data(), sizeof(a));
    *status = a.status;
    return a.ticket;
}

// CLAIM of `ticket`; *objects gets what it holds, as the claimant sees them.
status_t claim(RawBrokerPeer& peer, uint64_t channel, uint64_t ticket,
               std::vector<WireObject>* objects = nullptr) {
    ClaimRequest req{channel, ticket};
    Frame f;
    ClaimAnswer a{};
    if (!peer.ask(FRAME_CLAIM, &req, sizeof(req), &f) || f.payload.size() < sizeof(a)) return -1;
    memcpy(&a, f.payload.data(), sizeof(a));
    if (a.status == OK && objects != nullptr &&
        f.payload.size() == sizeof(a) + size_t(a.count) * sizeof(WireObject)) {
        objects->resize(a.count);
        memcpy(objects->data(), f.payload.data() + sizeof(a), a.count * sizeof(WireObject));
    }
    return a.status;
}

WireObject handleObject(int32_t handle) {
    WireObject w{};
    w.kind = BinderTranslator::KIND_HANDLE;
    w.id = static_cast<uint64_t>(handle);
    return w;
}

// An object on either side of a chain of nested calls. BOUNCE(peer, depth,
// blockAtEnd): records where it runs (pid, thread id); while depth > 0 it
// calls peer's BOUNCE(itself, depth - 1) and answers its own place followed
// by the peer's places. At depth 0 with blockAtEnd it never answers (after
// saying "blocked" on `progress`, when it has one). On `report` it says
// "nested <status>" whenever a nested call of its own fails.
constexpr uint32_t BOUNCE = 0x42;

class Bouncer : public BHwBinder {
public:
    Bouncer(Channel* progress = nullptr, Channel* report = nullptr)
        : mProgress(progress), mReport(report) {}

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback cb) override {
        if (code != BOUNCE) return BHwBinder::onTransact(code, data, reply, flags, cb);
        sp<IBinder> peer;
        int32_t depth = 0;
        bool blockAtEnd = false;
        status_t err = data.readStrongBinder(&peer);
        if (err == OK) err = data.readInt32(&depth);
        if (err == OK) err = data.readBool(&blockAtEnd);
        if (err != OK) return err;
        std::vector<int32_t> places{getpid(), threadId()};
        if (depth == 0 && blockAtEnd) {
            if (mProgress != nullptr) mProgress->send("blocked");
            for (;;) pause();
        }
        if (depth > 0) {
            std::vector<int32_t> theirs;
            err = bounce(peer, this, depth - 1, blockAtEnd, &theirs);
            if (err != OK) {
                if (mReport != nullptr) mReport->send("nested " + std::to_string(err));
                return err;
            }
            places.insert(places.end(), theirs.begin(), theirs.end());
        }
        reply->writeInt32(static_cast<int32_t>(places.size()));
        for (int32_t v : places) reply->writeInt32(v);
        return OK;
    }

public:
    // BOUNCE on `target`; *places gets (pid, thread id) of every level.
    static status_t bounce(const sp<IBinder>& target, const sp<IBinder>& self, int32_t depth,
                           bool blockAtEnd, std::vector<int32_t>* places) {
        Parcel data;
        Parcel reply;
        data.writeStrongBinder(self);
        data.writeInt32(depth);
        data.writeBool(blockAtEnd);
        status_t err = target->transact(BOUNCE, data, &reply, 0);
        if (err != OK) return err;
        int32_t n = 0;
        err = reply.readInt32(&n);
        for (int32_t i = 0; err == OK && i < n; i++) {
            int32_t v = 0;
            err = reply.readInt32(&v);
            places->push_back(v);
        }
        return err;
    }

private:
    Channel* mProgress;
    Channel* mReport;
};

// The object a test service holds (RETURN_STORED), in a client.
sp<IBinder> storedObject(const sp<IBinder>& service) {
    Parcel data;
    Parcel reply;
    sp<IBinder> bouncer;
    if (service->transact(RETURN_STORED, data, &reply, 0) != OK ||
        reply.readStrongBinder(&bouncer) != OK) {
        return nullptr;
    }
    return bouncer;
}

// A service process's body: the test service as each of `instances`, on a
// pool of `threads`. With `bouncer`, the first instance holds a Bouncer
// of the process's own (RETURN_STORED gives it), reporting on `report`.
int serveInstances(Channel* ready, size_t threads, const std::vector<std::string>& instances,
                   bool bouncer = false, Channel* report = nullptr) {
    ::android::hardware::configureRpcThreadpool(threads, true);
    for (size_t i = 0; i < instances.size(); i++) {
        sp<TestImpl> impl;
        if (registerTestService(instances[i], &impl) != OK) return 2;
        if (i == 0 && bouncer) {
            std::lock_guard<std::mutex> guard(impl->lock);
            impl->stored = new Bouncer(nullptr, report);
        }
    }
    ready->send("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

// A broker of its own and a service process, for one case of a table.
struct CaseProcesses {
    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
    // Starts the service with `body` (which says "ready" on the channel it
    // is given); false when the broker or the service did not come up.
    bool start(const std::function<int(Channel*)>& body) {
        if (!broker.running()) return false;
        service = std::make_unique<Child>([&] { return body(&ready); });
        return ready.receive() == "ready";
    }
};

// --- Grants ------------------------------------------------------------------

// A raw peer and a service process serving "a", "b" and "c", and another
// serving "other".
class TransportChannelRaw : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service = std::make_unique<Child>([this] {
            return serveInstances(&ready, 4, {"a", "b", "c"});
        });
        ASSERT_EQ(ready.receive(), "ready");
        other = std::make_unique<Child>([this] { return serveInstances(&ready, 2, {"other"}); });
        ASSERT_EQ(ready.receive(), "ready");
        peer = std::make_unique<RawBrokerPeer>(broker.socketPath());
        ASSERT_TRUE(peer->ok());
        for (const char* name : {"a", "b", "c"}) {
            handles[name] = peer->lookup(kTestDescriptor, name);
            ASSERT_GT(handles[name], 0) << name;
            int fd = peer->channelFd(handles[name], &channels[name], &nodes[name]);
            ASSERT_GE(fd, 0) << name;
            fds[name] = fd;
        }
    }

    // ECHO on `node` over the channel of `name`: OK and the answer x + 1.
    void expectEcho(const char* name, uint64_t node) {
        std::vector<uint8_t> reply;
        ASSERT_EQ(rawCall(fds[name], node, ECHO, echoForm(41), 0, &reply), OK);
        EXPECT_EQ(readInt(reply), 42);
    }

    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
    std::unique_ptr<Child> other;
    std::unique_ptr<RawBrokerPeer> peer;
    std::map<std::string, int32_t> handles;
    std::map<std::string, uint64_t> channels;
    std::map<std::string, uint64_t> nodes;
    std::map<std::string, int> fds;
};

TEST_F(TransportChannelRaw, ANodeNotGrantedOnTheChannelIsRefusedUntilTheBrokerGrantsIt) {
    expectEcho("a", nodes["a"]);
    struct Case {
        const char* name;
        uint64_t node;
    };
    const Case cases[] = {
            {"an object of the process granted on another channel", nodes["b"]},
            {"a node that does not exist", nodes["c"] + 1000},
            {"node 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawCall(fds["a"], c.node, ECHO, echoForm(1)), PERMISSION_DENIED);
        expectEcho("a", nodes["a"]);  // the channel stays, its own node served
    }
    // Granted on the channel, the other object answers there.
    ChannelAnswer granted = channelFor(*peer, handles["b"], channels["a"]);
    ASSERT_EQ(granted.status, OK);
    EXPECT_EQ(granted.channel, channels["a"]);
    EXPECT_EQ(granted.node, nodes["b"]);
    expectEcho("a", nodes["b"]);
    // ... and only that one.
    EXPECT_EQ(rawCall(fds["a"], nodes["c"], ECHO, echoForm(1)), PERMISSION_DENIED);
}

TEST_F(TransportChannelRaw, APeerThatKeepsNamingNodesNotGrantedLosesThatChannelAlone) {
    // Frames naming a node not granted on the channel, all sent at once.
    std::vector<uint8_t> form = echoForm(1);
    for (uint32_t i = 0; i < kMaxRefusedNodes; i++) {
        ChannelTransaction tr{nodes["b"], ECHO, 0, TXN_WAITS, 0, 0};
        ASSERT_EQ(
                writeFrame(fds["a"], FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size()),
                OK);
    }
    std::vector<status_t> answers;
    EXPECT_TRUE(closesAfterReplies(fds["a"], &answers)) << "the channel stayed open";
    // The last of them closes it unanswered.
    EXPECT_EQ(answers.size(), size_t{kMaxRefusedNodes} - 1);
    for (status_t s : answers) EXPECT_EQ(s, PERMISSION_DENIED);

    // The peer's other channels to the process, and other clients, go on;
    // the peer itself may ask for a new channel.
    expectEcho("b", nodes["b"]);
    expectEcho("c", nodes["c"]);
    Frame fresh;
    ChannelRequest req{handles["a"], 0, 0};
    ASSERT_TRUE(peer->ask(FRAME_CHANNEL_FOR, &req, sizeof(req), &fresh));
    ASSERT_EQ(fresh.fds.size(), 1u);
    std::vector<uint8_t> reply;
    EXPECT_EQ(rawCall(fresh.fds[0].get(), nodes["a"], ECHO, echoForm(41), 0, &reply), OK);
    EXPECT_EQ(readInt(reply), 42);
    Child client([] {
        sp<IBinder> binder = findTestService("a");
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        CHILD_CHECK(echo(binder, 5, &answer) == OK && answer == 6);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportChannelRaw, TheBrokerGrantsOnlyObjectsTheAskerHoldsOnChannelsToTheirOwner) {
    const int32_t otherHandle = peer->lookup(kTestDescriptor, "other");
    ASSERT_GT(otherHandle, 0);
    // A second peer's channel to "b", which this peer is no end of.
    RawBrokerPeer second(broker.socketPath());
    ASSERT_TRUE(second.ok());
    const int32_t secondB = second.lookup(kTestDescriptor, "b");
    ASSERT_GT(secondB, 0);
    uint64_t secondChannel = 0;
    const int secondFd = second.channelFd(secondB, &secondChannel);
    ASSERT_GE(secondFd, 0);

    struct Case {
        const char* name;
        int32_t handle;
        uint64_t channel;
    };
    const Case cases[] = {
            {"a handle not held, for a new channel", 777, 0},
            {"a handle not held, on the peer's channel", 777, channels["a"]},
            {"an object of another process, on the peer's channel", otherHandle, channels["a"]},
            {"a channel the peer is no end of", handles["a"], secondChannel},
            {"a channel that does not exist", handles["a"], secondChannel + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channelFor(*peer, c.handle, c.channel).status, BAD_VALUE);
    }
    // The refusals granted nothing: the second peer still may not call "a"
    // on its channel, and this peer's channels serve as before.
    EXPECT_EQ(rawCall(secondFd, nodes["a"], ECHO, echoForm(1)), PERMISSION_DENIED);
    expectEcho("a", nodes["a"]);
}

TEST_F(TransportChannelRaw, AServiceCallingBackReachesOnlyTheCallersObjectsItWasGiven) {
    // This peer's own object, held by "a" for the client to find.
    ASSERT_EQ(peer->transact(handles["a"], STORE_CALLBACK,
                             formWith({{BinderTranslator::KIND_LOCAL, 1}}), 0),
              OK);
    Child client([] {
        sp<IBinder> binder = findTestService("a");
        CHILD_CHECK(binder != nullptr);
        sp<IBinder> raw = storedObject(binder);
        CHILD_CHECK(raw != nullptr);
        // No pool: what comes back while it waits is served by this thread.
        Parcel data;
        Parcel reply;
        data.writeStrongBinder(new EchoBinder());
        CHILD_CHECK(raw->transact(ECHO, data, &reply, 0) == OK);
        int32_t answer = 0;
        CHILD_CHECK(reply.readInt32(&answer) == OK && answer == 7);
        return 0;
    });
    Frame call;
    ASSERT_TRUE(peer->next(&call));
    ChannelTransaction tr;
    ASSERT_GE(call.payload.size(), sizeof(tr));
    memcpy(&tr, call.payload.data(), sizeof(tr));
    const int fd = peer->servedFd();
    const uint64_t channel = peer->servedChannel();
    // The client's callback object, as the broker gives it to this peer,
    // and its node, from a channel of this peer's own to the client.
    std::vector<WireObject> objects;
    ASSERT_EQ(claim(*peer, channel, tr.ticket, &objects), OK);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(objects[0].kind, uint32_t{BinderTranslator::KIND_HANDLE});
    const int32_t callback = static_cast<int32_t>(objects[0].id);
    ChannelAnswer elsewhere = channelFor(*peer, callback, 0);
    ASSERT_EQ(elsewhere.status, OK);
    const uint64_t node = elsewhere.node;

    struct Case {
        const char* name;
        bool granted;  // asked for on the client's channel before
        uint64_t node;
        std::vector<uint8_t> form;
        status_t status;
    };
    const Case cases[] = {
            {"the callback, granted on another channel", false, node, echoForm(1),
             PERMISSION_DENIED},
            {"a node never given", false, node + 1000, echoForm(1), PERMISSION_DENIED},
            {"the callback, granted on the channel", true, node, echoForm(41), OK},
            {"the callback, with an object and no ticket", true, node,
             formWith({{BinderTranslator::KIND_LOCAL, node}}, {41}), BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.granted) {
            ASSERT_EQ(channelFor(*peer, callback, channel).status, OK);
        }
        std::vector<uint8_t> reply;
        EXPECT_EQ(rawCall(fd, c.node, ECHO, c.form, 0, &reply), c.status);
        if (c.status == OK) {
            EXPECT_EQ(readInt(reply), 1041);
        }
    }
    peer->reply(OK, echoForm(7));
    EXPECT_EQ(client.wait(), 0);
}

// --- Tickets -----------------------------------------------------------------

TEST_F(TransportChannelRaw, BinderObjectsWithoutATicketAreRefused) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint64_t id;
    };
    const Case cases[] = {
            {"a handle the sender holds", BinderTranslator::KIND_HANDLE,
             static_cast<uint64_t>(handles["b"])},
            {"a handle the sender does not hold", BinderTranslator::KIND_HANDLE, 777},
            {"the receiver's own object", BinderTranslator::KIND_LOCAL, nodes["b"]},
            {"the target itself", BinderTranslator::KIND_LOCAL, nodes["a"]},
            {"an object of the sender never exported", BinderTranslator::KIND_LOCAL, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawCall(fds["a"], nodes["a"], STORE_CALLBACK, formWith({{c.kind, c.id}})),
                  BAD_VALUE);
        EXPECT_EQ(storedStatus(*peer, handles["a"]), NAME_NOT_FOUND);  // nothing was stored
    }
}

TEST_F(TransportChannelRaw, ATicketThatDoesNotMatchItsFrameIsRefused) {
    const WireObject held = handleObject(handles["c"]);
    const std::pair<uint32_t, uint64_t> anyObject{BinderTranslator::KIND_HANDLE, 1};
    auto ticketOn = [&](const char* name, size_t objects) {
        status_t status;
        uint64_t t =
                translate(*peer, channels[name], std::vector<WireObject>(objects, held), &status);
        EXPECT_EQ(status, OK);
        return t;
    };
    // A ticket used by a call to "b" on "a"'s channel, which the peer may make.
    ASSERT_EQ(channelFor(*peer, handles["b"], channels["a"]).status, OK);
    const uint64_t used = ticketOn("a", 1);
    ASSERT_EQ(rawCall(fds["a"], nodes["b"], STORE_CALLBACK, formWith({anyObject}), used), OK);

    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> form;
        uint64_t ticket;
    };
    const Case cases[] = {
            {"more objects in the ticket than in the form", STORE_CALLBACK, formWith({anyObject}),
             ticketOn("a", 2)},
            {"fewer objects in the ticket than in the form", STORE_CALLBACK,
             formWith({anyObject, anyObject}), ticketOn("a", 1)},
            {"a ticket for a form without objects", ECHO, echoForm(1), ticketOn("a", 1)},
            {"a ticket of another channel", STORE_CALLBACK, formWith({anyObject}),
             ticketOn("b", 1)},
            {"a ticket used before", STORE_CALLBACK, formWith({anyObject}), used},
            {"a ticket never issued", STORE_CALLBACK, formWith({anyObject}), 424242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawCall(fds["a"], nodes["a"], c.code, c.form, c.ticket), BAD_VALUE);
        EXPECT_EQ(storedStatus(*peer, handles["a"]), NAME_NOT_FOUND);  // nothing was stored
    }
    // A ticket that matches its frame is taken.
    ASSERT_EQ(
            rawCall(fds["a"], nodes["a"], STORE_CALLBACK, formWith({anyObject}), ticketOn("a", 1)),
            OK);
    EXPECT_EQ(storedStatus(*peer, handles["a"]), OK);
}

// A refused frame gives back what its claimed ticket gave the receiver:
// with the peer's own object in a ticket that does not match its frame,
// the service ends up holding no reference to it, and the broker tells
// the peer that no one refers to the object any more.
TEST_F(TransportChannelRaw, ARefusedTicketLeavesTheReceiverNoReference) {
    constexpr uint64_t kMine = 77;
    const WireObject mine{BinderTranslator::KIND_LOCAL, 0, kMine, 0};
    status_t status;
    const uint64_t ticket = translate(*peer, channels["a"], {mine, mine}, &status);
    ASSERT_EQ(status, OK);
    EXPECT_EQ(rawCall(fds["a"], nodes["a"], STORE_CALLBACK,
                      formWith({{BinderTranslator::KIND_LOCAL, kMine}}), ticket),
              BAD_VALUE);
    bool released = false;
    for (int frames = 0; frames < 100 && !released; frames++) {
        Frame f;
        if (readFrame(peer->lifelineFd(), &f) != OK) break;  // 10 s without news
        NodeCommand cmd;
        if (f.header.type != FRAME_NODE_RELEASE || f.payload.size() != sizeof(cmd)) continue;
        memcpy(&cmd, f.payload.data(), sizeof(cmd));
        released = cmd.node == kMine && cmd.exports == 2;
    }
    EXPECT_TRUE(released) << "the service kept the references of a refused frame";
}

TEST_F(TransportChannelRaw, ATicketIsClaimedOnceAndOnlyByTheOtherEndOfItsChannel) {
    // A second peer with an object of its own, which this peer gets hold of
    // through the service, and a channel from this peer to it.
    RawBrokerPeer second(broker.socketPath());
    ASSERT_TRUE(second.ok());
    const int32_t secondA = second.lookup(kTestDescriptor, "a");
    const int32_t secondB = second.lookup(kTestDescriptor, "b");
    ASSERT_GT(secondA, 0);
    ASSERT_GT(secondB, 0);
    ASSERT_EQ(second.transact(secondA, STORE_CALLBACK,
                              formWith({{BinderTranslator::KIND_LOCAL, 1}}), 0),
              OK);
    std::vector<uint8_t> reply;
    ASSERT_EQ(peer->transact(handles["a"], RETURN_STORED, formWith({}), 0, &reply), OK);
    Parcel p;
    HandleReader reader;
    ASSERT_EQ(p.setFromByteForm(reply.data(), reply.size(), {}, &reader), OK);
    ASSERT_GT(reader.handle, 0);
    uint64_t toSecond = 0;
    ASSERT_GE(peer->channelFd(reader.handle, &toSecond), 0);
    uint64_t secondToA = 0;
    uint64_t secondToB = 0;
    ASSERT_GE(second.channelFd(secondA, &secondToA), 0);
    ASSERT_GE(second.channelFd(secondB, &secondToB), 0);

    // A ticket of this peer's on its channel to the second, and one of the
    // second's on its channel to "a" (neither sent anywhere).
    status_t status;
    const uint64_t mine = translate(*peer, toSecond, {handleObject(handles["c"])}, &status);
    ASSERT_EQ(status, OK);
    const uint64_t theirs = translate(second, secondToA, {handleObject(secondB)}, &status);
    ASSERT_EQ(status, OK);

    struct Case {
        const char* name;
        RawBrokerPeer* claimant;
        uint64_t channel;
        uint64_t ticket;
        status_t status;
    };
    const Case cases[] = {
            {"by the process that made it", peer.get(), toSecond, mine, BAD_VALUE},
            {"by its maker, on the other channel", &second, secondToA, theirs, BAD_VALUE},
            {"on another channel of the receiver", &second, secondToB, mine, BAD_VALUE},
            {"by a process that is no end of its channel", peer.get(), secondToA, theirs,
             BAD_VALUE},
            {"by the other end of its channel", &second, toSecond, mine, OK},
            {"once more", &second, toSecond, mine, BAD_VALUE},
            {"by its maker once claimed", peer.get(), toSecond, mine, BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claim(*c.claimant, c.channel, c.ticket), c.status);
    }
}

// --- Order ---------------------------------------------------------------------

status_t callingEvent(const sp<IBinder>& binder, int32_t seq, const sp<IBinder>& carried) {
    Parcel data;
    data.writeInt32(seq);
    // The service reads the sequence number only; an object after it
    // travels all the same (through a ticket).
    if (carried != nullptr) data.writeStrongBinder(carried);
    return binder->transact(CALLING_EVENT, data, nullptr, IBinder::FLAG_ONEWAY);
}

TEST(TransportChannelOrder, OnewayCallsWithAndWithoutObjectsRunOneAtATimeInTheOrderSent) {
    struct Case {
        const char* name;
        int everyNth;     // every n-th call carries a callback object
        bool newObjects;  // a new object each time (exported anew) or always the same
        int threads;      // taking turns: each sends once the call before it has returned
    };
    const Case cases[] = {
            {"every third call carries the callback", 3, false, 1},
            {"every call carries a new object", 1, true, 1},
            {"threads taking turns, every other call with a new object", 2, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseProcesses processes;
        ASSERT_TRUE(processes.start(
                [](Channel* ready) { return serveTestService("default", ready, 4); }));
        Child client([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            ProcessState::self()->startThreadPool();
            sp<IBinder> callback = new EchoBinder();
            CHILD_CHECK(storeCallback(binder, callback) == OK);
            constexpr int32_t kCalls = 300;
            std::mutex lock;
            std::condition_variable sent;
            int32_t next = 0;  // the next call to send
            std::atomic<int> failures{0};
            auto sender = [&](int self) {
                for (;;) {
                    std::unique_lock<std::mutex> guard(lock);
                    sent.wait(guard, [&] { return next >= kCalls || next % c.threads == self; });
                    if (next >= kCalls) return;
                    const int32_t seq = next;
                    guard.unlock();
                    sp<IBinder> carried;
                    if (seq % c.everyNth == 0) carried = c.newObjects ? new EchoBinder() : callback;
                    if (callingEvent(binder, seq, carried) != OK) failures++;
                    guard.lock();
                    next++;
                    sent.notify_all();
                }
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < c.threads; t++) threads.emplace_back(sender, t);
            for (auto& t : threads) t.join();
            CHILD_CHECK(failures == 0);
            CHILD_CHECK(allEventsArriveInOrder(binder, kCalls));
            uint32_t overlapCount = 1;
            CHILD_CHECK(overlaps(binder, &overlapCount) == OK && overlapCount == 0);
            return 0;
        });
        EXPECT_EQ(client.wait(), 0);
    }
}

// --- Nested calls, and deaths inside them --------------------------------------

TEST(TransportChannelNesting, CallsBackIntoTheCallerAreServedByTheThreadsThatWait) {
    struct Case {
        const char* name;
        size_t serviceThreads;
        bool clientPool;
        int clientThreads;
        int32_t depth;
    };
    const Case cases[] = {
            {"one level, a client without a pool", 1, false, 1, 1},
            {"several levels, a client without a pool", 1, false, 1, 7},
            {"several levels, a client with a pool", 4, true, 1, 7},
            {"several levels, clients threads at once", 4, true, 4, 6},
            {"several levels, clients threads at once, one service thread", 1, false, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseProcesses processes;
        ASSERT_TRUE(processes.start([&](Channel* ready) {
            return serveInstances(ready, c.serviceThreads, {"default"}, true);
        }));
        const pid_t servicePid = processes.service->pid();
        Child client([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            sp<IBinder> remote = storedObject(binder);
            CHILD_CHECK(remote != nullptr);
            if (c.clientPool) ProcessState::self()->startThreadPool();
            std::atomic<int> failures{0};
            auto chain = [&] {
                sp<IBinder> mine = new Bouncer();
                std::vector<int32_t> places;
                if (Bouncer::bounce(remote, mine, c.depth, false, &places) != OK ||
                    places.size() != 2 * size_t(c.depth + 1)) {
                    failures++;
                    return;
                }
                // Levels alternate: the service's (even), this process's (odd).
                const int32_t serviceThread = places[1];
                for (size_t level = 0; level * 2 < places.size(); level++) {
                    const int32_t pid = places[2 * level];
                    const int32_t tid = places[2 * level + 1];
                    const bool ours = level % 2 == 1;
                    if (pid != (ours ? getpid() : servicePid)) failures++;
                    if (tid != (ours ? threadId() : serviceThread)) failures++;
                }
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < c.clientThreads; t++) threads.emplace_back(chain);
            for (auto& t : threads) t.join();
            CHILD_CHECK(failures == 0);
            return 0;
        });
        EXPECT_EQ(client.wait(), 0);
    }
}

TEST(TransportChannelDeath, AClientKilledInsideACallBackIntoItLeavesTheServiceServing) {
    struct Case {
        const char* name;
        size_t serviceThreads;
        bool clientPool;
        int32_t depth;  // odd: the chain ends in the client
    };
    const Case cases[] = {
            {"one level, one service thread", 1, false, 1},
            {"three levels, a pool on both sides", 4, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel report;
        Channel progress;
        CaseProcesses processes;
        ASSERT_TRUE(processes.start([&](Channel* ready) {
            return serveInstances(ready, c.serviceThreads, {"default"}, true, &report);
        }));
        Child doomed([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            sp<IBinder> remote = storedObject(binder);
            CHILD_CHECK(remote != nullptr);
            if (c.clientPool) ProcessState::self()->startThreadPool();
            std::vector<int32_t> places;
            (void)Bouncer::bounce(remote, new Bouncer(&progress), c.depth, true, &places);
            return 1;  // never answered
        });
        ASSERT_EQ(progress.receive(), "blocked");
        doomed.kill(SIGKILL);
        // The service's call into the dead client fails ...
        EXPECT_EQ(report.receive(), "nested " + std::to_string(DEAD_OBJECT));
        // ... and the service serves others, nested calls included.
        const pid_t servicePid = processes.service->pid();
        Child client([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            int32_t answer = 0;
            CHILD_CHECK(echo(binder, 1, &answer) == OK && answer == 2);
            sp<IBinder> remote = storedObject(binder);
            CHILD_CHECK(remote != nullptr);
            std::vector<int32_t> places;
            CHILD_CHECK(Bouncer::bounce(remote, new Bouncer(), 3, false, &places) == OK);
            CHILD_CHECK(places.size() == 8 && places[0] == servicePid);
            return 0;
        });
        EXPECT_EQ(client.wait(), 0);
    }
}

struct CountingRecipient : hidl_death_recipient {
    void serviceDied(uint64_t, const wp<IBase>&) override { calls++; }
    std::atomic<int> calls{0};
};

status_t block(const sp<IBinder>& binder) {
    Parcel data;
    Parcel reply;
    return binder->transact(BLOCK, data, &reply, 0);
}

// Client threads waiting in calls to the service process "a"/"b" (and one
// inside a chain of nested calls to it): `wait` is called once they are
// all on their way, then every call must end with DEAD_OBJECT.
int waitInCallsUntil(bool pool, int threads, Channel* progress,
                     const std::function<bool()>& afterwards) {
    sp<IBinder> a = findTestService("a");
    sp<IBinder> b = findTestService("b");
    CHILD_CHECK(a != nullptr && b != nullptr);
    sp<IBinder> remote = storedObject(a);
    CHILD_CHECK(remote != nullptr);
    if (pool) ProcessState::self()->startThreadPool();
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> waiting;
    for (int t = 0; t < threads; t++) {
        waiting.emplace_back([&, t] {
            started++;
            status_t status = t % 2 == 0 ? block(a) : block(b);
            if (status != DEAD_OBJECT) wrong++;
        });
    }
    waiting.emplace_back([&] {
        started++;
        std::vector<int32_t> places;
        // Blocks in the service two levels down.
        if (Bouncer::bounce(remote, new Bouncer(), 2, true, &places) != DEAD_OBJECT) wrong++;
    });
    while (started < threads + 1) std::this_thread::yield();
    progress->send("calling");
    for (auto& t : waiting) t.join();
    CHILD_CHECK(wrong == 0);
    CHILD_CHECK(afterwards());
    return 0;
}

TEST(TransportChannelDeath, AServiceKilledWhileThreadsWaitFailsEveryCallAndTellsEachRecipientOnce) {
    struct Case {
        const char* name;
        size_t serviceThreads;  // fewer than the callers: some calls are not read yet
        bool clientPool;
    };
    const Case cases[] = {
            {"every call being served, a client with a pool", 10, true},
            {"more calls than service threads, a client without a pool", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel progress;
        CaseProcesses processes;
        ASSERT_TRUE(processes.start([&](Channel* ready) {
            return serveInstances(ready, c.serviceThreads, {"a", "b"}, true);
        }));
        Child client([&] {
            std::vector<sp<CountingRecipient>> recipients;
            std::vector<sp<IBase>> bases;
            for (const char* name : {"a", "a", "a", "b"}) {
                sp<IBase> base = ::android::hardware::details::getRawServiceInternal(
                        kTestDescriptor, name, false, false);
                CHILD_CHECK(base != nullptr && base->isRemote());
                sp<CountingRecipient> r = new CountingRecipient();
                CHILD_CHECK(base->linkToDeath(r, recipients.size()).withDefault(false));
                recipients.push_back(r);
                bases.push_back(base);
            }
            return waitInCallsUntil(c.clientPool, 6, &progress, [&] {
                for (auto& r : recipients) {
                    if (!eventually([&] { return r->calls > 0; })) return false;
                }
                std::this_thread::sleep_for(200ms);  // a second notice would come by now
                for (auto& r : recipients) {
                    if (r->calls != 1) return false;
                }
                int32_t answer;
                return echo(::android::hardware::toBinder<IBase>(bases[0]), 1, &answer) ==
                       DEAD_OBJECT;
            });
        });
        ASSERT_EQ(progress.receive(), "calling");
        std::this_thread::sleep_for(200ms);  // let the calls reach the service
        processes.service->kill(SIGKILL);
        EXPECT_EQ(client.wait(), 0);
    }
}

TEST(TransportChannelDeath, TheBrokerKilledFailsCallsWaitingOnChannelsAndLaterCalls) {
    struct Case {
        const char* name;
        bool clientPool;
        // The service is stopped while the broker goes: the calls' ends
        // must come from the client's own side, not from the service
        // shutting its channels.
        bool serviceStopped;
    };
    const Case cases[] = {
            {"a client with a pool", true, false},
            {"a client without a pool", false, false},
            {"a client with a pool, the service stopped", true, true},
            {"a client without a pool, the service stopped", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel progress;
        CaseProcesses processes;
        ASSERT_TRUE(processes.start([](Channel* ready) {
            return serveInstances(ready, 10, {"a", "b"}, true);
        }));
        Child client([&] {
            sp<IBinder> a = findTestService("a");
            return waitInCallsUntil(c.clientPool, 6, &progress, [&] {
                int32_t answer;
                status_t later = echo(a, 1, &answer);
                status_t oneway = OK;
                std::thread([&] {
                    Parcel data;
                    data.writeInt32(1);
                    oneway = a->transact(EVENT, data, nullptr, IBinder::FLAG_ONEWAY);
                }).join();
                return later == DEAD_OBJECT && oneway == DEAD_OBJECT &&
                       ::android::hardware::defaultServiceManager() == nullptr;
            });
        });
        ASSERT_EQ(progress.receive(), "calling");
        std::this_thread::sleep_for(200ms);  // let the calls reach the service
        if (c.serviceStopped) {
            ASSERT_EQ(kill(processes.service->pid(), SIGSTOP), 0);
            ASSERT_TRUE(everyThreadStopped(processes.service->pid()));
        }
        processes.broker.kill(SIGKILL);
        EXPECT_EQ(client.wait(), 0);
        processes.service->kill(SIGKILL);
    }
}

}  // namespace
