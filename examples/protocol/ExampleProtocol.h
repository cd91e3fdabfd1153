// What the values mean between the example fingerprint daemon and its
// client. The interface library carries every integer and byte vector
// unchanged; giving them a meaning is the business of the daemon and its
// clients, and this header is where the example's daemon writes it down.
//
// Everything here describes the simulated sensor of examples/impl.
#pragma once

#include <stdint.h>

#include <chrono>

namespace fingerprint_example {

// The one simulated sensor; every event carries it as its devId.
constexpr int64_t kDeviceId = 1;

// Results of the commands. Negative values are errors, as errno values.
constexpr int32_t kOk = 0;
constexpr int32_t kErrBusy = -16;     // already running (startHbd)
constexpr int32_t kErrInvalid = -22;  // unknown command or bad argument
constexpr int32_t kErrNoSpace = -28;  // no room for another finger

// ---- IOrvaneFingerprintDaemon::testCmd ---------------------------------------
// Each command answers at once and reports its outcome later, from a daemon
// thread, on the core callback. Every command, known or not, ends its events
// with onTestCmd(kDeviceId, cmdId, data) echoing the command's data.
enum TestCmd : uint32_t {
    // data: [groupId] (optional, default 0). Enrolls a new finger, taking the
    // smallest free id from 1 up. Events: kEnrollSteps times onAcquired(
    // kAcquiredGood) then onEnrollResult(fingerId, groupId, remaining), with
    // remaining counting down to 0. Answers kErrNoSpace when kMaxFingers are
    // enrolled (and reports onError(kErrorNoSpace) instead).
    kCmdEnroll = 1,
    // data: the operation id, any bytes. Authenticates the first finger
    // enrolled. Events: onAcquired(kAcquiredGood) then onAuthenticated(
    // fingerId, groupId, token) where token is the operation id followed by
    // the finger id as 4 little-endian bytes. With no finger enrolled the
    // finger id is 0 (not recognised) and the token is empty.
    kCmdAuthenticate = 2,
    // data: [fingerId] (optional; absent or 0 removes every finger). Events:
    // onRemoved(fingerId, groupId) for each finger removed, in id order.
    kCmdRemove = 3,
    // data: [error] (optional, default kErrorHwUnavailable). Simulates a
    // sensor error. Event: onError(error). kErrorLockout also locks the
    // sensor out (see IOrvaneFingerprintDaemonExt::lockout).
    kCmdError = 4,
};

constexpr int32_t kAcquiredGood = 0;
constexpr int32_t kEnrollSteps = 3;
constexpr int32_t kMaxFingers = 5;
constexpr int32_t kErrorHwUnavailable = 1;
constexpr int32_t kErrorNoSpace = 4;
constexpr int32_t kErrorLockout = 7;

// ---- IOrvaneFingerprintDaemonExt ---------------------------------------------
// Every setting command answers kOk and is remembered (dumpCmd shows it).
// enumerate answers the number of enrolled fingers. lockout answers
// kNotLockedOut, or the seconds the lockout still lasts (always
// kLockoutSeconds: the simulated clock does not run). reset_lockout ends a
// lockout and answers kOk.
constexpr int32_t kNotLockedOut = -1;
constexpr int32_t kLockoutSeconds = 30;

// dumpCmd(kDumpStatus, param) answers kOk and reports the sensor's status
// through onDump(kDeviceId, kDumpStatus, text) while the call is still
// running (the daemon calls back before it answers). The text, in ASCII:
//   "fingers=<n> lockout=<0|1> screen=<on|off> safeClass=<n> hbd=<on|off>"
// followed by " param=<n> bytes" when param is not empty.
// Any other dump command answers kErrInvalid and reports nothing.
constexpr uint32_t kDumpStatus = 1;

// ---- IOrvaneFingerprintDaemonFido --------------------------------------------
// isIdValid answers kIdValid or kIdInvalid. getIdList gives (kOk, the
// enrolled finger ids of the group in ascending order). authenticateFido
// answers kOk and reports onAuthenticatedFido(kDeviceId, fingerId, uvt)
// later, where uvt is aaid followed by finalChallenge and fingerId is that of
// the first finger of the group (0, and an empty uvt, when it has none).
// stopAuthenticateFido answers kOk. invokeFidoCommand gives (kOk, the input
// bytes in reverse order).
constexpr int32_t kIdValid = 1;
constexpr int32_t kIdInvalid = 0;

// ---- IOrvaneFingerprintDaemonHbd ---------------------------------------------
// startHbd answers kOk and starts delivering one onHbdData every kHbdInterval
// from a daemon thread, until stopHbd (or kHbdMaxSamples, or a delivery that
// fails, or finds no callback); kErrBusy while it already runs. stopHbd answers kOk
// at once, without waiting for the client: once it has returned no new sample
// is sent, but the one on its way (or in the client's onHbdData) when it was
// called may still arrive after it returned. enableBioAssayFeature answers
// kOk. A sample: onHbdData(kDeviceId, heartBeatRate, kHbdStatusOk,
// displayData, rawData), heartBeatRate in [kHbdMinRate, kHbdMaxRate],
// kHbdDisplayPoints display values and kHbdRawPoints raw values.
constexpr auto kHbdInterval = std::chrono::milliseconds(20);
constexpr int32_t kHbdMaxSamples = 500;
constexpr int32_t kHbdStatusOk = 0;
constexpr int32_t kHbdMinRate = 60;
constexpr int32_t kHbdMaxRate = 80;
constexpr size_t kHbdDisplayPoints = 8;
constexpr size_t kHbdRawPoints = 16;

}  // namespace fingerprint_example
