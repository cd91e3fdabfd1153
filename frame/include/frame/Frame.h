// The frame of every interface of the package: the parts that the interface
// class, client proxy, server stub and passthrough wrapper of each interface
// carry alike, declared by one macro per class. An interface's header then
// adds only its own methods and its traits (FP_INTERFACE_TRAITS), and its
// source file only its method descriptions (FP_METHOD) and one-line
// delegations to the templates of frame/Methods.h.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <frame/Access.h>
#include <frame/Common.h>
#include <frame/Identity.h>
#include <frame/Lookup.h>
#include <frame/PassthroughFrame.h>
#include <frame/ProxyFrame.h>
#include <frame/StubFrame.h>

#define FP_NS ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

// ---- Interface class --------------------------------------------------------
// Inside `struct I : public IBase { ... }`: the descriptor, the defaults of the
// eleven base-interface operations in their slot order, the virtual
// destructor, and casting, lookup and registration. The own methods follow.
#define FP_INTERFACE_DECLARE(I)                                                                   \
public:                                                                                           \
    static const char* descriptor;                                                                \
    bool isRemote() const override { return false; }                                              \
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;        \
    ::android::hardware::Return<void> debug(                                                      \
        const ::android::hardware::hidl_handle& fd,                                               \
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) override; \
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override; \
    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override;            \
    ::android::hardware::Return<void> setHALInstrumentation() override;                          \
    ::android::hardware::Return<bool> linkToDeath(                                                \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,                \
        uint64_t cookie) override;                                                                \
    ::android::hardware::Return<void> ping() override;                                            \
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override;            \
    ::android::hardware::Return<void> notifySyspropsChanged() override;                          \
    ::android::hardware::Return<bool> unlinkToDeath(                                              \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override;      \
    ~I() override {}                                                                              \
    static ::android::hardware::Return<::android::sp<I>> castFrom(const ::android::sp<I>& parent, \
                                                                 bool emitError = false);         \
    static ::android::hardware::Return<::android::sp<I>> castFrom(                                \
        const ::android::sp<::android::hidl::base::V1_0::IBase>& parent, bool emitError = false); \
    static ::android::sp<I> tryGetService(const std::string& serviceName = "default",            \
                                          bool getStub = false);                                  \
    static ::android::sp<I> getService(const std::string& serviceName = "default",               \
                                       bool getStub = false);                                     \
    ::android::status_t registerAsService(const std::string& serviceName = "default");           \
    static bool registerForNotifications(                                                         \
        const std::string& serviceName,                                                           \
        const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& notification);

// In the interface's source file: the definitions of the above.
#define FP_INTERFACE_DEFINE(I)                                                                    \
    const char* I::descriptor(FP_PACKAGE "::" #I);                                                \
    ::android::hardware::Return<void> I::interfaceChain(interfaceChain_cb _hidl_cb) {             \
        return FP_NS::frame::defaultInterfaceChain<I>(_hidl_cb);                                  \
    }                                                                                             \
    ::android::hardware::Return<void> I::debug(                                                   \
        const ::android::hardware::hidl_handle&,                                                  \
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>&) {                 \
        return ::android::hardware::Void();                                                       \
    }                                                                                             \
    ::android::hardware::Return<void> I::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {   \
        return FP_NS::frame::defaultInterfaceDescriptor<I>(_hidl_cb);                             \
    }                                                                                             \
    ::android::hardware::Return<void> I::getHashChain(getHashChain_cb _hidl_cb) {                 \
        return FP_NS::frame::defaultHashChain<I>(_hidl_cb);                                       \
    }                                                                                             \
    ::android::hardware::Return<void> I::setHALInstrumentation() {                                \
        return ::android::hardware::Void();                                                       \
    }                                                                                             \
    ::android::hardware::Return<bool> I::linkToDeath(                                             \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient, uint64_t) {    \
        return FP_NS::frame::defaultLinkToDeath(recipient);                                       \
    }                                                                                             \
    ::android::hardware::Return<void> I::ping() {                                                 \
        return ::android::hardware::Void();                                                       \
    }                                                                                             \
    ::android::hardware::Return<void> I::getDebugInfo(getDebugInfo_cb _hidl_cb) {                 \
        return FP_NS::frame::defaultDebugInfo(_hidl_cb);                                          \
    }                                                                                             \
    ::android::hardware::Return<void> I::notifySyspropsChanged() {                                \
        return FP_NS::frame::defaultNotifySyspropsChanged();                                      \
    }                                                                                             \
    ::android::hardware::Return<bool> I::unlinkToDeath(                                           \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) {              \
        return FP_NS::frame::defaultLinkToDeath(recipient);                                       \
    }                                                                                             \
    ::android::hardware::Return<::android::sp<I>> I::castFrom(const ::android::sp<I>& parent,    \
                                                              bool) {                             \
        return parent;                                                                            \
    }                                                                                             \
    ::android::hardware::Return<::android::sp<I>> I::castFrom(                                    \
        const ::android::sp<::android::hidl::base::V1_0::IBase>& parent, bool emitError) {        \
        return FP_NS::frame::castFromBase<I>(parent, emitError);                                  \
    }                                                                                             \
    ::android::sp<I> I::tryGetService(const std::string& serviceName, bool getStub) {             \
        return FP_NS::frame::lookupService<I>(serviceName, false, getStub);                       \
    }                                                                                             \
    ::android::sp<I> I::getService(const std::string& serviceName, bool getStub) {                \
        return FP_NS::frame::lookupService<I>(serviceName, true, getStub);                        \
    }                                                                                             \
    ::android::status_t I::registerAsService(const std::string& serviceName) {                   \
        return FP_NS::frame::registerAsService<I>(this, serviceName);                             \
    }                                                                                             \
    bool I::registerForNotifications(                                                             \
        const std::string& serviceName,                                                           \
        const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& notification) { \
        return FP_NS::frame::registerForNotifications<I>(serviceName, notification);              \
    }

// ---- Client proxy -------------------------------------------------------------
// Inside `struct Bp : public BpInterface<I>, public HidlInstrumentor { ... }`:
// construction over the remote binder (no transaction, no thread pool),
// isRemote, the base-interface forwarders to BpHwBase's marshallers (which
// return their Return unchanged), death notification, and the two fields.
#define FP_PROXY_DECLARE(Bp, I)                                                                   \
public:                                                                                           \
    explicit Bp(const ::android::sp<::android::hardware::IBinder>& _hidl_impl)                    \
        : ::android::hardware::BpInterface<I>(_hidl_impl),                                        \
          ::android::hardware::HidlInstrumentor(std::string(FP_PACKAGE), std::string(#I)) {}      \
    ~Bp() override {}                                                                             \
    bool isRemote() const override { return true; }                                               \
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override {       \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_interfaceChain(this, this, _hidl_cb); \
    }                                                                                             \
    ::android::hardware::Return<void> debug(                                                      \
        const ::android::hardware::hidl_handle& fd,                                               \
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) override { \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_debug(this, this, fd, options);       \
    }                                                                                             \
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override { \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_interfaceDescriptor(this, this,       \
                                                                                _hidl_cb);        \
    }                                                                                             \
    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override {           \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_getHashChain(this, this, _hidl_cb);   \
    }                                                                                             \
    ::android::hardware::Return<void> setHALInstrumentation() override {                          \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_setHALInstrumentation(this, this);   \
    }                                                                                             \
    ::android::hardware::Return<bool> linkToDeath(                                                \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,                \
        uint64_t cookie) override {                                                               \
        return FP_NS::frame::proxyLinkToDeath(this, remote(), deathRecipientsLock,                \
                                              deathRecipients, recipient, cookie);                \
    }                                                                                             \
    ::android::hardware::Return<void> ping() override {                                           \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_ping(this, this);                     \
    }                                                                                             \
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override {           \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_getDebugInfo(this, this, _hidl_cb);   \
    }                                                                                             \
    ::android::hardware::Return<void> notifySyspropsChanged() override {                          \
        return ::android::hidl::base::V1_0::BpHwBase::_hidl_notifySyspropsChanged(this, this);   \
    }                                                                                             \
    ::android::hardware::Return<bool> unlinkToDeath(                                              \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override {     \
        return FP_NS::frame::proxyUnlinkToDeath(remote(), deathRecipientsLock, deathRecipients,   \
                                                recipient);                                       \
    }                                                                                             \
                                                                                                  \
private:                                                                                          \
    friend struct FP_NS::frame::Access;                                                           \
    std::mutex deathRecipientsLock;                                                               \
    std::vector<::android::sp<::android::hardware::hidl_binder_death_recipient>> deathRecipients; \
                                                                                                  \
public:

// ---- Server stub --------------------------------------------------------------
// Inside `struct Bn : public BnHwBase { ... }`: construction (the
// implementation handed to the base stub, the scheduling entry taken from the
// runtime), destruction (release from the runtime's object-to-stub map),
// onTransact, ping, getDebugInfo and getImpl.
#define FP_STUB_DECLARE(Bn, I)                                                                    \
public:                                                                                           \
    explicit Bn(const ::android::sp<I>& _hidl_impl)                                               \
        : ::android::hidl::base::V1_0::BnHwBase(                                                  \
              ::android::sp<::android::hidl::base::V1_0::IBase>(_hidl_impl),                      \
              std::string(FP_PACKAGE), std::string(#I)),                                          \
          impl(_hidl_impl) {                                                                      \
        const ::android::hardware::details::SchedPrio prio =                                      \
            FP_NS::frame::stubSchedPrio(_hidl_impl);                                              \
        schedPolicy = prio.sched_policy;                                                          \
        schedPriority = prio.prio;                                                                \
    }                                                                                             \
    ~Bn() override { FP_NS::frame::stubRelease(impl.get(), this); }                               \
    ::android::status_t onTransact(uint32_t _hidl_code,                                           \
                                   const ::android::hardware::Parcel& _hidl_data,                 \
                                   ::android::hardware::Parcel* _hidl_reply,                      \
                                   uint32_t _hidl_flags = 0,                                      \
                                   TransactCallback _hidl_cb = nullptr) override;                 \
    ::android::hardware::Return<void> ping() { return ::android::hardware::Void(); }              \
    ::android::hardware::Return<void> getDebugInfo(                                               \
        ::android::hidl::base::V1_0::IBase::getDebugInfo_cb _hidl_cb) {                           \
        return FP_NS::frame::stubDebugInfo(this, _hidl_cb);                                       \
    }                                                                                             \
    ::android::sp<I> getImpl() { return impl; }                                                   \
                                                                                                  \
private:                                                                                          \
    ::android::sp<I> impl;                                                                        \
                                                                                                  \
public:

// A stub's static unmarshaller _hidl_<METHOD>: all share one signature.
#define FP_UNMARSHALLER(METHOD)                                                                   \
    static ::android::status_t _hidl_##METHOD(::android::hidl::base::V1_0::BnHwBase* _hidl_this,  \
                                              const ::android::hardware::Parcel& _hidl_data,      \
                                              ::android::hardware::Parcel* _hidl_reply,           \
                                              TransactCallback _hidl_cb)

// Its definition, by the method description M (an FP_METHOD struct).
#define FP_DEFINE_UNMARSHALLER(Bn, METHOD, M)                                                     \
    ::android::status_t Bn::_hidl_##METHOD(::android::hidl::base::V1_0::BnHwBase* _hidl_this,     \
                                           const ::android::hardware::Parcel& _hidl_data,         \
                                           ::android::hardware::Parcel* _hidl_reply,              \
                                           TransactCallback _hidl_cb) {                           \
        return FP_NS::frame::unmarshal<M>(_hidl_this, _hidl_data, _hidl_reply, std::move(_hidl_cb)); \
    }

// The stub's onTransact, by its dispatch table (codes 1..N in order).
#define FP_DEFINE_ON_TRANSACT(Bn, TABLE)                                                          \
    static_assert(FP_NS::frame::inCodeOrder(TABLE), "dispatch table lists codes 1..N in order"); \
    ::android::status_t Bn::onTransact(uint32_t _hidl_code,                                       \
                                       const ::android::hardware::Parcel& _hidl_data,             \
                                       ::android::hardware::Parcel* _hidl_reply,                  \
                                       uint32_t _hidl_flags, TransactCallback _hidl_cb) {         \
        return FP_NS::frame::dispatch(TABLE, this, _hidl_code, _hidl_data, _hidl_reply,           \
                                      _hidl_flags, std::move(_hidl_cb));                          \
    }

// ---- Passthrough wrapper ----------------------------------------------------------
// Inside `struct Bs : public I, public HidlInstrumentor { ... }`: construction
// (the implementation kept, the oneway queue started with its limit), the
// oneway queue's one entry, addOnewayTask, and the ten base-interface
// operations (isRemote stays false).
#define FP_PASSTHROUGH_DECLARE(Bs, I)                                                             \
public:                                                                                           \
    explicit Bs(const ::android::sp<I> _hidl_impl)                                                \
        : ::android::hardware::HidlInstrumentor(std::string(FP_PACKAGE), std::string(#I)),        \
          impl(_hidl_impl) {                                                                      \
        onewayQueue.start(FP_NS::frame::kOnewayQueueLimit);                                       \
    }                                                                                             \
    ~Bs() override {}                                                                             \
    ::android::hardware::Return<void> addOnewayTask(std::function<void(void)> fun) {              \
        return FP_NS::frame::addOnewayTask(onewayQueue, std::move(fun));                          \
    }                                                                                             \
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override {       \
        return FP_NS::frame::Passthrough<I>::interfaceChain(this, _hidl_cb);                      \
    }                                                                                             \
    ::android::hardware::Return<void> debug(                                                      \
        const ::android::hardware::hidl_handle& fd,                                               \
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) override { \
        return FP_NS::frame::Passthrough<I>::debug(this, fd, options);                            \
    }                                                                                             \
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override { \
        return FP_NS::frame::Passthrough<I>::interfaceDescriptor(this, _hidl_cb);                 \
    }                                                                                             \
    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override {           \
        return FP_NS::frame::Passthrough<I>::getHashChain(this, _hidl_cb);                        \
    }                                                                                             \
    ::android::hardware::Return<void> setHALInstrumentation() override {                          \
        configureInstrumentation(true);                                                           \
        return ::android::hardware::Void();                                                       \
    }                                                                                             \
    ::android::hardware::Return<bool> linkToDeath(                                                \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,                \
        uint64_t cookie) override {                                                               \
        return FP_NS::frame::Passthrough<I>::linkToDeath(this, recipient, cookie);                \
    }                                                                                             \
    ::android::hardware::Return<void> ping() override {                                           \
        return FP_NS::frame::Passthrough<I>::ping(this);                                          \
    }                                                                                             \
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override {           \
        return FP_NS::frame::Passthrough<I>::getDebugInfo(this, _hidl_cb);                        \
    }                                                                                             \
    ::android::hardware::Return<void> notifySyspropsChanged() override {                          \
        return FP_NS::frame::Passthrough<I>::notifySyspropsChanged(this);                         \
    }                                                                                             \
    ::android::hardware::Return<bool> unlinkToDeath(                                              \
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override {     \
        return FP_NS::frame::Passthrough<I>::unlinkToDeath(this, recipient);                      \
    }                                                                                             \
                                                                                                  \
private:                                                                                          \
    friend struct FP_NS::frame::Access;                                                           \
    const ::android::sp<I> impl;                                                                  \
    ::android::hardware::details::TaskRunner onewayQueue;                                         \
                                                                                                  \
public:
