#define LOG_TAG "hwbroker"

// The broker's nodes and handles: the node of each object a process sent
// out, the handles processes hold on them and their reference counts,
// releases (held back until every request that named the handle has been
// read), the translation of binder objects into tickets and their claims,
// the context object (handle 0), death requests, and the news that goes
// to a process's lifeline (node releases).
//
// Which channel a ticket belongs to and who may claim it is
// BrokerChannels.cpp's; what becomes of a dead owner's nodes and of the
// handles it held is BrokerLifetime.cpp's.

#include <string.h>

#include <algorithm>

#include <hwbinder/Parcel.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

void Broker::State::onRequestDeath(Conn* c, const Frame& f) {
    HandleCommand cmd;
    if (!payloadAs(c, f, &cmd) || !onThread(c)) return;
    auto it = c->proc->handles.find(cmd.handle);
    status_t status = OK;
    if (it == c->proc->handles.end()) {
        status = BAD_VALUE;
    } else if (it->second.node->dead) {
        status = DEAD_OBJECT;
    } else {
        it->second.deathRequested = true;
    }
    send(c, statusFrame(FRAME_COMMAND_REPLY, status));
}

void Broker::State::onClearDeath(Conn* c, const Frame& f) {
    HandleCommand cmd;
    if (!payloadAs(c, f, &cmd)) return;
    auto it = c->proc->handles.find(cmd.handle);
    if (it != c->proc->handles.end()) it->second.deathRequested = false;
}

namespace {
uint64_t addSaturated(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
}  // namespace

void Broker::State::onReleaseHandle(Conn* c, const Frame& f) {
    ReleaseHandle cmd;
    if (!payloadAs(c, f, &cmd)) return;
    Process* p = c->proc.get();
    auto it = p->handles.find(cmd.handle);
    if (cmd.handle == 0 || it == p->handles.end()) return;  // handle 0 is never released
    // Applied once every frame it accounts for has been read.
    HandleRef& ref = it->second;
    ref.waitingSent = addSaturated(ref.waitingSent, cmd.sent);
    ref.waitingCount = addSaturated(ref.waitingCount, cmd.count);
    applyRelease(p, it);
}

// Applies the release of handle `it` that waits, once its frames have all
// been read.
void Broker::State::applyRelease(Process* p, std::map<int32_t, HandleRef>::iterator it) {
    HandleRef& ref = it->second;
    if (ref.waitingCount == 0 || ref.carried < ref.waitingSent) return;
    ref.carried -= ref.waitingSent;
    ref.count -= std::min(ref.waitingCount, ref.count);
    ref.waitingSent = 0;
    ref.waitingCount = 0;
    if (ref.count == 0) dropHandle(p, it);
}

// Counts the handles a TRANSLATE request of `p` names (whatever becomes
// of the request): a release waits until every request that named the
// handle while it was held has been read. Releases that become due are
// applied by applyDueReleases once the request has been carried out.
void Broker::State::countCarried(Process* p, const WireObject* objects, size_t count) {
    for (size_t i = 0; i < count; i++) {
        WireObject obj;
        memcpy(&obj, &objects[i], sizeof(obj));
        if (obj.kind != BinderTranslator::KIND_HANDLE || obj.id > INT32_MAX) continue;
        auto it = p->handles.find(static_cast<int32_t>(obj.id));
        if (it == p->handles.end()) continue;
        HandleRef& ref = it->second;
        ref.carried++;
        if (ref.waitingCount > 0 && ref.carried == ref.waitingSent) {
            p->releasesDue.push_back(it->first);
        }
    }
}

void Broker::State::applyDueReleases(Process* p) {
    if (p->dead) return;
    std::vector<int32_t> due;
    due.swap(p->releasesDue);
    for (int32_t h : due) {
        auto it = p->handles.find(h);
        if (it != p->handles.end()) applyRelease(p, it);
    }
}

void Broker::State::onSetContextManager(Conn* c, const Frame& f) {
    NodeCommand cmd;
    if (!payloadAs(c, f, &cmd) || !onLifeline(c)) return;
    Process* p = c->proc.get();
    if (!p->trusted || contextNode) {
        send(c, statusFrame(FRAME_COMMAND_REPLY, PERMISSION_DENIED));
        return;
    }
    std::shared_ptr<Node> node = nodeOf(p, cmd.node);
    node->exportsSeen++;
    node->context = true;
    node->refs++;  // held for the broker's whole life
    contextNode = node;
    for (auto& entry : processes) {
        if (entry.second.get() != p && !entry.second->dead) giveContextHandle(entry.second.get());
    }
    send(c, statusFrame(FRAME_COMMAND_REPLY, OK));
}

std::shared_ptr<Node> Broker::State::nodeOf(Process* owner, uint64_t id) {
    auto it = owner->nodes.find(id);
    if (it != owner->nodes.end()) return it->second;
    auto node = std::make_shared<Node>();
    node->owner = owner;
    node->ownerId = id;
    owner->nodes[id] = node;
    return node;
}

void Broker::State::giveContextHandle(Process* p) {
    if (p->handles.count(0) != 0) return;
    HandleRef ref;
    ref.node = contextNode;
    p->handles[0] = ref;
    p->handleOf[contextNode.get()] = 0;
    contextNode->holders[p] = 0;
    contextNode->refs++;
}

// The handle `p` has for `node`, made when it has none; the delivery is counted.
int32_t Broker::State::handleFor(Process* p, const std::shared_ptr<Node>& node) {
    auto it = p->handleOf.find(node.get());
    if (it != p->handleOf.end()) {
        HandleRef& ref = p->handles[it->second];
        if (it->second != 0) ref.count++;
        return it->second;
    }
    int32_t h = p->nextHandle++;
    HandleRef ref;
    ref.node = node;
    ref.count = 1;
    p->handles[h] = ref;
    p->handleOf[node.get()] = h;
    node->holders[p] = h;
    node->refs++;
    return h;
}

void Broker::State::dropHandle(Process* p, std::map<int32_t, HandleRef>::iterator it) {
    std::shared_ptr<Node> node = it->second.node;
    p->handleOf.erase(node.get());
    node->holders.erase(p);
    p->handles.erase(it);
    unref(node);
}

void Broker::State::unref(const std::shared_ptr<Node>& node) {
    if (node->refs == 0 || --node->refs != 0) return;
    Process* owner = node->owner;
    if (node->dead || owner == nullptr || owner->dead) return;
    // No one refers to the object any more: the owner may let it go.
    owner->nodes.erase(node->ownerId);
    node->owner = nullptr;
    NodeCommand cmd{node->ownerId, node->exportsSeen};
    sendToLifeline(owner, makeFrame(FRAME_NODE_RELEASE, &cmd, sizeof(cmd)));
}

// News for a process goes on its lifeline, where its thread pool reads it.
void Broker::State::sendToLifeline(Process* p, OutFrame&& f) {
    if (p->dead || p->dying || !p->lifeline) return;
    send(p->lifeline.get(), std::move(f));
}

// What the binder objects `objects` (as the byte form of `from` holds
// them, in order) are, recorded in `out`, each holding a reference on its
// node until it is claimed or dropped. Checks everything first and
// changes nothing when it fails: a handle `from` does not hold, an
// unknown kind.
status_t Broker::State::translate(Process* from, const WireObject* objects, size_t count,
                                  Ticket* out) {
    for (size_t i = 0; i < count; i++) {
        WireObject obj;
        memcpy(&obj, &objects[i], sizeof(obj));
        if (obj.reserved != 0 || obj.owner != 0) return BAD_VALUE;
        switch (obj.kind) {
            case BinderTranslator::KIND_NULL:
                if (obj.id != 0) return BAD_VALUE;
                break;
            case BinderTranslator::KIND_LOCAL:
                break;
            case BinderTranslator::KIND_HANDLE:
                if (obj.id > INT32_MAX || from->handles.count(static_cast<int32_t>(obj.id)) == 0) {
                    return BAD_VALUE;  // a handle the sender does not hold
                }
                break;
            default:
                return BAD_VALUE;
        }
    }
    out->from = from;
    out->objects.reserve(count);
    for (size_t i = 0; i < count; i++) {
        WireObject obj;
        memcpy(&obj, &objects[i], sizeof(obj));
        std::shared_ptr<Node> node;
        if (obj.kind == BinderTranslator::KIND_LOCAL) {
            node = nodeOf(from, obj.id);
            node->exportsSeen++;
        } else if (obj.kind == BinderTranslator::KIND_HANDLE) {
            node = from->handles[static_cast<int32_t>(obj.id)].node;
        }
        if (node) node->refs++;
        out->objects.emplace_back(obj.kind, std::move(node));
    }
    return OK;
}

// The objects of `ticket` as they are for `to`: its own objects as
// themselves, others as handles (made, and counted as delivered, now).
void Broker::State::claim(Process* to, Ticket&& ticket, std::vector<WireObject>* out) {
    out->clear();
    out->reserve(ticket.objects.size());
    for (auto& entry : ticket.objects) {
        WireObject obj{};
        const std::shared_ptr<Node>& node = entry.second;
        if (!node) {
            obj.kind = BinderTranslator::KIND_NULL;
        } else if (node->owner == to && !node->dead) {
            obj.kind = BinderTranslator::KIND_LOCAL;
            obj.id = node->ownerId;
            obj.owner = to->serial;
        } else {
            obj.kind = BinderTranslator::KIND_HANDLE;
            obj.id = static_cast<uint64_t>(handleFor(to, node));
            obj.owner = node->owner != nullptr ? node->owner->serial : 0;
        }
        out->push_back(obj);
    }
    dropTicket(std::move(ticket));
}

// Lets go of the references a ticket holds, and of its count against its sender.
void Broker::State::dropTicket(Ticket&& ticket) {
    if (ticket.from != nullptr) {
        ticket.from->ticketBytes -= std::min(ticket.bytes, ticket.from->ticketBytes);
    }
    ticket.bytes = 0;
    std::vector<std::pair<uint32_t, std::shared_ptr<Node>>> objects;
    objects.swap(ticket.objects);
    for (auto& entry : objects) {
        if (entry.second) unref(entry.second);
    }
}

// Counts a request the broker checked for `c`'s process: refusals in a
// row beyond the limit close the connection (false then); a valid one
// starts the count again.
bool Broker::State::countValidation(Conn* c, status_t status) {
    Process* p = c->proc.get();
    if (status != BAD_VALUE && status != BAD_TYPE) {
        if (status == OK) p->refusedInARow = 0;
        return true;
    }
    if (++p->refusedInARow <= limits.maxRefusedInARow) return true;
    violation(c, "invalid requests, one after the other");
    return false;
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
