// Trace sections: the in-process recorder, the file output configured from
// the environment, and silence while the tag is off.
#include <cutils/trace.h>
#include <cutils/trace_recorder.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace android {
namespace {

// Checks where trace sections go: to the in-process recorder, to a file named in the environment,
// or nowhere while their tag is off. The recorder tests emit sections between start and stop and
// inspect the events that stop returns. The file test configures a separate process: a helper
// forks, re-executes this binary with the tags and file set, waits, and reads the file back.
// Thread ids come from the raw system call, to be compared with the id in each event.
pid_t gettid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The first end closes the inner section and the second the outer, so one call gives four events:
// begin, begin, end, end.
void emitNested(const char* outer, const char* inner) {
    atrace_begin(ATRACE_TAG_HAL, outer);
    atrace_begin(ATRACE_TAG_HAL, inner);
    atrace_end(ATRACE_TAG_HAL);
    atrace_end(ATRACE_TAG_HAL);
}

TEST(TraceRecorderTest, SeesBeginAndEndPerThread) {
    trace_recorder::start();
    EXPECT_NE(0u, atrace_is_tag_enabled(ATRACE_TAG_HAL));
    pid_t tids[2] = {0, 0};
    std::thread a([&] {
        tids[0] = gettid();
        emitNested("a.outer", "a.inner");
    });
    std::thread b([&] {
        tids[1] = gettid();
        emitNested("b.outer", "b.inner");
    });
    a.join();
    b.join();
    std::vector<trace_recorder::Event> events = trace_recorder::stop();

    // Two threads with four events each. How they interleave is not fixed, so the events are split
    // by thread id and only the order within a thread is checked.
    ASSERT_EQ(8u, events.size());
    const char* prefixes[2] = {"a.", "b."};
    for (int t = 0; t < 2; ++t) {
        std::vector<trace_recorder::Event> mine;
        for (const auto& e : events)
            if (e.tid == tids[t]) mine.push_back(e);
        ASSERT_EQ(4u, mine.size()) << "thread " << t;
        EXPECT_TRUE(mine[0].begin);
        EXPECT_EQ(std::string(prefixes[t]) + "outer", mine[0].name);
        EXPECT_TRUE(mine[1].begin);
        EXPECT_EQ(std::string(prefixes[t]) + "inner", mine[1].name);
        EXPECT_FALSE(mine[2].begin);
        // An end event has no name; nesting alone ties it to its begin.
        EXPECT_EQ("", mine[2].name);
        EXPECT_FALSE(mine[3].begin);
    }
}

TEST(TraceRecorderTest, NothingRecordedWhileTheTagIsOff) {
    // Recording other tags only: HAL sections are tested off and skipped.
    trace_recorder::start(ATRACE_TAG_CAMERA);
    EXPECT_EQ(0u, atrace_is_tag_enabled(ATRACE_TAG_HAL));
    emitNested("x", "y");
    atrace_begin(ATRACE_TAG_CAMERA, "camera");
    atrace_end(ATRACE_TAG_CAMERA);
    std::vector<trace_recorder::Event> events = trace_recorder::stop();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("camera", events[0].name);

    // Stopping restores the configured tags (none in this test's environment).
    if (getenv("ATRACE_TAGS") == nullptr) {
        EXPECT_EQ(0u, atrace_get_enabled_tags());
    }
    trace_recorder::start();
    // A new recording starts empty, without the two camera events of the one before.
    EXPECT_TRUE(trace_recorder::snapshot().empty());
    trace_recorder::stop();
}

// Runs in a child process started by the test below, with the environment
// it gives; skipped otherwise.
TEST(TraceFileChild, Emit) {
    if (getenv("FP_TRACE_CHILD") == nullptr) GTEST_SKIP() << "only as a child process";
    emitNested("outer", "inner");
}

std::string runChild(const std::string& tags, const std::string& file) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("FP_TRACE_CHILD", "1", 1);
        setenv("ATRACE_TAGS", tags.c_str(), 1);
        setenv("ATRACE_FILE", file.c_str(), 1);
        execl("/proc/self/exe", "trace_test", "--gtest_filter=TraceFileChild.Emit", nullptr);
        _exit(127);
    }
    int status = 0;
    // The file is read only after the child has exited, when its output is complete.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::ifstream in(file);
    std::stringstream contents;
    contents << in.rdbuf();
    // The trace lines contain the child's pid, which the caller needs for its expected text, so it
    // is appended behind a marker. The pid from fork stays valid because exec keeps it.
    return contents.str() + "|pid=" + std::to_string(pid);
}

TEST(TraceFileTest, EnvironmentConfiguresFileOutput) {
    struct Case {
        const char* tags;
        bool emitted;
    };
    // 2048 is 0x800, the HAL bit, and 0x801 contains it too; 1024 is 0x400 and does not.
    const Case cases[] = {
        {"2048", true},     // the HAL tag
        {"0x800", true},    // the same, in hex
        {"0x801", true},    // with another tag
        {"1024", false},    // only another tag
        {"0", false},       // off
    };
    for (const Case& c : cases) {
        char path[] = "/tmp/trace_test_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // mkstemp has already created the file, so it exists and is empty even if the child writes
        // nothing.
        close(fd);
        std::string result = runChild(c.tags, path);
        unlink(path);
        // The last marker is the one runChild added, and 5 is the length of "|pid=".
        std::string pid = result.substr(result.rfind("|pid=") + 5);
        std::string contents = result.substr(0, result.rfind("|pid="));
        // With pid 123 the lines are B|123|outer, B|123|inner, E|123 and E|123.
        std::string expected = c.emitted ? "B|" + pid + "|outer\nB|" + pid + "|inner\nE|" + pid +
                                               "\nE|" + pid + "\n"
                                         : "";
        EXPECT_EQ(expected, contents) << "ATRACE_TAGS=" << c.tags;
    }
}

}  // namespace
}  // namespace android
