/*
 * Admits sockets to call rooms and relays set-up data and media state between the peers inside.
 * Each text frame enters at `on_text`: a socket without a peer record may only join, and `on_join`
 * checks the token and the stored call before registering it. `m_peers` and `m_rooms` describe the
 * same membership from two sides and must change together, because lookups with `m_peers.at` throw
 * when a room lists an unknown socket. Leaving, closing and removal go through `depart`, while
 * `end_room` clears a whole room itself.
 */
#include "chat/rooms.h"

#include "common/http.h"
#include "common/ids.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace quorvel {

using nlohmann::json;

namespace {

// Gives null when the name is absent and also when `frame` is not an object, since `find` then
// returns `end()`. The pointer refers into `frame` and must not outlive it.
const json* member(const json& frame, const char* name) {
    auto it = frame.find(name);
    return it == frame.end() ? nullptr : &*it;
}

// A value of the wrong type reads as absent, so callers need one check and no conversion can
// throw.
std::optional<std::string> string_member(const json& frame, const char* name) {
    const json* value = member(frame, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> bool_member(const json& frame, const char* name) {
    const json* value = member(frame, name);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// The connection set-up data a peer may relay, rebuilt field by field so that
// nothing else travels with it; nothing when it has neither form.
std::optional<json> signal_data(const json& data) {
    // Exactly one key is allowed, so data with both a description and a candidate is refused.
    if (!data.is_object() || data.size() != 1)
        return std::nullopt;
    if (const json* description = member(data, "description")) {
        if (!description->is_object())
            return std::nullopt;
        auto type = string_member(*description, "type");
        auto sdp = string_member(*description, "sdp");
        if (!type || (*type != "offer" && *type != "answer") || !sdp)
            return std::nullopt;
        return json{{"description", {{"type", *type}, {"sdp", *sdp}}}};
    }
    const json* candidate = member(data, "candidate");
    if (!candidate)
        return std::nullopt;
    // A null candidate is passed on because WebRTC uses it to signal the end of the candidates.
    if (candidate->is_null())
        return json{{"candidate", nullptr}};
    if (!candidate->is_object())
        return std::nullopt;
    auto text = string_member(*candidate, "candidate");
    const json* mid = member(*candidate, "sdpMid");
    const json* index = member(*candidate, "sdpMLineIndex");
    bool mid_ok = !mid || mid->is_null() || mid->is_string();
    // The JSON parser stores non-negative integers as unsigned, so 63 passes while 64, -1 and 1.5
    // are refused.
    bool index_ok =
        !index || index->is_null() || (index->is_number_unsigned() && index->get<unsigned>() < 64);
    if (!text || !mid_ok || !index_ok)
        return std::nullopt;
    // An absent `sdpMid` or `sdpMLineIndex` goes out as null, so the receiver finds the same three
    // fields in each non-null candidate.
    return json{{"candidate",
                 {{"candidate", *text},
                  {"sdpMid", mid && mid->is_string() ? *mid : json(nullptr)},
                  {"sdpMLineIndex", index && !index->is_null() ? *index : json(nullptr)}}}};
}

} // namespace

Rooms::Rooms(ServiceContext& ctx, ChannelStore& channels)
    : m_ctx(ctx), m_channels(channels), m_hub(ctx.clock) {
    // The callbacks capture `this`, so the object must stay at its address; the deleted copy
    // operations keep it there.
    m_hub.set_events({[this](Hub::Conn& conn, std::string_view text) { on_text(conn, text); },
                      [this](const Hub::Conn& conn) { on_closed(conn); }});
}

void Rooms::add(SoupWebsocketConnection* socket) {
    m_hub.add(socket);
}

json Rooms::peer_json(const Peer& peer) {
    return {{"peerId", peer.peer_id},
            {"userId", peer.user_id},
            {"displayName", peer.display_name},
            {"media", {{"audio", peer.media.audio}, {"video", peer.media.video}}}};
}

void Rooms::send_error(const Hub::Conn& conn, const char* code, const std::string& message) {
    m_hub.send(conn, {{"type", "error"}, {"code", code}, {"message", message}});
}

// The error frame has to go first, as nothing can be sent once the close has begun. The short code
// doubles as the close reason.
void Rooms::refuse(Hub::Conn& conn, unsigned short close_code, const char* code, const std::string& message) {
    send_error(conn, code, message);
    m_hub.close(conn, close_code, code);
}

void Rooms::to_others(const std::string& call_id, Hub::ConnId except, const json& frame) {
    // The room may already be gone, for example when `depart` has just removed its last peer.
    auto room = m_rooms.find(call_id);
    if (room == m_rooms.end())
        return;
    // Copy: a send may close a lagging socket, which leaves the room.
    std::vector<Hub::ConnId> ids(room->second.begin(), room->second.end());
    for (Hub::ConnId id : ids)
        if (id != except)
            if (Hub::Conn* conn = m_hub.find(id))
                m_hub.send(*conn, frame);
}

void Rooms::on_text(Hub::Conn& conn, std::string_view text) {
    try {
        // Unparsable text becomes a null value and so has no type: before joining that closes the
        // socket, afterwards it earns an error frame.
        json frame = parse_json_bounded(text).value_or(json());
        auto type = frame.is_object() ? string_member(frame, "type") : std::nullopt;
        auto peer = m_peers.find(conn.id);
        if (peer == m_peers.end()) {
            // Until it joined, a socket may say nothing else.
            if (type == "join")
                on_join(conn, frame);
            else
                refuse(conn, kCloseMalformed, "malformed", "The first frame must be a join");
            return;
        }
        // In the room a bad frame is answered, and the peer stays.
        if (!type)
            send_error(conn, "malformed", "Malformed frame");
        else if (*type == "signal")
            on_signal(conn, peer->second, frame);
        else if (*type == "media")
            on_media(conn, peer->second, frame);
        else if (*type == "leave") {
            // Leaving before the close tells the others at once; when the close event arrives
            // later, `depart` finds no peer and does nothing.
            depart(conn.id);
            m_hub.close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, "Left");
        } else if (*type == "join")
            send_error(conn, "already-joined", "This socket is already in the room");
        else
            send_error(conn, "unknown-type", "Unknown frame type");
    } catch (const std::exception& e) {
        // A failure ends with this frame: it is logged, the sender gets a general error without
        // the details, and the socket is not closed here.
        std::fprintf(stderr, "quorvel-services: meeting frame failed: %s\n", e.what());
        send_error(conn, "internal", "Internal error");
    }
}

void Rooms::on_join(Hub::Conn& conn, const json& frame) {
    auto call_id = string_member(frame, "callId");
    auto token = string_member(frame, "token");
    const json* media = member(frame, "media");
    // `media` may be left out, but when present it must be an object, so an explicit null is
    // refused.
    if (!call_id || !token || (media && !media->is_object())) {
        refuse(conn, kCloseMalformed, "malformed", "join needs callId, token and media");
        return;
    }
    // Meeting tokens are signed for their own audience: a session token fails here.
    auto claims = m_ctx.tokens.verify_for("meeting", *token);
    if (!claims) {
        refuse(conn, kCloseTokenRefused, "invalid-token", claims.error().message);
        return;
    }
    auto user_id = string_member(*claims, "sub");
    // A missing claim compares unequal to any string, so a token without `callId` fails here like
    // one for another call.
    if (!user_id || user_id->empty() || string_member(*claims, "callId") != *call_id) {
        refuse(conn, kCloseTokenRefused, "wrong-call", "This token belongs to another call");
        return;
    }
    auto call = m_ctx.db.one("SELECT status, channel_id, kind FROM calls WHERE id = ?", {*call_id});
    // The token must also name the channel stored with the call, not just the call's id.
    if (!call || string_member(*claims, "channelId") != call->text(1)) {
        refuse(conn, kCloseTokenRefused, "wrong-call", "This token belongs to another call");
        return;
    }
    auto participant = m_ctx.db.one("SELECT status FROM call_participants WHERE call_id = ? AND user_id = ?",
                                    {*call_id, *user_id});
    if (!participant) {
        refuse(conn, kCloseTokenRefused, "wrong-user", "This token's user is not a participant of the call");
        return;
    }
    std::string status = call->text(0);
    // An ended call gets its own close code, so a client can tell it from a refused token.
    if (status != "ringing" && status != "live") {
        refuse(conn, kCloseCallEnded, "call-ended", "This call has ended");
        return;
    }
    auto channel = m_channels.find(call->text(1));
    // A valid token is not enough: the user must be marked as joined right now and still see the
    // channel. Someone who left the call cannot come back in with the token they were given
    // earlier.
    if (participant->text(0) != "joined" || !channel || !m_channels.can_see(*user_id, *channel)) {
        refuse(conn, kCloseNotJoined, "not-joined", "Join the call before entering its room");
        return;
    }

    Peer peer;
    // The id belongs to the socket, not the user: one user with two open sockets appears as two
    // peers.
    peer.peer_id = random_token(9);
    peer.call_id = *call_id;
    peer.user_id = *user_id;
    auto user = m_ctx.directory.user(*user_id);
    peer.display_name = user ? user->full_name() : "Someone";
    std::string kind = call->text(2);
    peer.media.audio = media ? bool_member(*media, "audio").value_or(true) : true;
    // Video starts on only in a video call, so joining an audio call with `"video": true` still
    // records false. In a video call a missing flag counts as true.
    peer.media.video = kind == "video" && (media ? bool_member(*media, "video").value_or(true) : true);

    json peers = json::array();
    // Indexing creates the room for the first peer. The list is built before the newcomer is
    // inserted, so it names the others only.
    for (Hub::ConnId id : m_rooms[*call_id])
        peers.push_back(peer_json(m_peers.at(id)));
    // Sent before the socket is registered, so the newcomer learns its own peer id and the present
    // peers before any frame is relayed to it.
    m_hub.send(conn, {{"type", "joined"},
                      {"peerId", peer.peer_id},
                      {"callId", *call_id},
                      {"userId", *user_id},
                      {"displayName", peer.display_name},
                      {"kind", kind},
                      {"peers", peers}});
    to_others(*call_id, conn.id, {{"type", "peer-joined"}, {"peer", peer_json(peer)}});
    m_rooms[*call_id].insert(conn.id);
    // Comes last because `peer` is moved from here, after the frames above have read it.
    m_peers.emplace(conn.id, std::move(peer));
}

void Rooms::on_signal(Hub::Conn& conn, const Peer& peer, const json& frame) {
    auto to = string_member(frame, "to");
    const json* data = member(frame, "data");
    auto relayed = data ? signal_data(*data) : std::nullopt;
    if (!to || !relayed) {
        send_error(conn, "malformed", "signal needs to and data (a description or a candidate)");
        return;
    }
    const auto& room = m_rooms[peer.call_id];
    for (Hub::ConnId id : room) {
        // The sender's own socket is skipped, so a signal addressed to oneself ends as
        // "unknown-peer".
        if (id == conn.id || m_peers.at(id).peer_id != *to)
            continue;
        if (Hub::Conn* target = m_hub.find(id))
            m_hub.send(*target, {{"type", "signal"}, {"from", peer.peer_id}, {"data", *relayed}});
        // Return without continuing the loop: a send may close a lagging socket, which would
        // change the set being walked. If the target has already gone from the hub, the signal is
        // dropped without an error.
        return;
    }
    send_error(conn, "unknown-peer", "No such peer in this room");
}

void Rooms::on_media(Hub::Conn& conn, Peer& peer, const json& frame) {
    auto audio = bool_member(frame, "audio");
    auto video = bool_member(frame, "video");
    // Both flags are needed, unlike in a join, where missing ones get defaults.
    if (!audio || !video) {
        send_error(conn, "malformed", "media needs audio and video (true or false)");
        return;
    }
    // Stored as well as broadcast, so that peers who join later see the current state in their
    // "joined" frame.
    peer.media = {*audio, *video};
    to_others(peer.call_id, conn.id,
              {{"type", "peer-media"},
               {"peerId", peer.peer_id},
               {"media", {{"audio", *audio}, {"video", *video}}}});
}

// Can be called more than once for a socket, or for one that never joined: without a peer record
// it does nothing.
void Rooms::depart(Hub::ConnId id) {
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    // Moved out before the erase because the call id and peer id are still needed below. Both maps
    // are updated before anyone is told, so a socket that closes during the broadcast meets
    // consistent state.
    Peer peer = std::move(it->second);
    m_peers.erase(it);
    if (auto room = m_rooms.find(peer.call_id); room != m_rooms.end()) {
        room->second.erase(id);
        // Empty rooms are erased, so `m_rooms` does not grow with calls that everyone has left.
        if (room->second.empty())
            m_rooms.erase(room);
    }
    to_others(peer.call_id, id, {{"type", "peer-left"}, {"peerId", peer.peer_id}});
}

void Rooms::on_closed(const Hub::Conn& conn) {
    try {
        depart(conn.id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: meeting close handling failed: %s\n", e.what());
    }
}

void Rooms::end_room(const std::string& call_id) {
    auto room = m_rooms.find(call_id);
    if (room == m_rooms.end())
        return;
    // The room and its peer records go before the sockets close, so the close events find nothing
    // to depart and nobody gets a "peer-left" for each participant of an ended call.
    std::set<Hub::ConnId> ids = std::move(room->second);
    m_rooms.erase(room);
    for (Hub::ConnId id : ids) {
        m_peers.erase(id);
        if (Hub::Conn* conn = m_hub.find(id)) {
            m_hub.send(*conn, {{"type", "room-ended"}});
            m_hub.close(*conn, SOUP_WEBSOCKET_CLOSE_NORMAL, "Call ended");
        }
    }
}

void Rooms::remove_user(const std::string& call_id, const std::string& user_id) {
    auto room = m_rooms.find(call_id);
    if (room == m_rooms.end())
        return;
    // Collected first, since `depart` erases from the room's set and may erase the room itself.
    // All of the user's sockets in this call are taken, but not those in other calls.
    std::vector<Hub::ConnId> ids;
    for (Hub::ConnId id : room->second)
        if (m_peers.at(id).user_id == user_id)
            ids.push_back(id);
    for (Hub::ConnId id : ids) {
        depart(id);
        if (Hub::Conn* conn = m_hub.find(id))
            refuse(*conn, kCloseRemoved, "removed", "You are no longer in this call");
    }
}

void Rooms::sweep() {
    std::int64_t now = m_ctx.clock.now_ms();
    // Closing waits until the walk over the hub's sockets is done. A socket opened at 5,000 ms
    // that has not joined is closed by the first sweep at 15,000 ms or later; joined sockets are
    // left alone, however quiet.
    std::vector<Hub::ConnId> late;
    m_hub.for_each([&](const Hub::Conn& conn) {
        if (!m_peers.count(conn.id) && now - conn.opened_at_ms >= kJoinTimeoutMs)
            late.push_back(conn.id);
    });
    for (Hub::ConnId id : late)
        if (Hub::Conn* conn = m_hub.find(id))
            refuse(*conn, kCloseMalformed, "join-timeout", "No join frame in time");
}

void Rooms::close_all(unsigned short code, const char* reason) {
    m_hub.close_all(code, reason);
}

// Counts sockets rather than users, so one user joined twice counts as two.
std::size_t Rooms::peers_in(const std::string& call_id) const {
    auto room = m_rooms.find(call_id);
    return room == m_rooms.end() ? 0 : room->second.size();
}

} // namespace quorvel
