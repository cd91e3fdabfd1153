// The interfaces' own methods, each written once per kind:
//
//   two-way void     flags 0; the reply carries the status alone
//   single result    flags 0; the reply carries the status and one int32
//   oneway           flags 1; nothing is read back; posted to the wrapper's queue
//   result callback  flags 0; the results (an int32 and a vector) reach a
//                    synchronous callback `_hidl_cb`
//
// A method is described once, by FP_METHOD (its interface, name, code and
// mode; the kind follows from its signature), and that description drives
// the proxy's marshaller, the stub's unmarshaller and dispatch, and the
// wrapper's forwarding. Requests begin with the interface token (the
// interface's descriptor); replies begin with the status.
#pragma once

#include <stdint.h>

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <frame/Access.h>
#include <frame/Codec.h>
#include <frame/Common.h>
#include <frame/PassthroughFrame.h>
#include <frame/Trace.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

enum class Mode { TwoWay, Oneway };
enum class Kind { TwoWayVoid, SingleResult, Oneway, ResultCallback };

template <typename... T>
struct TypeList {};

template <typename T>
struct SyncCallback : std::false_type {};
template <typename... R>
struct SyncCallback<std::function<void(R...)>> : std::true_type {
    using Results = TypeList<R...>;
};

template <typename List, typename Seq>
struct TakeFirst;
template <typename... A, size_t... Is>
struct TakeFirst<TypeList<A...>, std::index_sequence<Is...>> {
    using type = TypeList<std::tuple_element_t<Is, std::tuple<A...>>...>;
};

template <typename F>
struct Signature;
template <typename C, typename R, typename... A>
struct Signature<::android::hardware::Return<R> (C::*)(A...)> {
    using Interface = C;
    using Result = R;
    using Last = std::decay_t<std::tuple_element_t<sizeof...(A), std::tuple<void, A...>>>;
    static constexpr bool kHasResultCallback = sizeof...(A) > 0 && SyncCallback<Last>::value;
    // The parameters that travel in the request.
    using Inputs = std::conditional_t<
        kHasResultCallback,
        typename TakeFirst<TypeList<A...>, std::make_index_sequence<(sizeof...(A) > 0 ? sizeof...(A) - 1 : 0)>>::type,
        TypeList<A...>>;
};

template <typename List>
struct InputTraits;
template <typename... A>
struct InputTraits<TypeList<A...>> {
    using Decoded = DecodedTuple<A...>;
    static constexpr bool kSendsCallback = (IsCallback<std::decay_t<A>>::value || ... || false);
    static ::android::status_t read(const Parcel& p, Decoded& out) { return readAll<A...>(p, out); }
};

// The description of one method: FP_METHOD derives from it and adds the
// method's trace section names.
template <auto Fn, uint32_t Code, Mode M>
struct Method {
    using Sig = Signature<decltype(Fn)>;
    using Interface = typename Sig::Interface;
    using ReturnType = ::android::hardware::Return<typename Sig::Result>;
    using Inputs = InputTraits<typename Sig::Inputs>;

    static constexpr auto fn = Fn;
    static constexpr uint32_t code = Code;
    static constexpr bool oneway = M == Mode::Oneway;
    static constexpr uint32_t flags = oneway ? ::android::hardware::IBinder::FLAG_ONEWAY : 0;
    static constexpr Kind kind = Sig::kHasResultCallback ? Kind::ResultCallback
                                 : std::is_same<typename Sig::Result, int32_t>::value
                                     ? Kind::SingleResult
                                     : oneway ? Kind::Oneway : Kind::TwoWayVoid;

    static_assert(Code >= 1, "method codes start at 1");
    static_assert(std::is_same<typename Sig::Result, void>::value ||
                      std::is_same<typename Sig::Result, int32_t>::value,
                  "methods return nothing or one int32");
    static_assert(!oneway || (std::is_same<typename Sig::Result, void>::value &&
                              !Sig::kHasResultCallback),
                  "a oneway method returns nothing");
};

// Describes method METHOD of interface I (the interface class's name in the
// package's namespace), with its transaction code and mode (TwoWay/Oneway),
// as a struct named METHOD.
#define FP_METHOD(I, METHOD, CODE, MODE)                                                      \
    struct METHOD : ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::   \
                        frame::Method<&I::METHOD, CODE,                                       \
                                      ::vendor::orvane::hardware::interfaces::biometrics::    \
                                          fingerprint::V2_1::frame::Mode::MODE> {             \
        static constexpr const char client[] = "HIDL::" #I "::" #METHOD "::client";           \
        static constexpr const char server[] = "HIDL::" #I "::" #METHOD "::server";           \
        static constexpr const char passthrough[] = "HIDL::" #I "::" #METHOD "::passthrough"; \
        [[maybe_unused]] static constexpr const char notCalled[] =                            \
            #METHOD ": _hidl_cb not called, but must be called once.";                        \
        [[maybe_unused]] static constexpr const char calledTwice[] =                          \
            #METHOD ": _hidl_cb called a second time, but must be called once.";              \
    }

using ::android::OK;
using ::android::status_t;
using ::android::hardware::Status;

// The log tag of the result-callback checks: the package, "::" and the
// interface name without its leading "I".
std::string resultCallbackLogTag(const char* interfaceName);

// ---- Client proxy: the static marshaller _hidl_<method> --------------------

template <typename M, typename... A, size_t... Is>
status_t writeInputs(Parcel& p, const std::tuple<const A&...>& args, std::index_sequence<Is...>) {
    return writeAll(p, std::get<Is>(args)...);
}

// Reads the results of a result-callback method from a reply, in order, and
// hands them to `cb` by reference (vectors in place in the reply).
template <typename... R>
status_t readResultsAndCall(const Parcel& reply, const std::function<void(R...)>& cb) {
    DecodedTuple<R...> results;
    status_t err = readAll<R...>(reply, results);
    if (err != OK) return err;
    std::apply([&](const auto&... r) { cb(CodecOf<R>::pass(r)...); }, results);
    return OK;
}

template <typename M, typename... A>
typename M::ReturnType marshal(::android::hardware::IInterface* self, const A&... args) {
    using I = typename M::Interface;
    constexpr size_t kInputs = M::kind == Kind::ResultCallback ? sizeof...(A) - 1 : sizeof...(A);
    const auto all = std::tuple<const A&...>(args...);

    if constexpr (M::kind == Kind::ResultCallback) {
        if (!std::get<kInputs>(all)) return nullCallbackStatus();
    }

    Section section(M::client);
    Parcel data;
    Parcel reply;
    Status status;

    status_t err = data.writeInterfaceToken(I::descriptor);
    if (err == OK) err = writeInputs<M>(data, all, std::make_index_sequence<kInputs>{});
    if (err != OK) {
        status.setFromStatusT(err);
        return status;
    }
    if constexpr (M::Inputs::kSendsCallback) {
        // The daemon's calls on the callback must be able to come in.
        ::android::hardware::ProcessState::self()->startThreadPool();
    }
    {
        ::android::sp<::android::hardware::IBinder> binder =
            ::android::hardware::IInterface::asBinder(self);
        err = binder != nullptr ? binder->transact(M::code, data, &reply, M::flags, nullptr)
                                : ::android::DEAD_OBJECT;
    }
    if (err != OK) {
        status.setFromStatusT(err);
        return status;
    }
    if constexpr (M::kind == Kind::Oneway) {
        return ::android::hardware::Void();
    } else {
        err = ::android::hardware::readFromParcel(&status, reply);
        if (err != OK) {
            status.setFromStatusT(err);
            return status;
        }
        if (!status.isOk()) return status;
        if constexpr (M::kind == Kind::SingleResult) {
            int32_t result;
            err = reply.readInt32(&result);
            if (err != OK) {
                status.setFromStatusT(err);
                return status;
            }
            return result;
        } else if constexpr (M::kind == Kind::ResultCallback) {
            err = readResultsAndCall(reply, std::get<kInputs>(all));
            if (err != OK) {
                status.setFromStatusT(err);
                return status;
            }
            return ::android::hardware::Void();
        } else {
            return ::android::hardware::Void();
        }
    }
}

// ---- Server stub: the static unmarshaller _hidl_<method> and dispatch ------

// Decoded values as the implementation receives them: vectors by reference
// into the request, everything else as read.
template <typename T>
const T& passDecoded(const T& v) {
    return v;
}
template <typename E>
const ::android::hardware::hidl_vec<E>& passDecoded(const ::android::hardware::hidl_vec<E>* v) {
    return *v;
}

template <typename M, typename Decoded, typename... Extra>
auto callImpl(typename M::Interface* impl, const Decoded& args, Extra&&... extra) {
    return std::apply(
        [&](const auto&... a) {
            return (impl->*M::fn)(passDecoded(a)..., std::forward<Extra>(extra)...);
        },
        args);
}

template <typename List>
struct ResultWriter;

template <typename... R>
struct ResultWriter<TypeList<R...>> {
    template <typename M>
    static std::function<void(R...)> make(bool* called, status_t* replyStatus, Parcel* reply,
                                          Section* section,
                                          ::android::hardware::IBinder::TransactCallback* cb) {
        return [=](R... results) {
            using I = typename M::Interface;
            if (*called) {
                __android_log_assert(nullptr, resultCallbackLogTag(Traits<I>::name).c_str(), "%s",
                                     M::calledTwice);
            }
            *called = true;
            (void)::android::hardware::writeToParcel(Status::ok(), reply);
            *replyStatus = writeAll(*reply, results...);
            section->close();
            if (*cb) (*cb)(*reply);
        };
    }
};

// The stub's result callback for a result-callback method: writes the OK
// status and the results into the reply, closes the section and hands the
// reply to the transport from inside the implementation's call. A second
// call ends the process before writing anything.
template <typename M, typename Cb = typename M::Sig::Last>
Cb makeResultCallback(bool* called, status_t* replyStatus, Parcel* reply, Section* section,
                      ::android::hardware::IBinder::TransactCallback* cb) {
    return ResultWriter<typename SyncCallback<Cb>::Results>::template make<M>(called, replyStatus,
                                                                              reply, section, cb);
}

template <typename M>
status_t unmarshal(::android::hidl::base::V1_0::BnHwBase* stub, const Parcel& data, Parcel* reply,
                   ::android::hardware::IBinder::TransactCallback cb) {
    using I = typename M::Interface;
    if (!data.enforceInterface(I::descriptor)) return ::android::BAD_TYPE;

    typename M::Inputs::Decoded args;
    status_t err = M::Inputs::read(data, args);
    if (err != OK) return err;

    Section section(M::server);
    ::android::sp<::android::hidl::base::V1_0::IBase> base = stub->getImpl();
    I* impl = static_cast<I*>(base.get());

    if constexpr (M::kind == Kind::SingleResult) {
        ::android::hardware::Return<int32_t> ret = callImpl<M>(impl, args);
        // Taking the value out of a failed Return ends the process here.
        const int32_t value = ret;
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        err = reply->writeInt32(value);
        section.close();
        if (cb) cb(*reply);
        return err;
    } else if constexpr (M::kind == Kind::ResultCallback) {
        // Per transaction: whether the implementation called its result
        // callback, and what writing the reply gave. The callback refers to
        // these, so the implementation must call it before it returns.
        bool called = false;
        status_t replyStatus = OK;
        auto resultCb = makeResultCallback<M>(&called, &replyStatus, reply, &section, &cb);
        (void)callImpl<M>(impl, args, resultCb);
        if (!called) {
            __android_log_assert(nullptr, resultCallbackLogTag(Traits<I>::name).c_str(), "%s",
                                 M::notCalled);
        }
        return replyStatus;
    } else {
        // Two-way void and oneway: the implementation's Return is dropped
        // unexamined; a oneway caller reads nothing, a two-way caller gets OK.
        (void)callImpl<M>(impl, args);
        section.close();
        (void)::android::hardware::writeToParcel(Status::ok(), reply);
        return OK;
    }
}

// One case of a stub's dispatch: code, mode and the stub's unmarshaller.
using Unmarshaller = status_t (*)(::android::hidl::base::V1_0::BnHwBase*, const Parcel&, Parcel*,
                                  ::android::hardware::IBinder::TransactCallback);

struct StubEntry {
    uint32_t code;
    bool oneway;
    Unmarshaller unmarshal;
};

template <typename M>
constexpr StubEntry entry(Unmarshaller fn) {
    return StubEntry{M::code, M::oneway, fn};
}

// Whether a table lists codes 1..N in order (checked at compile time).
template <size_t N>
constexpr bool inCodeOrder(const StubEntry (&table)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (table[i].code != i + 1) return false;
    return true;
}

// A stub's onTransact: codes 1..N go to their unmarshaller when the oneway
// flag (bit 0) matches the method's mode, and get UNKNOWN_ERROR, with nothing
// read or written, when it does not; every other code goes to the base stub.
// An unmarshaller's UNEXPECTED_NULL becomes an EX_NULL_POINTER status in the reply.
status_t dispatch(const StubEntry* table, size_t count,
                  ::android::hidl::base::V1_0::BnHwBase* stub, uint32_t code, const Parcel& data,
                  Parcel* reply, uint32_t flags, ::android::hardware::IBinder::TransactCallback cb);

template <size_t N>
status_t dispatch(const StubEntry (&table)[N], ::android::hidl::base::V1_0::BnHwBase* stub,
                  uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                  ::android::hardware::IBinder::TransactCallback cb) {
    return dispatch(table, N, stub, code, data, reply, flags, std::move(cb));
}

// ---- Passthrough wrapper ---------------------------------------------------

// A callback handed to a passthrough service: a local object is wrapped in
// its own passthrough wrapper (so the service's oneway calls on it are
// queued); null and remote callbacks pass unchanged. False when no wrapper
// can be made.
template <typename T>
const T& preparePassthroughArg(const T& v, bool* /*ok*/) {
    return v;
}
template <typename C>
::android::sp<C> preparePassthroughArg(const ::android::sp<C>& callback, bool* ok) {
    if (callback == nullptr || callback->isRemote()) return callback;
    ::android::sp<C> wrapped = ::android::hardware::details::wrapPassthrough(callback);
    if (wrapped == nullptr) *ok = false;
    return wrapped;
}

template <typename M, typename Tuple, typename Relay, size_t... Is>
::android::hardware::Return<void> callWithInputs(typename M::Interface* impl, const Tuple& all,
                                                 const Relay& relay, std::index_sequence<Is...>) {
    return (impl->*M::fn)(std::get<Is>(all)..., relay);
}

template <typename M, typename Bs, typename... A>
typename M::ReturnType passthrough(Bs* self, const A&... args) {
    using I = typename M::Interface;
    const ::android::sp<I>& impl = Access::impl(self);

    if constexpr (M::kind == Kind::Oneway) {
        sectionBegin(M::passthrough);
        // The task owns a reference to the implementation and copies of the
        // arguments, so the caller may drop its own at once.
        ::android::hardware::Return<void> ret = self->addOnewayTask(
            [impl = ::android::sp<I>(impl), copies = std::tuple<std::decay_t<A>...>(args...)]() {
                std::apply([&](const auto&... a) { (void)(impl.get()->*M::fn)(a...); }, copies);
                sectionEnd();
            });
        if (!ret.isOkUnchecked()) sectionEnd();
        return ret;
    } else if constexpr (M::kind == Kind::ResultCallback) {
        const auto all = std::tuple<const A&...>(args...);
        constexpr size_t kInputs = sizeof...(A) - 1;
        const auto& cb = std::get<kInputs>(all);
        if (!cb) return nullCallbackStatus();
        return callWithRelay(M::passthrough, cb, [&](const auto& relay) {
            return callWithInputs<M>(impl.get(), all, relay, std::make_index_sequence<kInputs>{});
        });
    } else {
        Section section(M::passthrough);
        bool ok = true;
        auto prepared =
            std::tuple<decltype(preparePassthroughArg(args, &ok))...>(preparePassthroughArg(args, &ok)...);
        if (!ok) {
            return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED, kCannotWrapMessage);
        }
        return std::apply([&](const auto&... a) { return (impl.get()->*M::fn)(a...); }, prepared);
    }
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
