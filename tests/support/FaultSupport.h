// Helpers for the fault tests across processes.
//
// RecordFile: an append-only file of short lines that several processes
// write (each line with one O_APPEND write, so lines never mix and a line
// written before a process is killed stays). A service records what it
// received before it answers, and a test compares that with what callers
// were told.
//
// BrokerProcess: a hwservicemanager on a socket path of the caller's
// choosing (TestBroker picks a fresh one), so that a test can restart a
// broker on the path of one it killed.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace transport_test {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process.
int64_t monotonicNs();

class RecordFile {
public:
    RecordFile();   // a new empty file under /tmp
    ~RecordFile();  // removes it
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    const std::string& path() const { return mPath; }
    // Appends `line` and a newline in one write (from any process).
    void append(const std::string& line) const;
    std::vector<std::string> lines() const;
    size_t lineCount() const;

private:
    std::string mPath;
    int mFd = -1;
};

class BrokerProcess {
public:
    enum Start { WAIT_UNTIL_ACCEPTING, DONT_WAIT };
    // Starts hwservicemanager on `socketPath` (its directory must exist or
    // be creatable) and, unless told not to, waits until it accepts
    // connections.
    explicit BrokerProcess(const std::string& socketPath, Start start = WAIT_UNTIL_ACCEPTING);
    ~BrokerProcess();  // SIGTERM, reaped
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Whether it still runs; once it ended, exitStatus() tells how.
    bool running();
    // Its exit status once it ended by itself (-1: still running, killed,
    // or died of a signal).
    int exitStatus() const { return mExitStatus; }
    pid_t pid() const { return mPid; }
    void kill(int sig = SIGKILL);

private:
    pid_t mPid = -1;
    int mExitStatus = -1;
};

// Whether a connection to the socket at `path` is accepted.
bool accepts(const std::string& path);

// Sets HWBINDER_SOCKET for children forked from now on.
void useBroker(const std::string& socketPath);

}  // namespace transport_test
