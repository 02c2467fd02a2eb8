/*
 * Handles the JSON frames a chat client sends over its socket: signing in, joining channels,
 * marking them read and presence heartbeats. Every frame enters through on_text, which lets
 * nothing but "auth" pass until the connection is authenticated. Replies to the sender go out at
 * once, while presence changes and unread counts for the user's other windows are collected. One
 * timer, started by schedule_flush, later sends what was collected through flush. Closing a socket
 * takes the same route, so a user going offline is announced in the same way.
 */
#include "chat/socket.h"

#include "common/json_util.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <glib.h>
#include <utility>

namespace quorvel {

using nlohmann::json;

// A field of the wrong type counts as absent, so callers have one case to handle.
static std::optional<std::string> string_field(const json& frame, const char* name) {
    auto it = frame.find(name);
    if (it == frame.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// GLib returns null for an identifier it cannot load. A zone it does return is owned by the caller
// and must be released, although only its existence matters here.
static bool valid_timezone(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    GTimeZone* zone = g_time_zone_new_identifier(name.c_str());
    if (!zone)
        return false;
    g_time_zone_unref(zone);
    return true;
}

void ChatSocket::send_error(Hub::Conn& conn, const std::string& message, const json& extra) {
    json frame = {{"type", "error"}, {"error", message}};
    // Extra fields are merged last, so one named "type" or "error" would replace the standard
    // value.
    if (extra.is_object())
        frame.update(extra);
    m_ctx.hub.send(conn, frame);
}

void ChatSocket::on_text(Hub::Conn& conn, std::string_view text) {
    try {
        // Text that fails to parse becomes JSON null, which is not an object and so ends as
        // "Malformed frame".
        json frame = parse_json_bounded(text).value_or(json());
        auto type = frame.is_object() ? string_field(frame, "type") : std::nullopt;
        if (!type) {
            send_error(conn, "Malformed frame");
            return;
        }
        // Tested before the authentication check, because a new connection has to get through
        // here, and an authenticated one may send a fresh token the same way.
        if (*type == "auth") {
            on_auth(conn, frame);
        } else if (!conn.authenticated) {
            send_error(conn, "Not authenticated");
        } else if (*type == "join") {
            on_join(conn, frame);
        } else if (*type == "mark-read") {
            on_mark_read(conn, frame);
        } else if (*type == "presence-heartbeat") {
            m_presence.heartbeat(conn.user_id, string_field(frame, "state").value_or("online"));
        } else if (*type == "mutation") {
            // Accepted and dropped: nothing in the product sends or reads mutations yet.
        } else {
            send_error(conn, "Unknown frame type");
        }
        // Heartbeats and read marks only queue their news, so a flush has to follow. Calling this
        // for other frames costs little, as a pending timer is left alone.
        schedule_flush();
    } catch (const std::exception& e) {
        // The details go to the log and the client gets a general message. The connection stays
        // open.
        std::fprintf(stderr, "quorvel-services: socket frame failed: %s\n", e.what());
        send_error(conn, "Internal error");
    }
}

void ChatSocket::on_auth(Hub::Conn& conn, const json& frame) {
    auto token = string_field(frame, "token");
    auto session = token ? m_ctx.auth.check_token(*token) : ApiResult<Session>(unauthorized());
    if (!session) {
        // A token that ended with a password change says so, as the 401 of a request does.
        bool password = session.error().message == kPasswordChanged;
        m_ctx.hub.close(conn, kCloseSessionInvalid, password ? kPasswordChanged : kReasonSessionInvalid);
        return;
    }
    // A socket may renew its token but not change its user.
    if (conn.authenticated && session->user_id() != conn.user_id) {
        m_ctx.hub.close(conn, kCloseSessionInvalid, kReasonSessionInvalid);
        return;
    }
    // A session without a workspace passes here, but visible_channel will then refuse it every
    // channel.
    const auto& org = session->org_id();
    if (org && !m_ctx.directory.role_of(session->user_id(), *org)) {
        // A token for a workspace the user has left: hand over a replacement, as on removal.
        m_ctx.hub.send(conn, workspace_revoked_frame(m_ctx, session->user_id(), *org));
        m_ctx.hub.close(conn, kCloseAccessRevoked, kReasonAccessRevoked);
        return;
    }
    // Comes before the timezone is stored, because that uses conn.user_id. A missing or unknown
    // timezone is skipped and does not fail the sign-in.
    m_ctx.hub.authenticate(conn, session->claims);
    if (auto zone = string_field(frame, "timezone"); zone && valid_timezone(*zone))
        m_ctx.directory.set_timezone(conn.user_id, *zone);
    m_ctx.hub.send(conn, {{"type", "authenticated"}});
}

std::optional<ChannelRow> ChatSocket::visible_channel(const Hub::Conn& conn, const std::string& channel_id) {
    // As over HTTP, a socket reaches channels only through its own workspace.
    auto channel = m_channels.find(channel_id);
    // A missing channel, one of another workspace and one the user may not see all give the same
    // empty result, so the client cannot tell them apart.
    if (!channel || !conn.org_id || channel->org_id != *conn.org_id ||
        !m_channels.can_see(conn.user_id, *channel))
        return std::nullopt;
    return channel;
}

void ChatSocket::on_join(Hub::Conn& conn, const json& frame) {
    auto channel_id = string_field(frame, "channelId");
    if (!channel_id) {
        send_error(conn, "channelId is required");
        return;
    }
    // The token is optional here. If one is sent it must be valid and belong to this connection's
    // user, or the socket closes instead of getting an error frame.
    if (auto token = string_field(frame, "token")) {
        auto session = m_ctx.auth.check_token(*token);
        if (!session || session->user_id() != conn.user_id) {
            m_ctx.hub.close(conn, kCloseSessionInvalid, kReasonSessionInvalid);
            return;
        }
    }
    auto channel = visible_channel(conn, *channel_id);
    if (!channel) {
        send_error(conn, "Channel not found", {{"channelId", *channel_id}});
        return;
    }
    m_ctx.hub.join(conn, channel->id);
    m_ctx.hub.send(conn, {{"type", "joined"}, {"channelId", channel->id}});
}

void ChatSocket::on_mark_read(Hub::Conn& conn, const json& frame) {
    auto channel_id = string_field(frame, "channelId");
    auto channel = channel_id ? visible_channel(conn, *channel_id) : std::nullopt;
    if (!channel) {
        send_error(conn, "Channel not found", {{"channelId", channel_id.value_or("")}});
        return;
    }
    std::int64_t now = m_ctx.clock.now_ms();
    std::int64_t at = now;
    // A timestamp that is missing, not a number, zero or negative leaves the current time in
    // place.
    if (auto it = frame.find("timestamp");
        it != frame.end() && it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() > 0)
        at = static_cast<std::int64_t>(it->get<double>());
    std::int64_t seq = 0;
    if (auto it = frame.find("lastReadSeq"); it != frame.end())
        seq = parse_positive_id(*it).value_or(0);
    // A valid lastReadSeq takes precedence. Sequence 0 means none was given, and the position is
    // then looked up from the time: a frame with lastReadSeq 42 uses 42, one with only a timestamp
    // uses seq_at.
    if (seq == 0)
        seq = m_channels.seq_at(channel->id, at);
    ReadState state = m_channels.mark_read(channel->id, conn.user_id, seq, at);
    // Counted after mark_read, so the acknowledgement reflects the new position.
    std::int64_t unread = m_channels.unread_count(channel->id, conn.user_id);
    m_ctx.hub.send(conn, {{"type", "mark-read-ack"},
                          {"channelId", channel->id},
                          {"unreadCount", unread},
                          {"lastReadSeq", state.last_read_seq}});
    // The user's other windows clear their badge too, with the newest count at the next flush.
    m_read_updates[{conn.user_id, channel->id}] = conn.id;
}

ChatSocket::~ChatSocket() {
    // The timer holds a bare pointer to this object, so it must be destroyed first or it could
    // fire on freed memory. The unref then drops the reference kept in m_flush_timer.
    if (m_flush_timer) {
        g_source_destroy(m_flush_timer);
        g_source_unref(m_flush_timer);
    }
}

void ChatSocket::schedule_flush() {
    // A pending timer is not restarted, so steady traffic cannot postpone the flush beyond
    // kCoalesceMs.
    if (m_flush_timer)
        return;
    m_flush_timer = g_timeout_source_new(kCoalesceMs);
    g_source_set_callback(
        m_flush_timer,
        [](gpointer self) -> gboolean {
            auto* socket = static_cast<ChatSocket*>(self);
            // The member is cleared before flush runs, so that work arriving during the flush can
            // start a new timer. The main context keeps its own reference while the callback runs.
            g_source_unref(std::exchange(socket->m_flush_timer, nullptr));
            socket->flush();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(m_flush_timer, g_main_context_get_thread_default());
}

void ChatSocket::flush() {
    try {
        m_presence.flush();
        // The map is emptied before sending, so entries added meanwhile wait for the next flush
        // instead of disturbing this loop.
        auto updates = std::move(m_read_updates);
        m_read_updates.clear();
        // There is one entry per user and channel, however often it was marked read. The count is
        // read now, not when the mark came in, and the socket that marked last is passed along to
        // be left out, as it already has its acknowledgement.
        for (const auto& [key, sender] : updates) {
            const auto& [user_id, channel_id] = key;
            m_ctx.hub.to_user(user_id,
                              {{"type", "unread-count-update"},
                               {"channelId", channel_id},
                               {"unreadCount", m_channels.unread_count(channel_id, user_id)},
                               {"lastMessageSeq", m_channels.latest_seq(channel_id)}},
                              sender);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: socket flush failed: %s\n", e.what());
    }
}

void ChatSocket::on_closed(const Hub::Conn& conn) {
    try {
        m_presence.socket_closed(conn.user_id);
        schedule_flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: socket close handling failed: %s\n", e.what());
    }
}

} // namespace quorvel
