// A small service for transport tests: a base-interface stub with a few
// raw transactions of its own, registered with the service manager under
// kTestDescriptor like any HIDL service.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

namespace transport_test {

constexpr const char* kTestDescriptor = "test.transport@1.0::ITest";

// Codes of the test service (raw parcels, no status header).
enum TestCode : uint32_t {
    ECHO = 1,            // int32 x -> int32 x + 1, int32 calling pid
    EVENT = 2,           // oneway: int32 sequence number, recorded
    EVENTS = 3,          // -> uint32 count, bool all in order from 0
    CALL_BACK = 4,       // binder cb, int32 x -> int32 what cb's ECHO answered
    READ_FD = 5,         // native handle -> the first bytes of its first fd as a string
    BLOCK = 6,           // never answers
    SUM = 7,             // uint64 n, buffer of n bytes -> uint64 sum of the bytes
    STORE_CALLBACK = 8,  // binder cb -> stored for CALL_STORED
    CALL_STORED = 9,     // -> int32 status of an ECHO on the stored callback
    GATED_EVENT = 10,    // oneway: int32 seq; the first one waits for OPEN_GATE
    OPEN_GATE = 11,      // lets GATED_EVENT go on
    PID = 12,            // -> int32 getpid() of the service
    RETURN_STORED = 13,  // -> the stored callback binder
    CALLING_EVENT = 14,  // oneway: int32 seq; ECHOes the stored callback first, then records seq
    OVERLAPS = 15,       // -> uint32 how often a CALLING_EVENT began while another one ran
    CALLER = 16,         // -> int32 calling pid, uint32 calling uid
};

class TestImpl : public ::android::hidl::base::V1_0::IBase {
public:
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override;

    std::mutex lock;
    std::condition_variable cond;
    std::vector<int32_t> events;
    bool gateOpen = false;
    ::android::sp<::android::hardware::IBinder> stored;
    int running = 0;  // CALLING_EVENTs running now
    uint32_t overlaps = 0;
};

class TestStub : public ::android::hidl::base::V1_0::BnHwBase {
public:
    explicit TestStub(const ::android::sp<TestImpl>& impl);
    ::android::status_t onTransact(uint32_t code, const ::android::hardware::Parcel& data,
                                   ::android::hardware::Parcel* reply, uint32_t flags,
                                   TransactCallback cb) override;

private:
    ::android::sp<TestImpl> mImpl;
};

// A client's callback object: ECHO answers x + 1000.
class EchoBinder : public ::android::hardware::BHwBinder {
protected:
    ::android::status_t onTransact(uint32_t code, const ::android::hardware::Parcel& data,
                                   ::android::hardware::Parcel* reply, uint32_t flags,
                                   TransactCallback cb) override;
};

// Enters the test stub's factory in the stub factory map.
void registerTestStubFactory();
// Registers a new TestImpl as `instance` with the service manager.
::android::status_t registerTestService(const std::string& instance,
                                        ::android::sp<TestImpl>* out = nullptr);
// A service process's body: registers the test service as `instance`,
// sends "ready" on `ready` and serves on a pool of `threads` (the calling
// thread included) until the broker goes. 2 when the registration failed.
int serveTestService(const std::string& instance, class Channel* ready, size_t threads = 4);
// The test service's binder, or null.
::android::sp<::android::hardware::IBinder> findTestService(const std::string& instance,
                                                            bool retry = false);
// STORE_CALLBACK of `callback` on the test service `binder`.
::android::status_t storeCallback(const ::android::sp<::android::hardware::IBinder>& binder,
                                  const ::android::sp<::android::hardware::IBinder>& callback);
// EVENTS on `binder`: how many events the service recorded, and whether in
// order (0, 1, 2, ...).
::android::status_t events(const ::android::sp<::android::hardware::IBinder>& binder,
                           uint32_t* count, bool* ordered);
// Waits (bounded) until the service `binder` has recorded `n` events; true
// when it has and they came in order (0, 1, 2, ...).
bool allEventsArriveInOrder(const ::android::sp<::android::hardware::IBinder>& binder, uint32_t n);
// OVERLAPS on `binder`: how often a CALLING_EVENT began while another ran.
::android::status_t overlaps(const ::android::sp<::android::hardware::IBinder>& binder,
                             uint32_t* count);
// ECHO on `binder`; OK and *out = the answer, or the failure.
::android::status_t echo(const ::android::sp<::android::hardware::IBinder>& binder, int32_t x,
                         int32_t* out, int32_t* callingPid = nullptr);

}  // namespace transport_test
