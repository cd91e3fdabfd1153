// IOrvaneFingerprintDaemonHbd of the example daemon: heart-beat detection.
// While it runs, a thread of this service measures a sample every
// kHbdInterval and delivers it with onHbdData, the one two-way callback of
// the package: each delivery waits until the client has handled the sample.
#include "FingerprintServices.h"

#include <atomic>
#include <condition_variable>

#include "ExampleProtocol.h"

namespace fingerprint_example {

using Callback = fp::IOrvaneFingerprintDaemonHbdCallback;

struct FingerprintDaemonHbd::Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;  // guarded by lock
    // Set by the thread when it ends on its own (sample limit, no callback,
    // a failed delivery), so that the next startHbd may start a new run.
    std::atomic<bool> finished{false};
};

namespace {

// The simulated measurement number `i`: a pulse that drifts a little.
struct Sample {
    int32_t heartBeatRate;
    hidl_vec<int32_t> displayData;
    hidl_vec<int32_t> rawData;
};

Sample measure(int32_t i) {
    Sample s;
    s.heartBeatRate = 70 + (i % 7) - 3;
    s.displayData.resize(kHbdDisplayPoints);
    for (size_t k = 0; k < kHbdDisplayPoints; ++k) {
        s.displayData[k] = static_cast<int32_t>((static_cast<size_t>(i) + k) % kHbdDisplayPoints) * 10;
    }
    s.rawData.resize(kHbdRawPoints);
    for (size_t k = 0; k < kHbdRawPoints; ++k) {
        s.rawData[k] = 2000 + static_cast<int32_t>((static_cast<size_t>(i) * 31 + k * 17) % 100);
    }
    return s;
}

}  // namespace

void FingerprintDaemonHbd::deliverSamples(const std::shared_ptr<Run>& run,
                                          const std::shared_ptr<Slot>& slot,
                                          const sp<FingerprintDevice>& device) {
    for (int32_t i = 0; i < kHbdMaxSamples; ++i) {
        {
            std::unique_lock<std::mutex> lock(run->lock);
            if (run->wake.wait_for(lock, kHbdInterval, [&] { return run->stopping; })) return;
        }
        const Sample s = measure(i);
        // Two-way: returns once the client has handled the sample. Without a
        // callback, or once the client is gone, there is no one to measure for.
        const bool delivered = slot->send("onHbdData", [&](Callback& cb) {
            return cb.onHbdData(kDeviceId, s.heartBeatRate, kHbdStatusOk, s.displayData, s.rawData);
        });
        if (!delivered) break;
    }
    device->changeSettings([](FingerprintDevice::Settings& st) { st.hbdRunning = false; });
    run->finished = true;
}

FingerprintDaemonHbd::FingerprintDaemonHbd(const sp<FingerprintDevice>& device)
    : mDevice(device) {}

FingerprintDaemonHbd::~FingerprintDaemonHbd() {
    stop();
}

Return<void> FingerprintDaemonHbd::initCallback(const sp<Callback>& callback) {
    mCallback->set(callback);
    return ::android::hardware::Void();
}

Return<int32_t> FingerprintDaemonHbd::startHbd() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRun != nullptr && !mRun->finished) return kErrBusy;
    // A run that ended on its own: its thread is done, or about to be.
    if (mThread.joinable()) mThread.join();
    mRun = std::make_shared<Run>();
    mDevice->changeSettings([](FingerprintDevice::Settings& s) { s.hbdRunning = true; });
    mThread = std::thread(deliverSamples, mRun, mCallback, mDevice);
    return kOk;
}

Return<int32_t> FingerprintDaemonHbd::stopHbd() {
    stop();
    return kOk;
}

void FingerprintDaemonHbd::stop() {
    std::shared_ptr<Run> run;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mLock);
        run = std::move(mRun);
        thread = std::move(mThread);
        mDevice->changeSettings([](FingerprintDevice::Settings& s) { s.hbdRunning = false; });
    }
    if (run != nullptr) {
        std::lock_guard<std::mutex> lock(run->lock);
        run->stopping = true;
    }
    if (run != nullptr) run->wake.notify_one();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // A client that calls stopHbd from inside its onHbdData reaches us on
        // the sample thread itself (the call is nested in the delivery, over
        // hwbinder and in process alike): the loop ends when that delivery
        // returns, nothing is left to wait for.
        thread.detach();
        return;
    }
    // After this no sample is delivered any more: stopHbd returns only then.
    thread.join();
}

Return<int32_t> FingerprintDaemonHbd::enableBioAssayFeature(uint8_t enableFlag) {
    mDevice->changeSettings([=](FingerprintDevice::Settings& s) { s.bioAssay = enableFlag; });
    return kOk;
}

}  // namespace fingerprint_example
