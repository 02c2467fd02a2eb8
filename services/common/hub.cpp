#include "common/hub.h"

namespace quorvel {

Hub::~Hub() {
    // Sockets may outlive the hub inside libsoup; make sure none calls back.
    for (auto& [id, entry] : m_conns)
        entry->signals.clear();
}

Hub::ConnId Hub::add(SoupWebsocketConnection* socket) {
    auto entry = std::make_unique<Entry>();
    ConnId id = m_next_id++;
    entry->conn.id = id;
    entry->conn.socket = GRef<SoupWebsocketConnection>::ref(socket);
    entry->conn.opened_at_ms = m_clock.now_ms();
    entry->binding = std::make_unique<Binding>(Binding{this, id});
    gpointer data = entry->binding.get();
    entry->signals.emplace_back(socket,
                                g_signal_connect(socket, "message", G_CALLBACK(&Hub::on_message), data));
    entry->signals.emplace_back(socket,
                                g_signal_connect(socket, "closed", G_CALLBACK(&Hub::on_closed), data));
    m_conns.emplace(id, std::move(entry));
    return id;
}

Hub::Conn* Hub::find(ConnId id) {
    auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : &it->second->conn;
}

void Hub::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    Hub* hub = binding->hub;
    Conn* conn = hub->find(binding->id);
    if (!conn || conn->closing || !hub->m_events.on_text)
        return;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        hub->send(*conn, {{"type", "error"}, {"error", "Only text frames are supported"}});
        return;
    }
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    hub->m_events.on_text(*conn, std::string_view(text ? text : "", size));
}

void Hub::on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    binding->hub->remove(binding->id);
}

void Hub::unindex(const Conn& conn) {
    auto drop = [&](std::map<std::string, std::set<ConnId>>& index, const std::string& key) {
        auto it = index.find(key);
        if (it == index.end())
            return;
        it->second.erase(conn.id);
        if (it->second.empty())
            index.erase(it);
    };
    if (conn.authenticated) {
        drop(m_by_user, conn.user_id);
        if (conn.org_id)
            drop(m_by_org, *conn.org_id);
    }
    for (const auto& channel : conn.channels)
        drop(m_by_channel, channel);
}

void Hub::remove(ConnId id) {
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_conns.erase(it);
    unindex(entry->conn);
    if (m_events.on_closed)
        m_events.on_closed(entry->conn);
    // The socket is still emitting "closed"; GObject holds its own reference meanwhile.
}

void Hub::authenticate(Conn& conn, const TokenClaims& claims) {
    unindex(conn);
    conn.authenticated = true;
    conn.user_id = claims.user_id;
    conn.org_id = claims.org_id;
    conn.token_id = claims.token_id;
    conn.token_expires_at = claims.expires_at;
    m_by_user[conn.user_id].insert(conn.id);
    if (conn.org_id)
        m_by_org[*conn.org_id].insert(conn.id);
    for (const auto& channel : conn.channels)
        m_by_channel[channel].insert(conn.id);
}

void Hub::join(Conn& conn, const std::string& channel_id) {
    conn.channels.insert(channel_id);
    m_by_channel[channel_id].insert(conn.id);
}

void Hub::forget_channel(const std::string& channel_id) {
    auto it = m_by_channel.find(channel_id);
    if (it == m_by_channel.end())
        return;
    for (ConnId id : it->second)
        if (Conn* conn = find(id))
            conn->channels.erase(channel_id);
    m_by_channel.erase(it);
}

void Hub::leave_channels(const std::string& user_id, const std::function<bool(const std::string&)>& drop) {
    auto it = m_by_user.find(user_id);
    if (it == m_by_user.end())
        return;
    for (ConnId id : it->second) {
        Conn* conn = find(id);
        if (!conn)
            continue;
        for (auto channel = conn->channels.begin(); channel != conn->channels.end();) {
            if (!drop(*channel)) {
                ++channel;
                continue;
            }
            if (auto joined = m_by_channel.find(*channel); joined != m_by_channel.end()) {
                joined->second.erase(id);
                if (joined->second.empty())
                    m_by_channel.erase(joined);
            }
            channel = conn->channels.erase(channel);
        }
    }
}

void Hub::send(const Conn& conn, const nlohmann::json& frame) {
    if (conn.closing || soup_websocket_connection_get_state(conn.socket.get()) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
    std::string text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    soup_websocket_connection_send_text(conn.socket.get(), text.c_str());
}

template <typename F>
void Hub::for_each_in(const std::map<std::string, std::set<ConnId>>& index, const std::string& key, F&& f) {
    auto it = index.find(key);
    if (it == index.end())
        return;
    // Copy: a send may fail and close a socket, which changes the index.
    std::vector<ConnId> ids(it->second.begin(), it->second.end());
    for (ConnId id : ids) {
        Conn* conn = find(id);
        if (conn && conn->authenticated && !conn->closing)
            f(*conn);
    }
}

static void send_text(const Hub::Conn& conn, const std::string& text) {
    if (soup_websocket_connection_get_state(conn.socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_text(conn.socket.get(), text.c_str());
}

void Hub::to_channel(const std::string& channel_id, const nlohmann::json& frame) {
    std::string text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for_each_in(m_by_channel, channel_id, [&](Conn& conn) { send_text(conn, text); });
}

void Hub::to_user(const std::string& user_id, const nlohmann::json& frame, std::optional<ConnId> except) {
    std::string text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for_each_in(m_by_user, user_id, [&](Conn& conn) {
        if (!except || conn.id != *except)
            send_text(conn, text);
    });
}

void Hub::to_org(const std::string& org_id, const nlohmann::json& frame) {
    std::string text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for_each_in(m_by_org, org_id, [&](Conn& conn) { send_text(conn, text); });
}

void Hub::to_user_in_org(const std::string& user_id, const std::string& org_id, const nlohmann::json& frame,
                         const std::optional<std::string>& unless_joined) {
    std::string text;
    for_each_in(m_by_user, user_id, [&](Conn& conn) {
        if (conn.org_id != org_id || (unless_joined && conn.channels.count(*unless_joined)))
            return;
        if (text.empty())
            text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        send_text(conn, text);
    });
}

std::vector<const Hub::Conn*> Hub::user_connections(const std::string& user_id) const {
    std::vector<const Conn*> out;
    auto it = m_by_user.find(user_id);
    if (it == m_by_user.end())
        return out;
    for (ConnId id : it->second) {
        auto found = m_conns.find(id);
        if (found != m_conns.end() && !found->second->conn.closing)
            out.push_back(&found->second->conn);
    }
    return out;
}

bool Hub::joined(const std::string& user_id, const std::string& channel_id) const {
    for (const Conn* conn : user_connections(user_id))
        if (conn->channels.count(channel_id))
            return true;
    return false;
}

void Hub::close(Conn& conn, unsigned short code, const char* reason) {
    if (conn.closing)
        return;
    conn.closing = true;
    unindex(conn);
    conn.channels.clear();
    conn.authenticated = false;
    if (soup_websocket_connection_get_state(conn.socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(conn.socket.get(), code, reason);
}

void Hub::close_token(const std::string& token_id, unsigned short code, const char* reason) {
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns)
        if (entry->conn.authenticated && entry->conn.token_id == token_id)
            ids.push_back(id);
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, code, reason);
}

void Hub::close_user_in_org(const std::string& user_id, const std::string& org_id, unsigned short code,
                            const char* reason) {
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns)
        if (entry->conn.authenticated && entry->conn.user_id == user_id && entry->conn.org_id == org_id)
            ids.push_back(id);
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, code, reason);
}

void Hub::close_user(const std::string& user_id, unsigned short code, const char* reason,
                     const std::optional<std::string>& except) {
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns)
        if (entry->conn.authenticated && entry->conn.user_id == user_id &&
            (!except || entry->conn.token_id != *except))
            ids.push_back(id);
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, code, reason);
}

void Hub::close_all(unsigned short code, const char* reason) {
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns)
        ids.push_back(id);
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, code, reason);
}

void Hub::close_stale(std::int64_t auth_timeout_ms) {
    std::int64_t now_ms = m_clock.now_ms();
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns) {
        const Conn& conn = entry->conn;
        if (conn.closing)
            continue;
        bool auth_late = !conn.authenticated && now_ms - conn.opened_at_ms >= auth_timeout_ms;
        bool expired = conn.authenticated && conn.token_expires_at * 1000 <= now_ms;
        if (auth_late || expired)
            ids.push_back(id);
    }
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, kCloseSessionInvalid, kReasonSessionInvalid);
}

} // namespace quorvel
