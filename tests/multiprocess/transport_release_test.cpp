// A process's frames travel on several connections (its lifeline and one per
// thread), so a release it sends after a frame that carried the handle can
// reach the broker first. The reference must stay valid for every frame sent
// while it was held: the frame arrives with a working handle, and the
// reference goes once that frame has been read.
//
// And the case that showed it: lookups while the daemon is killed and
// restarted again and again never answer null (the service manager's reply
// carries the handle while its last reference to the dead daemon goes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/Parcel.h>

#include <chrono>
#include <thread>

#include "AllImpls.h"
#include "FaultSupport.h"
#include "RawBrokerPeer.h"
#include "RecordingServices.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using ::android::BAD_VALUE;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hidl::manager::V1_0::IServiceManager;

// Names every binder of a parcel as one handle of the raw peer.
class AsHandle : public BinderTranslator {
public:
    explicit AsHandle(int32_t handle) : mHandle(handle) {}
    status_t flattenBinder(const sp<IBinder>&, uint32_t* kind, uint64_t* id) override {
        *kind = KIND_HANDLE;
        *id = static_cast<uint64_t>(mHandle);
        return OK;
    }
    status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override { return BAD_VALUE; }

private:
    int32_t mHandle;
};

// The byte form of IServiceManager::add(name, <handle>).
std::vector<uint8_t> addRequest(const std::string& name, int32_t handle) {
    Parcel p;
    p.writeInterfaceToken(IServiceManager::descriptor);
    const hidl_string n(name);
    size_t parent;
    EXPECT_EQ(p.writeBuffer(&n, sizeof(n), &parent), OK);
    EXPECT_EQ(::android::hardware::writeEmbeddedToParcel(n, &p, parent, 0), OK);
    EXPECT_EQ(p.writeStrongBinder(new ::android::hardware::BHwBinder()), OK);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    AsHandle translator(handle);
    EXPECT_EQ(p.appendByteForm(&form, &fds, &translator), OK);
    return form;
}

class TransportRelease : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
};

TEST_F(TransportRelease, AReleaseThatOvertakesTheFrameCarryingTheHandleWaitsForIt) {
    Channel ready;
    Child service([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");

    RawBrokerPeer peer(broker.socketPath());
    ASSERT_TRUE(peer.ok());
    const int32_t handle = peer.lookup(kTestDescriptor, "default");
    ASSERT_GT(handle, 0);

    // The release goes first, on the lifeline, and has been read by the
    // broker well before the request that carries the handle (sent once).
    peer.releaseHandle(handle, 1, /*sent=*/1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<uint8_t> reply;
    ASSERT_EQ(peer.transact(0, ::android::hidl::manager::V1_0::kServiceManagerAdd,
                            addRequest("copy", handle), 0, &reply),
              OK);
    RawReply added = readReply(reply);
    ASSERT_EQ(added.parse, OK);
    EXPECT_EQ(added.exceptionCode, 0);
    EXPECT_TRUE(added.hasValue && added.value != 0) << "the service manager refused the handle";

    // The service manager got a working handle ...
    Child client([] {
        sp<IBinder> binder = findTestService("copy", false);
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        CHILD_CHECK(echo(binder, 41, &answer) == OK && answer == 42);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
    // ... and the peer's own reference went once the request was read.
    EXPECT_EQ(peer.transact(handle, ECHO, {}, 0), BAD_VALUE);
}

// Looks up the four services again and again until `deadline`; each lookup
// waits or answers a proxy. The number of null answers is the exit status.
int lookUpUntil(int64_t deadline) {
    using namespace ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
    int nulls = 0;
    auto check = [&](const sp<::android::hidl::base::V1_0::IBase>& service) {
        if (service == nullptr) {
            nulls++;
            return;
        }
        // A proxy of the daemon just killed may still come back: its calls fail.
        (void)service->ping().isOk();
    };
    while (monotonicNs() < deadline) {
        check(IOrvaneFingerprintDaemon::getService());
        check(IOrvaneFingerprintDaemonExt::getService());
        check(IOrvaneFingerprintDaemonFido::getService());
        check(IOrvaneFingerprintDaemonHbd::getService());
    }
    return nulls > 100 ? 100 : nulls;
}

TEST_F(TransportRelease, LookupsWhileTheDaemonRestartsNeverAnswerNull) {
    constexpr int kRestarts = 5;
    auto daemon = [] {
        auto ready = std::make_unique<Channel>();
        Channel* r = ready.get();
        auto child = std::make_unique<Child>([r] { return fptest::serveRecordingSet(r, 2); });
        EXPECT_EQ(ready->receive(), "ready");
        return child;
    };
    std::unique_ptr<Child> running = daemon();
    const int64_t deadline = monotonicNs() + int64_t(kRestarts) * 400 * 1000 * 1000;
    Child first([deadline] { return lookUpUntil(deadline); });
    Child second([deadline] { return lookUpUntil(deadline); });
    for (int i = 0; i < kRestarts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        running->kill(SIGKILL);
        running.reset();
        running = daemon();
    }
    // The last daemon stays up, so that every lookup still waiting is answered.
    EXPECT_EQ(first.wait(), 0) << "null answers";
    EXPECT_EQ(second.wait(), 0) << "null answers";
}

}  // namespace
