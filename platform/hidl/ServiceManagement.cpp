// Service lookup on the client side: the service manager behind handle 0,
// waiting for a late registration, and in-process ("passthrough")
// implementations found in "<package>-impl.so" libraries.
#define LOG_TAG "HidlServiceManagement"

#include <hidl/ServiceManagement.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;
using ::android::hidl::manager::V1_0::BpHwServiceManager;
using ::android::hidl::manager::V1_0::IServiceManager;
using ::android::hidl::manager::V1_0::IServiceNotification;

namespace {

constexpr size_t kMaxReports = 256;
// How often a lookup that waits for a registration says so.
constexpr auto kWaitLogInterval = std::chrono::seconds(5);

std::mutex gReportsLock;
std::deque<details::RegistrationReport>& reports() {
    static auto* r = new std::deque<details::RegistrationReport>();
    return *r;
}

// "pkg@1.0::IName" -> the implementation's HIDL_FETCH_IName from
// "pkg@1.0-impl.so" in one of the directories of HIDL_PASSTHROUGH_PATH.
// The library stays loaded.
// An entry point returns its own interface (IName*), which this calls
// through an IBase* function pointer: clang's function-type check
// (-fsanitize=function) is told that this is intended.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
sp<IBase> fetchPassthrough(const std::string& descriptor, const std::string& instance) {
    size_t sep = descriptor.find("::");
    if (sep == std::string::npos || sep == 0 || sep + 2 >= descriptor.size()) return nullptr;
    std::string package = descriptor.substr(0, sep);
    std::string iface = descriptor.substr(sep + 2);
    if (package.find('/') != std::string::npos || iface.find('/') != std::string::npos ||
        iface.find("::") != std::string::npos) {
        return nullptr;
    }
    const char* searchPath = getenv("HIDL_PASSTHROUGH_PATH");
    if (searchPath == nullptr) return nullptr;
    const std::string symbol = "HIDL_FETCH_" + iface;
    std::string path(searchPath);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::string lib = dir + "/" + package + "-impl.so";
        void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) continue;
        // Every interface derives from IBase as its first base, so the
        // implementation's address is also its IBase address.
        using Fetch = IBase* (*)(const char*);
        auto fetch = reinterpret_cast<Fetch>(dlsym(handle, symbol.c_str()));
        if (fetch == nullptr) {
            dlclose(handle);
            continue;
        }
        sp<IBase> impl = fetch(instance.c_str());
        if (impl != nullptr) return impl;
    }
    return nullptr;
}

// Only `get` does anything: the in-process implementations cannot be listed
// or registered.
struct PassthroughServiceManager : public IServiceManager {
    Return<sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override {
        return fetchPassthrough(fqName, name);
    }
    Return<bool> add(const hidl_string&, const sp<IBase>&) override { return false; }
    Return<Transport> getTransport(const hidl_string&, const hidl_string&) override {
        return Transport::PASSTHROUGH;
    }
    Return<void> list(list_cb _hidl_cb) override {
        _hidl_cb({});
        return Void();
    }
    Return<void> listByInterface(const hidl_string&, listByInterface_cb _hidl_cb) override {
        _hidl_cb({});
        return Void();
    }
    Return<bool> registerForNotifications(const hidl_string&, const hidl_string&,
                                          const sp<IServiceNotification>&) override {
        return false;
    }
};

// Wakes a waiting lookup when the instance it waits for is registered.
struct RegistrationWaiter : public IServiceNotification {
    Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
        std::lock_guard<std::mutex> lock(mLock);
        mRegistered = true;
        mCond.notify_all();
        return Void();
    }
    // True when a registration was reported (and consumes the report).
    bool waitFor(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        bool registered = mCond.wait_for(lock, timeout, [this] { return mRegistered; });
        mRegistered = false;
        return registered;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mRegistered = false;
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    static std::mutex lock;
    static sp<IServiceManager>* cached = new sp<IServiceManager>();
    std::lock_guard<std::mutex> guard(lock);
    sp<ProcessState> ps = ProcessState::self();
    if (*cached != nullptr && ps->isConnected()) return *cached;
    sp<IBinder> context = ps->getContextObject(nullptr);
    if (context == nullptr) {
        cached->clear();
        return nullptr;
    }
    *cached = new BpHwServiceManager(context);
    return *cached;
}

sp<IServiceManager> getPassthroughServiceManager() {
    static sp<IServiceManager>* manager = new sp<IServiceManager>(new PassthroughServiceManager());
    return *manager;
}

namespace details {

void onRegistration(const std::string& packageName, const std::string& interfaceName,
                    const std::string& instanceName) {
    ALOGI("Registering %s::%s/%s", packageName.c_str(), interfaceName.c_str(),
          instanceName.c_str());
    std::lock_guard<std::mutex> lock(gReportsLock);
    reports().push_back(RegistrationReport{packageName, interfaceName, instanceName});
    if (reports().size() > kMaxReports) reports().pop_front();
}

std::vector<RegistrationReport> registrationReports() {
    std::lock_guard<std::mutex> lock(gReportsLock);
    return std::vector<RegistrationReport>(reports().begin(), reports().end());
}

sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub) {
    if (!getStub) {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<RegistrationWaiter> waiter;
        auto waitStart = std::chrono::steady_clock::now();
        while (sm != nullptr) {
            Return<sp<IBase>> ret = sm->get(descriptor, instance);
            if (!ret.isOk()) {
                ALOGW("Looking up %s/%s failed: %s", descriptor.c_str(), instance.c_str(),
                      ret.description().c_str());
                break;
            }
            sp<IBase> base = ret;
            if (base != nullptr) return base;
            if (!retry) break;
            if (waiter == nullptr) {
                // Registered once; a registration made before this request
                // is reported at once, so none can slip between get and here.
                waiter = new RegistrationWaiter();
                Return<bool> registered = sm->registerForNotifications(descriptor, instance, waiter);
                if (!registered.isOk()) break;
                if (!registered) ALOGW("No registration notices for %s/%s", descriptor.c_str(),
                                       instance.c_str());
                continue;
            }
            if (!waiter->waitFor(std::chrono::duration_cast<std::chrono::seconds>(kWaitLogInterval))) {
                auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - waitStart);
                ALOGI("Still waiting for %s/%s after %lld s", descriptor.c_str(), instance.c_str(),
                      static_cast<long long>(waited.count()));
            }
        }
    }
    sp<IBase> impl = fetchPassthrough(descriptor, instance);
    if (impl == nullptr || getStub) return impl;
    return wrapPassthroughInternal(impl);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
