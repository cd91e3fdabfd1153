#include "RequestForms.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include <frame/Codec.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>

#include "AllImpls.h"

namespace fptest {

namespace wire = ::android::hardware::wire;
using ::android::OK;
using ::android::hardware::BHwBinder;
using ::android::hardware::BinderTranslator;
using ::android::hardware::BpHwBinder;
using ::android::hardware::hidl_vec;

namespace {

// Names local binders KIND_LOCAL by their order in the parcel; nothing else
// can travel.
class CaptureTranslator : public BinderTranslator {
public:
    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override {
        if (binder->localBinder() == nullptr) return ::android::INVALID_OPERATION;
        *kind = KIND_LOCAL;
        *id = mNext++;
        return OK;
    }
    status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override {
        return ::android::INVALID_OPERATION;
    }

private:
    uint64_t mNext = kLocalCallbackId;
};

// A remote binder that keeps the byte form of the last request and answers
// every two-way call with an OK status and an int32 0.
class CaptureBinder : public BpHwBinder {
public:
    CaptureBinder() : BpHwBinder(-1) {}
    std::vector<uint8_t> bytes;
    uint32_t code = 0;
    uint32_t flags = 0;

protected:
    status_t transactRemote(uint32_t c, const Parcel& data, Parcel* reply, uint32_t f) override {
        code = c;
        flags = f;
        bytes.clear();
        std::vector<int> fds;
        CaptureTranslator translator;
        status_t err = data.appendByteForm(&bytes, &fds, &translator);
        if (err != OK || reply == nullptr) return err;
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        reply->writeInt32(0);
        reply->setDataPosition(0);
        return OK;
    }
};

const char* const kInterfaceNames[kInterfaceCount] = {
        "IOrvaneFingerprintDaemon",    "IOrvaneFingerprintDaemonCallback",
        "IOrvaneFingerprintDaemonExt", "IOrvaneFingerprintDaemonExtCallback",
        "IOrvaneFingerprintDaemonFido", "IOrvaneFingerprintDaemonFidoCallback",
        "IOrvaneFingerprintDaemonHbd", "IOrvaneFingerprintDaemonHbdCallback",
};

template <typename I>
struct Maker {
    size_t index;
    std::vector<RequestForm>* out;

    // Calls `call` on a proxy over a capturing binder and keeps the request.
    void add(const std::string& method, const std::function<void(const sp<I>&)>& call) {
        sp<CaptureBinder> binder = new CaptureBinder();
        sp<I> proxy = new typename frame::Traits<I>::Proxy(binder);
        call(proxy);
        out->push_back({std::string(kInterfaceNames[index]) + "::" + method, index, I::descriptor,
                        binder->code, binder->flags, binder->bytes});
    }
};

// initCallback's request written with the codec (see the header).
RequestForm initCallbackForm(size_t index, const char* descriptor, bool local) {
    Parcel p;
    p.writeInterfaceToken(descriptor);
    p.writeStrongBinder(local ? sp<IBinder>(new BHwBinder()) : nullptr);
    RequestForm form{std::string(kInterfaceNames[index]) + "::initCallback", index, descriptor, 1, 0, {}};
    std::vector<int> fds;
    CaptureTranslator translator;
    (void)p.appendByteForm(&form.bytes, &fds, &translator);
    return form;
}

template <typename T>
T loadAt(const uint8_t* at) {
    T v;
    memcpy(&v, at, sizeof(T));
    return v;
}

size_t pad8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

const char* interfaceName(size_t index) {
    return index < kInterfaceCount ? kInterfaceNames[index] : "?";
}

std::vector<RequestForm> requestForms() {
    std::vector<RequestForm> forms;
    const hidl_vec<uint8_t> bytes = {1, 2, 3};
    {
        forms.push_back(initCallbackForm(0, IOrvaneFingerprintDaemon::descriptor, false));
        Maker<IOrvaneFingerprintDaemon> m{0, &forms};
        m.add("testCmd", [&](auto p) { (void)p->testCmd(7, bytes); });
    }
    {
        Maker<IOrvaneFingerprintDaemonCallback> m{1, &forms};
        m.add("onEnrollResult", [](auto p) { (void)p->onEnrollResult(1, 2, 3, 4); });
        m.add("onAcquired", [](auto p) { (void)p->onAcquired(1, 2); });
        m.add("onAuthenticated", [](auto p) { (void)p->onAuthenticated(1, 2, 3, {4, 5, 6}); });
        m.add("onError", [](auto p) { (void)p->onError(1, 2); });
        m.add("onRemoved", [](auto p) { (void)p->onRemoved(1, 2, 3); });
        m.add("onTestCmd", [](auto p) { (void)p->onTestCmd(1, 2, {7, 8, 9}); });
    }
    {
        forms.push_back(initCallbackForm(2, IOrvaneFingerprintDaemonExt::descriptor, false));
        Maker<IOrvaneFingerprintDaemonExt> m{2, &forms};
        m.add("setSafeClass", [](auto p) { (void)p->setSafeClass(1); });
        m.add("navigate", [](auto p) { (void)p->navigate(2); });
        m.add("stopNavigation", [](auto p) { (void)p->stopNavigation(); });
        m.add("enableFingerprintModule", [](auto p) { (void)p->enableFingerprintModule(3); });
        m.add("cameraCapture", [](auto p) { (void)p->cameraCapture(); });
        m.add("stopCameraCapture", [](auto p) { (void)p->stopCameraCapture(); });
        m.add("enableFfFeature", [](auto p) { (void)p->enableFfFeature(4); });
        m.add("screenOn", [](auto p) { (void)p->screenOn(); });
        m.add("screenOff", [](auto p) { (void)p->screenOff(); });
        m.add("enumerate", [](auto p) { (void)p->enumerate(); });
        m.add("reset_lockout", [](auto p) { (void)p->reset_lockout(); });
        m.add("dumpCmd", [&](auto p) { (void)p->dumpCmd(5, bytes); });
        m.add("lockout", [](auto p) { (void)p->lockout(); });
        m.add("pauseEnroll", [](auto p) { (void)p->pauseEnroll(); });
        m.add("resumeEnroll", [](auto p) { (void)p->resumeEnroll(); });
    }
    {
        Maker<IOrvaneFingerprintDaemonExtCallback> m{3, &forms};
        m.add("onDump", [](auto p) { (void)p->onDump(1, 2, {3, 4, 5}); });
    }
    {
        forms.push_back(initCallbackForm(4, IOrvaneFingerprintDaemonFido::descriptor, false));
        Maker<IOrvaneFingerprintDaemonFido> m{4, &forms};
        m.add("authenticateFido", [](auto p) { (void)p->authenticateFido(1, {1, 2}, {3, 4, 5}); });
        m.add("stopAuthenticateFido", [](auto p) { (void)p->stopAuthenticateFido(); });
        m.add("isIdValid", [](auto p) { (void)p->isIdValid(1, 2); });
        // The capturing binder's reply holds no results: the call fails after
        // the request was taken.
        m.add("getIdList", [](auto p) {
            (void)p->getIdList(1, [](int32_t, const hidl_vec<int32_t>&) {}).isOk();
        });
        m.add("invokeFidoCommand", [&](auto p) {
            (void)p->invokeFidoCommand(bytes, [](int32_t, const hidl_vec<uint8_t>&) {}).isOk();
        });
    }
    {
        Maker<IOrvaneFingerprintDaemonFidoCallback> m{5, &forms};
        m.add("onAuthenticatedFido", [](auto p) { (void)p->onAuthenticatedFido(1, 2, {3, 4}); });
    }
    {
        forms.push_back(initCallbackForm(6, IOrvaneFingerprintDaemonHbd::descriptor, false));
        Maker<IOrvaneFingerprintDaemonHbd> m{6, &forms};
        m.add("startHbd", [](auto p) { (void)p->startHbd(); });
        m.add("stopHbd", [](auto p) { (void)p->stopHbd(); });
        m.add("enableBioAssayFeature", [](auto p) { (void)p->enableBioAssayFeature(255); });
    }
    {
        Maker<IOrvaneFingerprintDaemonHbdCallback> m{7, &forms};
        m.add("onHbdData", [](auto p) { (void)p->onHbdData(1, 2, 3, {4, 5}, {6, 7, 8}); });
    }
    return forms;
}

std::vector<RequestForm> callbackForms() {
    return {initCallbackForm(0, IOrvaneFingerprintDaemon::descriptor, true),
            initCallbackForm(2, IOrvaneFingerprintDaemonExt::descriptor, true),
            initCallbackForm(4, IOrvaneFingerprintDaemonFido::descriptor, true),
            initCallbackForm(6, IOrvaneFingerprintDaemonHbd::descriptor, true)};
}

// ---- EditableForm ------------------------------------------------------------

EditableForm::EditableForm(const std::vector<uint8_t>& bytes) {
    const auto header = loadAt<wire::ParcelHeader>(bytes.data());
    const uint8_t* stream = bytes.data() + sizeof(header);
    data.assign(stream, stream + header.dataSize);
    const uint8_t* table = stream + header.dataSize;
    offsets.resize(header.objectCount);
    if (header.objectCount > 0) memcpy(offsets.data(), table, header.objectCount * 4);
    const uint8_t* area = table + pad8(header.objectCount * 4);
    contents.resize(header.objectCount);
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (typeOf(i) != wire::OBJECT_BUFFER) continue;
        const auto obj = buffer(i);
        contents[i].assign(area + obj.offset, area + obj.offset + obj.length);
    }
    fdCount = header.fdCount;
}

std::vector<uint8_t> EditableForm::encode() const {
    EditableForm copy = *this;
    std::vector<uint8_t> area;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (typeOf(i) != wire::OBJECT_BUFFER) continue;
        auto obj = buffer(i);
        obj.offset = area.size();
        obj.length = contents[i].size();
        copy.setBuffer(i, obj);
        area.insert(area.end(), contents[i].begin(), contents[i].end());
        area.resize(pad8(area.size()), 0);
    }
    wire::ParcelHeader header{wire::kParcelMagic,
                              static_cast<uint32_t>(copy.data.size()),
                              static_cast<uint32_t>(offsets.size()),
                              static_cast<uint32_t>(area.size()),
                              fdCount,
                              {0, 0, 0}};
    std::vector<uint8_t> out(sizeof(header));
    memcpy(out.data(), &header, sizeof(header));
    out.insert(out.end(), copy.data.begin(), copy.data.end());
    std::vector<uint8_t> table(pad8(offsets.size() * 4), 0);
    if (!offsets.empty()) memcpy(table.data(), offsets.data(), offsets.size() * 4);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

uint32_t EditableForm::typeOf(size_t object) const {
    return loadAt<uint32_t>(data.data() + offsets[object]);
}

wire::BufferObject EditableForm::buffer(size_t object) const {
    return loadAt<wire::BufferObject>(data.data() + offsets[object]);
}

void EditableForm::setBuffer(size_t object, const wire::BufferObject& obj) {
    memcpy(data.data() + offsets[object], &obj, sizeof(obj));
}

wire::BinderObject EditableForm::binder(size_t object) const {
    return loadAt<wire::BinderObject>(data.data() + offsets[object]);
}

void EditableForm::setBinder(size_t object, const wire::BinderObject& obj) {
    memcpy(data.data() + offsets[object], &obj, sizeof(obj));
}

void EditableForm::truncateData(size_t size) {
    data.resize(size);
    // Objects lie in increasing order, and a child after its parent: only a
    // tail of the table can stop fitting.
    while (!offsets.empty()) {
        const size_t at = offsets.back();
        if (at + 4 <= size && at + wire::objectSize(typeOf(offsets.size() - 1)) <= size) break;
        offsets.pop_back();
        contents.pop_back();
    }
}

void EditableForm::dropObject(size_t object) {
    offsets.erase(offsets.begin() + static_cast<long>(object));
    contents.erase(contents.begin() + static_cast<long>(object));
    for (size_t i = object; i < offsets.size(); ++i) {
        if (typeOf(i) != wire::OBJECT_BUFFER) continue;
        auto obj = buffer(i);
        if ((obj.flags & wire::FLAG_HAS_PARENT) != 0 && obj.parent > object) {
            obj.parent--;
            setBuffer(i, obj);
        }
    }
}

std::vector<EditableForm::Vector> EditableForm::vectors() const {
    std::vector<Vector> out;
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (typeOf(i) != wire::OBJECT_BUFFER || typeOf(i + 1) != wire::OBJECT_BUFFER) continue;
        const auto header = buffer(i);
        const auto elements = buffer(i + 1);
        if ((header.flags & wire::FLAG_HAS_PARENT) == 0 && header.length == 16 &&
            (elements.flags & wire::FLAG_HAS_PARENT) != 0 && elements.parent == i &&
            elements.parentOffset == 0) {
            out.push_back({i, i + 1});
        }
    }
    return out;
}

long EditableForm::firstBinder() const {
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (typeOf(i) == wire::OBJECT_BINDER) return static_cast<long>(i);
    }
    return -1;
}

uint32_t EditableForm::count(const Vector& v) const {
    return loadAt<uint32_t>(contents[v.header].data() + 8);
}

void EditableForm::setCount(const Vector& v, uint32_t count) {
    memcpy(contents[v.header].data() + 8, &count, sizeof(count));
}

size_t objectOffset(const std::vector<uint8_t>& bytes, size_t object) {
    const auto header = loadAt<wire::ParcelHeader>(bytes.data());
    const size_t table = sizeof(header) + header.dataSize;
    return sizeof(header) + loadAt<uint32_t>(bytes.data() + table + 4 * object);
}

}  // namespace fptest
