/*
 * Supplies fault tests with a clock, a line file that outlives the processes writing to it, and
 * control over a forked broker. BrokerProcess forks and executes the program, then polls the
 * socket through accepts() and the child through running(). Both running() and kill() reap the
 * child and set mPid to -1, after which further calls do nothing to the old pid.
 */
#include "FaultSupport.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "TransportTestSupport.h"

namespace transport_test {

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give
    // 2000000005 without overflowing a narrower type.
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

RecordFile::RecordFile() {
    char tmpl[] = "/tmp/fault-record-XXXXXX";
    mFd = mkstemp(tmpl);
    if (mFd >= 0) {
        mPath = tmpl;
        close(mFd);
        // mkstemp's descriptor lacks O_APPEND, so the file is opened again by name: in append mode
        // each write lands at the current end, even when another process has written since.
        mFd = open(mPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
}

RecordFile::~RecordFile() {
    if (mFd >= 0) close(mFd);
    if (!mPath.empty()) unlink(mPath.c_str());
}

void RecordFile::append(const std::string& line) const {
    const std::string data = line + "\n";
    (void)!TEMP_FAILURE_RETRY(write(mFd, data.data(), data.size()));
}

std::vector<std::string> RecordFile::lines() const {
    std::vector<std::string> out;
    int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)))) > 0) {
        all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    // Only text closed by a newline counts as a line: "a\nb" yields just "a", and an empty file
    // yields nothing.
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(all.substr(start, nl - start));
    }
    return out;
}

size_t RecordFile::lineCount() const {
    return lines().size();
}

namespace {

// Looks for the broker beside the running test binary: /x/tests/foo gives
// /x/tests/hwservicemanager. readlink adds no terminator, hence the byte kept free for it.
std::string brokerProgram() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "hwservicemanager";
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/hwservicemanager";
}

}  // namespace

bool accepts(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    bool ok =
            TEMP_FAILURE_RETRY(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) == 0;
    close(fd);
    return ok;
}

BrokerProcess::BrokerProcess(const std::string& socketPath, Start start) {
    const std::string program = brokerProgram();
    mPid = fork();
    if (mPid == 0) {
        setenv("HWBINDER_SOCKET", socketPath.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream flushing
        // inherited from the test process, and running() later records 127 as the exit status.
        _exit(127);
    }
    if (start == WAIT_UNTIL_ACCEPTING) {
        // Checking running() as well ends the wait early when the broker dies at startup. The
        // outcome is not reported here, so a caller that cares has to ask running().
        eventually([&] { return accepts(socketPath) || !running(); }, 20s);
    }
}

BrokerProcess::~BrokerProcess() {
    kill(SIGTERM);
}

bool BrokerProcess::running() {
    if (mPid <= 0) return false;
    int status = 0;
    pid_t r = TEMP_FAILURE_RETRY(waitpid(mPid, &status, WNOHANG));
    if (r == 0) return true;
    if (r == mPid && WIFEXITED(status)) mExitStatus = WEXITSTATUS(status);
    mPid = -1;
    return false;
}

// Waits until the process is gone, so its pid is reaped on return. One that ignores the signal for
// 10 s gets SIGKILL. The status collected here is not stored, so exitStatus() is left as it was.
void BrokerProcess::kill(int sig) {
    if (mPid <= 0) return;
    ::kill(mPid, sig);
    int status;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waitpid(mPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(mPid, SIGKILL);
            TEMP_FAILURE_RETRY(waitpid(mPid, &status, 0));
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    mPid = -1;
}

void useBroker(const std::string& socketPath) {
    setenv("HWBINDER_SOCKET", socketPath.c_str(), 1);
}

}  // namespace transport_test
