// A service that authorizes by the calling uid sees the caller's ids as they
// are when it makes the call, not as they were when its connection to the
// broker was made: a process that drops its privileges is not reported with
// the ids it dropped, neither on the connection it already has nor on a new
// thread's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;

constexpr uid_t kDropped = 4242;

// The calling pid and uid the service reports, or the call's error.
status_t caller(const sp<IBinder>& binder, int32_t* pid, uint32_t* uid) {
    Parcel data;
    Parcel reply;
    status_t err = binder->transact(CALLER, data, &reply, 0);
    if (err != OK) return err;
    if (reply.readInt32(pid) != OK || reply.readUint32(uid) != OK) return ::android::BAD_VALUE;
    return OK;
}

TEST(TransportCredentials, ACallerThatDroppedItsIdsIsReportedWithItsNewOnes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change its ids";
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Child service([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");

    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        int32_t pid = 0;
        uint32_t uid = 1;
        CHILD_CHECK(caller(binder, &pid, &uid) == OK);
        CHILD_CHECK(pid == getpid() && uid == 0);

        CHILD_CHECK(setresgid(kDropped, kDropped, kDropped) == 0);
        CHILD_CHECK(setresuid(kDropped, kDropped, kDropped) == 0);
        // The same thread, on the connection it made as root.
        CHILD_CHECK(caller(binder, &pid, &uid) == OK);
        CHILD_CHECK(pid == getpid() && uid == kDropped);
        // A new thread: either it reaches the broker and is reported with
        // the new ids, or (the broker's socket being root's) the call fails.
        status_t fromThread = OK;
        std::thread([&] { fromThread = caller(binder, &pid, &uid); }).join();
        CHILD_CHECK(fromThread != OK || uid == kDropped);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
