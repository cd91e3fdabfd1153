#include "RecordingServices.h"

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlTransportSupport.h>

#include "TransportTestSupport.h"

namespace fptest {

using ::android::OK;
using ::android::hidl::base::V1_0::IBase;

RecordingSet::RecordingSet()
    : daemon(new RecordingDaemon()),
      callback(new RecordingCallback()),
      ext(new RecordingExt()),
      extCallback(new RecordingExtCallback()),
      fido(new RecordingFido()),
      fidoCallback(new RecordingFidoCallback()),
      hbd(new RecordingHbd()),
      hbdCallback(new RecordingHbdCallback()) {}

sp<IBase> RecordingSet::impl(size_t index) const {
    switch (index) {
        case 0: return daemon;
        case 1: return callback;
        case 2: return ext;
        case 3: return extCallback;
        case 4: return fido;
        case 5: return fidoCallback;
        case 6: return hbd;
        case 7: return hbdCallback;
    }
    return nullptr;
}

sp<IBinder> RecordingSet::stub(size_t index) const {
    switch (index) {
        case 0: return new frame::Traits<IOrvaneFingerprintDaemon>::Stub(daemon);
        case 1: return new frame::Traits<IOrvaneFingerprintDaemonCallback>::Stub(callback);
        case 2: return new frame::Traits<IOrvaneFingerprintDaemonExt>::Stub(ext);
        case 3: return new frame::Traits<IOrvaneFingerprintDaemonExtCallback>::Stub(extCallback);
        case 4: return new frame::Traits<IOrvaneFingerprintDaemonFido>::Stub(fido);
        case 5: return new frame::Traits<IOrvaneFingerprintDaemonFidoCallback>::Stub(fidoCallback);
        case 6: return new frame::Traits<IOrvaneFingerprintDaemonHbd>::Stub(hbd);
        case 7: return new frame::Traits<IOrvaneFingerprintDaemonHbdCallback>::Stub(hbdCallback);
    }
    return nullptr;
}

const CallLog& RecordingSet::log(size_t index) const {
    switch (index) {
        case 0: return daemon->log;
        case 1: return callback->log;
        case 2: return ext->log;
        case 3: return extCallback->log;
        case 4: return fido->log;
        case 5: return fidoCallback->log;
        case 6: return hbd->log;
        default: return hbdCallback->log;
    }
}

size_t RecordingSet::calls() const {
    size_t n = 0;
    for (size_t i = 0; i < kInterfaceCount; ++i) n += log(i).size();
    return n;
}

status_t RecordingSet::registerAll() {
    status_t err = daemon->registerAsService("default");
    if (err == OK) err = callback->registerAsService("default");
    if (err == OK) err = ext->registerAsService("default");
    if (err == OK) err = extCallback->registerAsService("default");
    if (err == OK) err = fido->registerAsService("default");
    if (err == OK) err = fidoCallback->registerAsService("default");
    if (err == OK) err = hbd->registerAsService("default");
    if (err == OK) err = hbdCallback->registerAsService("default");
    return err;
}

namespace {

class Control : public IOrvaneFingerprintDaemon {
public:
    explicit Control(const RecordingSet* set) : mSet(set) {}
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>&) override {
        return ::android::hardware::Void();
    }
    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>& data) override {
        if (cmd != kControlWait || data.size() != 5 || data[0] >= kInterfaceCount) return -1;
        const size_t n = data[1] | data[2] << 8 | data[3] << 16 | size_t(data[4]) << 24;
        (void)mSet->log(data[0]).waitForCount(n, std::chrono::seconds(20));
        return static_cast<int32_t>(mSet->calls());
    }

private:
    const RecordingSet* mSet;
};

}  // namespace

int serveRecordingSet(transport_test::Channel* ready, size_t threads) {
    ::android::hardware::configureRpcThreadpool(threads, true);
    RecordingSet* set = new RecordingSet();  // lives as long as the process
    sp<Control> control = new Control(set);
    if (set->registerAll() != OK || control->registerAsService(kControlInstance) != OK) return 2;
    ready->send("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

}  // namespace fptest
