// Keeps an in-memory table of services under descriptor and instance, and tells listeners when a
// matching entry is written. A registration first takes a per-process slot, then asks the object
// for its interface chain, links to its death, and writes the table last, so a refused one leaves
// no entry. Lookups and listings read that table. One mutex covers the services, the listeners and
// the slot counts; work for other processes is collected in local vectors under it and carried out
// after it is released. A death notice removes the entries of both tables that hold the dead
// binder.
#define LOG_TAG "hwservicemanager"

#include "ServiceManager.h"

#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <log/log.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {
namespace implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

namespace {

// How long a registering object has to tell its interface chain. The call
// runs on the thread serving add() (the broker hands it to the registering
// thread, which waits for add()); without a bound, objects that never
// answer would hold every thread of the service manager.
constexpr std::chrono::seconds kInterfaceChainTimeout{5};
// Registrations one process may have waiting for their interface chain at
// once: a process whose objects never answer takes at most this many of
// the service manager's threads (it has 8), however many it sends.
constexpr int kAddsInProgressPerProcess = 2;

// Bounds the two-way calls of the calling thread while it lives.
class CallTimeoutScope {
public:
    // mSaved is read through mThread, so mThread has to stay declared before it: members are
    // initialized in declaration order. Restoring the saved value rather than a fixed one lets
    // scopes nest.
    explicit CallTimeoutScope(std::chrono::milliseconds timeout)
        : mThread(::android::hardware::IPCThreadState::self()), mSaved(mThread->callTimeout()) {
        mThread->setCallTimeout(timeout);
    }
    ~CallTimeoutScope() { mThread->setCallTimeout(mSaved); }
    CallTimeoutScope(const CallTimeoutScope&) = delete;
    CallTimeoutScope& operator=(const CallTimeoutScope&) = delete;

private:
    ::android::hardware::IPCThreadState* mThread;
    std::chrono::milliseconds mSaved;
};

// Instance names may hold any bytes, NUL included.
std::string str(const hidl_string& s) {
    // The length is passed because a bare c_str() would stop at the first NUL: the three bytes
    // "a", NUL, "b" would become "a" and share a key with another instance.
    return std::string(s.c_str(), s.size());
}

struct Obituary : public IBinder::DeathRecipient {
    explicit Obituary(ServiceManager* manager) : mManager(manager) {}
    void binderDied(const wp<IBinder>& who) override { mManager->binderDied(who); }

private:
    ServiceManager* mManager;  // lives as long as the program
};

}  // namespace

ServiceManager::ServiceManager() : mDeathRecipient(new Obituary(this)) {}

// Compares addresses in a linear scan of both tables, so one binder kept as a service and as a
// listener counts as kept through either.
bool ServiceManager::keptLocked(const IBinder* binder) const {
    for (const auto& entry : mServices) {
        if (entry.second.binder.get() == binder) return true;
    }
    for (const auto& l : mListeners) {
        if (l.binder.get() == binder) return true;
    }
    return false;
}

// Callers run this before they store their entry and give up on false, so an object whose death
// cannot be linked is not stored. The lock covers just the table check and is released before
// linkToDeath.
bool ServiceManager::watch(const sp<IBinder>& binder) {
    if (binder->localBinder() != nullptr) return true;  // lives as long as this program
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Linked when the entry that holds it was made.
        if (keptLocked(binder.get())) return true;
    }
    return binder->linkToDeath(mDeathRecipient) == OK;
}

Return<sp<IBase>> ServiceManager::get(const hidl_string& fqName, const hidl_string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mServices.find(Key(str(fqName), str(name)));
    if (it == mServices.end()) return sp<IBase>(nullptr);
    return it->second.service;
}

Return<bool> ServiceManager::add(const hidl_string& name, const sp<IBase>& service) {
    if (service == nullptr) return false;
    const pid_t caller = ::android::hardware::IPCThreadState::self()->getCallingPid();
    {
        std::lock_guard<std::mutex> lock(mLock);
        // A first call creates the count at 0. With a limit of 2, a process's third overlapping
        // call finds 2 here and is refused without raising the count, so it must not reach the
        // decrement below.
        int& inProgress = mAddsInProgress[caller];
        if (inProgress >= kAddsInProgressPerProcess) {
            ALOGW("Refusing a registration of pid %d: %d of its registrations are in progress",
                  static_cast<int>(caller), inProgress);
            return false;
        }
        inProgress++;
    }
    // Gives the slot back on every return from here on, the successful one included, so the slot
    // is also held while listeners are notified. The destructor takes mLock, which is not
    // recursive: it must not run inside a block that holds the lock.
    struct Done {
        ServiceManager* sm;
        pid_t pid;
        ~Done() {
            std::lock_guard<std::mutex> lock(sm->mLock);
            auto it = sm->mAddsInProgress.find(pid);
            // Erasing at zero keeps the map down to processes with a registration under way.
            if (--it->second == 0) sm->mAddsInProgress.erase(it);
        }
    } done{this, caller};
    std::vector<std::string> chain;
    // The lambda is called on the spot so that the timeout, 5 s passed on as 5000 ms, ends with
    // this one call; the notifications further down run under the thread's previous timeout.
    Return<void> ret = [&] {
        CallTimeoutScope bounded(kInterfaceChainTimeout);
        return service->interfaceChain([&](const hidl_vec<hidl_string>& descriptors) {
            for (const auto& d : descriptors) chain.push_back(str(d));
        });
    }();
    // An empty chain is refused as well: it would give no key to register under, and chain.front()
    // below needs an element.
    if (!ret.isOk() || chain.empty()) {
        ALOGW("Refusing a service whose interface chain is unknown (%s)", ret.description().c_str());
        return false;
    }
    sp<IBinder> binder = ::android::hardware::toBinder<IBase>(service);
    if (binder == nullptr || !watch(binder)) return false;

    const std::string instance = str(name);
    std::vector<std::pair<std::string, sp<IServiceNotification>>> toNotify;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& descriptor : chain) {
            // A chain of A and B with instance "x" fills (A, x) and (B, x), both holding the same
            // binder. An entry already under a key is replaced, whichever process made it.
            mServices[Key(descriptor, instance)] = Registration{service, binder};
            for (const auto& l : mListeners) {
                // Matched under the same lock that writes the entry. A listener added earlier is
                // found here, and one added later finds the entry in its own scan, so neither
                // order loses a registration.
                if (l.fqName == descriptor && (l.name.empty() || l.name == instance)) {
                    toNotify.emplace_back(descriptor, l.callback);
                }
            }
        }
    }
    ALOGI("Registered %s/%s", chain.front().c_str(), instance.c_str());
    for (auto& n : toNotify) {
        // The listener gets the descriptor it asked for, which may be a parent interface. isOk()
        // looks at the outcome, as HIDL expects for a Return, and the result is dropped: a failed
        // notification does not undo the registration.
        n.second->onRegistration(hidl_string(n.first), name, false).isOk();
    }
    return true;
}

Return<IServiceManager::Transport> ServiceManager::getTransport(const hidl_string& fqName,
                                                               const hidl_string& name) {
    std::lock_guard<std::mutex> lock(mLock);
    return mServices.count(Key(str(fqName), str(name))) != 0 ? Transport::HWBINDER
                                                             : Transport::EMPTY;
}

Return<void> ServiceManager::list(list_cb _hidl_cb) {
    std::vector<hidl_string> names;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& entry : mServices) {
            // A service appears once per descriptor of its chain, as "descriptor/instance", in the
            // key order of the map.
            names.push_back(hidl_string(entry.first.first + "/" + entry.first.second));
        }
    }
    _hidl_cb(hidl_vec<hidl_string>(names));
    return Void();
}

Return<void> ServiceManager::listByInterface(const hidl_string& fqName,
                                             listByInterface_cb _hidl_cb) {
    std::vector<hidl_string> names;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const std::string descriptor = str(fqName);
        for (const auto& entry : mServices) {
            if (entry.first.first == descriptor) names.push_back(hidl_string(entry.first.second));
        }
    }
    _hidl_cb(hidl_vec<hidl_string>(names));
    return Void();
}

Return<bool> ServiceManager::registerForNotifications(const hidl_string& fqName,
                                                      const hidl_string& name,
                                                      const sp<IServiceNotification>& callback) {
    // The interface must be named, while an empty instance name is accepted and matches every
    // instance.
    if (callback == nullptr || fqName.size() == 0) return false;
    sp<IBinder> binder = ::android::hardware::toBinder<IServiceNotification>(callback);
    if (binder == nullptr || !watch(binder)) return false;
    const std::string descriptor = str(fqName);
    const std::string instance = str(name);
    std::vector<std::string> preexisting;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Requests are not deduplicated: the same callback registered twice is stored and notified
        // twice. Storing it and scanning the services share one lock, the counterpart of the
        // matching in add().
        mListeners.push_back(Listener{descriptor, instance, callback, binder});
        for (const auto& entry : mServices) {
            if (entry.first.first == descriptor && (instance.empty() || entry.first.second == instance)) {
                preexisting.push_back(entry.first.second);
            }
        }
    }
    for (const auto& registered : preexisting) {
        // The true marks a service that was there before the request; add() passes false for new
        // ones. The names were copied, so the table may change during these calls.
        callback->onRegistration(fqName, hidl_string(registered), true).isOk();
    }
    return true;
}

void ServiceManager::binderDied(const wp<IBinder>& who) {
    // Used just as an address to compare, not dereferenced. The entries hold their binders
    // strongly, so a match cannot be a different object at a reused address.
    IBinder* dead = who.unsafe_get();
    std::vector<Registration> dropped;  // released after the lock
    std::vector<Listener> forgotten;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = mServices.begin(); it != mServices.end();) {
            if (it->second.binder.get() == dead) {
                ALOGI("Dropping %s/%s: its process died", it->first.first.c_str(),
                      it->first.second.c_str());
                // Moved out before the erase, so that erasing under mLock does not release the
                // last reference to the service or its binder.
                dropped.push_back(std::move(it->second));
                it = mServices.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = mListeners.begin(); it != mListeners.end();) {
            if (it->binder.get() == dead) {
                forgotten.push_back(std::move(*it));
                it = mListeners.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace implementation
}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
