// Malformed requests against every stub of the package in process: each
// byte form is received as a transport would receive it (rebuilt and
// validated), then sent to the stub over a loopback binder. Each defect
// must get its error, reach no implementation, and leave the binder able to
// serve the next good request. Also the binder-style fault classes that
// need no second process: a header that does not point at its elements, a
// vector claiming more elements than it has, and a death link that must
// not keep a proxy alive.
#include <gtest/gtest.h>

#include <hidl/HidlBinderSupport.h>
#include <hidl/Status.h>
#include <hwbinder/LoopbackBinder.h>

#include "MalformedRequests.h"
#include "ParcelTestSupport.h"
#include "RecordingServices.h"

namespace fptest {
namespace {

using ::android::BAD_VALUE;
using ::android::NAME_NOT_FOUND;
using ::android::OK;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_vec;
using ::android::hardware::test::TableTranslator;
using ::android::hidl::base::V1_0::IBase;

const char* stageName(Stage s) {
    switch (s) {
        case Stage::Refused: return "refused on receipt";
        case Stage::Stub: return "refused by the stub";
        case Stage::NullPointer: return "null pointer status";
        case Stage::Accepted: return "accepted";
    }
    return "?";
}

// One service of the package behind a loopback binder, as a client in
// another process would see it.
class LoopbackService {
public:
    explicit LoopbackService(size_t index) : mIndex(index) {
        mLoopback = new LoopbackBinder(mSet.stub(index));
        // What a local callback in a request names on the receiving side.
        if (index + 1 < kInterfaceCount) {
            mTranslator.add(BinderTranslator::KIND_LOCAL, kLocalCallbackId, mSet.stub(index + 1));
        }
    }

    // Receives `bytes` as a transport does and sends it on; checks the
    // stage it stops at. Returns the number of implementation calls it made.
    size_t deliver(const RequestForm& form, const std::vector<uint8_t>& bytes, uint32_t flags,
                   Stage stage, status_t status) {
        const size_t before = mSet.calls();
        Parcel data;
        const status_t received = data.setFromByteForm(bytes.data(), bytes.size(), {}, &mTranslator);
        if (stage == Stage::Refused) {
            EXPECT_NE(received, OK);
            if (status != 0) {
                EXPECT_EQ(received, status);
            }
            return mSet.calls() - before;
        }
        EXPECT_EQ(received, OK);
        if (received != OK) return 0;
        Parcel reply;
        const status_t sent = mLoopback->transact(form.code, data, &reply, flags);
        const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
        if (oneway || stage == Stage::NullPointer || stage == Stage::Accepted) {
            EXPECT_EQ(sent, OK);
        } else if (status != 0) {
            EXPECT_EQ(sent, status);
        } else {
            EXPECT_NE(sent, OK);
        }
        if (!oneway && sent == OK && stage != Stage::Stub) {
            Status replyStatus;
            EXPECT_EQ(::android::hardware::readFromParcel(&replyStatus, reply), OK);
            EXPECT_EQ(replyStatus.exceptionCode(),
                      stage == Stage::NullPointer ? Status::EX_NULL_POINTER : Status::EX_NONE);
        }
        return mSet.calls() - before;
    }

    size_t index() const { return mIndex; }
    sp<LoopbackBinder> binder() const { return mLoopback; }
    const RecordingSet& set() const { return mSet; }

private:
    size_t mIndex;
    RecordingSet mSet;
    TableTranslator mTranslator;
    sp<LoopbackBinder> mLoopback;
};

std::vector<RequestForm> allForms() {
    std::vector<RequestForm> forms = requestForms();
    for (auto& f : callbackForms()) forms.push_back(f);
    return forms;
}

TEST(MalformedRequests, EveryStubRefusesEachDefectAndServesTheNextRequest) {
    for (const RequestForm& form : allForms()) {
        SCOPED_TRACE(form.name);
        LoopbackService service(form.interfaceIndex);
        for (const MalformedCase& c : malformedCases(form)) {
            SCOPED_TRACE(c.name + " (" + stageName(c.stage) + ")");
            const size_t calls = service.deliver(form, c.bytes, c.flags, c.stage, c.status);
            EXPECT_EQ(calls, c.stage == Stage::Accepted ? 1u : 0u);
            // The same binder serves the next good request.
            EXPECT_EQ(service.deliver(form, form.bytes, form.flags, Stage::Accepted, OK), 1u);
        }
    }
}

TEST(MalformedRequests, ABinderTheReceiverNeverGaveIsRefused) {
    for (const RequestForm& form : callbackForms()) {
        SCOPED_TRACE(form.name);
        LoopbackService service(form.interfaceIndex);
        EditableForm e(form.bytes);
        const size_t b = static_cast<size_t>(e.firstBinder());
        struct Case {
            const char* name;
            uint32_t kind;
            uint64_t id;
        };
        const Case cases[] = {
                {"a local object never sent", BinderTranslator::KIND_LOCAL, kLocalCallbackId + 41},
                {"a handle never given", BinderTranslator::KIND_HANDLE, 777},
                {"a handle beyond INT32_MAX", BinderTranslator::KIND_HANDLE, uint64_t{INT32_MAX} + 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EditableForm bad = e;
            auto obj = bad.binder(b);
            obj.kind = c.kind;
            obj.id = c.id;
            bad.setBinder(b, obj);
            EXPECT_EQ(service.deliver(form, bad.encode(), form.flags, Stage::Refused, NAME_NOT_FOUND), 0u);
            EXPECT_EQ(service.deliver(form, form.bytes, form.flags, Stage::Accepted, OK), 1u);
        }
        // The good requests' callbacks arrived.
        const auto& calls = service.set().log(form.interfaceIndex).calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().ints, (std::vector<int64_t>{1}));
    }
}

// ---- Fault classes that need no second process -----------------------------

// A request held in memory (never turned into a byte form) whose vector
// header does not describe the buffer embedded in it: the stub reads
// nothing further and calls nothing.
TEST(BufferFaults, AHeaderThatDoesNotMatchItsElementsIsRefusedInMemory) {
    RecordingSet set;
    sp<IBinder> stub = set.stub(0);
    const hidl_vec<uint8_t> elements = {1, 2, 3};
    const hidl_vec<uint8_t> other = {4, 5, 6};
    hidl_vec<uint8_t> longer = {1, 2, 3, 4};
    struct Case {
        const char* name;
        const hidl_vec<uint8_t>* header;
        const void* data;
        size_t length;
    };
    const Case cases[] = {
            {"header pointing at another vector's elements", &other, elements.data(), 3},
            {"header counting more elements than embedded", &longer, longer.data(), 3},
            {"header counting fewer elements than embedded", &elements, elements.data(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel data, reply;
        size_t parent, child;
        data.writeInterfaceToken(IOrvaneFingerprintDaemon::descriptor);
        data.writeUint32(7);
        ASSERT_EQ(data.writeBuffer(c.header, sizeof(*c.header), &parent), OK);
        ASSERT_EQ(data.writeEmbeddedBuffer(c.data, c.length, &child, parent, 0), OK);
        EXPECT_EQ(stub->transact(2, data, &reply, 0), BAD_VALUE);
        EXPECT_EQ(reply.dataSize(), 0u);
    }
    EXPECT_EQ(set.calls(), 0u);
}

// A caller's vector claiming far more elements than its buffer holds (as a
// corrupted or hostile header in the caller's memory would): the request is
// refused before any byte of it is copied, and the proxy stays usable.
TEST(BufferFaults, AVectorClaimingHugeLengthsFailsWithoutReadingPastItsBuffer) {
    RecordingSet set;
    sp<IOrvaneFingerprintDaemon> daemon = remoteOf<IOrvaneFingerprintDaemon>(set.daemon);
    sp<IOrvaneFingerprintDaemonHbdCallback> hbd =
            remoteOf<IOrvaneFingerprintDaemonHbdCallback>(set.hbdCallback);
    uint8_t bytes[16] = {};
    int32_t ints[4] = {};
    for (size_t count : {size_t{INT32_MAX}, size_t{UINT32_MAX}, size_t{Parcel::kMaxByteFormSize}}) {
        SCOPED_TRACE(count);
        hidl_vec<uint8_t> v;
        v.setToExternal(bytes, count);
        Return<int32_t> r = daemon->testCmd(1, v);
        EXPECT_FALSE(r.isOk());
        hidl_vec<int32_t> w;
        w.setToExternal(ints, count);
        EXPECT_FALSE(hbd->onHbdData(1, 2, 3, w, {}).isOk());
    }
    EXPECT_EQ(set.calls(), 0u);
    EXPECT_TRUE(daemon->testCmd(1, {1}).isOk());
    EXPECT_TRUE(hbd->onHbdData(1, 2, 3, {1}, {2}).isOk());
    EXPECT_EQ(set.calls(), 2u);
}

struct NeverTold : hidl_death_recipient {
    void serviceDied(uint64_t, const wp<IBase>&) override { ++calls; }
    std::atomic<int> calls{0};
};

// A death link that is never undone must not keep the proxy (or its binder)
// alive: the binder holds its recipients weakly and the link's adapter
// refers to the proxy only weakly.
TEST(DeathLinkFaults, ALinkNeverUnlinkedDoesNotKeepItsProxy) {
    RecordingSet set;
    sp<NeverTold> recipient = new NeverTold();
    wp<IBase> proxyRef;
    wp<LoopbackBinder> binderRef;
    {
        sp<LoopbackBinder> loopback;
        sp<IOrvaneFingerprintDaemon> proxy = remoteOf<IOrvaneFingerprintDaemon>(set.daemon, &loopback);
        ASSERT_TRUE(proxy->linkToDeath(recipient, 7).withDefault(false));
        ASSERT_TRUE(proxy->linkToDeath(recipient, 8).withDefault(false));  // twice, never unlinked
        proxyRef = proxy;
        binderRef = loopback;
    }
    EXPECT_EQ(proxyRef.promote(), nullptr);
    EXPECT_EQ(binderRef.promote(), nullptr);
    EXPECT_EQ(recipient->calls, 0);
    // The recipient is not held either.
    wp<NeverTold> recipientRef = recipient;
    recipient.clear();
    EXPECT_EQ(recipientRef.promote(), nullptr);
}

}  // namespace
}  // namespace fptest
