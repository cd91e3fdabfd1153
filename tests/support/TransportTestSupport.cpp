#include "TransportTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace transport_test {

namespace {

std::string brokerProgram() {
    const char* env = getenv("HWSERVICEMANAGER");
    if (env != nullptr && env[0] != '\0') return env;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "hwservicemanager";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/hwservicemanager";
}

void removeTree(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
}

bool reap(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t r = TEMP_FAILURE_RETRY(waitpid(pid, status, WNOHANG));
        if (r == pid) return true;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

size_t openFdCount(pid_t pid) {
    size_t n = 0;
    std::string dir = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') n++;
    }
    closedir(d);
    return pid == 0 ? n - 1 : n;  // not the directory stream's own descriptor
}

bool everyThreadStopped(pid_t pid) {
    return eventually(
            [pid] {
                const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
                DIR* dir = opendir(tasks.c_str());
                if (dir == nullptr) return false;
                bool all = true;
                while (dirent* e = readdir(dir)) {
                    if (e->d_name[0] == '.') continue;
                    FILE* f = fopen((tasks + "/" + e->d_name + "/status").c_str(), "r");
                    if (f == nullptr) continue;
                    char line[256];
                    while (fgets(line, sizeof(line), f) != nullptr) {
                        if (strncmp(line, "State:", 6) == 0) all &= strchr(line, 'T') != nullptr;
                    }
                    fclose(f);
                }
                closedir(dir);
                return all;
            },
            10s);
}

TestBroker::TestBroker() {
    char tmpl[] = "/tmp/hwbinder-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    mDir = tmpl;
    mSocket = mDir + "/socket";
    setenv("HWBINDER_SOCKET", mSocket.c_str(), 1);
    std::string program = brokerProgram();
    mPid = fork();
    if (mPid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st;
    eventually([&] { return stat(mSocket.c_str(), &st) == 0 || waitpid(mPid, nullptr, WNOHANG) != 0; },
               20s);
}

TestBroker::~TestBroker() {
    if (mPid > 0) kill(SIGTERM);
    removeTree(mDir);
}

bool TestBroker::running() {
    struct stat st;
    return mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0 && stat(mSocket.c_str(), &st) == 0;
}

void TestBroker::kill(int sig) {
    if (mPid <= 0) return;
    ::kill(mPid, sig);
    int status;
    if (!reap(mPid, 10s, &status)) {
        ::kill(mPid, SIGKILL);
        reap(mPid, 10s, &status);
    }
    mPid = -1;
}

Child::Child(std::function<int()> body) {
    fflush(stdout);
    fflush(stderr);
    mPid = fork();
    if (mPid == 0) {
        int code = body();
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
}

Child::~Child() {
    if (mPid > 0 && !mReaped) kill(SIGKILL);
}

int Child::wait(std::chrono::milliseconds timeout) {
    if (mPid <= 0 || mReaped) return -1;
    int status = 0;
    if (!reap(mPid, timeout, &status)) {
        fprintf(stderr, "child %d timed out\n", static_cast<int>(mPid));
        kill(SIGKILL);
        return -1;
    }
    mReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::kill(int sig) {
    if (mPid <= 0 || mReaped) return;
    ::kill(mPid, sig);
    int status;
    if (reap(mPid, 10s, &status)) mReaped = true;
}

Channel::Channel() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        mRead = fds[0];
        mWrite = fds[1];
    }
}

Channel::~Channel() {
    if (mRead >= 0) close(mRead);
    if (mWrite >= 0) close(mWrite);
}

void Channel::send(const std::string& line) {
    // One write: lines of several processes never mix (PIPE_BUF).
    std::string data = line + "\n";
    (void)!TEMP_FAILURE_RETRY(write(mWrite, data.data(), data.size()));
}

std::string Channel::receive(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t nl = mBuffered.find('\n');
        if (nl != std::string::npos) {
            std::string line = mBuffered.substr(0, nl);
            mBuffered.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{mRead, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        ssize_t n = TEMP_FAILURE_RETRY(read(mRead, buf, sizeof(buf)));
        if (n <= 0) return "";
        mBuffered.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace transport_test
