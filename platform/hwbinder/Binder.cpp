// BHwBinder: a local object. transact() runs onTransact on the calling
// thread (a hwbinder pool thread when the call came through the transport, or
// the caller's own thread for a call made in process or through a loopback
// binder).
#include <hwbinder/Binder.h>

#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

BHwBinder::BHwBinder() : schedPolicy(0), schedPriority(0) {}

BHwBinder::~BHwBinder() {}

status_t BHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                             TransactCallback callback) {
    data.setDataPosition(0);
    bool replied = false;
    status_t err = onTransact(code, data, reply, flags, [&](Parcel& r) {
        replied = true;
        r.setDataPosition(0);
        if (callback) callback(r);
    });
    // A stub that filled the reply without handing it over still answers a
    // successful two-way call: the caller's callback sees the reply all the same.
    if (err == OK && !replied && (flags & FLAG_ONEWAY) == 0 && reply != nullptr && callback) {
        reply->setDataPosition(0);
        callback(*reply);
    }
    return err;
}

status_t BHwBinder::onTransact(uint32_t /*code*/, const Parcel& /*data*/, Parcel* /*reply*/,
                               uint32_t /*flags*/, TransactCallback /*callback*/) {
    return UNKNOWN_TRANSACTION;
}

status_t BHwBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/) {
    return INVALID_OPERATION;
}

status_t BHwBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                  uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

void BHwBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                             object_cleanup_func func) {
    mObjects.attach(objectID, object, cleanupCookie, func);
}

void* BHwBinder::findObject(const void* objectID) const {
    return mObjects.find(objectID);
}

void BHwBinder::detachObject(const void* objectID) {
    mObjects.detach(objectID);
}

BHwBinder* BHwBinder::localBinder() {
    return this;
}

}  // namespace hardware
}  // namespace android
