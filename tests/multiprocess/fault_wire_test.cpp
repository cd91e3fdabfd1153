// What leaves a process, byte for byte, and what a death link leaves
// behind across processes.
//
// A raw peer receives the requests and replies that a real service process
// sends (oneway events, two-way calls into the peer during its own call,
// replies with vectors) and checks every byte that no value owns: the
// reserved fields of the frames and of the byte form, the padding of the
// object table, of the buffer area and of values in the data stream, the
// padding of every hidl_vec header and the element pointer inside it
// (which would give away an address of the sender). The sender fills its
// heap (M_PERTURB) and stack with a pattern first, so that an uninitialised
// byte shows.
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <malloc.h>
#include <string.h>

#include <hwbinder/ProcessState.h>

#include <frame/Codec.h>

#include "AllImpls.h"
#include "ParcelWire.h"
#include "RawBrokerPeer.h"
#include "RequestForms.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using namespace ::android::hardware::transport;
namespace wire = ::android::hardware::wire;
using ::android::OK;
using ::android::hardware::BinderTranslator;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::ProcessState;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::BpHwOrvaneFingerprintDaemonHbd;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemonHbdCallback;

constexpr uint32_t kEmit = 0xe1;
constexpr uint8_t kPattern = 0xAA;
constexpr uint32_t kEnableBioAssayFeature = 4;  // its code in IOrvaneFingerprintDaemonHbd

// Leaves a pattern on the stack below the caller, where the next calls'
// parcels and headers will live.
__attribute__((noinline)) void scribbleStack() {
    volatile uint8_t junk[128 * 1024];
    memset(const_cast<uint8_t*>(junk), kPattern, sizeof(junk));
}

// testCmd(kEmit): calls the callback's binder as four kinds of object:
// oneway events with byte vectors, and two-way calls of the HBD interface
// (a uint8 argument) and of the HBD callback (int32 vectors) that reach the
// peer during its own testCmd.
class Emitter : public RecordingDaemon {
public:
    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>& data) override {
        if (cmd != kEmit) return RecordingDaemon::testCmd(cmd, data);
        sp<IOrvaneFingerprintDaemonCallback> cb = callback();
        if (cb == nullptr) return -1;
        sp<IBinder> binder = ::android::hardware::toBinder<IOrvaneFingerprintDaemonCallback>(cb);
        scribbleStack();
        (void)cb->onTestCmd(1, 2, {3, 4, 5}).isOk();
        scribbleStack();
        (void)cb->onAuthenticated(6, 7, 8, {9}).isOk();
        scribbleStack();
        sp<IOrvaneFingerprintDaemonHbd> asHbd = new BpHwOrvaneFingerprintDaemonHbd(binder);
        (void)asHbd->enableBioAssayFeature(0x7f).isOk();
        scribbleStack();
        sp<IOrvaneFingerprintDaemonHbdCallback> asData = new BpHwOrvaneFingerprintDaemonHbdCallback(binder);
        (void)asData->onHbdData(10, 11, 12, {13, 14, 15}, {16}).isOk();
        return 0;
    }
};

int runEmitter(Channel* ready) {
    mallopt(M_PERTURB, kPattern);
    configureRpcThreadpool(2, true);
    sp<Emitter> core = new Emitter();
    sp<RecordingFido> fido = new RecordingFido();
    fido->idList = hidl_vec<int32_t>{3, 1, 4, 1, 5};  // an odd count: the buffer area needs padding
    fido->outBuf = hidl_vec<uint8_t>{0xca, 0xfe, 0xba};
    CHILD_CHECK(core->registerAsService("default") == OK);
    CHILD_CHECK(fido->registerAsService("default") == OK);
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

template <typename T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    memcpy(&v, b.data() + offset, sizeof(T));
    return v;
}

void expectZero(const std::vector<uint8_t>& b, size_t from, size_t to, const std::string& what) {
    for (size_t i = from; i < to; ++i) {
        EXPECT_EQ(b[i], 0) << what << ", byte " << i - from;
    }
}

// Checks every byte of a byte form that no value owns.
void expectCleanForm(const std::vector<uint8_t>& form) {
    ASSERT_EQ(wire::validateByteForm(form.data(), form.size(), 0), OK);
    const auto header = at<wire::ParcelHeader>(form, 0);
    for (uint32_t r : header.reserved) EXPECT_EQ(r, 0u) << "parcel header reserved";
    const size_t data = sizeof(header);
    const size_t table = data + header.dataSize;
    const size_t tableBytes = (header.objectCount * 4 + 7) & ~size_t{7};
    const size_t area = table + tableBytes;
    expectZero(form, table + header.objectCount * 4, table + tableBytes, "table padding");
    std::vector<wire::BufferObject> buffers(header.objectCount);
    for (size_t i = 0; i < header.objectCount; ++i) {
        const size_t obj = data + at<uint32_t>(form, table + 4 * i);
        const uint32_t type = at<uint32_t>(form, obj);
        if (type == wire::OBJECT_BINDER) {
            const auto b = at<wire::BinderObject>(form, obj);
            if (b.kind == BinderTranslator::KIND_NULL) {
                EXPECT_EQ(b.id, 0u) << "null binder id";
            }
            continue;
        }
        if (type != wire::OBJECT_BUFFER) continue;
        const auto buf = at<wire::BufferObject>(form, obj);
        buffers[i] = buf;
        const size_t start = area + buf.offset;
        expectZero(form, start + buf.length, start + ((buf.length + 7) & ~uint64_t{7}),
                   "buffer padding of object " + std::to_string(i));
        if ((buf.flags & wire::FLAG_HAS_PARENT) == 0) {
            EXPECT_EQ(buf.parent, 0u);
            EXPECT_EQ(buf.parentOffset, 0u);
            continue;
        }
        // Where the receiver will put this buffer's address: the sender
        // leaves its own there only as zeros.
        const auto& parent = buffers[buf.parent];
        expectZero(form, area + parent.offset + buf.parentOffset,
                   area + parent.offset + buf.parentOffset + 8, "element pointer of object " + std::to_string(i));
        if (parent.length == 16 && buf.parentOffset == 0) {
            // A hidl_vec header: pointer, count (4), owner flag (1), padding (3).
            expectZero(form, area + parent.offset + 13, area + parent.offset + 16,
                       "hidl_vec header padding of object " + std::to_string(buf.parent));
        }
    }
}

// A frame as the broker delivered it: reserved words, then the byte form.
void expectCleanFrame(const Frame& f) {
    EXPECT_EQ(f.header.reserved, 0u) << "frame header reserved";
    size_t prefix = 0;
    if (f.header.type == FRAME_TRANSACTION) {
        ChannelTransaction in;
        memcpy(&in, f.payload.data(), sizeof(in));
        EXPECT_EQ(in.reserved, 0u) << "transaction header reserved";
        prefix = sizeof(in);
    } else {
        ChannelReplyHeader sp;
        memcpy(&sp, f.payload.data(), sizeof(sp));
        EXPECT_EQ(sp.reserved, 0u) << "status reserved";
        prefix = sizeof(sp);
    }
    if (f.payload.size() > prefix) {
        expectCleanForm(std::vector<uint8_t>(f.payload.begin() + static_cast<long>(prefix), f.payload.end()));
    }
}

std::vector<uint8_t> replyForm(bool withInt) {
    Parcel p;
    (void)::android::hardware::writeToParcel(Status::ok(), &p);
    if (withInt) p.writeInt32(0);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    (void)p.appendByteForm(&form, &fds, nullptr);
    return form;
}

class FaultWire : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
};

TEST_F(FaultWire, BytesThatLeaveAProcessCarryNothingUninitialised) {
    Channel ready;
    Child emitter([&] { return runEmitter(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    RawBrokerPeer peer(broker.socketPath());
    ASSERT_TRUE(peer.ok());
    const int32_t core = peer.lookup(IOrvaneFingerprintDaemon::descriptor, "default");
    const int32_t fido = peer.lookup(IOrvaneFingerprintDaemonFido::descriptor, "default");
    ASSERT_GT(core, 0);
    ASSERT_GT(fido, 0);

    // The peer hands the daemon one of its own objects as the callback.
    std::vector<Frame> incoming;
    peer.setHandler([&](Frame& f) {
        if (f.header.type != FRAME_TRANSACTION) return;
        ChannelTransaction in;
        memcpy(&in, f.payload.data(), sizeof(in));
        if ((in.flags & IBinder::FLAG_ONEWAY) == 0) {
            peer.reply(OK, replyForm(in.code == kEnableBioAssayFeature));
        }
        incoming.push_back(std::move(f));
    });
    const RequestForm init = callbackForms()[0];
    ASSERT_EQ(init.name, "IOrvaneFingerprintDaemon::initCallback");
    ASSERT_EQ(peer.transact(core, 1, init.bytes, 0), OK);

    // Requests from the daemon's process: two oneway, two two-way.
    Parcel p;
    p.writeInterfaceToken(IOrvaneFingerprintDaemon::descriptor);
    p.writeUint32(kEmit);
    const hidl_vec<uint8_t> none;
    frame::writeAll(p, none);
    std::vector<uint8_t> emit;
    std::vector<int> fds;
    ASSERT_EQ(p.appendByteForm(&emit, &fds, nullptr), OK);
    ASSERT_EQ(peer.transact(core, 2, emit, 0), OK);
    while (incoming.size() < 4) {
        Frame f;
        ASSERT_TRUE(peer.next(&f)) << "only " << incoming.size() << " calls arrived";
        Frame copy = std::move(f);
        // What arrives between calls goes the same way as during them.
        if (copy.header.type == FRAME_TRANSACTION) {
            ChannelTransaction in;
            memcpy(&in, copy.payload.data(), sizeof(in));
            if ((in.flags & IBinder::FLAG_ONEWAY) == 0) {
                peer.reply(OK, replyForm(in.code == kEnableBioAssayFeature));
            }
            incoming.push_back(std::move(copy));
        }
    }
    for (const Frame& f : incoming) {
        ChannelTransaction in;
        memcpy(&in, f.payload.data(), sizeof(in));
        SCOPED_TRACE("incoming code " + std::to_string(in.code));
        expectCleanFrame(f);
        if (in.code == kEnableBioAssayFeature && (in.flags & IBinder::FLAG_ONEWAY) == 0) {
            // enableBioAssayFeature: the uint8 takes a 4-byte slot after the token.
            const std::vector<uint8_t> form(f.payload.begin() + sizeof(in), f.payload.end());
            const size_t slot = 32 + ((strlen(IOrvaneFingerprintDaemonHbd::descriptor) + 1 + 3) & ~size_t{3});
            EXPECT_EQ(form[slot], 0x7f);
            expectZero(form, slot + 1, slot + 4, "uint8 padding");
        }
    }

    // Replies with vectors: getIdList (int32 elements), invokeFidoCommand (bytes).
    for (const char* name : {"IOrvaneFingerprintDaemonFido::getIdList",
                             "IOrvaneFingerprintDaemonFido::invokeFidoCommand"}) {
        SCOPED_TRACE(name);
        for (const RequestForm& form : requestForms()) {
            if (form.name != name) continue;
            Frame reply;
            ASSERT_EQ(peer.transactFrame(fido, form.code, form.bytes, 0, &reply), OK);
            expectCleanFrame(reply);
        }
    }
}

// The daemon links a death recipient to every callback it is given and
// never unlinks it; it keeps only weak references to the callbacks it has
// replaced.
class LinkingCore : public RecordingDaemon {
public:
    struct Recipient : hidl_death_recipient {
        void serviceDied(uint64_t, const wp<IBase>&) override { ++fired; }
        std::atomic<int> fired{0};
    };
    sp<Recipient> recipient = new Recipient();

    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>& cb) override {
        sp<IOrvaneFingerprintDaemonCallback> previous = callback();
        if (previous != nullptr) {
            std::lock_guard<std::mutex> lock(mLock);
            mReplaced.push_back(previous);
        }
        if (cb != nullptr) (void)cb->linkToDeath(recipient, 1).isOk();
        return RecordingDaemon::initCallback(cb);
    }
    // testCmd: how many replaced callbacks still live, and recipients fired (x1000).
    Return<int32_t> testCmd(uint32_t, const hidl_vec<uint8_t>&) override {
        std::lock_guard<std::mutex> lock(mLock);
        int32_t alive = 0;
        for (const auto& w : mReplaced) alive += w.promote() != nullptr ? 1 : 0;
        return alive + 1000 * recipient->fired;
    }

private:
    std::mutex mLock;
    std::vector<wp<IOrvaneFingerprintDaemonCallback>> mReplaced;
};

TEST_F(FaultWire, ADeathLinkNeverUnlinkedLetsTheCallbackGo) {
    Channel ready;
    Child daemon([&] {
        configureRpcThreadpool(2, true);
        sp<LinkingCore> core = new LinkingCore();
        CHILD_CHECK(core->registerAsService("default") == OK);
        ready.send("ready");
        joinRpcThreadpool();
        return 0;
    });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([] {
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        CHILD_CHECK(core != nullptr);
        auto exported = [] { return ProcessState::self()->exportedNodeCount(); };
        CHILD_CHECK(core->initCallback(new RecordingCallback()).isOk());
        CHILD_CHECK(exported() == 1);
        // Replacing the callback lets the daemon's proxy of the first one
        // go, death link and all: this process gets its object back.
        for (int i = 0; i < 5; ++i) CHILD_CHECK(core->initCallback(new RecordingCallback()).isOk());
        CHILD_CHECK(eventually([&] { return exported() == 1; }));
        CHILD_CHECK(static_cast<int32_t>(core->testCmd(0, {})) == 0);  // none alive, none told
        CHILD_CHECK(core->initCallback(nullptr).isOk());
        CHILD_CHECK(eventually([&] { return exported() == 0; }));
        CHILD_CHECK(static_cast<int32_t>(core->testCmd(0, {})) == 0);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
