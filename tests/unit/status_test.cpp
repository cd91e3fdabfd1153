// Status and Return: how failures are described, made and passed on, and
// what happens to a failed Return that is used or dropped.
#include <hidl/Status.h>

#include <utils/RefBase.h>

#include <log/log.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace android {
namespace hardware {
namespace {

using test::LogCapture;

// Exercises Status, which describes the outcome of a call, and Return, which carries a Status
// along with a value where there is one. The first tests build statuses from transport errors and
// exception codes and read back code, error, message and text. The rest put such statuses into a
// Return and check what happens when a failed one is read, examined, moved, overwritten or
// dropped. The logging tests keep a LogCapture alive around inner scopes, because a dropped
// failure is reported by the destructor, so the messages are complete only once the scope has
// closed.
TEST(StatusTest, Descriptions) {
    struct Case {
        Status status;
        const char* description;
    };
    // The text is the exception name followed by the message in quotes. For a transaction failure
    // the quoted part starts with the transport error's name, so fromStatusT(DEAD_OBJECT) gives
    // 'DEAD_OBJECT: ' with nothing after the colon. A code without a known name, such as 42, shows
    // its number.
    const Case cases[] = {
        {Status::ok(), "No error"},
        {Status(), "No error"},
        {Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "Null synchronous callback passed."),
         "Status(EX_ILLEGAL_ARGUMENT): 'Null synchronous callback passed.'"},
        {Status::fromExceptionCode(Status::EX_NULL_POINTER), "Status(EX_NULL_POINTER): ''"},
        {Status::fromStatusT(DEAD_OBJECT), "Status(EX_TRANSACTION_FAILED): 'DEAD_OBJECT: '"},
        {Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED, "full"),
         "Status(EX_TRANSACTION_FAILED): 'FAILED_TRANSACTION: full'"},
        {Status::fromExceptionCode(42), "Status(EX_UNKNOWN(42)): ''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.description, c.status.description());
        std::ostringstream out;
        out << c.status;
        EXPECT_EQ(c.description, out.str());
    }
}

TEST(StatusTest, FromStatusT) {
    struct Case {
        status_t err;
        int32_t exception;
        status_t transactionError;
    };
    // OK gives EX_NONE. The other errors share one exception code, so the original error can be
    // told only from transactionError().
    const Case cases[] = {
        {OK, Status::EX_NONE, OK},
        {DEAD_OBJECT, Status::EX_TRANSACTION_FAILED, DEAD_OBJECT},
        {UNKNOWN_ERROR, Status::EX_TRANSACTION_FAILED, UNKNOWN_ERROR},
        {BAD_VALUE, Status::EX_TRANSACTION_FAILED, BAD_VALUE},
    };
    for (const Case& c : cases) {
        Status status = Status::fromStatusT(c.err);
        EXPECT_EQ(c.exception, status.exceptionCode()) << statusToString(c.err);
        EXPECT_EQ(c.transactionError, status.transactionError()) << statusToString(c.err);
        EXPECT_EQ(c.err == OK, status.isOk());

        // Starts from a status that already has a code and a message, to show that setFromStatusT
        // replaces both, even when the new error is OK.
        Status set = Status::fromExceptionCode(Status::EX_SECURITY, "old message");
        set.setFromStatusT(c.err);
        EXPECT_EQ(c.exception, set.exceptionCode());
        EXPECT_EQ("", set.exceptionMessage());
    }
}

TEST(StatusTest, FromExceptionCode) {
    Status bare = Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    EXPECT_FALSE(bare.isOk());
    EXPECT_EQ(Status::EX_ILLEGAL_STATE, bare.exceptionCode());
    EXPECT_EQ("", bare.exceptionMessage());
    // Only a transaction failure carries a transport error.
    EXPECT_EQ(OK, bare.transactionError());

    // No transport error is passed in here, so EX_TRANSACTION_FAILED gets the generic
    // FAILED_TRANSACTION.
    Status withMessage = Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED,
                                                   "Passthrough oneway function queue exceeds maximum size.");
    EXPECT_EQ(Status::EX_TRANSACTION_FAILED, withMessage.exceptionCode());
    EXPECT_EQ(FAILED_TRANSACTION, withMessage.transactionError());
    EXPECT_EQ("Passthrough oneway function queue exceeds maximum size.",
              withMessage.exceptionMessage());

    // A null message is accepted and reads back as an empty string.
    Status nullMessage = Status::fromExceptionCode(Status::EX_SECURITY, nullptr);
    EXPECT_EQ("", nullMessage.exceptionMessage());

    Status set;
    set.setException(Status::EX_UNSUPPORTED_OPERATION, "nope");
    EXPECT_EQ(Status::EX_UNSUPPORTED_OPERATION, set.exceptionCode());
    EXPECT_EQ("nope", set.exceptionMessage());
}

TEST(ReturnTest, ValuesAndStatuses) {
    Return<int32_t> value(7);
    EXPECT_TRUE(value.isOk());
    EXPECT_EQ(7, static_cast<int32_t>(value));

    Return<int32_t> failed(Status::fromStatusT(DEAD_OBJECT));
    EXPECT_FALSE(failed.isOk());
    EXPECT_TRUE(failed.isDeadObject());
    // On a failed Return, withDefault yields the fallback, where a plain conversion to the value
    // would end the process.
    EXPECT_EQ(-1, failed.withDefault(-1));

    Return<void> ok = Void();
    EXPECT_TRUE(ok.isOk());

    // Being dead is a matter of the transport error, so an exception such as EX_ILLEGAL_ARGUMENT
    // is a failure but not a dead object.
    Return<bool> notDead(Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT));
    EXPECT_FALSE(notDead.isDeadObject());
    EXPECT_EQ(Status::EX_ILLEGAL_ARGUMENT, details::StatusOf(notDead).exceptionCode());
}

TEST(ReturnDeathTest, ValueOfAFailedReturnEndsTheProcess) {
    // EXPECT_DEATH runs the block in a child process and matches the pattern against its stderr,
    // so the test run itself goes on.
    EXPECT_DEATH(
        {
            Return<int32_t> failed(Status::fromStatusT(DEAD_OBJECT));
            int32_t v = failed;
            (void)v;
        },
        "Attempted to retrieve value from failed HIDL call");
    // The same holds for an object-typed Return, and the output must name the exception behind the
    // failure.
    EXPECT_DEATH(
        {
            Return<sp<RefBase>> failed(Status::fromExceptionCode(Status::EX_NULL_POINTER));
            sp<RefBase> v = failed;
            (void)v;
        },
        "EX_NULL_POINTER");
}

TEST(ReturnTest, UncheckedFailureIsLoggedNotFatal) {
    LogCapture capture;
    { Return<void> failed(Status::fromStatusT(DEAD_OBJECT)); }
    EXPECT_TRUE(capture.contains("Failed HIDL return status not checked", ANDROID_LOG_ERROR));
    EXPECT_TRUE(capture.contains("DEAD_OBJECT"));

    // Examined (isOk, or status) or OK: nothing is logged.
    capture.clear();
    {
        Return<void> checked(Status::fromStatusT(DEAD_OBJECT));
        EXPECT_FALSE(checked.isOk());
        Return<int32_t> viaStatus(Status::fromStatusT(DEAD_OBJECT));
        EXPECT_FALSE(viaStatus.status().isOk());
        Return<int32_t> fine(3);
    }
    EXPECT_TRUE(capture.messages().empty());

    // Overwriting an unexamined failure by move-assignment reports it too.
    capture.clear();
    {
        Return<void> target(Status::fromStatusT(BAD_VALUE));
        // The old failure has to be reported during the assignment: afterwards target holds an OK
        // status, and its destructor would have nothing to log.
        target = Return<void>();
        EXPECT_TRUE(target.isOk());
    }
    EXPECT_TRUE(capture.contains("overwritten"));
}

TEST(ReturnTest, MoveCarriesStatusAndCheckedness) {
    LogCapture capture;
    {
        Return<int32_t> failed(Status::fromStatusT(TIMED_OUT));
        Return<int32_t> moved(std::move(failed));
        // The moved-from Return logs nothing; the new owner must examine it.
        EXPECT_FALSE(moved.isOk());
        EXPECT_EQ(TIMED_OUT, moved.status().transactionError());
    }
    EXPECT_TRUE(capture.messages().empty());

    {
        // Neither Return is examined here. If the move left the source still unexamined there
        // would be two messages, and if it lost that mark there would be none.
        Return<int32_t> failed(Status::fromStatusT(TIMED_OUT));
        Return<int32_t> moved(std::move(failed));
    }
    // Exactly one of the two reports the unexamined failure.
    EXPECT_EQ(1u, capture.messages().size());

    // A null pointer is a valid value and not a failure, so the Return is ok after the move and
    // the cast yields null without ending the process.
    Return<sp<RefBase>> nullResult(sp<RefBase>(nullptr));
    Return<sp<RefBase>> movedResult(std::move(nullResult));
    EXPECT_TRUE(movedResult.isOk());
    EXPECT_EQ(nullptr, static_cast<sp<RefBase>>(movedResult));
}

}  // namespace
}  // namespace hardware
}  // namespace android
