// Logging: the fatal assertion, an installed logger, the priority filter.
#include <log/log.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace android {
namespace {

using test::LogCapture;

// EXPECT_DEATH runs its statement in a child process, so neither the abort nor the minimum
// priority set in the last block reaches the other tests. The pattern is matched against the
// child's stderr; the number in parentheses changes from run to run, so it is matched as digits.
TEST(LogDeathTest, AssertWritesTagAndMessageToStderrAndAborts) {
    EXPECT_DEATH(__android_log_assert("x > 1", "MyTag", "bad value %d", 7),
                 "F/MyTag\\([0-9]+\\): bad value 7");
    // Without a message the condition is reported.
    EXPECT_DEATH(__android_log_assert("x > 1", "MyTag", nullptr), "MyTag.*x > 1");
    // An installed logger sees it, and stderr still gets it.
    EXPECT_DEATH(
        {
            LogCapture capture;
            LOG_ALWAYS_FATAL_IF(1 + 1 == 2, "fatal with %s", "logger");
        },
        "fatal with logger");
    // Fatal messages are never filtered.
    EXPECT_DEATH(
        {
            __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
            __android_log_assert(nullptr, "T", "still shown");
        },
        "still shown");
}

TEST(LogTest, LoggerCapturesPriorityTagAndMessage) {
    LogCapture capture;
    // A return of 1 means the message was delivered; the filter test below gets 0 for a dropped
    // one.
    EXPECT_EQ(1, __android_log_print(ANDROID_LOG_WARN, "Tag1", "value=%d", 3));
    EXPECT_EQ(1, __android_log_write(ANDROID_LOG_ERROR, "Tag2", "plain"));
    // A null tag and message still make a record, the third one counted below, with both texts
    // empty.
    __android_log_write(ANDROID_LOG_ERROR, nullptr, nullptr);

    std::vector<test::LogMessage> messages = capture.messages();
    // Stops the test here if a record is missing, because the lines below index the vector.
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(ANDROID_LOG_WARN, messages[0].priority);
    EXPECT_EQ("Tag1", messages[0].tag);
    EXPECT_EQ("value=3", messages[0].message);
    EXPECT_EQ("Tag2", messages[1].tag);
    EXPECT_EQ("plain", messages[1].message);
    EXPECT_EQ("", messages[2].tag);
    EXPECT_EQ("", messages[2].message);
}

TEST(LogTest, LongMessagesAreCutNotOverrun) {
    LogCapture capture;
    std::string big(5000, 'x');
    __android_log_print(ANDROID_LOG_ERROR, "T", "%s", big.c_str());
    ASSERT_EQ(1u, capture.messages().size());
    // 5000 characters go in and 1023 come out as one record: the rest is dropped, not split into
    // further messages.
    EXPECT_EQ(1023u, capture.messages()[0].message.size());
}

TEST(LogTest, MinimumPriorityFilters) {
    // The minimum is process-wide, so it is read before the loop changes it and put back at the
    // end.
    const int saved = __android_log_get_minimum_priority();
    LogCapture capture;
    struct Case {
        int minimum;
        int priority;
        bool delivered;
    };
    // The bound is inclusive: with minimum INFO, DEBUG is dropped and INFO itself passes. SILENT
    // drops even ERROR.
    const Case cases[] = {
        {ANDROID_LOG_INFO, ANDROID_LOG_DEBUG, false}, {ANDROID_LOG_INFO, ANDROID_LOG_INFO, true},
        {ANDROID_LOG_INFO, ANDROID_LOG_ERROR, true},  {ANDROID_LOG_ERROR, ANDROID_LOG_WARN, false},
        {ANDROID_LOG_VERBOSE, ANDROID_LOG_VERBOSE, true}, {ANDROID_LOG_SILENT, ANDROID_LOG_ERROR, false},
    };
    for (const Case& c : cases) {
        // Starts each row empty, so the count after it is exactly 0 or 1.
        capture.clear();
        __android_log_set_minimum_priority(c.minimum);
        EXPECT_EQ(c.minimum, __android_log_get_minimum_priority());
        EXPECT_EQ(c.delivered ? 1 : 0, __android_log_print(c.priority, "T", "m"));
        EXPECT_EQ(c.delivered ? 1u : 0u, capture.messages().size())
            << "minimum " << c.minimum << " priority " << c.priority;
    }
    // Reached even after a failing row, since the loop uses EXPECT checks, which do not return.
    __android_log_set_minimum_priority(saved);
}

}  // namespace
}  // namespace android
