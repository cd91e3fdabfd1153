// BpHwBinder: a reference to another process's object, by transport handle.
//
// Death notices: the transport is asked to watch the remote process when the
// first recipient is linked and told to stop when the last one is unlinked.
// Its notice arrives as sendObituary() on a pool thread; that marks the
// binder dead and calls each recipient that still lives once, outside every
// lock, so a recipient may call back into this binder.
#define LOG_TAG "BpHwBinder"

#include <hwbinder/BpHwBinder.h>

#include <algorithm>

#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

BpHwBinder::BpHwBinder(int32_t handle) : mHandle(handle) {}

BpHwBinder::~BpHwBinder() {}

void BpHwBinder::onFirstRef() {
    // The transport counts this process's references to the remote object;
    // a handle below 0 (a loopback binder) has no transport behind it.
    if (mHandle >= 0) IPCThreadState::self()->incStrongHandle(mHandle, this);
}

void BpHwBinder::onLastStrongRef(const void* /*id*/) {
    if (mHandle >= 0) IPCThreadState::self()->decStrongHandle(mHandle);
}

bool BpHwBinder::isDead() const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mAlive;
}

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
    if (isDead()) return DEAD_OBJECT;
    status_t err = transactRemote(code, data, reply, flags);
    if (err == OK && (flags & FLAG_ONEWAY) == 0 && reply != nullptr && callback) {
        callback(*reply);
    }
    return err;
}

status_t BpHwBinder::transactRemote(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
    return IPCThreadState::self()->transact(mHandle, code, data, reply, flags);
}

status_t BpHwBinder::requestDeathNotification() {
    return IPCThreadState::self()->requestDeathNotification(mHandle, this);
}

void BpHwBinder::clearDeathNotification() {
    IPCThreadState::self()->clearDeathNotification(mHandle, this);
}

status_t BpHwBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> linkLock(mLinkLock);
    bool first;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mAlive) return DEAD_OBJECT;
        first = mObituaries.empty();
    }
    if (first) {
        status_t err = requestDeathNotification();
        if (err != OK) return err;
    }
    std::lock_guard<std::mutex> lock(mLock);
    // The notice may have come while the request was on its way: the
    // recipient would never hear of it, so the link fails.
    if (!mAlive) return DEAD_OBJECT;
    mObituaries.push_back(Obituary{wp<DeathRecipient>(recipient), cookie, flags});
    return OK;
}

status_t BpHwBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags, wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> linkLock(mLinkLock);
    bool last;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mAlive) return DEAD_OBJECT;
        auto it = std::find_if(mObituaries.begin(), mObituaries.end(), [&](const Obituary& o) {
            return o.recipient == recipient && o.cookie == cookie && o.flags == flags;
        });
        if (it == mObituaries.end()) return NAME_NOT_FOUND;
        if (outRecipient != nullptr) *outRecipient = it->recipient;
        mObituaries.erase(it);
        last = mObituaries.empty();
    }
    if (last) clearDeathNotification();
    return OK;
}

void BpHwBinder::sendObituary() {
    std::vector<Obituary> obituaries;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mObitsSent) return;
        mObitsSent = true;
        mAlive = false;
        obituaries.swap(mObituaries);
    }
    const wp<IBinder> who(this);
    for (const Obituary& o : obituaries) {
        sp<DeathRecipient> recipient = o.recipient.promote();
        if (recipient != nullptr) recipient->binderDied(who);
    }
}

void BpHwBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                              object_cleanup_func func) {
    mObjects.attach(objectID, object, cleanupCookie, func);
}

void* BpHwBinder::findObject(const void* objectID) const {
    return mObjects.find(objectID);
}

void BpHwBinder::detachObject(const void* objectID) {
    mObjects.detach(objectID);
}

BpHwBinder* BpHwBinder::remoteBinder() {
    return this;
}

}  // namespace hardware
}  // namespace android
