// What the package's interfaces share: names from the platform, the package
// name and the per-interface traits that the frame's templates read.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Status.h>
#include <hidl/TaskRunner.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <frame/fingerprint_hashes.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

// The package: its name prefixes every descriptor and names the package to
// the instrumentation, the base stub and the registration report.
#define FP_PACKAGE "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1"
inline constexpr const char kPackage[] = FP_PACKAGE;

// Per-interface description, specialised once for each interface by
// FP_INTERFACE_TRAITS in the interface's header:
//   Proxy, Stub, Passthrough  the interface's three classes
//   name                      the interface name ("IOrvaneFingerprintDaemon")
//   hash                      the interface's own 32-byte hash
template <typename I>
struct Traits;

// Grants the frame's templates access to the named private members of the
// proxies, stubs and wrappers (their fields stay private to users).
struct Access;

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame

// Declares the traits of interface I (a name in the package's namespace). It
// stands at the top of the interface's header, before the classes, which it
// declares.
// Its own hash is the SHA-256 of its definition (interfaces/hal/I.hal),
// computed at build time into frame/fingerprint_hashes.h.
#define FP_INTERFACE_TRAITS(I, Bp, Bn, Bs)                                               \
    namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {      \
    struct I;                                                                            \
    struct Bp;                                                                           \
    struct Bn;                                                                           \
    struct Bs;                                                                           \
    }                                                                                    \
    namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame { \
    template <>                                                                          \
    struct Traits<::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::I> { \
        using Proxy = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::Bp; \
        using Stub = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::Bn;  \
        using Passthrough =                                                              \
            ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::Bs;   \
        static constexpr const char name[] = #I;                                         \
        static constexpr const uint8_t* hash = hashes::I;                                \
    };                                                                                   \
    }
