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
    // Set as the thread's last step: joining it then returns at once.
    std::atomic<bool> ended{false};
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
    // Ended on its own. A run told to stop leaves the settings alone: stopHbd
    // has reported it stopped, and a new run may have started since.
    std::lock_guard<std::mutex> lock(run->lock);
    if (run->stopping) return;
    device->changeSettings([](FingerprintDevice::Settings& st) { st.hbdRunning = false; });
    run->finished = true;
}

FingerprintDaemonHbd::FingerprintDaemonHbd(const sp<FingerprintDevice>& device)
    : mDevice(device) {}

FingerprintDaemonHbd::~FingerprintDaemonHbd() {
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        stopLocked();
        workers = takeRetiredLocked(true);
    }
    join(std::move(workers));
}

Return<void> FingerprintDaemonHbd::initCallback(const sp<Callback>& callback) {
    mCallback->set(callback);
    return ::android::hardware::Void();
}

Return<int32_t> FingerprintDaemonHbd::startHbd() {
    std::vector<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mCurrent.run != nullptr && !mCurrent.run->finished) return kErrBusy;
        // A run that ended on its own: its thread is done, or about to be.
        if (mCurrent.run != nullptr) mRetired.push_back(std::move(mCurrent));
        ended = takeRetiredLocked(false);
        mCurrent.run = std::make_shared<Run>();
        mDevice->changeSettings([](FingerprintDevice::Settings& s) { s.hbdRunning = true; });
        std::shared_ptr<Run> run = mCurrent.run;
        mCurrent.thread = std::thread([run, slot = mCallback, device = mDevice] {
            deliverSamples(run, slot, device);
            run->ended = true;
        });
    }
    join(std::move(ended));
    return kOk;
}

Return<int32_t> FingerprintDaemonHbd::stopHbd() {
    std::vector<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(mLock);
        stopLocked();
        ended = takeRetiredLocked(false);
    }
    join(std::move(ended));
    // The thread may still be inside the delivery it had begun; it sends no
    // further sample. A client that calls stopHbd from inside its onHbdData
    // reaches us on that very thread (the call is nested in the delivery,
    // over hwbinder and in process alike): its run ends when the delivery
    // returns.
    return kOk;
}

void FingerprintDaemonHbd::stopLocked() {
    mDevice->changeSettings([](FingerprintDevice::Settings& s) { s.hbdRunning = false; });
    if (mCurrent.run == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mCurrent.run->lock);
        mCurrent.run->stopping = true;
    }
    mCurrent.run->wake.notify_one();
    mRetired.push_back(std::move(mCurrent));
    mCurrent = Worker{};
}

std::vector<FingerprintDaemonHbd::Worker> FingerprintDaemonHbd::takeRetiredLocked(bool all) {
    std::vector<Worker> taken;
    for (auto it = mRetired.begin(); it != mRetired.end();) {
        if (all || it->run->ended) {
            taken.push_back(std::move(*it));
            it = mRetired.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void FingerprintDaemonHbd::join(std::vector<Worker> workers) {
    for (Worker& w : workers) {
        if (!w.thread.joinable()) continue;
        if (w.thread.get_id() == std::this_thread::get_id()) {
            // The service went from inside its own delivery: that thread
            // holds nothing of the service and ends when the delivery returns.
            w.thread.detach();
        } else {
            w.thread.join();
        }
    }
}

Return<int32_t> FingerprintDaemonHbd::enableBioAssayFeature(uint8_t enableFlag) {
    mDevice->changeSettings([=](FingerprintDevice::Settings& s) { s.bioAssay = enableFlag; });
    return kOk;
}

}  // namespace fingerprint_example
