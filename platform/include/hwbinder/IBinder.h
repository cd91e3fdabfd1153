// IBinder: an object that can receive transactions, either a local object of
// this process (BHwBinder) or a reference to an object in another process
// (BpHwBinder).
#pragma once

#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#define B_PACK_CHARS(c1, c2, c3, c4) ((((c1) << 24)) | (((c2) << 16)) | (((c3) << 8)) | (c4))

namespace android {
namespace hardware {

class BHwBinder;
class BpHwBinder;
class Parcel;

class IBinder : public virtual RefBase {
public:
    using TransactCallback = std::function<void(Parcel&)>;

    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x0effffff,

        // Transactions of the base interface, served by the base stub.
        PING_TRANSACTION = B_PACK_CHARS(0x0f, 'P', 'N', 'G'),
        DESCRIPTOR_TRANSACTION = B_PACK_CHARS(0x0f, 'D', 'S', 'C'),
        SYSPROPS_TRANSACTION = B_PACK_CHARS(0x0f, 'S', 'Y', 'S'),
        INTERFACE_CHAIN_TRANSACTION = B_PACK_CHARS(0x0f, 'C', 'H', 'N'),
        HASH_CHAIN_TRANSACTION = B_PACK_CHARS(0x0f, 'H', 'S', 'H'),
        SET_HAL_INSTRUMENTATION_TRANSACTION = B_PACK_CHARS(0x0f, 'I', 'N', 'S'),
        GET_DEBUG_INFO_TRANSACTION = B_PACK_CHARS(0x0f, 'R', 'E', 'F'),
        DEBUG_TRANSACTION = B_PACK_CHARS(0x0f, 'D', 'B', 'G'),

        FLAG_ONEWAY = 0x00000001,
    };

    IBinder();

    // Sends a transaction. For a two-way call (flags without FLAG_ONEWAY) it
    // returns once `reply` is filled; a oneway call returns once the request
    // has been handed to the transport. `callback`, when set, is called with
    // the reply of a successful two-way call before transact returns.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0, TransactCallback callback = nullptr) = 0;

    class DeathRecipient : public virtual RefBase {
    public:
        // Called once, on a hwbinder thread, when the process behind `who` dies.
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    // Asks to be told when the object's process dies. The binder keeps only a
    // weak reference to the recipient. DEAD_OBJECT when it is dead already;
    // INVALID_OPERATION on a local object.
    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0) = 0;
    // Removes the link made with the same recipient, cookie and flags.
    // NAME_NOT_FOUND when there is none, DEAD_OBJECT once the object died.
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                   uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) = 0;

    virtual bool checkSubclass(const void* subclassID) const;

    typedef void (*object_cleanup_func)(const void* id, void* obj, void* cleanupCookie);
    virtual void attachObject(const void* objectID, void* object, void* cleanupCookie,
                              object_cleanup_func func) = 0;
    virtual void* findObject(const void* objectID) const = 0;
    virtual void detachObject(const void* objectID) = 0;

    // Non-null for an object of this process.
    virtual BHwBinder* localBinder();
    // Non-null for a reference to another process's object.
    virtual BpHwBinder* remoteBinder();

protected:
    virtual ~IBinder();
};

namespace details {

// The objects attached to one binder (attachObject, findObject, detachObject).
// Attaching under an id already in use replaces that entry and cleans the old
// object up; whatever is still attached is cleaned up when the table goes
// (with its binder). Cleanup functions run outside the table's lock, on the
// thread that caused them. Safe from any thread.
class BinderObjectTable {
public:
    BinderObjectTable() = default;
    ~BinderObjectTable();
    BinderObjectTable(const BinderObjectTable&) = delete;
    BinderObjectTable& operator=(const BinderObjectTable&) = delete;

    void attach(const void* objectID, void* object, void* cleanupCookie,
                IBinder::object_cleanup_func func);
    void* find(const void* objectID) const;
    // Removes the entry without cleaning it up.
    void detach(const void* objectID);

private:
    struct Entry {
        const void* id;
        void* object;
        void* cleanupCookie;
        IBinder::object_cleanup_func func;
    };
    mutable std::mutex mLock;
    std::vector<Entry> mEntries;
};

}  // namespace details

}  // namespace hardware
}  // namespace android
