/*
 * Serves HIDL requests with implementations that log their calls and answer predictably, so that a
 * reply can be compared with the log. interfaces() pairs method tables with stubs, and a
 * transaction on such a stub ends in recorder().targetCalls. Binder objects inside a request are
 * resolved by StubTranslator to a second set of objects, whose calls go to
 * recorder().callbackCalls. The initCallback methods link the two sides: they run on the target
 * and call the callback they were given.
 */
#include "StubFuzz.h"

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExt.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFido.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbd.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

#include <hwbinder/Binder.h>
#include <hwbinder/LoopbackBinder.h>

#include <initializer_list>

namespace fuzz_stubs {

namespace {

namespace v21 = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
using android::BAD_VALUE;
using android::OK;
using android::hardware::BinderTranslator;
using android::hardware::hidl_vec;
using android::hardware::LoopbackBinder;
using android::hardware::Return;
using android::hardware::Void;
using android::hidl::base::V1_0::BnHwBase;
using android::hidl::base::V1_0::IBase;

// Every element of a vector the stub handed over is read, so that ASan sees
// one that does not lie in live memory; the sum feeds the answer.
template <typename E>
int64_t sumOf(const hidl_vec<E>& v) {
    // Wide enough that int32 elements do not overflow it: two of 2147483647 give 4294967294. An
    // empty vector gives 0.
    int64_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum += v[i];
    return sum;
}

// Copies the elements' memory in host byte order, so the record outlives the vector. Three int32
// elements give 12 bytes; an empty vector gives an empty result.
template <typename E>
std::vector<uint8_t> bytesOf(const hidl_vec<E>& v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
    return std::vector<uint8_t>(p, p + v.size() * sizeof(E));
}

// A deterministic answer made of the method and its arguments, so that the
// target can tell the reply carries what the implementation returned.
int32_t answerFor(const char* method, std::initializer_list<int64_t> args) {
    uint32_t h = 2166136261u;
    for (const char* c = method; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    // Folds the high half of an argument into the low one, so that bits above the 32nd still
    // count: 0x100000002 enters the hash as 2 ^ 1 = 3. h is unsigned because the products have to
    // wrap.
    for (int64_t a : args) h = (h ^ static_cast<uint32_t>(a ^ (a >> 32))) * 16777619u;
    return static_cast<int32_t>(h);
}

// Base of the recording implementations: where their calls go.
class Recording {
public:
    // The side is fixed at construction: stubOver passes true, KnownBinders passes false. One
    // class can thus serve on both sides while its calls land in separate lists.
    explicit Recording(bool target) : mTarget(target) {}

protected:
    void add(Call call) {
        Recorder& r = recorder();
        (mTarget ? r.targetCalls : r.callbackCalls).push_back(std::move(call));
    }
    Return<void> event(const char* method) {
        add(Call{method, 0, {}});
        return Void();
    }
    Return<int32_t> single(const char* method, std::initializer_list<int64_t> args) {
        // Computed once for both the record and the caller, so the reply can be checked against
        // the recorded result.
        const int32_t value = answerFor(method, args);
        add(Call{method, value, {}});
        return value;
    }

private:
    bool mTarget;
};

// A callback the daemon received is called once, as a daemon would report
// an event on it; whether that arrives is the callback's business.
class Daemon : public v21::IOrvaneFingerprintDaemon, Recording {
public:
    using Recording::Recording;
    Return<void> initCallback(const sp<v21::IOrvaneFingerprintDaemonCallback>& cb) override {
        // The callback runs before this call is recorded, and a null cb skips only the callback.
        // isOk() has to be asked because HIDL's Return aborts the process when a transport error
        // is dropped unchecked, and a request may name the killed handle.
        if (cb != nullptr) (void)cb->onAcquired(7, 11).isOk();
        return event("IOrvaneFingerprintDaemon::initCallback");
    }
    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        // data enters only as its sum, so for one cmdId the vectors {1, 2} and {3} both count as 3
        // and get the same answer.
        return single("IOrvaneFingerprintDaemon::testCmd", {cmdId, sumOf(data)});
    }
};

// One instance is a target behind its own stub, another is the callback that KIND_LOCAL id 1
// names. Only the method name is recorded, not the arguments.
class DaemonCallback : public v21::IOrvaneFingerprintDaemonCallback, Recording {
public:
    using Recording::Recording;
    Return<void> onEnrollResult(int64_t, int32_t, int32_t, int32_t) override {
        return event("IOrvaneFingerprintDaemonCallback::onEnrollResult");
    }
    Return<void> onAcquired(int64_t, int32_t) override {
        return event("IOrvaneFingerprintDaemonCallback::onAcquired");
    }
    Return<void> onAuthenticated(int64_t, int32_t, int32_t, const hidl_vec<uint8_t>& token) override {
        (void)sumOf(token);
        return event("IOrvaneFingerprintDaemonCallback::onAuthenticated");
    }
    Return<void> onError(int64_t, int32_t) override {
        return event("IOrvaneFingerprintDaemonCallback::onError");
    }
    Return<void> onRemoved(int64_t, int32_t, int32_t) override {
        return event("IOrvaneFingerprintDaemonCallback::onRemoved");
    }
    Return<void> onTestCmd(int64_t, int32_t, const hidl_vec<uint8_t>& result) override {
        (void)sumOf(result);
        return event("IOrvaneFingerprintDaemonCallback::onTestCmd");
    }
};

class Ext : public v21::IOrvaneFingerprintDaemonExt, Recording {
public:
    using Recording::Recording;
    Return<void> initCallback(const sp<v21::IOrvaneFingerprintDaemonExtCallback>& cb) override {
        // The vector makes this callback carry a buffer besides its scalars; the temporary lives
        // until isOk() has returned.
        if (cb != nullptr) (void)cb->onDump(7, 11, hidl_vec<uint8_t>{1, 2, 3}).isOk();
        return event("IOrvaneFingerprintDaemonExt::initCallback");
    }
    Return<int32_t> setSafeClass(uint32_t v) override {
        return single("IOrvaneFingerprintDaemonExt::setSafeClass", {v});
    }
    Return<int32_t> navigate(uint32_t v) override {
        return single("IOrvaneFingerprintDaemonExt::navigate", {v});
    }
    Return<int32_t> stopNavigation() override {
        return single("IOrvaneFingerprintDaemonExt::stopNavigation", {});
    }
    Return<int32_t> enableFingerprintModule(uint8_t v) override {
        return single("IOrvaneFingerprintDaemonExt::enableFingerprintModule", {v});
    }
    Return<int32_t> cameraCapture() override {
        return single("IOrvaneFingerprintDaemonExt::cameraCapture", {});
    }
    Return<int32_t> stopCameraCapture() override {
        return single("IOrvaneFingerprintDaemonExt::stopCameraCapture", {});
    }
    Return<int32_t> enableFfFeature(uint8_t v) override {
        return single("IOrvaneFingerprintDaemonExt::enableFfFeature", {v});
    }
    Return<int32_t> screenOn() override {
        return single("IOrvaneFingerprintDaemonExt::screenOn", {});
    }
    Return<int32_t> screenOff() override {
        return single("IOrvaneFingerprintDaemonExt::screenOff", {});
    }
    Return<int32_t> enumerate() override {
        return single("IOrvaneFingerprintDaemonExt::enumerate", {});
    }
    Return<int32_t> reset_lockout() override {
        return single("IOrvaneFingerprintDaemonExt::reset_lockout", {});
    }
    Return<int32_t> dumpCmd(uint32_t cmdId, const hidl_vec<uint8_t>& param) override {
        return single("IOrvaneFingerprintDaemonExt::dumpCmd", {cmdId, sumOf(param)});
    }
    Return<int32_t> lockout() override {
        return single("IOrvaneFingerprintDaemonExt::lockout", {});
    }
    Return<int32_t> pauseEnroll() override {
        return single("IOrvaneFingerprintDaemonExt::pauseEnroll", {});
    }
    Return<int32_t> resumeEnroll() override {
        return single("IOrvaneFingerprintDaemonExt::resumeEnroll", {});
    }
};

class ExtCallback : public v21::IOrvaneFingerprintDaemonExtCallback, Recording {
public:
    using Recording::Recording;
    Return<void> onDump(int64_t, int32_t, const hidl_vec<uint8_t>& data) override {
        (void)sumOf(data);
        return event("IOrvaneFingerprintDaemonExtCallback::onDump");
    }
};

// Both result-callback methods call _hidl_cb exactly once, as their contract
// asks: anything else ends the serving process by design.
class Fido : public v21::IOrvaneFingerprintDaemonFido, Recording {
public:
    using Recording::Recording;
    Return<void> initCallback(const sp<v21::IOrvaneFingerprintDaemonFidoCallback>& cb) override {
        if (cb != nullptr) (void)cb->onAuthenticatedFido(7, 11, hidl_vec<uint8_t>{4, 5}).isOk();
        return event("IOrvaneFingerprintDaemonFido::initCallback");
    }
    Return<int32_t> authenticateFido(uint32_t groupId, const hidl_vec<uint8_t>& aaid,
                                     const hidl_vec<uint8_t>& finalChallenge) override {
        return single("IOrvaneFingerprintDaemonFido::authenticateFido",
                      {groupId, sumOf(aaid), sumOf(finalChallenge)});
    }
    Return<int32_t> stopAuthenticateFido() override {
        return single("IOrvaneFingerprintDaemonFido::stopAuthenticateFido", {});
    }
    Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) override {
        return single("IOrvaneFingerprintDaemonFido::isIdValid", {groupId, fingerId});
    }
    Return<void> getIdList(uint32_t groupId, getIdList_cb cb) override {
        const char* method = "IOrvaneFingerprintDaemonFido::getIdList";
        // The request chooses the length, from 0 to 7: groupId 10 gives 10 % 8 = 2 ids, 10 and 11,
        // while groupId 8 gives an empty vector.
        hidl_vec<int32_t> ids(groupId % 8);
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(groupId + i);
        const int32_t value = answerFor(method, {groupId});
        // Recorded before cb runs, so the entry exists whatever cb does. bytesOf copies, as ids is
        // gone when this method returns.
        add(Call{method, value, bytesOf(ids)});
        cb(value, ids);
        return Void();
    }
    Return<void> invokeFidoCommand(const hidl_vec<uint8_t>& inBuf,
                                   invokeFidoCommand_cb cb) override {
        const char* method = "IOrvaneFingerprintDaemonFido::invokeFidoCommand";
        const int32_t value = answerFor(method, {sumOf(inBuf)});
        // The answer depends only on the sum of inBuf, but the record keeps its bytes. A reply
        // with the right bytes in the wrong order therefore differs from the record only here.
        add(Call{method, value, bytesOf(inBuf)});
        cb(value, inBuf);  // the request's own vector, in place
        return Void();
    }
};

class FidoCallback : public v21::IOrvaneFingerprintDaemonFidoCallback, Recording {
public:
    using Recording::Recording;
    Return<void> onAuthenticatedFido(int64_t, int32_t, const hidl_vec<uint8_t>& uvtData) override {
        (void)sumOf(uvtData);
        return event("IOrvaneFingerprintDaemonFidoCallback::onAuthenticatedFido");
    }
};

class Hbd : public v21::IOrvaneFingerprintDaemonHbd, Recording {
public:
    using Recording::Recording;
    Return<void> initCallback(const sp<v21::IOrvaneFingerprintDaemonHbdCallback>& cb) override {
        // One vector is filled and the other empty, so a single call covers both cases. The
        // interface table lists onHbdData as TwoWayVoid, unlike the other callback interfaces'
        // methods, which are Oneway.
        if (cb != nullptr) {
            (void)cb->onHbdData(7, 60, 0, hidl_vec<int32_t>{1, 2}, hidl_vec<int32_t>{}).isOk();
        }
        return event("IOrvaneFingerprintDaemonHbd::initCallback");
    }
    Return<int32_t> startHbd() override {
        return single("IOrvaneFingerprintDaemonHbd::startHbd", {});
    }
    Return<int32_t> stopHbd() override { return single("IOrvaneFingerprintDaemonHbd::stopHbd", {}); }
    Return<int32_t> enableBioAssayFeature(uint8_t v) override {
        return single("IOrvaneFingerprintDaemonHbd::enableBioAssayFeature", {v});
    }
};

class HbdCallback : public v21::IOrvaneFingerprintDaemonHbdCallback, Recording {
public:
    using Recording::Recording;
    Return<void> onHbdData(int64_t, int32_t, int32_t, const hidl_vec<int32_t>& displayData,
                           const hidl_vec<int32_t>& rawData) override {
        (void)sumOf(displayData);
        (void)sumOf(rawData);
        return event("IOrvaneFingerprintDaemonHbdCallback::onHbdData");
    }
};

// A local object that is no HIDL stub: it knows no transaction.
class PlainBinder : public android::hardware::BHwBinder {};

// What the translator names. Made on first use and never destroyed, so
// that no binder destructor runs after the runtime's statics are gone.
struct KnownBinders {
    // Slot i belongs to KIND_LOCAL id i + 1, in the same order as local; flattenBinder relies on
    // that. local has one slot more, for the PlainBinder, which has no implementation.
    sp<IBase> impls[5];
    sp<IBinder> local[StubTranslator::kLocalIds];
    sp<IBinder> handle[StubTranslator::kHandleIds];

    KnownBinders() {
        sp<DaemonCallback> core = new DaemonCallback(false);
        sp<ExtCallback> ext = new ExtCallback(false);
        sp<FidoCallback> fido = new FidoCallback(false);
        sp<HbdCallback> hbd = new HbdCallback(false);
        sp<Daemon> daemon = new Daemon(false);
        impls[0] = core;
        impls[1] = ext;
        impls[2] = fido;
        impls[3] = hbd;
        impls[4] = daemon;
        local[0] = new v21::BnHwOrvaneFingerprintDaemonCallback(core);
        local[1] = new v21::BnHwOrvaneFingerprintDaemonExtCallback(ext);
        local[2] = new v21::BnHwOrvaneFingerprintDaemonFidoCallback(fido);
        local[3] = new v21::BnHwOrvaneFingerprintDaemonHbdCallback(hbd);
        local[4] = new v21::BnHwOrvaneFingerprintDaemon(daemon);
        local[5] = new PlainBinder();
        // Needs local[0] to local[3] filled already, since each LoopbackBinder wraps the stub of
        // its own index. Handle id 1 thus leads to the same implementation as local id 1.
        for (size_t i = 0; i < 4; ++i) handle[i] = new LoopbackBinder(local[i]);
        // Killed before it is stored, so a request that names KIND_HANDLE id 5 cannot meet it
        // alive. It wraps null, not a stub from local.
        sp<LoopbackBinder> dead = new LoopbackBinder(nullptr);
        dead->kill();
        handle[4] = dead;
        handle[5] = new LoopbackBinder(local[5]);
    }
};

// StubTranslator's member known(kind, id) hides this function, which is why the methods there
// write fuzz_stubs::known().
KnownBinders& known() {
    static KnownBinders* binders = new KnownBinders();
    return *binders;
}

// Makes one target. true routes its calls to targetCalls, and the implementation is a new object,
// so flattenBinder does not find it among KnownBinders::impls. Impl has to derive from I.
template <typename I, typename Impl>
sp<IBinder> stubOver() {
    sp<I> impl = new Impl(true);
    return new typename v21::frame::Traits<I>::Stub(impl);
}

// Position carries meaning twice. An input picks an interface by index, so moving an entry changes
// what stored inputs address. Within an entry the index is the transaction code minus 1: isIdValid
// at index 3 stands for code 4. Each kind has to match its implementation: event() for Oneway and
// TwoWayVoid, single() for SingleResult, a result callback for IdList and Bytes.
std::vector<InterfaceInfo>* makeInterfaces() {
    using K = MethodKind;
    // The implementations record a method as the interface name here, "::" and the method name, so
    // a rename has to be made in both places.
    auto* list = new std::vector<InterfaceInfo>{
        {"IOrvaneFingerprintDaemon",
         v21::IOrvaneFingerprintDaemon::descriptor,
         {{"initCallback", K::TwoWayVoid}, {"testCmd", K::SingleResult}},
         stubOver<v21::IOrvaneFingerprintDaemon, Daemon>()},
        {"IOrvaneFingerprintDaemonCallback",
         v21::IOrvaneFingerprintDaemonCallback::descriptor,
         {{"onEnrollResult", K::Oneway},
          {"onAcquired", K::Oneway},
          {"onAuthenticated", K::Oneway},
          {"onError", K::Oneway},
          {"onRemoved", K::Oneway},
          {"onTestCmd", K::Oneway}},
         stubOver<v21::IOrvaneFingerprintDaemonCallback, DaemonCallback>()},
        {"IOrvaneFingerprintDaemonExt",
         v21::IOrvaneFingerprintDaemonExt::descriptor,
         {{"initCallback", K::TwoWayVoid},
          {"setSafeClass", K::SingleResult},
          {"navigate", K::SingleResult},
          {"stopNavigation", K::SingleResult},
          {"enableFingerprintModule", K::SingleResult},
          {"cameraCapture", K::SingleResult},
          {"stopCameraCapture", K::SingleResult},
          {"enableFfFeature", K::SingleResult},
          {"screenOn", K::SingleResult},
          {"screenOff", K::SingleResult},
          {"enumerate", K::SingleResult},
          {"reset_lockout", K::SingleResult},
          {"dumpCmd", K::SingleResult},
          {"lockout", K::SingleResult},
          {"pauseEnroll", K::SingleResult},
          {"resumeEnroll", K::SingleResult}},
         stubOver<v21::IOrvaneFingerprintDaemonExt, Ext>()},
        {"IOrvaneFingerprintDaemonExtCallback",
         v21::IOrvaneFingerprintDaemonExtCallback::descriptor,
         {{"onDump", K::Oneway}},
         stubOver<v21::IOrvaneFingerprintDaemonExtCallback, ExtCallback>()},
        {"IOrvaneFingerprintDaemonFido",
         v21::IOrvaneFingerprintDaemonFido::descriptor,
         {{"initCallback", K::TwoWayVoid},
          {"authenticateFido", K::SingleResult},
          {"stopAuthenticateFido", K::SingleResult},
          {"isIdValid", K::SingleResult},
          {"getIdList", K::IdList},
          {"invokeFidoCommand", K::Bytes}},
         stubOver<v21::IOrvaneFingerprintDaemonFido, Fido>()},
        {"IOrvaneFingerprintDaemonFidoCallback",
         v21::IOrvaneFingerprintDaemonFidoCallback::descriptor,
         {{"onAuthenticatedFido", K::Oneway}},
         stubOver<v21::IOrvaneFingerprintDaemonFidoCallback, FidoCallback>()},
        {"IOrvaneFingerprintDaemonHbd",
         v21::IOrvaneFingerprintDaemonHbd::descriptor,
         {{"initCallback", K::TwoWayVoid},
          {"startHbd", K::SingleResult},
          {"stopHbd", K::SingleResult},
          {"enableBioAssayFeature", K::SingleResult}},
         stubOver<v21::IOrvaneFingerprintDaemonHbd, Hbd>()},
        {"IOrvaneFingerprintDaemonHbdCallback",
         v21::IOrvaneFingerprintDaemonHbdCallback::descriptor,
         {{"onHbdData", K::TwoWayVoid}},
         stubOver<v21::IOrvaneFingerprintDaemonHbdCallback, HbdCallback>()},
    };
    return list;
}

}  // namespace

// The stubs are made once and stay the same objects across inputs; the list is never freed, so
// references into it remain valid.
const std::vector<InterfaceInfo>& interfaces() {
    static std::vector<InterfaceInfo>* list = makeInterfaces();
    return *list;
}

// Nothing in the implementations empties the lists: without Recorder::clear() between inputs, the
// calls of earlier inputs stay in them and they keep growing.
Recorder& recorder() {
    static Recorder* r = new Recorder();
    return *r;
}

sp<IBase> localImpl(uint64_t id) {
    // Stops at 5, not at kLocalIds: local id 6 is the PlainBinder, which has no IBase behind it.
    if (id == 0 || id > 5) return nullptr;
    return known().impls[id - 1];
}

sp<IBinder> StubTranslator::known(uint32_t kind, uint64_t id) {
    // Keeps id - 1 below from wrapping. KIND_NULL gets null here for any id, so unflattenBinder
    // has to settle that kind before it calls this.
    if (id == 0) return nullptr;
    if (kind == BinderTranslator::KIND_LOCAL && id <= kLocalIds) return fuzz_stubs::known().local[id - 1];
    if (kind == BinderTranslator::KIND_HANDLE && id <= kHandleIds) {
        return fuzz_stubs::known().handle[id - 1];
    }
    return nullptr;
}

// Looks for the very same object first, in local and then in handle. A LoopbackBinder thus keeps
// its KIND_HANDLE id instead of turning into the stub it wraps.
status_t StubTranslator::flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) {
    KnownBinders& k = fuzz_stubs::known();
    for (uint64_t i = 0; i < kLocalIds; ++i) {
        if (k.local[i] == binder) {
            *kind = KIND_LOCAL;
            *id = i + 1;
            return OK;
        }
    }
    for (uint64_t i = 0; i < kHandleIds; ++i) {
        if (k.handle[i] == binder) {
            *kind = KIND_HANDLE;
            *id = i + 1;
            return OK;
        }
    }
    // A stub that toBinder made for one of the known implementations.
    if (auto* stub = dynamic_cast<BnHwBase*>(binder.get())) {
        // A second stub over a known implementation is a different IBinder, so the loops above
        // miss it and only its implementation identifies it. A new stub over impls[2] flattens as
        // KIND_LOCAL id 3, which unflattens to local[2] and not to this stub.
        sp<IBase> impl = stub->getImpl();
        for (uint64_t i = 0; i < 5; ++i) {
            if (k.impls[i] == impl) {
                *kind = KIND_LOCAL;
                *id = i + 1;
                return OK;
            }
        }
    }
    return BAD_VALUE;
}

// Writes *out only on success. An unknown kind is not tested for here: known() returns null for
// it, as for KIND_HANDLE id 7, and both end as BAD_VALUE.
status_t StubTranslator::unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) {
    if (kind == KIND_NULL) {
        if (id != 0) return BAD_VALUE;
        *out = nullptr;
        return OK;
    }
    sp<IBinder> binder = known(kind, id);
    if (binder == nullptr) return BAD_VALUE;
    *out = binder;
    return OK;
}

}  // namespace fuzz_stubs
