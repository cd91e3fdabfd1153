// How each argument and result type of the package's methods travels in a
// parcel: one Codec per type, the same pair of operations for the writer of a
// request (or reply) and its reader.
//
//   integers            one parcel value of their own width and signedness
//   hidl_vec<E>         a 16-byte header buffer, then the elements as a buffer
//                       embedded in it (parent: the header, offset 0); read
//                       back in place: the decoded vector refers to the parcel
//   sp<ICallback>       a strong binder: the callback's stub (or, for a proxy,
//                       its remote binder); read back as the implementation
//                       itself when the binder is local, else a new proxy
//
// write() stops at nothing itself; callers stop at the first failure.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include <frame/Common.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

template <typename T, typename = void>
struct Codec;  // no encoding for this type

template <typename T, ::android::status_t (::android::hardware::Parcel::*Write)(T),
          ::android::status_t (::android::hardware::Parcel::*Read)(T*) const>
struct IntegerCodec {
    using Decoded = T;
    static ::android::status_t write(::android::hardware::Parcel& p, T v) { return (p.*Write)(v); }
    static ::android::status_t read(const ::android::hardware::Parcel& p, Decoded* out) {
        return (p.*Read)(out);
    }
    static T pass(const Decoded& v) { return v; }
};

using ::android::hardware::Parcel;

template <>
struct Codec<uint8_t> : IntegerCodec<uint8_t, &Parcel::writeUint8, &Parcel::readUint8> {};
template <>
struct Codec<uint32_t> : IntegerCodec<uint32_t, &Parcel::writeUint32, &Parcel::readUint32> {};
template <>
struct Codec<int32_t> : IntegerCodec<int32_t, &Parcel::writeInt32, &Parcel::readInt32> {};
template <>
struct Codec<int64_t> : IntegerCodec<int64_t, &Parcel::writeInt64, &Parcel::readInt64> {};

template <typename E>
struct Codec<::android::hardware::hidl_vec<E>> {
    static_assert(std::is_same<E, uint8_t>::value || std::is_same<E, int32_t>::value,
                  "vectors of bytes and of int32 travel flat");
    using Vec = ::android::hardware::hidl_vec<E>;
    using Decoded = const Vec*;

    static ::android::status_t write(Parcel& p, const Vec& v) {
        size_t parent;
        ::android::status_t err = p.writeBuffer(&v, sizeof(Vec), &parent);
        if (err != ::android::OK) return err;
        size_t child;
        return ::android::hardware::writeEmbeddedToParcel(v, &p, parent, 0 /* parentOffset */,
                                                          &child);
    }

    static ::android::status_t read(const Parcel& p, Decoded* out) {
        size_t parent;
        const void* header;
        ::android::status_t err = p.readBuffer(sizeof(Vec), &parent, &header);
        if (err != ::android::OK) return err;
        const Vec* v = static_cast<const Vec*>(header);
        size_t child;
        err = ::android::hardware::readEmbeddedFromParcel(*v, p, parent, 0 /* parentOffset */,
                                                          &child);
        if (err != ::android::OK) return err;
        *out = v;
        return ::android::OK;
    }

    static const Vec& pass(const Decoded& v) { return *v; }
};

// A callback object of one of the package's interfaces.
template <typename I>
struct Codec<::android::sp<I>, std::void_t<typename Traits<I>::Stub>> {
    using Decoded = ::android::sp<I>;

    static ::android::status_t write(Parcel& p, const ::android::sp<I>& callback) {
        if (callback == nullptr) return p.writeStrongBinder(nullptr);
        ::android::sp<::android::hardware::IBinder> binder = ::android::hardware::toBinder<I>(callback);
        if (binder == nullptr) return ::android::UNKNOWN_ERROR;
        return p.writeStrongBinder(binder);
    }

    static ::android::status_t read(const Parcel& p, Decoded* out) {
        ::android::sp<::android::hardware::IBinder> binder;
        ::android::status_t err = p.readNullableStrongBinder(&binder);
        if (err != ::android::OK) return err;
        *out = ::android::hardware::fromBinder<I, typename Traits<I>::Proxy, typename Traits<I>::Stub>(
            binder);
        return ::android::OK;
    }

    static const ::android::sp<I>& pass(const Decoded& v) { return v; }
};

template <typename T>
struct IsCallback : std::false_type {};
template <typename I>
struct IsCallback<::android::sp<I>> : std::true_type {};

template <typename T>
using CodecOf = Codec<std::decay_t<T>>;

// Writes the values in order; the first failure stops the rest and is returned.
template <typename... T>
::android::status_t writeAll(Parcel& p, const T&... values) {
    ::android::status_t err = ::android::OK;
    ((err == ::android::OK ? (err = CodecOf<T>::write(p, values), 0) : 0), ...);
    return err;
}

// The decoded form of a list of parameter types, and reading it in order;
// the first failure stops the rest and is returned.
template <typename... A>
using DecodedTuple = std::tuple<typename CodecOf<A>::Decoded...>;

template <typename... A, size_t... Is>
::android::status_t readAllImpl(const Parcel& p, DecodedTuple<A...>& out,
                                std::index_sequence<Is...>) {
    ::android::status_t err = ::android::OK;
    ((err == ::android::OK ? (err = CodecOf<A>::read(p, &std::get<Is>(out)), 0) : 0), ...);
    return err;
}

template <typename... A>
::android::status_t readAll(const Parcel& p, DecodedTuple<A...>& out) {
    return readAllImpl<A...>(p, out, std::index_sequence_for<A...>{});
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
