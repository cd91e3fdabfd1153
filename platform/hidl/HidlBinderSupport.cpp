// The death-notice adapter and the server thread pool. (The parcel functions
// declared beside them live in ParcelSupport.cpp.)
#define LOG_TAG "HidlBinderSupport"

#include <hidl/HidlBinderSupport.h>

#include <hwbinder/IPCThreadState.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;

hidl_binder_death_recipient::hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient,
                                                         uint64_t cookie, const sp<IBase>& base)
    : mRecipient(recipient), mCookie(cookie), mBase(base) {}

void hidl_binder_death_recipient::binderDied(const wp<IBinder>& /*who*/) {
    // Runs on a hwbinder thread. A recipient that is gone is not told.
    sp<hidl_death_recipient> recipient = mRecipient.promote();
    if (recipient != nullptr) recipient->serviceDied(mCookie, mBase);
}

wp<hidl_death_recipient> hidl_binder_death_recipient::getRecipient() {
    return mRecipient;
}

void configureBinderRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
    status_t err = ProcessState::self()->setThreadPoolConfiguration(maxThreads, callerWillJoin);
    if (err != OK) {
        ALOGE("Could not configure the thread pool (%zu threads): %s", maxThreads,
              statusToString(err).c_str());
    }
}

void joinBinderRpcThreadpool() {
    IPCThreadState::self()->joinThreadPool();
}

}  // namespace hardware
}  // namespace android
