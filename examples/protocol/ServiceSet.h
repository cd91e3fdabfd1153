// The four services of the example fingerprint daemon, as one value: what
// the daemon makes and registers, and what a client looks up and drives.
#pragma once

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExt.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFido.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbd.h>

namespace fingerprint_example {

namespace fp = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;

struct ServiceSet {
    ::android::sp<fp::IOrvaneFingerprintDaemon> core;
    ::android::sp<fp::IOrvaneFingerprintDaemonExt> ext;
    ::android::sp<fp::IOrvaneFingerprintDaemonFido> fido;
    ::android::sp<fp::IOrvaneFingerprintDaemonHbd> hbd;
};

}  // namespace fingerprint_example
