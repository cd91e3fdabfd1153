// System properties of the process (seeded from the environment) and the
// system-property change callbacks.
#include <cutils/properties.h>
#include <utils/misc.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace android {
namespace {

// Checks the property store through its C calls: the values a process takes from its environment,
// setting and removing, the parsing of booleans and integers, and the order of change callbacks.
// String reads go through this helper, which also checks that the returned length matches the
// text. Seeding is checked in a fresh process, so one test forks and re-executes this binary,
// filtered to the child test. The callback test reads a process-wide list of calls, and its
// registrations stay in place once made.
std::string get(const char* key, const char* def = nullptr) {
    char value[PROPERTY_VALUE_MAX];
    int len = property_get(key, value, def);
    EXPECT_EQ(strlen(value), static_cast<size_t>(len));
    return value;
}

// Runs in a child started by the test below with ANDROID_PROPERTIES set.
TEST(PropertiesChild, Seeded) {
    if (getenv("FP_PROPERTIES_CHILD") == nullptr) GTEST_SKIP() << "only as a child process";
    EXPECT_EQ("1", get("ro.debuggable"));
    // An entry splits at its first '=', so with.equals=x=y gives the value x=y.
    EXPECT_EQ("x=y", get("with.equals"));
    EXPECT_EQ("", get("empty.value"));
    EXPECT_EQ("", get("=nokey"));
    EXPECT_EQ("last", get("twice"));
    // Turns a failed expectation into exit status 1, which the parent reads through waitpid.
    if (::testing::Test::HasFailure()) _exit(1);
}

TEST(PropertiesTest, SeededFromTheEnvironment) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("FP_PROPERTIES_CHILD", "1", 1);
        setenv("ANDROID_PROPERTIES",
               "ro.debuggable=1;with.equals=x=y;;empty.value=;=nokey;twice=first;twice=last", 1);
        execl("/proc/self/exe", "properties_test", "--gtest_filter=PropertiesChild.Seeded",
              nullptr);
        // Reached only if execl fails; 127 then fails the parent's status check.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(PropertiesTest, SetGetAndRemove) {
    EXPECT_EQ("", get("test.unset"));
    EXPECT_EQ("fallback", get("test.unset", "fallback"));
    EXPECT_EQ(0, property_set("test.key", "value"));
    EXPECT_EQ("value", get("test.key", "fallback"));
    EXPECT_EQ(0, property_set("test.key", "other"));
    EXPECT_EQ("other", get("test.key"));
    EXPECT_EQ(0, property_set("test.key", ""));  // removes
    EXPECT_EQ("fallback", get("test.key", "fallback"));

    // PROPERTY_VALUE_MAX includes the terminating null, so a string of that many characters is one
    // too long and nothing is stored, while one character fewer just fits.
    std::string tooLong(PROPERTY_VALUE_MAX, 'v');
    EXPECT_EQ(-1, property_set("test.long", tooLong.c_str()));
    EXPECT_EQ("", get("test.long"));
    std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    EXPECT_EQ(0, property_set("test.long", longest.c_str()));
    EXPECT_EQ(longest, get("test.long"));
    EXPECT_EQ(-1, property_set(nullptr, "v"));
}

TEST(PropertiesTest, BoolAndIntegerParsing) {
    struct BoolCase {
        const char* value;
        int8_t expected;  // with default -1
    };
    // Matching is exact and case-sensitive. The default -1 differs from both false (0) and true
    // (1), so an unrecognised value cannot pass for either.
    const BoolCase bools[] = {
        {"1", 1},  {"y", 1},  {"yes", 1}, {"on", 1},  {"true", 1},   {"0", 0},     {"n", 0},
        {"no", 0}, {"off", 0}, {"false", 0}, {"TRUE", -1}, {"2", -1}, {"maybe", -1}, {"", -1},
    };
    for (const BoolCase& c : bools) {
        property_set("test.bool", c.value);
        EXPECT_EQ(c.expected, property_get_bool("test.bool", -1)) << "'" << c.value << "'";
    }

    struct IntCase {
        const char* value;
        int64_t expected64;  // default -7
        int32_t expected32;  // default -7
    };
    // The whole text must parse and fit the result type. 4294967296 is 2^32, so only the 64-bit
    // call returns it and the 32-bit one gives -7; -2147483648 is the lowest int32_t and passes
    // both.
    const IntCase ints[] = {
        {"42", 42, 42},          {"-5", -5, -5},   {"0x10", 16, 16}, {"12abc", -7, -7},
        {"", -7, -7},            {"4294967296", 4294967296LL, -7},
        {"-2147483648", -2147483648LL, INT32_MIN},
    };
    for (const IntCase& c : ints) {
        property_set("test.int", c.value);
        EXPECT_EQ(c.expected64, property_get_int64("test.int", -7)) << "'" << c.value << "'";
        EXPECT_EQ(c.expected32, property_get_int32("test.int", -7)) << "'" << c.value << "'";
    }
}

// Callbacks take no argument, so they report through this global, each pushing its own number.
std::vector<int> gCalls;
void callbackA() { gCalls.push_back(1); }
void callbackB() { gCalls.push_back(2); }
void callbackC() { gCalls.push_back(3); }
void callbackRegistersAnother() {
    gCalls.push_back(4);
    static bool once = false;
    if (!once) {
        once = true;
        add_sysprop_change_callback(callbackC, -100);  // allowed from inside a callback
    }
}

TEST(SyspropsTest, CallbacksRunInPriorityOrderOncePerReport) {
    report_sysprop_change();  // nothing registered yet: nothing happens
    EXPECT_TRUE(gCalls.empty());

    add_sysprop_change_callback(callbackA, 0);
    add_sysprop_change_callback(callbackB, 10);
    add_sysprop_change_callback(callbackRegistersAnother, 0);  // same priority: after A
    report_sysprop_change();
    // Priority 10 runs before the two with 0. callbackC, added during this report, first runs in
    // the next one, where -100 puts it last.
    EXPECT_EQ((std::vector<int>{2, 1, 4}), gCalls);

    gCalls.clear();
    report_sysprop_change();
    EXPECT_EQ((std::vector<int>{2, 1, 4, 3}), gCalls);
}

}  // namespace
}  // namespace android
