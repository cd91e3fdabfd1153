// The example fingerprint daemon's four services, over one simulated
// sensor (FingerprintDevice). What each command answers and which events it
// reports is written down in ExampleProtocol.h.
//
// How a daemon implements a HIDL interface: derive from the interface class,
// override its methods, and hand the object to registerAsService (see
// fingerprintd.cpp) or return it from HIDL_FETCH_<Interface> for in-process
// use (see Fetch.cpp). The library does the rest: across processes each
// incoming call arrives on one of the daemon's hwbinder threads; in process
// it arrives on the client's own thread, through the interface's
// passthrough wrapper.
//
// Rules every method below follows:
// - A vector argument lies in the request and is valid only during the call:
//   whatever outlives the call is copied.
// - Events go out from the device's EventThread (or the HBD thread), not
//   from inside the client's call, except onDump, which shows a callback
//   made while the client is still waiting for its answer.
// - No lock is held while calling a client; each callback's Return is
//   checked (CallbackSlot).
// - getIdList and invokeFidoCommand call their _hidl_cb exactly once, before
//   they return: the library ends the daemon otherwise.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CallbackSlot.h"
#include "FingerprintDevice.h"
#include "ServiceSet.h"

namespace fingerprint_example {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// Runs `report(target)` on the device's event thread, after the current
// call has answered; `target` is the callback in `slot` now. `report` is
// copied: it must hold its own copies of the event's values, not references
// into the call's arguments.
template <typename I, typename Report>
void reportLater(FingerprintDevice& device, const std::shared_ptr<CallbackSlot<I>>& slot,
                 Report report) {
    device.events().post([target = EventTarget<I>(slot), report] { report(target); });
}

// IOrvaneFingerprintDaemon: test commands that drive the simulated sensor.
class FingerprintDaemon : public fp::IOrvaneFingerprintDaemon {
public:
    explicit FingerprintDaemon(const sp<FingerprintDevice>& device);

    Return<void> initCallback(const sp<fp::IOrvaneFingerprintDaemonCallback>& callback) override;
    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override;

private:
    using Slot = CallbackSlot<fp::IOrvaneFingerprintDaemonCallback>;

    int32_t enroll(const std::vector<uint8_t>& data);
    void authenticate(const std::vector<uint8_t>& data);
    void remove(const std::vector<uint8_t>& data);
    void error(const std::vector<uint8_t>& data);

    const sp<FingerprintDevice> mDevice;
    const std::shared_ptr<Slot> mCallback = std::make_shared<Slot>();
};

// IOrvaneFingerprintDaemonExt: settings, enumeration, lockout and dumps.
class FingerprintDaemonExt : public fp::IOrvaneFingerprintDaemonExt {
public:
    explicit FingerprintDaemonExt(const sp<FingerprintDevice>& device);

    Return<void> initCallback(const sp<fp::IOrvaneFingerprintDaemonExtCallback>& callback) override;
    Return<int32_t> setSafeClass(uint32_t safeClass) override;
    Return<int32_t> navigate(uint32_t navConfig) override;
    Return<int32_t> stopNavigation() override;
    Return<int32_t> enableFingerprintModule(uint8_t enableFlag) override;
    Return<int32_t> cameraCapture() override;
    Return<int32_t> stopCameraCapture() override;
    Return<int32_t> enableFfFeature(uint8_t enableFlag) override;
    Return<int32_t> screenOn() override;
    Return<int32_t> screenOff() override;
    Return<int32_t> enumerate() override;
    Return<int32_t> reset_lockout() override;
    Return<int32_t> dumpCmd(uint32_t cmdId, const hidl_vec<uint8_t>& param) override;
    Return<int32_t> lockout() override;
    Return<int32_t> pauseEnroll() override;
    Return<int32_t> resumeEnroll() override;

private:
    using Slot = CallbackSlot<fp::IOrvaneFingerprintDaemonExtCallback>;

    // Applies `change` to the device's settings and answers kOk.
    template <typename Change>
    int32_t setting(Change&& change);

    const sp<FingerprintDevice> mDevice;
    const std::shared_ptr<Slot> mCallback = std::make_shared<Slot>();
};

// IOrvaneFingerprintDaemonFido: FIDO authentication over the enrolled fingers.
class FingerprintDaemonFido : public fp::IOrvaneFingerprintDaemonFido {
public:
    explicit FingerprintDaemonFido(const sp<FingerprintDevice>& device);

    Return<void> initCallback(const sp<fp::IOrvaneFingerprintDaemonFidoCallback>& callback) override;
    Return<int32_t> authenticateFido(uint32_t groupId, const hidl_vec<uint8_t>& aaid,
                                     const hidl_vec<uint8_t>& finalChallenge) override;
    Return<int32_t> stopAuthenticateFido() override;
    Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) override;
    Return<void> getIdList(uint32_t groupId, getIdList_cb _hidl_cb) override;
    Return<void> invokeFidoCommand(const hidl_vec<uint8_t>& inBuf,
                                   invokeFidoCommand_cb _hidl_cb) override;

private:
    using Slot = CallbackSlot<fp::IOrvaneFingerprintDaemonFidoCallback>;

    const sp<FingerprintDevice> mDevice;
    const std::shared_ptr<Slot> mCallback = std::make_shared<Slot>();
};

// IOrvaneFingerprintDaemonHbd: heart-beat detection, delivered as a stream of
// two-way onHbdData calls from a thread of this service.
//
// stopHbd does not wait for the sample thread: a client may take as long as
// it likes in onHbdData (or never return), and stopping must not hang
// behind it. The thread is told to stop and ends when its current delivery
// returns; it is joined later, once it has ended, or when the service goes.
class FingerprintDaemonHbd : public fp::IOrvaneFingerprintDaemonHbd {
public:
    explicit FingerprintDaemonHbd(const sp<FingerprintDevice>& device);
    // Stops the sample thread and waits until every thread of the service
    // has ended (a delivery in progress first returns).
    ~FingerprintDaemonHbd() override;

    Return<void> initCallback(const sp<fp::IOrvaneFingerprintDaemonHbdCallback>& callback) override;
    Return<int32_t> startHbd() override;
    Return<int32_t> stopHbd() override;
    Return<int32_t> enableBioAssayFeature(uint8_t enableFlag) override;

private:
    using Slot = CallbackSlot<fp::IOrvaneFingerprintDaemonHbdCallback>;
    struct Run;  // one run of the sample thread, shared with that thread
    struct Worker {
        std::shared_ptr<Run> run;
        std::thread thread;
    };

    // The sample thread's body. It holds the run, the callback slot and the
    // device, never the service, so that the service may go at any time (its
    // destructor ends the run).
    static void deliverSamples(const std::shared_ptr<Run>& run, const std::shared_ptr<Slot>& slot,
                               const sp<FingerprintDevice>& device);
    // Tells the current run, if any, to stop and moves it to mRetired.
    // Returns at once. Called with mLock held.
    void stopLocked();
    // Takes the retired workers whose thread has ended (all of them when
    // `all`), to be joined after mLock is released.
    std::vector<Worker> takeRetiredLocked(bool all);
    // Joins them; a thread cannot join itself and is detached instead.
    static void join(std::vector<Worker> workers);

    const sp<FingerprintDevice> mDevice;
    const std::shared_ptr<Slot> mCallback = std::make_shared<Slot>();
    std::mutex mLock;               // guards the fields below, never held while calling out
    Worker mCurrent;                // the running run (or one that ended on its own)
    std::vector<Worker> mRetired;   // told to stop; maybe still inside a delivery
};

// The four services of one daemon, over one device.
ServiceSet makeFingerprintServices(const sp<FingerprintDevice>& device);

}  // namespace fingerprint_example
