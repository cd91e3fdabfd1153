#define LOG_TAG "hwbroker"

// The broker's channels: setting one up between a process that holds a
// handle and the process that owns the object behind it (a socket pair,
// one end to each, with what the serving end needs to know about the
// peer), the grants that say which nodes each end may call on it, the
// answers to a serving end that asks about a grant, the tickets of binder
// objects on their way over a channel, and letting a channel go.
//
// It never sees a transaction: those travel on the channels. What a
// ticket's objects are for their receiver, and the reference counts, are
// BrokerHandles.cpp's; a process going takes its channels with it in
// BrokerLifetime.cpp.

#include <string.h>
#include <sys/socket.h>

#include <log/log.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

namespace {

OutFrame channelAnswer(status_t status, uint64_t channel = 0, uint64_t node = 0,
                       const Process* owner = nullptr) {
    ChannelAnswer a{status, owner != nullptr ? owner->cred.pid : 0, channel, node,
                    owner != nullptr ? owner->serial : 0};
    return makeFrame(FRAME_CHANNEL_REPLY, &a, sizeof(a));
}

size_t channelsBetween(const std::map<uint64_t, std::shared_ptr<Channel>>& all, Process* a,
                       Process* b) {
    size_t n = 0;
    for (uint64_t id : a->channels) {
        auto it = all.find(id);
        if (it == all.end()) continue;
        const Channel& ch = *it->second;
        if ((ch.client == a && ch.server == b) || (ch.client == b && ch.server == a)) n++;
    }
    return n;
}

}  // namespace

// The channel `id` if `p` is one of its ends.
std::shared_ptr<Channel> Broker::State::channelOf(Process* p, uint64_t id) {
    auto it = channels.find(id);
    if (it == channels.end()) return nullptr;
    if (it->second->client != p && it->second->server != p) return nullptr;
    return it->second;
}

void Broker::State::onChannelFor(Conn* c, const Frame& f) {
    ChannelRequest req;
    if (!payloadAs(c, f, &req) || !onThread(c)) return;
    if (req.reserved != 0) return violation(c, "reserved field set");
    Process* p = c->proc.get();
    auto hit = p->handles.find(req.handle);
    if (hit == p->handles.end()) {
        if (countValidation(c, BAD_VALUE)) send(c, channelAnswer(BAD_VALUE));
        return;
    }
    std::shared_ptr<Node> node = hit->second.node;
    Process* owner = node->owner;
    if (node->dead || owner == nullptr || owner->dead || owner->dying) {
        return send(c, channelAnswer(DEAD_OBJECT));
    }
    if (owner == p) return send(c, channelAnswer(INVALID_OPERATION));  // its own object

    if (req.channel != 0) {
        // The right to call one more node on a channel the two share.
        std::shared_ptr<Channel> ch = channelOf(p, req.channel);
        Process* other = ch ? (ch->client == p ? ch->server : ch->client) : nullptr;
        if (other != owner) {
            if (countValidation(c, BAD_VALUE)) send(c, channelAnswer(BAD_VALUE));
            return;
        }
        (ch->client == p ? ch->clientMay : ch->serverMay).insert(node->ownerId);
        return send(c, channelAnswer(OK, ch->id, node->ownerId, owner));
    }

    if (p->channels.size() >= limits.maxChannelsPerProcess ||
        owner->channels.size() >= limits.maxChannelsPerProcess ||
        channelsBetween(channels, p, owner) >= limits.maxChannelsBetween) {
        ALOGW("Channel from pid %d to pid %d refused: too many channels",
              static_cast<int>(p->cred.pid), static_cast<int>(owner->cred.pid));
        return send(c, channelAnswer(NO_MEMORY));
    }
    // The serving end goes to the owner's lifeline: an owner that does not
    // read it gets no more of them once its output is full.
    Usage out = outgoing(owner);
    if (out.bytes + sizeof(FrameHeader) + sizeof(ChannelNew) > limits.maxOutgoingBytesPerProcess ||
        out.fds + 1 > limits.maxOutgoingFdsPerProcess) {
        ALOGW("Channel to pid %d refused: it does not read what the broker sent it",
              static_cast<int>(owner->cred.pid));
        return send(c, channelAnswer(FAILED_TRANSACTION));
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ALOGW("Cannot make a channel: %s", strerror(errno));
        return send(c, channelAnswer(NO_MEMORY));
    }
    UniqueFd clientEnd(sv[0]);
    UniqueFd serverEnd(sv[1]);
    // Each end is told who wrote what it reads, frame by frame.
    if (!passCredentials(sv[0]) || !passCredentials(sv[1])) {
        return send(c, channelAnswer(NO_MEMORY));
    }
    auto ch = std::make_shared<Channel>();
    ch->id = nextChannel++;
    ch->client = p;
    ch->server = owner;
    ch->clientMay.insert(node->ownerId);
    channels[ch->id] = ch;
    p->channels.insert(ch->id);
    owner->channels.insert(ch->id);

    // Who asked, as of now (the process may have changed its ids since it
    // connected); the connection's credentials if the kernel said nothing.
    const PeerCredentials& who = f.hasSender ? f.sender : c->cred;
    ChannelNew news{ch->id, p->serial, who.pid, who.uid, who.gid, 0, node->ownerId};
    OutFrame toOwner = makeFrame(FRAME_CHANNEL_NEW, &news, sizeof(news));
    toOwner.fds.push_back(std::move(serverEnd));
    send(owner->lifeline.get(), std::move(toOwner));
    OutFrame answer = channelAnswer(OK, ch->id, node->ownerId, owner);
    answer.fds.push_back(std::move(clientEnd));
    send(c, std::move(answer));
}

void Broker::State::onCheckGrant(Conn* c, const Frame& f) {
    ChannelCommand cmd;
    if (!payloadAs(c, f, &cmd) || !onThread(c)) return;
    Process* p = c->proc.get();
    std::shared_ptr<Channel> ch = channelOf(p, cmd.channel);
    bool granted = false;
    if (ch) {
        const std::set<uint64_t>& may = ch->server == p ? ch->clientMay : ch->serverMay;
        granted = may.count(cmd.node) != 0;
    }
    send(c, statusFrame(FRAME_COMMAND_REPLY, granted ? OK : PERMISSION_DENIED));
}

void Broker::State::onChannelClosed(Conn* c, const Frame& f) {
    ChannelCommand cmd;
    if (!payloadAs(c, f, &cmd) || !onLifeline(c)) return;
    if (cmd.node != 0) return violation(c, "reserved field set");
    if (channelOf(c->proc.get(), cmd.channel)) dropChannel(cmd.channel);
}

void Broker::State::onTranslate(Conn* c, const Frame& f) {
    TranslateRequest req;
    if (!payloadAs(c, f, &req, false) || !onThread(c)) return;
    if (req.reserved != 0 ||
        f.payload.size() != sizeof(req) + static_cast<size_t>(req.count) * sizeof(WireObject)) {
        return violation(c, "TRANSLATE does not fit its count");
    }
    Process* p = c->proc.get();
    const auto* objects = reinterpret_cast<const WireObject*>(f.payload.data() + sizeof(req));
    // Counted whatever becomes of the request, then released when due.
    countCarried(p, objects, req.count);
    TranslateAnswer answer{OK, 0, 0};
    std::shared_ptr<Channel> ch = channelOf(p, req.channel);
    Ticket ticket;
    if (!ch) {
        answer.status = BAD_VALUE;
    } else if (ch->tickets.size() >= limits.maxTicketsPerChannel) {
        answer.status = FAILED_TRANSACTION;
    } else {
        answer.status = translate(p, objects, req.count, &ticket);
    }
    if (answer.status == OK) {
        answer.ticket = ch->nextTicket++;
        ch->tickets.emplace(answer.ticket, std::move(ticket));
    }
    applyDueReleases(p);
    if (!countValidation(c, answer.status)) return;
    send(c, makeFrame(FRAME_TRANSLATE_REPLY, &answer, sizeof(answer)));
}

void Broker::State::onClaim(Conn* c, const Frame& f) {
    ClaimRequest req;
    if (!payloadAs(c, f, &req) || !onThread(c)) return;
    Process* p = c->proc.get();
    std::shared_ptr<Channel> ch = channelOf(p, req.channel);
    auto it = ch ? ch->tickets.find(req.ticket) : decltype(ch->tickets.end()){};
    // Only the other end of the channel claims what was sent on it. The
    // ticket is the one its peer named: a ticket that does not exist is
    // the peer's fault, not the claimer's, so the refusal does not count
    // among the claimer's invalid requests (countValidation).
    if (!ch || it == ch->tickets.end() || it->second.from == p) {
        ClaimAnswer a{BAD_VALUE, 0};
        return send(c, makeFrame(FRAME_CLAIM_REPLY, &a, sizeof(a)));
    }
    Usage out = outgoing(p);
    const size_t size = it->second.objects.size() * sizeof(WireObject);
    if (out.bytes + size > limits.maxOutgoingBytesPerProcess) {
        ClaimAnswer a{FAILED_TRANSACTION, 0};
        dropTicket(std::move(it->second));
        ch->tickets.erase(it);
        return send(c, makeFrame(FRAME_CLAIM_REPLY, &a, sizeof(a)));
    }
    Ticket ticket = std::move(it->second);
    ch->tickets.erase(it);
    std::vector<WireObject> objects;
    claim(p, std::move(ticket), &objects);
    ClaimAnswer a{OK, static_cast<uint32_t>(objects.size())};
    FrameBytes body(size);
    if (size > 0) memcpy(body.data(), objects.data(), size);
    send(c, makeFrame(FRAME_CLAIM_REPLY, &a, sizeof(a), std::move(body)));
}

// The channel goes: its grants, and its tickets with the references they hold.
void Broker::State::dropChannel(uint64_t id) {
    auto it = channels.find(id);
    if (it == channels.end()) return;
    std::shared_ptr<Channel> ch = it->second;
    channels.erase(it);
    ch->client->channels.erase(id);
    ch->server->channels.erase(id);
    std::map<uint64_t, Ticket> tickets;
    tickets.swap(ch->tickets);
    for (auto& entry : tickets) dropTicket(std::move(entry.second));
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
