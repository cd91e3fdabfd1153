// Placeholder until the broker transport lands: a process without a broker
// connection. Only the thread-pool bookkeeping is real.
#include <hwbinder/ProcessState.h>

#include <hwbinder/IBinder.h>

#include <atomic>
#include <mutex>

namespace android {
namespace hardware {

struct ProcessState::Internal {
    std::mutex lock;
    std::atomic<size_t> startRequests{0};
    size_t maxThreads = 1;
};

sp<ProcessState> ProcessState::self() {
    static ProcessState* instance = [] {
        auto* p = new ProcessState();
        p->incStrong(p);  // lives as long as the process
        return p;
    }();
    return instance;
}

sp<ProcessState> ProcessState::selfOrNull() {
    return self();
}

ProcessState::ProcessState() : mInternal(new Internal()) {}

ProcessState::~ProcessState() {
    delete mInternal;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& /*caller*/) {
    return nullptr;
}

void ProcessState::startThreadPool() {
    mInternal->startRequests.fetch_add(1, std::memory_order_relaxed);
}

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool /*callerJoinsPool*/) {
    std::lock_guard<std::mutex> lock(mInternal->lock);
    mInternal->maxThreads = maxThreads;
    return OK;
}

size_t ProcessState::getMaxThreads() {
    std::lock_guard<std::mutex> lock(mInternal->lock);
    return mInternal->maxThreads;
}

void ProcessState::giveThreadPoolName() {}

sp<IBinder> ProcessState::getStrongProxyForHandle(int32_t /*handle*/) {
    return nullptr;
}

bool ProcessState::isConnected() const {
    return false;
}

size_t ProcessState::threadPoolStartRequests() const {
    return mInternal->startRequests.load(std::memory_order_relaxed);
}

}  // namespace hardware
}  // namespace android
