// Helpers for tests that run across processes over the real transport.
//
// TestBroker starts a private hwservicemanager for one test: its socket
// lies in a fresh 0700 directory under /tmp, HWBINDER_SOCKET points at it
// in the test process (so that children forked afterwards use it), and the
// destructor stops the broker and removes the directory.
//
// Child runs a function in a forked process; its return value is the
// child's exit status (0 for success). The test process itself should not
// use the transport: every test has a broker of its own, while a process
// keeps its first broker connection for good. Children start with a fresh
// transport state (the fork handler drops the parent's).
//
// Every wait has a generous timeout so that a broken test fails instead of
// hanging.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace transport_test {

using namespace std::chrono_literals;

class TestBroker {
public:
    TestBroker();
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Whether the broker came up (its socket exists and it still runs).
    bool running();
    const std::string& socketPath() const { return mSocket; }
    pid_t pid() const { return mPid; }
    // Sends `sig` and reaps the broker.
    void kill(int sig = SIGKILL);

private:
    std::string mDir;
    std::string mSocket;
    pid_t mPid = -1;
};

class Child {
public:
    explicit Child(std::function<int()> body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return mPid; }
    // The child's exit status; -1 when it timed out (it is killed then) or
    // died of a signal.
    int wait(std::chrono::milliseconds timeout = 60s);
    void kill(int sig = SIGKILL);

private:
    pid_t mPid = -1;
    bool mReaped = false;
};

// A pipe that outlives a fork: children send short lines, the test reads them.
class Channel {
public:
    Channel();
    ~Channel();
    void send(const std::string& line);
    // The next line, or "" after `timeout`.
    std::string receive(std::chrono::milliseconds timeout = 30s);

private:
    int mRead = -1;
    int mWrite = -1;
    std::string mBuffered;
};

// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s);

// Waits (bounded) until every thread of process `pid` is stopped: SIGSTOP
// takes effect a moment after kill() returns. False when they did not stop.
bool everyThreadStopped(pid_t pid);

// Number of open descriptors of process `pid` (this process by default).
size_t openFdCount(pid_t pid = 0);

}  // namespace transport_test

// For child bodies: fails the child with the line number.
#define CHILD_CHECK(cond)                                                              \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__ % 200 + 1;                                                 \
        }                                                                              \
    } while (0)
