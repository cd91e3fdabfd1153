// Placeholder until the broker transport lands: no connection, so every
// remote transaction fails and the caller is always this process.
#include <hwbinder/IPCThreadState.h>

#include <pthread.h>
#include <unistd.h>

namespace android {
namespace hardware {

struct IPCThreadState::Internal {};

namespace {
pthread_key_t gTlsKey;
pthread_once_t gTlsOnce = PTHREAD_ONCE_INIT;
}  // namespace

IPCThreadState* IPCThreadState::self() {
    pthread_once(&gTlsOnce, [] { pthread_key_create(&gTlsKey, threadDestructor); });
    auto* st = static_cast<IPCThreadState*>(pthread_getspecific(gTlsKey));
    if (st == nullptr) {
        st = new IPCThreadState();
        pthread_setspecific(gTlsKey, st);
    }
    return st;
}

IPCThreadState* IPCThreadState::selfOrNull() {
    return self();
}

void IPCThreadState::threadDestructor(void* st) {
    delete static_cast<IPCThreadState*>(st);
}

IPCThreadState::IPCThreadState() : mInternal(nullptr), mCallingPid(getpid()), mCallingUid(getuid()) {}

IPCThreadState::~IPCThreadState() {}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

void IPCThreadState::joinThreadPool(bool /*isMain*/) {}

status_t IPCThreadState::transact(int32_t /*handle*/, uint32_t /*code*/, const Parcel& /*data*/,
                                  Parcel* /*reply*/, uint32_t /*flags*/) {
    return DEAD_OBJECT;
}

void IPCThreadState::flushCommands() {}

status_t IPCThreadState::requestDeathNotification(int32_t /*handle*/, BpHwBinder* /*proxy*/) {
    return DEAD_OBJECT;
}

status_t IPCThreadState::clearDeathNotification(int32_t /*handle*/, BpHwBinder* /*proxy*/) {
    return DEAD_OBJECT;
}

void IPCThreadState::incStrongHandle(int32_t /*handle*/, BpHwBinder* /*proxy*/) {}

void IPCThreadState::decStrongHandle(int32_t /*handle*/) {}

}  // namespace hardware
}  // namespace android
