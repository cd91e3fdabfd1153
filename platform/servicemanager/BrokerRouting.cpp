#define LOG_TAG "hwbroker"

// The broker's routing: transactions and replies, the call stack of each
// thread and nested calls along it, CANCEL, the order of a process's
// oneway calls by sequence number, oneway credit, each node's queue of
// oneway calls, the limits on pending oneway calls, and handing work to
// idle threads (asking for another thread when none would be left).
//
// It does not read or write sockets (it queues frames through send()),
// and it leaves translation and reference counts to BrokerHandles.cpp and
// what a dead process leaves behind to BrokerLifetime.cpp.

#include <string.h>

#include <algorithm>

#include <hwbinder/IBinder.h>
#include <log/log.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

void Broker::State::onTransaction(Conn* c, Frame&& f) {
    OutgoingTransaction tr;
    if (!payloadAs(c, f, &tr, false)) return;
    if (c->role != Role::THREAD) return violation(c, "transaction on a lifeline");
    if (!c->stack.empty() && c->isOutgoing(c->stack.back())) {
        return violation(c, "transaction while waiting for a reply");
    }
    const bool oneway = (tr.flags & IBinder::FLAG_ONEWAY) != 0;
    if (tr.mode != TXN_WAITS && (tr.mode != TXN_ON_CREDIT || !oneway)) {
        return violation(c, "unknown transaction mode");
    }
    if ((tr.seq != 0) != oneway) return violation(c, "oneway sequence number wrong");
    const bool onCredit = tr.mode == TXN_ON_CREDIT;
    const uint64_t frameBytes = f.header.size;
    if (onCredit) {
        if (c->creditCalls == 0 || c->creditBytes < frameBytes) {
            return violation(c, "oneway call beyond its credit");
        }
        c->creditCalls--;
        c->creditBytes -= frameBytes;
    }
    if (!oneway) return carryOut(c, tr, std::move(f));

    // Oneway calls of a process are carried out in the order of their
    // sequence numbers, whichever of its threads sent them: a call one
    // thread made after another thread's call returned comes after it.
    // A call that arrives early waits for those before it.
    Process* p = c->proc.get();
    if (tr.seq < p->nextOnewaySeq || p->heldOneway.count(tr.seq) != 0) {
        return violation(c, "oneway sequence number used twice");
    }
    if (tr.seq > p->nextOnewaySeq) {
        if (c->heldCalls + 1 > kOnewayCreditCalls + 1 ||
            c->heldBytes + frameBytes > kOnewayCreditBytes + kMaxFramePayload) {
            // More than a thread can have sent without waiting.
            return violation(c, "oneway calls far out of sequence");
        }
        // The frame's bytes and descriptors are the reader's until now;
        // held, they are counted as the connection's.
        if (!incomingFits(p, frameBytes, f.fds.size())) {
            return violation(c, "held oneway calls beyond what the broker holds for a process");
        }
        c->heldCalls++;
        c->heldBytes += frameBytes;
        c->heldFds += f.fds.size();
        p->heldOneway.emplace(tr.seq, HeldCall{c->shared_from_this(), std::move(f)});
        return;
    }
    p->nextOnewaySeq++;
    carryOut(c, tr, std::move(f));
    releaseHeldOneway(p, false);
}

// Carries out the oneway calls that were waiting for their turn; all of
// them, gaps or not, when `all` (the process is gone: no call before
// them can come any more).
void Broker::State::releaseHeldOneway(Process* p, bool all) {
    while (!p->heldOneway.empty() &&
           (all || p->heldOneway.begin()->first == p->nextOnewaySeq)) {
        auto first = p->heldOneway.begin();
        p->nextOnewaySeq = first->first + 1;
        HeldCall held = std::move(first->second);
        p->heldOneway.erase(first);
        held.conn->heldCalls--;
        held.conn->heldBytes -= held.frame.header.size;
        held.conn->heldFds -= held.frame.fds.size();
        OutgoingTransaction tr;
        memcpy(&tr, held.frame.payload.data(), sizeof(tr));
        carryOut(held.conn.get(), tr, std::move(held.frame));
    }
}

// The rest of a transaction whose frame has been checked: routing,
// limits, translation, delivery. `c` may be closing by now (a oneway
// call that waited for its turn): answers to it are dropped then.
void Broker::State::carryOut(Conn* c, const OutgoingTransaction& tr, Frame&& f) {
    const bool oneway = (tr.flags & IBinder::FLAG_ONEWAY) != 0;
    const bool onCredit = tr.mode == TXN_ON_CREDIT;
    const uint64_t frameBytes = f.header.size;
    uint8_t* form = f.payload.data() + sizeof(OutgoingTransaction);
    size_t formSize = f.payload.size() - sizeof(OutgoingTransaction);
    CarriedHandles carried(this, c->proc, form, formSize, f.fds.size());
    auto refuse = [&](status_t status) {
        if (onCredit) {
            // The sender has gone on already: the call is dropped, and
            // the sender's next oneway call waits for the answer.
            ALOGW("Oneway call from pid %d sent on credit dropped: %s",
                  static_cast<int>(c->cred.pid), statusToString(status).c_str());
            return returnCredit(c, frameBytes, true, tr.handle, status);
        }
        send(c, statusFrame(oneway ? FRAME_TRANSACTION_COMPLETE : FRAME_REPLY, status));
    };
    if ((tr.flags & ~uint32_t(IBinder::FLAG_ONEWAY)) != 0) return refuse(BAD_VALUE);

    Process* sender = c->proc.get();
    auto hit = sender->handles.find(tr.handle);
    if (hit == sender->handles.end()) return refuse(BAD_VALUE);
    std::shared_ptr<Node> node = hit->second.node;
    if (node->dead || node->owner == nullptr) return refuse(DEAD_OBJECT);
    Process* target = node->owner;
    if (target == sender) return refuse(INVALID_OPERATION);  // its own object: no broker needed
    if (target->dying) return refuse(DEAD_OBJECT);
    // The broker could not take the descriptors (its own table is full):
    // the call fails, the connection lives.
    if (f.fdsLost) return refuse(FAILED_TRANSACTION);

    size_t deliverySize = sizeof(FrameHeader) + sizeof(IncomingTransaction) + formSize;
    const bool overLimit =
            oneway && (target->onewayCount + 1 > limits.maxPendingOnewayCalls ||
                       target->onewayBytes + deliverySize > limits.maxPendingOnewayBytes);
    if (overLimit && !onCredit) {
        ALOGW("Oneway queue of pid %d full: call from pid %d refused",
              static_cast<int>(target->cred.pid), static_cast<int>(sender->cred.pid));
        return refuse(FAILED_TRANSACTION);
    }
    // What the sender has in flight, with this call.
    if ((!oneway && sender->pendingCalls >= limits.maxPendingCallsPerProcess) ||
        !incomingFits(sender, deliverySize, f.fds.size())) {
        ALOGW("Pid %d beyond its limits of calls in flight: call refused",
              static_cast<int>(sender->cred.pid));
        return refuse(FAILED_TRANSACTION);
    }

    // The byte form is translated where it lies and passed on as it is.
    status_t status = translate(sender, target, form, formSize, f.fds.size(), carried.layout());
    if (!countValidation(c, status)) return;
    if (status != OK) return refuse(status);
    IncomingTransaction in{};
    in.node = node->ownerId;
    in.code = tr.code;
    in.flags = tr.flags;
    // Who sent it as of now (the process may have changed its ids since
    // it connected); the connection's credentials if the kernel said nothing.
    const PeerCredentials& who = f.hasSender ? f.sender : c->cred;
    in.senderPid = who.pid;
    in.senderUid = who.uid;
    in.senderGid = who.gid;
    auto t = std::make_shared<Txn>();
    t->delivery = makeFrame(FRAME_TRANSACTION, &in, sizeof(in), std::move(f.payload),
                            sizeof(OutgoingTransaction));
    t->delivery.fds = std::move(f.fds);
    t->node = node;
    node->refs++;
    t->oneway = oneway;
    pay(c->proc, t.get(), t->delivery.size(), t->delivery.fds.size());

    if (oneway) {
        t->charge = deliverySize;
        target->onewayCount++;
        target->onewayBytes += deliverySize;
        if (!onCredit) {
            send(c, statusFrame(FRAME_TRANSACTION_COMPLETE, OK));
        } else if (!overLimit) {
            returnCredit(c, frameBytes);
        } else {
            t->creditHolder = c->shared_from_this();
            t->creditBytes = frameBytes;
        }
        queueOneway(target, t);
        return;
    }

    t->from = findConn(c);
    if (!c->stack.empty()) t->fromParent = c->stack.back();
    c->stack.push_back(t);
    // A call into a process that has a thread waiting further up this
    // call chain goes to that thread: it is blocked on this very chain
    // and would otherwise wait for a free pool thread forever.
    for (std::shared_ptr<Txn> chain = t->fromParent; chain; chain = chain->fromParent) {
        std::shared_ptr<Conn> waiting = chain->from.lock();
        if (waiting && !waiting->closing && waiting->proc.get() == target) {
            waiting->stack.push_back(t);
            send(waiting.get(), std::move(t->delivery));
            return;
        }
    }
    target->todo.push_back(Work{t, 0});
    dispatch(target);
}

void Broker::State::onReply(Conn* c, Frame&& f) {
    StatusPayload sp;
    if (!payloadAs(c, f, &sp, false)) return;
    if (c->role != Role::THREAD || c->stack.empty() || c->isOutgoing(c->stack.back())) {
        return violation(c, "reply without a transaction to answer");
    }
    if (sp.reserved != 0) return violation(c, "reserved field set");
    std::shared_ptr<Txn> t = c->stack.back();
    c->stack.pop_back();
    uint8_t* form = f.payload.data() + sizeof(sp);
    size_t formSize = f.payload.size() - sizeof(sp);
    CarriedHandles carried(this, c->proc, form, sp.status == OK ? formSize : 0, f.fds.size());
    std::shared_ptr<Conn> caller = t->from.lock();
    if (caller && !caller->closing && caller->proc && !caller->proc->dead) {
        OutFrame reply;
        if (sp.status == OK) {
            // Translated where it lies and passed on as it is.
            status_t status = f.fdsLost ? FAILED_TRANSACTION
                                        : translate(c->proc.get(), caller->proc.get(), form,
                                                    formSize, f.fds.size(), carried.layout());
            // Refused in a row too often, the replier's connection goes;
            // the caller still gets its answer.
            if (!f.fdsLost) (void)countValidation(c, status);
            if (status == OK) {
                reply = makeFrame(FRAME_REPLY, nullptr, 0, std::move(f.payload));
                reply.fds = std::move(f.fds);
            } else {
                reply = statusFrame(FRAME_REPLY, status);
            }
        } else {
            reply = statusFrame(FRAME_REPLY, sp.status);
        }
        completeOutgoing(caller.get(), t, std::move(reply));
    }
    finishTxn(t);
    afterPop(c);
}

// The caller gives up waiting for its innermost two-way transaction: it
// is answered with TIMED_OUT now, and its real reply, when one comes, is
// dropped. Nothing to do when the reply went out already.
void Broker::State::onCancel(Conn* c, const Frame& f) {
    if (!f.payload.empty() || !f.fds.empty()) {
        return violation(c, "payload does not fit its frame type");
    }
    if (c->role != Role::THREAD) return violation(c, "cancel on a lifeline");
    if (c->stack.empty() || !c->isOutgoing(c->stack.back())) return;
    std::shared_ptr<Txn> t = c->stack.back();
    completeOutgoing(c, t, statusFrame(FRAME_REPLY, TIMED_OUT));
    // No one waits for it any more: a thread serving it replies into
    // the void, and a call chain walking through it no longer finds the
    // caller there.
    t->from.reset();
    Process* target = t->node && t->node->owner != nullptr ? t->node->owner : nullptr;
    if (target == nullptr) return;
    auto queued = std::find_if(target->todo.begin(), target->todo.end(),
                               [&](const Work& w) { return w.txn == t; });
    if (queued != target->todo.end()) {
        // Not handed to a thread yet: it is not served at all.
        target->todo.erase(queued);
        finishTxn(t);
    }
}

void Broker::State::onOnewayDone(Conn* c, const Frame& f) {
    // The header alone reports one call; a U32Command a number of them.
    size_t count = 1;
    if (!f.payload.empty()) {
        U32Command cmd;
        if (!payloadAs(c, f, &cmd)) return;
        if (cmd.reserved != 0) return violation(c, "reserved field set");
        count = cmd.value;
    } else if (!f.fds.empty()) {
        return violation(c, "payload does not fit its frame type");
    }
    if (count == 0 || count > c->asyncWork.size()) {
        return violation(c, "unexpected ONEWAY_DONE");
    }
    Process* p = c->proc.get();
    for (size_t i = 0; i < count; i++) {
        std::shared_ptr<Txn> t = std::move(c->asyncWork.front());
        c->asyncWork.pop_front();
        onewayFinished(p, t);
    }
    feedOneway(c);
    if (c->asyncWork.empty()) releaseAsyncNode(c);
    maybeIdle(c);
    dispatch(p);
}

// The end of a death notice (sent by dispatch); it makes the thread free for work.
void Broker::State::onObituaryDone(Conn* c, const Frame& f) {
    if (!f.payload.empty() || !c->obituaryBusy) return violation(c, "unexpected OBITUARY_DONE");
    c->obituaryBusy = false;
    maybeIdle(c);
}

void Broker::State::onEnterLooper(Conn* c, const Frame& f) {
    U32Command cmd;
    if (!payloadAs(c, f, &cmd)) return;
    if (c->role != Role::THREAD) return violation(c, "looper on a lifeline");
    if (c->looper) return;
    Process* p = c->proc.get();
    c->looper = true;
    p->loopers++;
    if ((cmd.value & LOOPER_SPAWNED) && p->pendingSpawns > 0) p->pendingSpawns--;
    for (auto& r : p->pendingReleases) send(c, std::move(r));
    p->pendingReleases.clear();
    maybeIdle(c);
}

void Broker::State::onSetMaxThreads(Conn* c, const Frame& f) {
    U32Command cmd;
    if (!payloadAs(c, f, &cmd)) return;
    c->proc->maxThreads = std::min<size_t>(cmd.value, limits.maxConnectionsPerProcess - 1);
}

void Broker::State::maybeIdle(Conn* c) {
    if (c->closing || c->role != Role::THREAD || !c->looper || !c->stack.empty() ||
        !c->asyncWork.empty() || c->obituaryBusy) {
        return;
    }
    Process* p = c->proc.get();
    if (std::find(p->idle.begin(), p->idle.end(), c) == p->idle.end()) p->idle.push_back(c);
    dispatch(p);
}

void Broker::State::dispatch(Process* p) {
    if (p->dying) return;  // what waits fails when it dies
    while (!p->todo.empty() && !p->idle.empty()) {
        // The thread that went idle last: its caches (and often its CPU)
        // are still warm.
        Conn* looper = p->idle.back();
        p->idle.pop_back();
        Work w = std::move(p->todo.front());
        p->todo.pop_front();
        if (p->idle.empty() && p->loopers + p->pendingSpawns < p->maxThreads) {
            // No one would be left to take the next piece of work.
            p->pendingSpawns++;
            send(looper, makeFrame(FRAME_SPAWN_LOOPER, nullptr, 0));
        }
        if (!w.txn) {
            looper->obituaryBusy = true;
            HandleCommand cmd{w.obituary, 0};
            send(looper, makeFrame(FRAME_OBITUARY, &cmd, sizeof(cmd)));
        } else if (w.txn->oneway) {
            looper->asyncNode = w.txn->node;
            w.txn->node->asyncThread = looper;
            handOneway(looper, w.txn);
            feedOneway(looper);
        } else {
            looper->stack.push_back(w.txn);
            send(looper, std::move(w.txn->delivery));
        }
    }
}

void Broker::State::finishTxn(const std::shared_ptr<Txn>& t) {
    unpay(t.get());
    if (t->node) unref(t->node);
    t->node.reset();
    // A call taken beyond the limits gives its sender's credit back now.
    std::shared_ptr<Conn> holder = t->creditHolder.lock();
    t->creditHolder.reset();
    if (holder) returnCredit(holder.get(), t->creditBytes);
}

void Broker::State::onewayFinished(Process* p, const std::shared_ptr<Txn>& t) {
    p->onewayCount--;
    p->onewayBytes -= t->charge;
    finishTxn(t);
}

// Gives one call's oneway credit (`bytes`) back to `c`; `refused`: the
// call was dropped, sent on `handle`, for `status`. Returns merge into a
// credit frame still waiting in the queue (refusals only with refusals
// of the same handle and reason).
void Broker::State::returnCredit(Conn* c, uint64_t bytes, bool refused, int32_t handle,
                                 status_t status) {
    if (c->closing) return;
    c->creditCalls++;
    c->creditBytes += bytes;
    if (!c->out.empty()) {
        OutFrame& last = c->out.back();
        FrameHeader h;
        memcpy(&h, last.head, sizeof(h));
        OnewayCredit credit{};
        if (h.type == FRAME_ONEWAY_CREDIT && last.sent == 0) {
            memcpy(&credit, last.head + sizeof(h), sizeof(credit));
        }
        if (h.type == FRAME_ONEWAY_CREDIT && last.sent == 0 &&
            (!refused || credit.refused == 0 ||
             (credit.refusedHandle == handle && credit.refusedStatus == status))) {
            credit.calls++;
            credit.bytes += bytes;
            if (refused) {
                credit.refused++;
                credit.refusedHandle = handle;
                credit.refusedStatus = status;
            }
            memcpy(last.head + sizeof(h), &credit, sizeof(credit));
            return;
        }
    }
    OnewayCredit credit{1, refused ? 1u : 0u, bytes, refused ? handle : 0,
                        refused ? status : OK};
    send(c, makeFrame(FRAME_ONEWAY_CREDIT, &credit, sizeof(credit)));
}

namespace {

// How many oneway calls of its node a thread is handed at most before it
// reports some of them done.
constexpr size_t kOnewayHandedPerThread = 64;

}  // namespace

// Whether `looper`, which runs oneway calls of its node, may be handed
// the next one right away: it is not inside a call of its own, and its
// process has no other work waiting (which gets its turn first).
bool Broker::State::mayHandMore(Conn* looper) {
    return !looper->closing && looper->stack.empty() && looper->proc->todo.empty() &&
           looper->asyncWork.size() < kOnewayHandedPerThread;
}

void Broker::State::handOneway(Conn* looper, const std::shared_ptr<Txn>& t) {
    looper->asyncWork.push_back(t);
    send(looper, std::move(t->delivery));
}

// Hands `looper` more of its node's waiting oneway calls, back to back.
void Broker::State::feedOneway(Conn* looper) {
    std::shared_ptr<Node> node = looper->asyncNode;
    if (!node) return;
    while (!node->asyncTodo.empty() && mayHandMore(looper)) {
        std::shared_ptr<Txn> next = std::move(node->asyncTodo.front());
        node->asyncTodo.pop_front();
        handOneway(looper, next);
    }
}

// A thread has no oneway call of its node left: the node's next one (if
// any) waits in the owner's todo for any thread.
void Broker::State::releaseAsyncNode(Conn* c) {
    std::shared_ptr<Node> node = std::move(c->asyncNode);
    c->asyncNode.reset();
    if (!node || node->asyncThread != c) return;
    node->asyncThread = nullptr;
    Process* owner = node->owner;
    if (!node->asyncTodo.empty() && owner != nullptr && !owner->dead) {
        owner->todo.push_back(Work{node->asyncTodo.front(), 0});
        node->asyncTodo.pop_front();
    } else {
        node->asyncBusy = false;
    }
}

// A oneway call accepted for `target`: to the thread running its node's
// calls when it may take it now, else in order behind them.
void Broker::State::queueOneway(Process* target, const std::shared_ptr<Txn>& t) {
    Node* node = t->node.get();
    if (!node->asyncBusy) {
        node->asyncBusy = true;
        target->todo.push_back(Work{t, 0});
        dispatch(target);
        return;
    }
    Conn* looper = node->asyncThread;
    if (looper != nullptr && node->asyncTodo.empty() && mayHandMore(looper)) {
        handOneway(looper, t);
        return;
    }
    node->asyncTodo.push_back(t);
}

// Hands a reply to a caller once the transaction is the innermost thing it waits on.
void Broker::State::completeOutgoing(Conn* caller, const std::shared_ptr<Txn>& t,
                                     OutFrame&& reply) {
    if (!caller->stack.empty() && caller->stack.back() == t) {
        caller->stack.pop_back();
        send(caller, std::move(reply));
        afterPop(caller);
        return;
    }
    if (std::find(caller->stack.begin(), caller->stack.end(), t) != caller->stack.end()) {
        t->pendingReply.reset(new OutFrame(std::move(reply)));
    }
}

void Broker::State::afterPop(Conn* c) {
    while (!c->stack.empty() && c->stack.back()->pendingReply) {
        std::shared_ptr<Txn> t = c->stack.back();
        c->stack.pop_back();
        send(c, std::move(*t->pendingReply));
        t->pendingReply.reset();
    }
    maybeIdle(c);
}

void Broker::State::failTxn(const std::shared_ptr<Txn>& t, status_t status) {
    std::shared_ptr<Conn> caller = t->from.lock();
    if (caller && !caller->closing) completeOutgoing(caller.get(), t, statusFrame(FRAME_REPLY, status));
    finishTxn(t);
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
