#define LOG_TAG "hwbroker"

// The broker's process lifetime: a thread's connection going while its
// process lives on, and a process going: once its lifeline closes, what
// its threads sent before is still read and handled to its end (the
// drain: a last release, say), then it dies: obituaries to the processes
// that asked, its channels and handles dropped.
//
// It decides when a process is dead and what its going ends; reading and
// writing connections are BrokerConnections.cpp's, and the counts it lets
// go (handles, channels, tickets) are kept by BrokerHandles.cpp and
// BrokerChannels.cpp.

#include <sys/epoll.h>

#include <algorithm>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

// Called when a turn of reading (BrokerConnections.cpp) reaches the end of a stream.
// `c`'s stream ended and every whole frame on it has been handled. A
// thread of a dying process waits for the others; anything else goes.
void Broker::State::endOfStream(Conn* c) {
    Process* p = c->proc.get();
    if (c->role == Role::THREAD && p != nullptr && p->dying && !p->dead) {
        c->drained = true;
        epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
        c->epollMask = 0;
        finishDyingIfDrained(c->proc);
        return;
    }
    scheduleClose(findConn(c));
}

// The lifeline of `p` closed: the process is gone. What its threads
// wrote before it went (a last reply, a release) is still taken into
// account, turn by turn; then it dies.
void Broker::State::startDying(const std::shared_ptr<Process>& p) {
    p->dying = true;
    bySecret.erase(p->secret);
    for (auto& t : std::vector<std::shared_ptr<Conn>>(p->threads)) stopIntake(t.get());
    finishDyingIfDrained(p);
}

void Broker::State::finishDyingIfDrained(const std::shared_ptr<Process>& p) {
    if (!p->dying || p->dead) return;
    for (auto& t : p->threads) {
        if (!t->closing && !t->drained) return;
    }
    processDied(p);
}

// The end of every connection; here for what it means to its process (dying, a thread gone).
void Broker::State::closeConn(const std::shared_ptr<Conn>& c) {
    incomplete.erase(c->serial);
    std::shared_ptr<Process> p = c->proc;
    if (c->role == Role::LIFELINE && p && !p->dead) {
        if (!p->dying) startDying(p);
    } else if (c->role == Role::THREAD && p && !p->dead) {
        threadGone(c.get());
        finishDyingIfDrained(p);
    }
    if (c->fd.ok()) {
        // One last try at what was queued (a refusal's reason).
        if (!c->peerGone) writeOut(c.get());
        if (!c->drained) epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
        c->fd.reset();
    }
    dropOutput(c.get());
    conns.erase(c->serial);
}

// A thread's connection closed while its process lives on: it asked
// for nothing that outlives the answer.
void Broker::State::threadGone(Conn* c) {
    Process* p = c->proc.get();
    p->threads.erase(std::remove_if(p->threads.begin(), p->threads.end(),
                                    [c](const std::shared_ptr<Conn>& t) { return t.get() == c; }),
                     p->threads.end());
}

void Broker::State::processDied(const std::shared_ptr<Process>& p) {
    p->dead = true;
    // The lifeline refers to its process too: without this the pair
    // would keep each other (and whatever the process held) forever.
    p->lifeline.reset();
    bySecret.erase(p->secret);
    std::vector<std::shared_ptr<Conn>> threads = p->threads;
    for (auto& t : threads) scheduleClose(t);
    for (auto& t : threads) threadGone(t.get());
    // Its channels go (their ends close with the process; the calls on
    // them end there), with the tickets on their way over them.
    std::set<uint64_t> ids = p->channels;
    for (uint64_t id : ids) dropChannel(id);
    // Its objects die: every process that asked hears of it once.
    std::map<uint64_t, std::shared_ptr<Node>> nodes;
    nodes.swap(p->nodes);
    for (auto& entry : nodes) {
        std::shared_ptr<Node> node = entry.second;
        node->dead = true;
        node->owner = nullptr;
        for (auto& holder : node->holders) {
            Process* hp = holder.first;
            auto hit = hp->handles.find(holder.second);
            if (hp->dead || hit == hp->handles.end() || !hit->second.deathRequested) continue;
            hit->second.deathRequested = false;
            HandleCommand cmd{holder.second, 0};
            sendToLifeline(hp, makeFrame(FRAME_OBITUARY, &cmd, sizeof(cmd)));
        }
    }
    // Its references to other processes' objects go.
    while (!p->handles.empty()) dropHandle(p.get(), p->handles.begin());
    processes.erase(p->serial);
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
