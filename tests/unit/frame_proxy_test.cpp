// The client proxy frame: construction, the base-interface forwarders and
// death notification.
#include <gtest/gtest.h>
#include <hwbinder/ProcessState.h>

#include "AllImpls.h"

namespace fptest {
namespace {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::IInterface;
using ::android::hardware::ProcessState;
using ::android::hidl::base::V1_0::IBase;
using Proxy = frame::Traits<IOrvaneFingerprintDaemon>::Proxy;

// Gathers the death notices a test receives, each as its cookie and the reported object. The mutex
// lets a notice arrive on a thread other than the test's, so a reader takes it too. The object is
// kept as a raw pointer from unsafe_get, which holds no reference: compare its address, never
// dereference it.
struct Recipient : hidl_death_recipient {
    std::mutex lock;
    std::vector<std::pair<uint64_t, IBase*>> deaths;
    void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
        std::lock_guard<std::mutex> g(lock);
        deaths.push_back({cookie, who.unsafe_get()});
    }
};

// Members are initialised in declaration order, so fake has to stay above proxy, whose initialiser
// passes it in. GoogleTest builds a new fixture for each test, so the recorded codes, links and
// unlinks start empty.
class ProxyFrameTest : public ::testing::Test {
protected:
    sp<FakeRemoteBinder> fake = new FakeRemoteBinder();
    sp<Proxy> proxy = new Proxy(fake);

    // Reads the proxy's own list of death adapters through frame::Access, so it needs proxy to
    // still hold an object. What the binder was asked is recorded separately, in fake->links and
    // fake->unlinks, and the two can differ.
    size_t listed() { return frame::Access::deathRecipients(proxy.get()).size(); }
};

TEST_F(ProxyFrameTest, ConstructionSendsNothingAndNamesTheInterface) {
    EXPECT_TRUE(fake->codes.empty());
    EXPECT_TRUE(fake->links.empty());
    EXPECT_EQ(listed(), 0u);
    EXPECT_TRUE(proxy->isRemote());
    EXPECT_EQ(proxy->instrumentationInterfaceName(), "IOrvaneFingerprintDaemon");
    EXPECT_EQ(proxy->instrumentationPackage(),
              "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1");
    // The proxy hands back the very binder it was built on, not a wrapper around it.
    EXPECT_EQ(IInterface::asBinder(proxy.get()).get(), fake.get());
}

// Drives the forwarders from one table, pairing each call with the transaction code it must send.
// The fake fails these transactions with DEAD_OBJECT, so a forwarder that retried, swallowed the
// error or replaced it would be seen.
TEST_F(ProxyFrameTest, ForwardersMakeOneTransactionAndReturnItsFailureUnchanged) {
    struct Case {
        const char* name;
        std::function<Return<void>()> call;
        uint32_t code;
    };
    const std::vector<Case> cases = {
            {"ping", [&] { return proxy->ping(); }, IBinder::PING_TRANSACTION},
            {"interfaceChain", [&] { return proxy->interfaceChain([](const auto&) {}); },
             IBinder::INTERFACE_CHAIN_TRANSACTION},
            {"interfaceDescriptor", [&] { return proxy->interfaceDescriptor([](const auto&) {}); },
             IBinder::DESCRIPTOR_TRANSACTION},
            {"getHashChain", [&] { return proxy->getHashChain([](const auto&) {}); },
             IBinder::HASH_CHAIN_TRANSACTION},
            {"getDebugInfo", [&] { return proxy->getDebugInfo([](const auto&) {}); },
             IBinder::GET_DEBUG_INFO_TRANSACTION},
            {"debug", [&] { return proxy->debug(::android::hardware::hidl_handle(), {}); },
             IBinder::DEBUG_TRANSACTION},
            {"setHALInstrumentation", [&] { return proxy->setHALInstrumentation(); },
             IBinder::SET_HAL_INSTRUMENTATION_TRANSACTION},
            {"notifySyspropsChanged", [&] { return proxy->notifySyspropsChanged(); },
             IBinder::SYSPROPS_TRANSACTION},
            // An empty result callback reaches the base marshaller unchanged: the
            // proxy refuses nothing itself.
            {"interfaceChain(empty)", [&] { return proxy->interfaceChain(nullptr); },
             IBinder::INTERFACE_CHAIN_TRANSACTION},
    };
    // Has to exist before the loop so that sections opened by the forwarders are captured.
    TraceCapture trace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake appends to this list, so without the reset the second case would find two
        // codes.
        fake->codes.clear();
        Return<void> ret = c.call();
        // An assertion rather than an expectation, because the next line indexes the list.
        ASSERT_EQ(fake->codes.size(), 1u) << "exactly one transaction, no retry";
        EXPECT_EQ(fake->codes[0], c.code);
        EXPECT_FALSE(ret.isOk());
        EXPECT_EQ(ret.status().exceptionCode(), Status::EX_TRANSACTION_FAILED);
        EXPECT_EQ(ret.status().transactionError(), ::android::DEAD_OBJECT);
        // Matters for the empty-callback case: the failure must come from the transaction, not
        // from an early check of the callback.
        EXPECT_NE(ret.status().exceptionMessage(), "Null synchronous callback passed.");
    }
    // The sections belong to the base marshaller and so must not carry this interface's name; one
    // that did would mean the call was traced twice.
    for (const auto& name : trace.allSections()) {
        EXPECT_EQ(name.find("IOrvaneFingerprintDaemon"), std::string::npos)
                << "the proxy opened a section of its own: " << name;
    }
    EXPECT_EQ(proxy->instrumentationConfigureCount(), 0)
            << "setHALInstrumentation only forwards; the proxy's own instrumentation stays";
}

// Uses a remote made by remoteOf over a real implementation, not the fixture's fake, so the
// answers travel through the transaction path and back.
TEST_F(ProxyFrameTest, ForwardersReachTheRemoteObject) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    ASSERT_NE(remote, nullptr);

    std::vector<std::string> chain;
    ASSERT_TRUE(remote->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                          // Copies each string out, since the vector passed to a result callback
                          // is only good for the length of the call.
                          for (const auto& s : c) chain.push_back(s);
                      }).isOk());
    // The chain runs from the most derived interface to the base, so the order is part of the
    // check.
    EXPECT_EQ(chain,
              (std::vector<std::string>{IOrvaneFingerprintDaemon::descriptor, IBase::descriptor}));

    hidl_string descriptor;
    ASSERT_TRUE(remote->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(std::string(descriptor), IOrvaneFingerprintDaemon::descriptor);

    size_t hashes = 0;
    ASSERT_TRUE(remote->getHashChain([&](const auto& h) { hashes = h.size(); }).isOk());
    // One hash for each of the two interfaces in the chain.
    EXPECT_EQ(hashes, 2u);

    EXPECT_TRUE(remote->ping().isOk());
}

// Each holder takes the proxy by value and converts it to a base pointer. When it returns, both
// its parameter and that pointer are gone, so the last release may come through a base, which must
// still destroy the whole object.
TEST_F(ProxyFrameTest, DroppingTheLastReferenceThroughAnyBaseDestroysTheProxy) {
    const std::vector<std::function<void(sp<Proxy>)>> holders = {
            [](sp<Proxy> p) { sp<IBase> b = p; },
            [](sp<Proxy> p) { sp<IOrvaneFingerprintDaemon> i = p; },
            [](sp<Proxy> p) { sp<IInterface> i = p; },
    };
    for (const auto& hold : holders) {
        sp<FakeRemoteBinder> binder = new FakeRemoteBinder();
        wp<FakeRemoteBinder> weakBinder = binder;
        sp<Proxy> p = new Proxy(binder);
        wp<Proxy> weak = p;
        // From here the proxy's reference is the only one on the binder, so the binder's end
        // proves the proxy released it.
        binder.clear();
        // The move matters: with a copy, p would still hold the proxy and the promotions below
        // would succeed.
        hold(std::move(p));
        EXPECT_EQ(weak.promote(), nullptr);
        EXPECT_EQ(weakBinder.promote(), nullptr) << "the proxy let its remote binder go";
    }
}

TEST_F(ProxyFrameTest, LinkingKeepsAnAdapterPerLinkAndSendsOnlyANullCookie) {
    // The process state is shared by the whole test program, so the count is compared with its
    // value at the start.
    const size_t startsBefore = ProcessState::self()->threadPoolStartRequests();
    sp<Recipient> r = new Recipient();
    // The same recipient is linked twice with different cookies; the second link adds an adapter
    // instead of replacing the first.
    EXPECT_TRUE(proxy->linkToDeath(r, 1));
    EXPECT_TRUE(proxy->linkToDeath(r, 2));
    EXPECT_EQ(listed(), 2u);
    ASSERT_EQ(fake->links.size(), 2u);
    for (const auto& link : fake->links) {
        EXPECT_EQ(link.cookie, nullptr) << "the client's cookie stays in the adapter";
        EXPECT_EQ(link.flags, 0u);
    }
    EXPECT_NE(fake->links[0].recipient, fake->links[1].recipient) << "one adapter per link";
    // Each link asks for a thread pool start, as a death notice needs a binder thread to arrive
    // on. Two links therefore add two requests.
    EXPECT_EQ(ProcessState::self()->threadPoolStartRequests(), startsBefore + 2);

    // Oldest first, one per call, and a third finds nothing and asks nothing.
    EXPECT_TRUE(proxy->unlinkToDeath(r));
    ASSERT_EQ(fake->unlinks.size(), 1u);
    EXPECT_EQ(fake->unlinks[0].recipient, fake->links[0].recipient);
    EXPECT_EQ(fake->unlinks[0].cookie, nullptr);
    EXPECT_TRUE(proxy->unlinkToDeath(r));
    ASSERT_EQ(fake->unlinks.size(), 2u);
    EXPECT_EQ(fake->unlinks[1].recipient, fake->links[1].recipient);
    // Two links allow two unlinks. With the list empty the answer is false, and the count of
    // binder unlinks stays at 2.
    EXPECT_FALSE(proxy->unlinkToDeath(r));
    EXPECT_EQ(fake->unlinks.size(), 2u);
    EXPECT_EQ(listed(), 0u);
}

TEST_F(ProxyFrameTest, UnlinkingOneRecipientLeavesAnother) {
    sp<Recipient> a = new Recipient(), b = new Recipient();
    ASSERT_TRUE(proxy->linkToDeath(a, 1));
    ASSERT_TRUE(proxy->linkToDeath(b, 2));
    EXPECT_TRUE(proxy->unlinkToDeath(a));
    EXPECT_EQ(listed(), 1u);
    EXPECT_TRUE(proxy->unlinkToDeath(b));
    ASSERT_EQ(fake->unlinks.size(), 2u);
    // a was linked first and b second, so b's adapter is links[1]. Matching the wrong one would
    // show here.
    EXPECT_EQ(fake->unlinks[1].recipient, fake->links[1].recipient);
}

TEST_F(ProxyFrameTest, RefusedLinksStayListedAndRefusedUnlinksAreErased) {
    const size_t startsBefore = ProcessState::self()->threadPoolStartRequests();
    sp<Recipient> r = new Recipient();
    // Makes the fake refuse the link; the proxy has already listed its adapter by the time it
    // reports false.
    fake->linkStatus = ::android::DEAD_OBJECT;
    EXPECT_FALSE(proxy->linkToDeath(r, 5));
    EXPECT_EQ(listed(), 1u) << "the adapter stays listed after a refused link";
    EXPECT_EQ(ProcessState::self()->threadPoolStartRequests(), startsBefore + 1)
            << "the thread pool is started even when the link fails";

    fake->unlinkStatus = ::android::NAME_NOT_FOUND;
    // False here carries the binder's refusal, not a missing entry: the unlink did reach the
    // binder, and the entry is gone afterwards.
    EXPECT_FALSE(proxy->unlinkToDeath(r));
    EXPECT_EQ(fake->unlinks.size(), 1u);
    EXPECT_EQ(listed(), 0u) << "erased whatever the binder answered";
}

TEST_F(ProxyFrameTest, UnlinkOfAnUnknownRecipientAsksTheBinderNothing) {
    sp<Recipient> linked = new Recipient(), stranger = new Recipient();
    // Covers the empty list first. The later call has an entry to search and must pass over it
    // without a match.
    EXPECT_FALSE(proxy->unlinkToDeath(stranger)) << "empty list";
    ASSERT_TRUE(proxy->linkToDeath(linked, 1));
    EXPECT_FALSE(proxy->unlinkToDeath(stranger));
    EXPECT_TRUE(fake->unlinks.empty());
    EXPECT_EQ(listed(), 1u);
}

TEST_F(ProxyFrameTest, DestroyingAProxyReleasesItsAdaptersWithoutUnlinking) {
    sp<Recipient> r = new Recipient();
    ASSERT_TRUE(proxy->linkToDeath(r, 1));
    // A weak pointer, so the test does not itself keep the adapter alive. The final check also
    // relies on the fake holding no strong reference to it.
    wp<IBinder::DeathRecipient> adapter = fake->links[0].recipient;
    proxy.clear();
    EXPECT_TRUE(fake->unlinks.empty());
    EXPECT_EQ(adapter.promote(), nullptr) << "the proxy's adapter went with it";
}

TEST(ProxyDeath, RecipientIsToldOnceWithItsCookieWhenTheServerDies) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<LoopbackBinder> loopback;
    // The second argument receives the binder under the remote, which the test needs in order to
    // kill it.
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl, &loopback);
    sp<Recipient> r = new Recipient();
    ASSERT_TRUE(remote->linkToDeath(r, 0xfeedull));

    loopback->kill();
    // A repeated kill must not deliver a second notice, hence exactly one entry below.
    loopback->kill();
    {
        std::lock_guard<std::mutex> g(r->lock);
        ASSERT_EQ(r->deaths.size(), 1u);
        EXPECT_EQ(r->deaths[0].first, 0xfeedull);
        // The reported object is the proxy the client linked through. The cast is needed because
        // the stored pointer is an IBase, whose address inside the object may differ from the
        // interface's.
        EXPECT_EQ(r->deaths[0].second, static_cast<IBase*>(remote.get()));
    }
    // Death is lasting: later calls fail with DEAD_OBJECT as an ordinary status.
    Return<int32_t> after = remote->testCmd(1, {});
    ASSERT_FALSE(after.isOk());
    EXPECT_EQ(after.status().transactionError(), ::android::DEAD_OBJECT);
    // The adapter stays listed after the death until it is unlinked.
    EXPECT_EQ(frame::Access::deathRecipients(static_cast<Proxy*>(remote.get())).size(), 1u);
}

}  // namespace
}  // namespace fptest
