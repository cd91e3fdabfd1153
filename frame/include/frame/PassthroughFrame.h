// What the passthrough wrappers share: the oneway queue, the result relay,
// and the wrapper's answers to the base interface.
//
// A wrapper stands in front of an implementation in the caller's process.
// Two-way calls reach the implementation on the caller's thread; oneway calls
// (and notifySyspropsChanged) are posted to the wrapper's queue and reach it
// later on the queue's thread, one at a time, in the order posted.
#pragma once

#include <functional>
#include <utility>

#include <frame/Access.h>
#include <frame/Common.h>
#include <frame/Trace.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

inline constexpr size_t kOnewayQueueLimit = 3000;
inline constexpr char kQueueFullMessage[] = "Passthrough oneway function queue exceeds maximum size.";
inline constexpr char kNullCallbackMessage[] = "Null synchronous callback passed.";
inline constexpr char kCannotWrapMessage[] = "Cannot wrap passthrough interface.";

// Offers `task` to `queue` without waiting: OK when accepted (it then runs once,
// later, on the queue's thread); EX_TRANSACTION_FAILED with kQueueFullMessage
// when the queue holds its limit (the task never runs).
::android::hardware::Return<void> addOnewayTask(::android::hardware::details::TaskRunner& queue,
                                                std::function<void()> task);

// The refusal of an empty synchronous callback.
::android::hardware::Status nullCallbackStatus();

// Runs `call(relay)` inside the section `name`. The relay hands each result
// on to `cb` by reference; its first call closes the section first, so `cb`
// runs outside it. If the implementation returns without calling the relay,
// the section closes then. The relay refers to `cb`: it is valid only during
// `call`. The implementation's Return is passed back as it made it.
template <typename... R, typename Call>
::android::hardware::Return<void> callWithRelay(const char* name,
                                                const std::function<void(R...)>& cb, Call&& call) {
    sectionBegin(name);
    bool closed = false;
    std::function<void(R...)> relay = [&cb, &closed](R... results) {
        if (!closed) {
            closed = true;
            sectionEnd();
        }
        cb(std::forward<R>(results)...);
    };
    ::android::hardware::Return<void> ret = call(relay);
    if (!closed) sectionEnd();
    return ret;
}

inline constexpr char kOpInterfaceChain[] = "interfaceChain";
inline constexpr char kOpDebug[] = "debug";
inline constexpr char kOpInterfaceDescriptor[] = "interfaceDescriptor";
inline constexpr char kOpGetHashChain[] = "getHashChain";
inline constexpr char kOpLinkToDeath[] = "linkToDeath";
inline constexpr char kOpPing[] = "ping";
inline constexpr char kOpGetDebugInfo[] = "getDebugInfo";
inline constexpr char kOpNotifySyspropsChanged[] = "notifySyspropsChanged";
inline constexpr char kOpUnlinkToDeath[] = "unlinkToDeath";

// A wrapper's answers to the base interface, on interface I. Each forwards
// to the same operation of the wrapped implementation inside the section
// "HIDL::<interface>::<operation>::passthrough".
template <typename I>
struct Passthrough {
    using IBase = ::android::hidl::base::V1_0::IBase;
    template <typename T>
    using Return = ::android::hardware::Return<T>;
    using Bs = typename Traits<I>::Passthrough;

    template <const char* Op>
    static const char* section() {
        return Concat<kHidlPrefix, Traits<I>::name, kScope, Op, kPassthroughSuffix>::value.data();
    }

    static Return<void> interfaceChain(const Bs* self, const IBase::interfaceChain_cb& cb) {
        if (!cb) return nullCallbackStatus();
        return callWithRelay(section<kOpInterfaceChain>(), cb, [self](const auto& relay) {
            return Access::impl(self)->interfaceChain(relay);
        });
    }

    static Return<void> interfaceDescriptor(const Bs* self,
                                            const IBase::interfaceDescriptor_cb& cb) {
        if (!cb) return nullCallbackStatus();
        return callWithRelay(section<kOpInterfaceDescriptor>(), cb, [self](const auto& relay) {
            return Access::impl(self)->interfaceDescriptor(relay);
        });
    }

    static Return<void> getHashChain(const Bs* self, const IBase::getHashChain_cb& cb) {
        if (!cb) return nullCallbackStatus();
        return callWithRelay(section<kOpGetHashChain>(), cb, [self](const auto& relay) {
            return Access::impl(self)->getHashChain(relay);
        });
    }

    static Return<void> getDebugInfo(const Bs* self, const IBase::getDebugInfo_cb& cb) {
        if (!cb) return nullCallbackStatus();
        return callWithRelay(section<kOpGetDebugInfo>(), cb, [self](const auto& relay) {
            return Access::impl(self)->getDebugInfo(relay);
        });
    }

    static Return<void> debug(
        const Bs* self, const ::android::hardware::hidl_handle& fd,
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) {
        Section s(section<kOpDebug>());
        return Access::impl(self)->debug(fd, options);
    }

    static Return<bool> linkToDeath(
        const Bs* self, const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,
        uint64_t cookie) {
        Section s(section<kOpLinkToDeath>());
        return Access::impl(self)->linkToDeath(recipient, cookie);
    }

    static Return<void> ping(const Bs* self) {
        Section s(section<kOpPing>());
        return Access::impl(self)->ping();
    }

    static Return<bool> unlinkToDeath(
        const Bs* self, const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) {
        Section s(section<kOpUnlinkToDeath>());
        return Access::impl(self)->unlinkToDeath(recipient);
    }

    // Posted on the wrapper's queue; the section opened here is closed by the
    // task after the implementation's call, or here when the queue refuses it.
    // The task holds its own strong reference to the implementation.
    static Return<void> notifySyspropsChanged(Bs* self) {
        sectionBegin(section<kOpNotifySyspropsChanged>());
        Return<void> ret = self->addOnewayTask([impl = ::android::sp<I>(Access::impl(self))]() {
            impl->notifySyspropsChanged();
            sectionEnd();
        });
        if (!ret.isOkUnchecked()) sectionEnd();
        return ret;
    }
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
