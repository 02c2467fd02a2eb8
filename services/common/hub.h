#pragma once

#include "common/clock.h"
#include "common/fanout_writers.h"
#include "common/tokens.h"
#include "common/websocket_guard.h"
#include "cpp/glib_ref.h"

#include <cstdint>
#include <functional>
#include <libsoup/soup.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Close codes the client acts on: 4001 ends the session, 4003 ends access to one
// workspace. Neither is retried by the client.
inline constexpr unsigned short kCloseSessionInvalid = 4001;
inline constexpr unsigned short kCloseAccessRevoked = 4003;
inline constexpr const char* kReasonSessionInvalid = "Session invalidated";
inline constexpr const char* kReasonAccessRevoked = "Workspace access revoked";
// RFC 6455 "try again later": the socket fell too far behind.
inline constexpr unsigned short kCloseTryAgainLater = 1013;

// Frames from clients are small; a larger one closes the socket with 1009 (the
// listener's guard refuses one as soon as its header says so).
inline constexpr std::size_t kMaxIncomingFrame = kMaxIncomingMessage;
// Bytes sent to a socket and not yet acknowledged by its peer; beyond this the
// socket is closed with 1013 and the client catches up after reconnecting.
inline constexpr std::uint64_t kMaxOutboundLag = 8 * 1024 * 1024;

// The realtime hub: every open socket, who it belongs to once authenticated, and
// the channels it joined. It routes frames; what the frames mean is decided by the
// chat service.
class Hub {
  public:
    using ConnId = std::uint64_t;

    struct Conn {
        ConnId id = 0;
        GRef<SoupWebsocketConnection> socket;
        std::int64_t opened_at_ms = 0;
        bool authenticated = false;
        bool closing = false;
        std::string user_id;
        std::optional<std::string> org_id;
        std::string token_id;
        std::int64_t token_expires_at = 0; // seconds
        std::set<std::string> channels;
        // Outbound accounting: bytes handed to the socket (frames included) and the
        // peer's acknowledged bytes when last asked.
        mutable std::uint64_t sent_bytes = 0;
        GuardedOutput* output = nullptr; // where frames are written; null off a guarded stream
        mutable std::uint64_t acked_bytes = 0;
        std::uint64_t acked_base = 0;
    };

    struct Events {
        std::function<void(Conn&, std::string_view text)> on_text;
        std::function<void(const Conn&)> on_closed;
    };

    explicit Hub(const Clock& clock) : m_clock(clock) {}
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void set_events(Events events) { m_events = std::move(events); }
    ConnId add(SoupWebsocketConnection* socket);
    Conn* find(ConnId id);

    void authenticate(Conn& conn, const TokenClaims& claims);
    void join(Conn& conn, const std::string& channel_id);
    // Drops a channel from every socket's joined set (the channel is gone).
    void forget_channel(const std::string& channel_id);
    // Drops, from every socket of the user, the joined channels `drop` names
    // (the user lost access to them).
    void leave_channels(const std::string& user_id, const std::function<bool(const std::string&)>& drop);

    void send(const Conn& conn, const nlohmann::json& frame);

    // Sockets that joined the channel.
    void to_channel(const std::string& channel_id, const nlohmann::json& frame);
    // Every authenticated socket of the user, optionally but one.
    void to_user(const std::string& user_id, const nlohmann::json& frame, std::optional<ConnId> except = {});
    // Every authenticated socket bound to the workspace.
    void to_org(const std::string& org_id, const nlohmann::json& frame);
    // The user's sockets bound to the workspace; with `unless_joined`, only those
    // that did not join that channel.
    void to_user_in_org(const std::string& user_id, const std::string& org_id, const nlohmann::json& frame,
                        const std::optional<std::string>& unless_joined = std::nullopt);

    std::vector<const Conn*> user_connections(const std::string& user_id) const;
    bool user_online(const std::string& user_id) const { return !user_connections(user_id).empty(); }
    bool joined(const std::string& user_id, const std::string& channel_id) const;

    void close(Conn& conn, unsigned short code, const char* reason);
    void close_token(const std::string& token_id, unsigned short code, const char* reason);
    void close_user_in_org(const std::string& user_id, const std::string& org_id, unsigned short code,
                           const char* reason);
    // Every socket of the user, but those authenticated with the token `except`.
    void close_user(const std::string& user_id, unsigned short code, const char* reason,
                    const std::optional<std::string>& except = std::nullopt);
    void close_all(unsigned short code, const char* reason);
    // Closes sockets that did not authenticate in time and those whose token expired.
    void close_stale(std::int64_t auth_timeout_ms);

    // Every open socket that is not closing.
    void for_each(const std::function<void(const Conn&)>& f) const;
    std::size_t size() const { return m_conns.size(); }
    // How far a socket may fall behind before it is closed (tests use less).
    void set_outbound_limit(std::uint64_t bytes) { m_outbound_limit = bytes; }

  private:
    struct Binding {
        Hub* hub;
        ConnId id;
    };
    struct Entry {
        Conn conn;
        std::unique_ptr<Binding> binding;
        std::vector<SignalConnection> signals;
    };

    static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data);
    static void on_closed(SoupWebsocketConnection*, gpointer data);
    // Would `more` bytes put the socket too far behind its peer?
    bool lagging(const Conn& conn, std::uint64_t more) const;
    void remove(ConnId id);
    // Writes one serialised frame (header included) to each socket; the bytes are
    // shared by all of them, and a large fan-out is written by several threads.
    void deliver(GBytes* frame, const std::vector<const Conn*>& targets);
    void unindex(const Conn& conn);
    template <typename F>
    std::vector<const Conn*> select(const std::map<std::string, std::set<ConnId>>& index,
                                    const std::string& key, F&& keep) const;

    const Clock& m_clock;
    Events m_events;
    ConnId m_next_id = 1;
    std::uint64_t m_outbound_limit = kMaxOutboundLag;
    std::map<ConnId, std::unique_ptr<Entry>> m_conns;
    std::map<std::string, std::set<ConnId>> m_by_user;
    std::map<std::string, std::set<ConnId>> m_by_org;
    std::map<std::string, std::set<ConnId>> m_by_channel;
    std::unique_ptr<FanoutWriters> m_writers; // made with the first large fan-out
};

} // namespace quorvel
