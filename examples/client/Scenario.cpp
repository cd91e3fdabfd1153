#include "Scenario.h"

#include <memory>
#include <sstream>

#include "ClientCallbacks.h"
#include "ExampleProtocol.h"

namespace fingerprint_example {
namespace {

using ::android::sp;

// The values the client sends.
constexpr int32_t kGroup = 3;
constexpr int32_t kFirstFinger = 1;  // the id the daemon gives the first finger
const std::vector<uint8_t> kOperationId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const std::vector<uint8_t> kAaid = {'O', 'R', 'V', 'N', '#', '0', '0', '0', '1'};
const std::vector<uint8_t> kChallenge = {0xc0, 0xff, 0xee};
const std::vector<uint8_t> kFidoRequest = {1, 2, 3, 4, 5};
constexpr size_t kHbdSamplesWanted = 3;

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> ascii(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

class Scenario {
public:
    Scenario(const ServiceSet& services, const ScenarioOptions& options)
        : mServices(services), mOptions(options) {}

    ScenarioResult run() {
        runCore();
        runExt();
        runFido();
        runHbd();
        runCleanup();
        return mResult;
    }

private:
    // ---- narration and checks ----------------------------------------------------

    std::ostream& out() { return mOptions.out != nullptr ? *mOptions.out : mSilent; }

    void section(const char* name) { out() << "\n== " << name << "\n"; }

    void problem(const std::string& what) {
        out() << "   PROBLEM: " << what << "\n";
        mResult.problems.push_back(what);
    }

    // The transport status of a call: false when it failed. Once the daemon
    // is gone the run ends: the calls that follow still go out (and fail at
    // once), but nothing more is reported or waited for.
    bool transportOk(const std::string& call, const ::android::hardware::details::return_status& r) {
        ++mResult.calls;
        if (r.isOk()) return true;
        problem(call + " failed in the transport: " + r.description());
        if (r.isDeadObject()) mStopped = true;
        return false;
    }

    void expectOk(const std::string& call, const Return<void>& r) {
        if (mStopped) {
            r.isOk();  // examined: the runtime logs a failed Return left unexamined
            return;
        }
        out() << "-> " << call << "\n";
        if (transportOk(call, r)) out() << "<- ok\n";
    }

    void expectResult(const std::string& call, const Return<int32_t>& r, int32_t expected) {
        if (mStopped) {
            r.isOk();  // examined: the runtime logs a failed Return left unexamined
            return;
        }
        out() << "-> " << call << "\n";
        if (!transportOk(call, r)) return;
        const int32_t got = r;
        out() << "<- " << got << "\n";
        if (got != expected) {
            problem(call + " answered " + std::to_string(got) + ", expected " +
                    std::to_string(expected));
        }
    }

    // Waits for exactly these events, in this order, as the next ones of the
    // oneway callbacks (HBD samples are counted apart).
    void expectEvents(const std::vector<std::string>& expected) {
        if (mStopped) return;
        const std::vector<std::string> got = mLog->take(expected.size(), mOptions.eventTimeout);
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i >= got.size()) {
                problem("missing event " + expected[i]);
                continue;
            }
            out() << "   event " << got[i] << "\n";
            if (got[i] == expected[i]) {
                ++mResult.events;
            } else {
                problem("event " + got[i] + ", expected " + expected[i]);
            }
        }
    }

    // What arrived although nothing was expected.
    void expectNoOtherEvents() {
        for (const std::string& e : mLog->takeAll()) problem("unexpected event " + e);
    }

    // ---- IOrvaneFingerprintDaemon --------------------------------------------------

    void runCore() {
        section("IOrvaneFingerprintDaemon");
        auto& core = mServices.core;
        expectOk("initCallback(core callback)", core->initCallback(mCoreCallback));

        const std::vector<uint8_t> enrollData = {kGroup};
        expectResult("testCmd(enroll, " + text::bytes(enrollData) + ")",
                     core->testCmd(kCmdEnroll, enrollData), kOk);
        std::vector<std::string> enrollEvents;
        for (int32_t remaining = kEnrollSteps - 1; remaining >= 0; --remaining) {
            enrollEvents.push_back(text::onAcquired(kDeviceId, kAcquiredGood));
            enrollEvents.push_back(text::onEnrollResult(kDeviceId, kFirstFinger, kGroup, remaining));
        }
        enrollEvents.push_back(text::onTestCmd(kDeviceId, kCmdEnroll, enrollData));
        expectEvents(enrollEvents);

        expectResult("testCmd(authenticate, " + text::bytes(kOperationId) + ")",
                     core->testCmd(kCmdAuthenticate, kOperationId), kOk);
        const std::vector<uint8_t> token = concat(kOperationId, {kFirstFinger, 0, 0, 0});
        expectEvents({text::onAcquired(kDeviceId, kAcquiredGood),
                      text::onAuthenticated(kDeviceId, kFirstFinger, kGroup, token),
                      text::onTestCmd(kDeviceId, kCmdAuthenticate, kOperationId)});

        // An unknown command is refused, and still echoed.
        expectResult("testCmd(99, [])", core->testCmd(99, {}), kErrInvalid);
        expectEvents({text::onTestCmd(kDeviceId, 99, {})});
    }

    // ---- IOrvaneFingerprintDaemonExt -----------------------------------------------

    void runExt() {
        section("IOrvaneFingerprintDaemonExt");
        auto& ext = mServices.ext;
        expectOk("initCallback(ext callback)", ext->initCallback(mExtCallback));
        expectResult("setSafeClass(2)", ext->setSafeClass(2), kOk);
        expectResult("navigate(1)", ext->navigate(1), kOk);
        expectResult("stopNavigation()", ext->stopNavigation(), kOk);
        expectResult("enableFingerprintModule(1)", ext->enableFingerprintModule(1), kOk);
        expectResult("cameraCapture()", ext->cameraCapture(), kOk);
        expectResult("stopCameraCapture()", ext->stopCameraCapture(), kOk);
        expectResult("enableFfFeature(255)", ext->enableFfFeature(255), kOk);
        expectResult("screenOff()", ext->screenOff(), kOk);
        expectResult("screenOn()", ext->screenOn(), kOk);
        expectResult("enumerate()", ext->enumerate(), 1);
        expectResult("pauseEnroll()", ext->pauseEnroll(), kOk);
        expectResult("resumeEnroll()", ext->resumeEnroll(), kOk);

        // Lockout: a simulated lockout error, seen through the extension.
        expectResult("lockout()", ext->lockout(), kNotLockedOut);
        const std::vector<uint8_t> lockoutError = {kErrorLockout};
        expectResult("core testCmd(error, " + text::bytes(lockoutError) + ")",
                     mServices.core->testCmd(kCmdError, lockoutError), kOk);
        expectEvents({text::onError(kDeviceId, kErrorLockout),
                      text::onTestCmd(kDeviceId, kCmdError, lockoutError)});
        expectResult("lockout()", ext->lockout(), kLockoutSeconds);
        expectResult("reset_lockout()", ext->reset_lockout(), kOk);
        expectResult("lockout()", ext->lockout(), kNotLockedOut);

        // The dump arrives on the extension callback.
        expectResult("dumpCmd(status, [])", ext->dumpCmd(kDumpStatus, {}), kOk);
        expectEvents({text::onDump(kDeviceId, kDumpStatus,
                                   ascii("fingers=1 lockout=0 screen=on safeClass=2 hbd=off"))});
        expectResult("dumpCmd(42, [01 02])", ext->dumpCmd(42, {1, 2}), kErrInvalid);
    }

    // ---- IOrvaneFingerprintDaemonFido ----------------------------------------------

    void runFido() {
        section("IOrvaneFingerprintDaemonFido");
        auto& fido = mServices.fido;
        expectOk("initCallback(fido callback)", fido->initCallback(mFidoCallback));
        expectResult("isIdValid(3, 1)", fido->isIdValid(kGroup, kFirstFinger), kIdValid);
        expectResult("isIdValid(3, 2)", fido->isIdValid(kGroup, kFirstFinger + 1), kIdInvalid);

        // Results through a callback, called exactly once before the call
        // returns; the vector is the reply's, so it is copied.
        if (!mStopped) {
            int calls = 0;
            int32_t result = 0;
            std::vector<int32_t> ids;
            const std::string call = "getIdList(3)";
            out() << "-> " << call << "\n";
            Return<void> r = fido->getIdList(kGroup, [&](int32_t res, const hidl_vec<int32_t>& list) {
                ++calls;
                result = res;
                ids = list;
            });
            if (transportOk(call, r)) {
                out() << "<- " << result << ", " << text::ints(ids) << "\n";
                checkResultCallback(call, calls, result, text::ints(ids),
                                    text::ints({kFirstFinger}));
            }
        }

        expectResult("authenticateFido(3, " + text::bytes(kAaid) + ", " + text::bytes(kChallenge) + ")",
                     fido->authenticateFido(kGroup, kAaid, kChallenge), kOk);
        expectEvents({text::onAuthenticatedFido(kDeviceId, kFirstFinger, concat(kAaid, kChallenge))});
        expectResult("stopAuthenticateFido()", fido->stopAuthenticateFido(), kOk);

        if (!mStopped) {
            int calls = 0;
            int32_t result = 0;
            std::vector<uint8_t> outBuf;
            const std::string call = "invokeFidoCommand(" + text::bytes(kFidoRequest) + ")";
            out() << "-> " << call << "\n";
            Return<void> r = fido->invokeFidoCommand(
                kFidoRequest, [&](int32_t res, const hidl_vec<uint8_t>& buf) {
                    ++calls;
                    result = res;
                    outBuf = buf;
                });
            if (transportOk(call, r)) {
                out() << "<- " << result << ", " << text::bytes(outBuf) << "\n";
                const std::vector<uint8_t> reversed(kFidoRequest.rbegin(), kFidoRequest.rend());
                checkResultCallback(call, calls, result, text::bytes(outBuf), text::bytes(reversed));
            }
        }
    }

    void checkResultCallback(const std::string& call, int calls, int32_t result,
                             const std::string& got, const std::string& expected) {
        if (calls != 1) {
            problem(call + " called its result callback " + std::to_string(calls) +
                    " times, expected once");
            return;
        }
        if (result != kOk) {
            problem(call + " gave result " + std::to_string(result) + ", expected " +
                    std::to_string(kOk));
        }
        if (got != expected) problem(call + " gave " + got + ", expected " + expected);
    }

    // ---- IOrvaneFingerprintDaemonHbd -----------------------------------------------

    void runHbd() {
        section("IOrvaneFingerprintDaemonHbd");
        auto& hbd = mServices.hbd;
        expectOk("initCallback(hbd callback)", hbd->initCallback(mHbdCallback));
        expectResult("enableBioAssayFeature(1)", hbd->enableBioAssayFeature(1), kOk);
        expectResult("startHbd()", hbd->startHbd(), kOk);
        expectResult("startHbd()", hbd->startHbd(), kErrBusy);  // already running
        if (!mStopped && !mLog->waitForHbd(kHbdSamplesWanted, mOptions.eventTimeout)) {
            problem("fewer than " + std::to_string(kHbdSamplesWanted) + " HBD samples arrived");
        }
        expectResult("stopHbd()", hbd->stopHbd(), kOk);
        // Once stopHbd has returned, at most the sample that was on its way
        // may still arrive (checked at the end).
        mHbdSamplesAtStop = mLog->hbdSamples().size();
        checkHbdSamples();
    }

    void checkHbdSamples() {
        const std::vector<HbdSample> samples = mLog->hbdSamples();
        out() << "   (" << samples.size() << " samples arrived before stopHbd returned)\n";
        for (size_t i = 0; i < samples.size(); ++i) {
            const HbdSample& s = samples[i];
            out() << "   event onHbdData(devId=" << s.devId << ", heartBeatRate=" << s.heartBeatRate
                  << ", status=" << s.status << ", displayData=" << s.displayData.size()
                  << " values, rawData=" << s.rawData.size() << " values)\n";
            const bool wellFormed = s.devId == kDeviceId && s.status == kHbdStatusOk &&
                                    s.heartBeatRate >= kHbdMinRate &&
                                    s.heartBeatRate <= kHbdMaxRate &&
                                    s.displayData.size() == kHbdDisplayPoints &&
                                    s.rawData.size() == kHbdRawPoints;
            if (wellFormed) {
                ++mResult.events;
            } else {
                problem("HBD sample " + std::to_string(i) + " is malformed");
            }
        }
    }

    // ---- Back to the start ---------------------------------------------------------

    void runCleanup() {
        section("Cleanup");
        const std::vector<uint8_t> removeData = {kFirstFinger};
        expectResult("core testCmd(remove, " + text::bytes(removeData) + ")",
                     mServices.core->testCmd(kCmdRemove, removeData), kOk);
        expectEvents({text::onRemoved(kDeviceId, kFirstFinger, kGroup),
                      text::onTestCmd(kDeviceId, kCmdRemove, removeData)});
        expectResult("ext enumerate()", mServices.ext->enumerate(), 0);

        // Withdraw the callbacks: the daemon forgets this client.
        expectOk("core initCallback(null)", mServices.core->initCallback(nullptr));
        expectOk("ext initCallback(null)", mServices.ext->initCallback(nullptr));
        expectOk("fido initCallback(null)", mServices.fido->initCallback(nullptr));
        expectOk("hbd initCallback(null)", mServices.hbd->initCallback(nullptr));

        if (mStopped) return;
        expectNoOtherEvents();
        const size_t samples = mLog->hbdSamples().size();
        if (samples > mHbdSamplesAtStop + 1) {
            problem(std::to_string(samples - mHbdSamplesAtStop) +
                    " HBD samples arrived after stopHbd returned (at most the one on its way may)");
        }
    }

    const ServiceSet& mServices;
    const ScenarioOptions& mOptions;
    std::ostringstream mSilent;
    ScenarioResult mResult;
    bool mStopped = false;
    size_t mHbdSamplesAtStop = 0;

    const std::shared_ptr<EventLog> mLog = std::make_shared<EventLog>();
    const sp<CoreCallback> mCoreCallback = new CoreCallback(mLog);
    const sp<ExtCallback> mExtCallback = new ExtCallback(mLog);
    const sp<FidoCallback> mFidoCallback = new FidoCallback(mLog);
    const sp<HbdCallback> mHbdCallback = new HbdCallback(mLog);
};

}  // namespace

ScenarioResult runScenario(const ServiceSet& services, const ScenarioOptions& options) {
    Scenario scenario(services, options);
    return scenario.run();
}

}  // namespace fingerprint_example
