// Malformed requests across processes: a raw peer sends every defect of
// the malformed-request table over a channel to a service process that
// serves all eight interfaces with recording implementations. Each defect
// gets its error (from the receiving process's transport, or from the stub
// behind it), reaches no implementation, and the next good request on the
// same channel is served. Also: binder objects for handles the sender never got or already
// released.
#include <gtest/gtest.h>

#include <frame/Codec.h>

#include "MalformedRequests.h"
#include "RawBrokerPeer.h"
#include "RecordingServices.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::BAD_VALUE;
using ::android::OK;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_vec;


const char* const kDescriptors[kInterfaceCount] = {
        IOrvaneFingerprintDaemon::descriptor,     IOrvaneFingerprintDaemonCallback::descriptor,
        IOrvaneFingerprintDaemonExt::descriptor,  IOrvaneFingerprintDaemonExtCallback::descriptor,
        IOrvaneFingerprintDaemonFido::descriptor, IOrvaneFingerprintDaemonFidoCallback::descriptor,
        IOrvaneFingerprintDaemonHbd::descriptor,  IOrvaneFingerprintDaemonHbdCallback::descriptor,
};

std::vector<uint8_t> testCmdForm(uint32_t cmd, const hidl_vec<uint8_t>& data) {
    Parcel p;
    p.writeInterfaceToken(IOrvaneFingerprintDaemon::descriptor);
    p.writeUint32(cmd);
    frame::Codec<hidl_vec<uint8_t>>::write(p, data);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    EXPECT_EQ(p.appendByteForm(&form, &fds, nullptr), OK);
    return form;
}

RequestForm formNamed(const std::string& name) {
    for (const RequestForm& f : requestForms()) {
        if (f.name == name) return f;
    }
    ADD_FAILURE() << "no form " << name;
    return {};
}

class FaultMalformed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service = std::make_unique<Child>([this] { return serveRecordingSet(&ready, 4); });
        ASSERT_EQ(ready.receive(), "ready");
        ASSERT_TRUE(peer.ok());
        for (size_t i = 0; i < kInterfaceCount; ++i) {
            handles[i] = peer.lookup(kDescriptors[i], "default");
            ASSERT_GT(handles[i], 0) << interfaceName(i);
        }
        control = peer.lookup(IOrvaneFingerprintDaemon::descriptor, kControlInstance);
        ASSERT_GT(control, 0);
    }

    // Waits until implementation `index` has had `calls[index]` calls and
    // checks that all of them together had no more than the peer made.
    void expectCalls(size_t index) {
        const uint32_t n = calls[index];
        std::vector<uint8_t> reply;
        ASSERT_EQ(peer.transact(control, 2,
                                testCmdForm(kControlWait,
                                            {static_cast<uint8_t>(index), static_cast<uint8_t>(n),
                                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                             static_cast<uint8_t>(n >> 24)}),
                                0, &reply),
                  OK);
        RawReply r = readReply(reply);
        ASSERT_EQ(r.parse, OK);
        ASSERT_TRUE(r.hasValue);
        uint32_t total = 0;
        for (uint32_t c : calls) total += c;
        EXPECT_EQ(static_cast<uint32_t>(r.value), total);
    }

    // Sends one case and checks the answer by its stage.
    void send(const RequestForm& form, const std::vector<uint8_t>& bytes, uint32_t flags, Stage stage,
              status_t status) {
        std::vector<uint8_t> reply;
        const status_t got = peer.transact(handles[form.interfaceIndex], form.code, bytes, flags, &reply);
        const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
        switch (stage) {
            case Stage::Refused:
                if (status != 0) {
                    EXPECT_EQ(got, status);
                } else {
                    EXPECT_NE(got, OK);
                }
                break;
            case Stage::Stub:
                if (oneway) {
                    EXPECT_EQ(got, OK);
                } else if (status != 0) {
                    EXPECT_EQ(got, status);
                } else {
                    EXPECT_NE(got, OK);
                    EXPECT_NE(got, -1) << "the connection broke";
                }
                break;
            case Stage::NullPointer:
            case Stage::Accepted:
                EXPECT_EQ(got, OK);
                if (!oneway && got == OK) {
                    RawReply r = readReply(reply);
                    EXPECT_EQ(r.parse, OK);
                    EXPECT_EQ(r.exceptionCode,
                              stage == Stage::Accepted ? Status::EX_NONE : Status::EX_NULL_POINTER);
                }
                if (stage == Stage::Accepted) calls[form.interfaceIndex]++;
                break;
        }
    }

    void sendGood(const RequestForm& form) {
        send(form, form.bytes, form.flags, Stage::Accepted, OK);
        expectCalls(form.interfaceIndex);
    }

    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
    RawBrokerPeer peer{broker.socketPath()};
    int32_t handles[kInterfaceCount] = {};
    int32_t control = -1;
    uint32_t calls[kInterfaceCount] = {};
};

TEST_F(FaultMalformed, EveryStubRefusesEachDefectAndServesTheNextRequest) {
    std::vector<RequestForm> forms = requestForms();
    for (auto& f : callbackForms()) forms.push_back(f);
    for (const RequestForm& form : forms) {
        SCOPED_TRACE(form.name);
        for (const MalformedCase& c : malformedCases(form)) {
            SCOPED_TRACE(c.name);
            send(form, c.bytes, c.flags, c.stage, c.status);
            sendGood(form);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST_F(FaultMalformed, HandlesNeverGivenOrAlreadyReleasedAreRefused) {
    const RequestForm form = callbackForms()[0];  // IOrvaneFingerprintDaemon::initCallback
    const size_t b = static_cast<size_t>(EditableForm(form.bytes).firstBinder());
    auto withHandle = [&](int64_t handle) {
        EditableForm e(form.bytes);
        e.setBinder(b, {::android::hardware::wire::OBJECT_BINDER, BinderTranslator::KIND_HANDLE,
                        static_cast<uint64_t>(handle)});
        return e.encode();
    };
    // A handle of another service, to be released.
    int32_t released = peer.lookup(IOrvaneFingerprintDaemonExt::descriptor, "default");
    ASSERT_EQ(released, handles[2]);  // the same reference, counted twice
    peer.releaseHandle(released, 2);
    // The release is a command without answer: a round trip after it makes
    // sure the broker has taken it.
    sendGood(formNamed("IOrvaneFingerprintDaemon::testCmd"));

    struct Case {
        const char* name;
        int64_t handle;
    };
    const Case cases[] = {
            {"a handle never given", 777},
            {"a negative handle", -5},
            {"a handle beyond INT32_MAX", int64_t{INT32_MAX} + 1},
            {"a released handle", released},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send(form, withHandle(c.handle), form.flags, Stage::Refused, BAD_VALUE);
        // ... and as the target of a transaction.
        if (c.handle >= INT32_MIN && c.handle <= INT32_MAX) {
            EXPECT_EQ(peer.transact(static_cast<int32_t>(c.handle), 1, form.bytes, 0), BAD_VALUE);
        }
        sendGood(form);
    }
    // A handle the peer does hold travels, and a new lookup gives a usable
    // handle for the released service again.
    send(form, withHandle(handles[6]), form.flags, Stage::Accepted, OK);
    expectCalls(0);
    handles[2] = peer.lookup(IOrvaneFingerprintDaemonExt::descriptor, "default");
    ASSERT_GT(handles[2], 0);
    EXPECT_NE(handles[2], released);
    sendGood(formNamed("IOrvaneFingerprintDaemonExt::setSafeClass"));
}

}  // namespace
