#define LOG_TAG "hwbroker"

// The broker's nodes and handles: the node of each object a process sent
// out, the handles processes hold on them and their reference counts,
// releases (held back until every frame that named the handle has been
// read), the translation of the binder objects inside a forwarded byte
// form, the context object (handle 0) and death requests.
//
// It routes no call: which thread serves a transaction or an obituary is
// BrokerRouting.cpp's (a node's release goes to any looper of its owner,
// or waits for one), and what becomes of a dead owner's nodes and of the
// handles it held is BrokerLifetime.cpp's.

#include <algorithm>

#include <hwbinder/Parcel.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

void Broker::State::onRequestDeath(Conn* c, const Frame& f) {
    HandleCommand cmd;
    if (!payloadAs(c, f, &cmd)) return;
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

// Counts the handles a frame of `sender` names (whatever becomes of the
// frame), and when it goes, applies the releases that were waiting for
// them: a handle stays valid for the whole of a frame sent while it was
// held. The byte form is validated once here for the translation too.
// Routing makes one for each transaction and reply it handles.
Broker::State::CarriedHandles::CarriedHandles(State* s, const std::shared_ptr<Process>& sender,
                                              uint8_t* form, size_t size, size_t fdCount)
    : mState(s), mSender(sender) {
    if (size == 0 || wire::validateByteForm(form, size, fdCount, &mLayout) != OK) return;
    mValid = true;
    Process* p = mSender.get();
    wire::forEachBinderObject(form, mLayout, [p](wire::BinderObject* obj) -> status_t {
        if (obj->kind != BinderTranslator::KIND_HANDLE || obj->id > INT32_MAX) return OK;
        auto it = p->handles.find(static_cast<int32_t>(obj->id));
        if (it == p->handles.end()) return OK;
        HandleRef& ref = it->second;
        ref.carried++;
        if (ref.waitingCount > 0 && ref.carried == ref.waitingSent) {
            p->releasesDue.push_back(it->first);
        }
        return OK;
    });
}

Broker::State::CarriedHandles::~CarriedHandles() {
    Process* p = mSender.get();
    if (p == nullptr || p->dead) return;
    std::vector<int32_t> due;
    due.swap(p->releasesDue);
    for (int32_t h : due) {
        auto it = p->handles.find(h);
        if (it != p->handles.end()) mState->applyRelease(p, it);
    }
}

void Broker::State::onSetContextManager(Conn* c, const Frame& f) {
    NodeCommand cmd;
    if (!payloadAs(c, f, &cmd)) return;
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
    OutFrame f = makeFrame(FRAME_NODE_RELEASE, &cmd, sizeof(cmd));
    for (auto& t : owner->threads) {
        if (t->looper && !t->closing) {
            send(t.get(), std::move(f));
            return;
        }
    }
    owner->pendingReleases.push_back(std::move(f));
}

// Rewrites the binder objects of a byte form sent by `from` into what
// they are for `to`. Checks everything first and changes nothing when
// it fails.
// `known` is the layout of the already validated form, or null when it
// did not validate (then neither does it here: the error is reported).
status_t Broker::State::translate(Process* from, Process* to, uint8_t* form, size_t size,
                                  size_t fdCount, const wire::ByteFormLayout* known) {
    wire::ByteFormLayout layout;
    status_t status = known != nullptr ? OK : wire::validateByteForm(form, size, fdCount, &layout);
    if (status != OK) return status;
    if (known != nullptr) layout = *known;
    status = wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) -> status_t {
        if (obj->kind != BinderTranslator::KIND_HANDLE) return OK;
        if (obj->id > INT32_MAX || from->handles.count(static_cast<int32_t>(obj->id)) == 0) {
            return BAD_VALUE;  // a handle the sender does not hold
        }
        return OK;
    });
    if (status != OK) return status;
    std::vector<std::shared_ptr<Node>> made;
    wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) -> status_t {
        std::shared_ptr<Node> node;
        if (obj->kind == BinderTranslator::KIND_LOCAL) {
            node = nodeOf(from, obj->id);
            node->exportsSeen++;
            made.push_back(node);
        } else if (obj->kind == BinderTranslator::KIND_HANDLE) {
            node = from->handles[static_cast<int32_t>(obj->id)].node;
        } else {
            obj->id = 0;
            return OK;
        }
        if (node->owner == to && !node->dead) {
            obj->kind = BinderTranslator::KIND_LOCAL;
            obj->id = node->ownerId;
        } else {
            obj->kind = BinderTranslator::KIND_HANDLE;
            obj->id = static_cast<uint64_t>(handleFor(to, node));
        }
        return OK;
    });
    // A node exported only to its own process has no reference: let it go.
    for (auto& node : made) {
        if (node->refs == 0) {
            node->refs = 1;
            unref(node);
        }
    }
    return OK;
}

// Routing calls it for every transaction and reply; here, beside the check it counts.
// Counts a byte form the broker checked for `c`'s process: refusals in a
// row beyond the limit close the connection (false then); a valid one
// starts the count again.
bool Broker::State::countValidation(Conn* c, status_t status) {
    Process* p = c->proc.get();
    if (status != BAD_VALUE && status != BAD_TYPE) {
        if (status == OK) p->refusedInARow = 0;
        return true;
    }
    if (++p->refusedInARow <= limits.maxRefusedInARow) return true;
    violation(c, "invalid byte forms, one after the other");
    return false;
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
