// LoopbackBinder: a reference to a local object that behaves as if the
// object lived in another process. Each request and reply is turned into its
// byte form, its descriptors are duplicated (as SCM_RIGHTS would), and it is
// rebuilt, fully validated, on the other side. Everything runs on the
// caller's thread, oneway calls included; no lock is held while the target
// runs, so the target may call back through loopback binders it received.
#define LOG_TAG "LoopbackBinder"

#include <hwbinder/LoopbackBinder.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

namespace {

// One crossing of one parcel (a request or a reply): the byte form, the
// duplicated descriptors that travel with it, and the binders it names. A
// local binder of the sending side travels as KIND_LOCAL and arrives as a new
// loopback binder over it; a loopback binder travels as KIND_HANDLE naming its
// target and arrives as that object itself (a binder coming home).
class Crossing : public BinderTranslator {
public:
    Crossing() = default;
    Crossing(const Crossing&) = delete;
    Crossing& operator=(const Crossing&) = delete;
    ~Crossing() override { closeFds(); }

    // Sending side. On failure nothing is kept and the failure is remembered.
    status_t capture(const Parcel& from) {
        std::vector<int> fds;
        mStatus = from.appendByteForm(&mBytes, &fds, this);
        for (size_t i = 0; mStatus == OK && i < fds.size(); ++i) {
            int dup = fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
            if (dup < 0) {
                mStatus = errno == EBADF ? BAD_VALUE : -errno;
            } else {
                mFds.push_back(dup);
            }
        }
        if (mStatus != OK) {
            mBytes.clear();
            closeFds();
            mTable.clear();
        }
        return mStatus;
    }

    // Receiving side: `to` becomes the parcel captured (or stays empty).
    status_t rebuild(Parcel* to) {
        if (mStatus != OK) {
            to->freeData();
            return mStatus;
        }
        return to->setFromByteForm(mBytes.data(), mBytes.size(), std::move(mFds), this);
    }

    status_t status() const { return mStatus; }
    const std::vector<uint8_t>& bytes() const { return mBytes; }

    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override {
        if (binder->localBinder() != nullptr) {
            *kind = KIND_LOCAL;
            *id = add(KIND_LOCAL, binder);
            return OK;
        }
        BpHwBinder* remote = binder->remoteBinder();
        auto* loopback = remote != nullptr ? dynamic_cast<LoopbackBinder*>(remote) : nullptr;
        // A reference into a real other process cannot cross a loopback.
        if (loopback == nullptr || loopback->target() == nullptr) return INVALID_OPERATION;
        *kind = KIND_HANDLE;
        *id = add(KIND_HANDLE, loopback->target());
        return OK;
    }

    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override {
        if (id >= mTable.size() || mTable[id].kind != kind) return BAD_VALUE;
        if (kind == KIND_LOCAL) {
            *out = new LoopbackBinder(mTable[id].binder);
        } else {
            *out = mTable[id].binder;
        }
        return OK;
    }

private:
    struct Named {
        uint32_t kind;
        sp<IBinder> binder;
    };

    uint64_t add(uint32_t kind, const sp<IBinder>& binder) {
        mTable.push_back(Named{kind, binder});
        return mTable.size() - 1;
    }

    void closeFds() {
        for (int fd : mFds) close(fd);
        mFds.clear();
    }

    status_t mStatus = NO_INIT;
    std::vector<uint8_t> mBytes;
    std::vector<int> mFds;
    std::vector<Named> mTable;
};

}  // namespace

LoopbackBinder::LoopbackBinder(const sp<IBinder>& target) : BpHwBinder(-1), mTarget(target) {}

void LoopbackBinder::kill() {
    sendObituary();
}

std::vector<uint8_t> LoopbackBinder::lastRequestBytes() const {
    std::lock_guard<std::mutex> lock(mStatsLock);
    return mLastRequest;
}

std::vector<uint8_t> LoopbackBinder::lastReplyBytes() const {
    std::lock_guard<std::mutex> lock(mStatsLock);
    return mLastReply;
}

size_t LoopbackBinder::transactionCount() const {
    std::lock_guard<std::mutex> lock(mStatsLock);
    return mTransactions;
}

void LoopbackBinder::failLinksWith(status_t status) {
    mLinkStatus.store(status);
}

status_t LoopbackBinder::requestDeathNotification() {
    return mLinkStatus.load();
}

void LoopbackBinder::clearDeathNotification() {}

status_t LoopbackBinder::transactRemote(uint32_t code, const Parcel& data, Parcel* reply,
                                        uint32_t flags) {
    if (mTarget == nullptr) return DEAD_OBJECT;
    const bool oneway = (flags & FLAG_ONEWAY) != 0;

    Crossing request;
    status_t err = request.capture(data);
    {
        std::lock_guard<std::mutex> lock(mStatsLock);
        mLastRequest = request.bytes();
        mLastReply.clear();
        if (err == OK) ++mTransactions;
    }
    if (err != OK) return err;
    Parcel serverRequest;
    err = request.rebuild(&serverRequest);
    if (err != OK) return err;

    // The reply is captured when the stub hands it over: what it refers to
    // (buffers of the implementation's stack) may be gone once it returns.
    Parcel serverReply;
    Crossing answer;
    bool replied = false;
    auto onReply = [&answer, &replied](Parcel& r) {
        if (replied) return;
        replied = true;
        answer.capture(r);
    };
    err = mTarget->transact(code, serverRequest, &serverReply, flags,
                            oneway ? IBinder::TransactCallback() : IBinder::TransactCallback(onReply));
    // The sender of a oneway call learns nothing of what the stub made of it.
    if (oneway) return OK;
    if (!replied) {
        if (err != OK) {
            if (reply != nullptr) reply->freeData();
            return err;
        }
        answer.capture(serverReply);
    }
    {
        std::lock_guard<std::mutex> lock(mStatsLock);
        mLastReply = answer.bytes();
    }
    Parcel discarded;
    return answer.rebuild(reply != nullptr ? reply : &discarded);
}

}  // namespace hardware
}  // namespace android
