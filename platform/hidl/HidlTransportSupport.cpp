// Forwards thread pool setup to the binder layer, records scheduling wishes for services and
// compares interface objects. A scheduling request is checked and then only stored in a shared
// map, and no thread's priority changes here.
#define LOG_TAG "HidlTransportSupport"

#include <hidl/HidlTransportSupport.h>

#include <sched.h>

#include <hidl/Static.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;

void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
    configureBinderRpcThreadpool(maxThreads, callerWillJoin);
}

void joinRpcThreadpool() {
    joinBinderRpcThreadpool();
}

bool setMinSchedulerPolicy(const sp<IBase>& service, int policy, int priority) {
    if (service == nullptr) {
        ALOGE("setMinSchedulerPolicy: null service");
        return false;
    }
    switch (policy) {
        case SCHED_OTHER:  // SCHED_NORMAL, 0
            // Nice values apply to this policy, while the real-time ones below take priorities 1
            // to 99. Nice -5 passes here but fails under SCHED_FIFO.
            if (priority < -20 || priority > 19) {
                ALOGE("setMinSchedulerPolicy: nice %d out of range [-20, 19]", priority);
                return false;
            }
            break;
        case SCHED_RR:
        case SCHED_FIFO:
            if (priority < 1 || priority > 99) {
                ALOGE("setMinSchedulerPolicy: priority %d out of range [1, 99]", priority);
                return false;
            }
            break;
        default:
            ALOGE("setMinSchedulerPolicy: invalid policy %d", policy);
            return false;
    }
    // Keyed by a weak pointer, so the entry does not keep the service alive.
    details::gServicePrioMap.set(wp<IBase>(service), details::SchedPrio{policy, priority});
    return true;
}

bool interfacesEqual(const sp<IBase>& left, const sp<IBase>& right) {
    // Two proxies can be different objects on one binder, so only a pair of remotes is compared by
    // binder.
    if (left == nullptr || right == nullptr || !left->isRemote() || !right->isRemote()) {
        return left == right;
    }
    return toBinder<IBase>(left) == toBinder<IBase>(right);
}

}  // namespace hardware
}  // namespace android
