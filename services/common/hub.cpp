/*
 * Tracks open WebSocket connections and sends JSON frames to one of them or to all of a user, an
 * organisation or a channel. m_conns owns the connections by id; the user, organisation and
 * channel maps hold ids only and must change together with the fields of the connection. A
 * broadcast picks its targets from one index, serialises the frame once and passes it to deliver,
 * which writes to the sockets directly, on several threads for large groups, and queues what is
 * left. Connections go in two steps: close marks and unindexes them, and the socket's "closed"
 * signal makes remove drop them.
 */
#include "common/hub.h"

#include "common/websocket_guard.h"

#include <gio/gio.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quorvel {

namespace {

// Header bytes of an unmasked server frame.
std::size_t frame_overhead(std::size_t payload) {
    // The payload length sits in the second byte up to 125, in 2 extra bytes up to 65535 and in 8
    // beyond that: 125 needs 2 header bytes, 126 needs 4 and 65536 needs 10.
    return payload < 126 ? 2 : payload < 65536 ? 4 : 10;
}

// The whole WebSocket text frame, header included: server frames are not masked, so
// the same bytes go to every socket.
GBytes* serialise(const nlohmann::json& frame) {
    // `replace` turns invalid UTF-8 into replacement characters where the default would throw; a
    // text frame has to be valid UTF-8.
    std::string text = frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::size_t size = text.size();
    auto* out = new std::string();
    out->reserve(frame_overhead(size) + size);
    // A final, unfragmented frame with the text opcode.
    out->push_back('\x81');
    if (size < 126) {
        out->push_back(static_cast<char>(size));
    } else if (size < 65536) {
        out->push_back(static_cast<char>(126));
        // Lengths go out high byte first: 300 is written as 126, 1, 44.
        out->push_back(static_cast<char>(size >> 8));
        out->push_back(static_cast<char>(size & 0xff));
    } else {
        out->push_back(static_cast<char>(127));
        // The size is widened to 64 bits before shifting, because a shift by 56 is undefined on a
        // 32-bit size_t.
        for (int shift = 56; shift >= 0; shift -= 8)
            out->push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xff));
    }
    *out += text;
    // The GBytes takes over the string without copying it and deletes it with the last reference,
    // so the bytes stay valid for whoever still holds one after the sender has released its own.
    return g_bytes_new_with_free_func(
        out->data(), out->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, out);
}

// Bytes the peer acknowledged on this TCP connection; 0 when unknown.
std::uint64_t peer_acked(SoupWebsocketConnection* socket) {
    GSocket* tcp = websocket_tcp_socket(socket);
    if (!tcp)
        return 0;
    int fd = g_socket_get_fd(tcp);
    // Zeroed because an older kernel may fill in less of the struct than asked; the counter then
    // reads 0, the value for unknown.
    struct tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return 0;
    return info.tcpi_bytes_acked;
}

constexpr guint kCloseGraceSeconds = 5;

} // namespace

Hub::~Hub() {
    // Sockets may outlive the hub inside libsoup; make sure none calls back.
    for (auto& [id, entry] : m_conns)
        entry->signals.clear();
}

// Registers the connection under a fresh id. It is in no index yet, so no group frame reaches it
// until authenticate has run.
Hub::ConnId Hub::add(SoupWebsocketConnection* socket) {
    auto entry = std::make_unique<Entry>();
    ConnId id = m_next_id++;
    entry->conn.id = id;
    entry->conn.socket = GRef<SoupWebsocketConnection>::ref(socket);
    entry->conn.opened_at_ms = m_clock.now_ms();
    // The counter covers the whole TCP connection, including what was acknowledged before this
    // point, so the starting value is kept and subtracted later.
    entry->conn.acked_base = entry->conn.acked_bytes = peer_acked(socket);
    entry->conn.output = websocket_output(socket);
    // The handlers get the id, not the Conn, and look the connection up each time. The binding is
    // on the heap, so its address holds while the entry moves into the map.
    entry->binding = std::make_unique<Binding>(Binding{this, id});
    gpointer data = entry->binding.get();
    entry->signals.emplace_back(socket,
                                g_signal_connect(socket, "message", G_CALLBACK(&Hub::on_message), data));
    entry->signals.emplace_back(socket,
                                g_signal_connect(socket, "closed", G_CALLBACK(&Hub::on_closed), data));
    m_conns.emplace(id, std::move(entry));
    return id;
}

// Null once the connection is removed. The Conn lives in its own heap entry, so the pointer
// survives other changes to the map.
Hub::Conn* Hub::find(ConnId id) {
    auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : &it->second->conn;
}

void Hub::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    Hub* hub = binding->hub;
    Conn* conn = hub->find(binding->id);
    // Messages that arrive after close was called are dropped.
    if (!conn || conn->closing || !hub->m_events.on_text)
        return;
    // Answered with an error frame only; the connection stays open.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        hub->send(*conn, {{"type", "error"}, {"error", "Only text frames are supported"}});
        return;
    }
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    if (size > kMaxIncomingFrame) {
        hub->close(*conn, SOUP_WEBSOCKET_CLOSE_TOO_BIG, "Frame too large");
        return;
    }
    // g_bytes_get_data may return null for an empty message; the handler gets an empty string in
    // that case.
    hub->m_events.on_text(*conn, std::string_view(text ? text : "", size));
}

void Hub::on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    binding->hub->remove(binding->id);
}

// Finds the index entries through the connection's own fields, so it must run before those are
// changed or cleared. authenticate and close both depend on that order.
void Hub::unindex(const Conn& conn) {
    auto drop = [&](std::map<std::string, std::set<ConnId>>& index, const std::string& key) {
        auto it = index.find(key);
        if (it == index.end())
            return;
        it->second.erase(conn.id);
        // Empty sets are erased, or the maps would keep a key for each user and channel that ever
        // had a connection.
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
    // Taken out of the map first, so that on_closed no longer finds the connection by id, but kept
    // alive to the end of this function, so that it can still read the Conn. The binding of the
    // running signal handler lives in the entry too.
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_conns.erase(it);
    // After close this finds nothing left to do; it matters when the peer ended the connection.
    unindex(entry->conn);
    if (m_events.on_closed)
        m_events.on_closed(entry->conn);
    // The socket is still emitting "closed"; GObject holds its own reference meanwhile.
}

// May be called again on the same connection with new claims: the entries under the old user and
// organisation go first, while the fields still name them.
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
    // unindex took out the channel entries too, though the connection keeps its channels, so they
    // are put back.
    for (const auto& channel : conn.channels)
        m_by_channel[channel].insert(conn.id);
}

// The connection's own list and the index are updated as a pair. Both are sets, so joining twice
// changes nothing.
void Hub::join(Conn& conn, const std::string& channel_id) {
    conn.channels.insert(channel_id);
    m_by_channel[channel_id].insert(conn.id);
}

void Hub::forget_channel(const std::string& channel_id) {
    auto it = m_by_channel.find(channel_id);
    if (it == m_by_channel.end())
        return;
    // Only the connections are changed inside the loop; the index entry being walked is erased
    // after it.
    for (ConnId id : it->second)
        if (Conn* conn = find(id))
            conn->channels.erase(channel_id);
    m_by_channel.erase(it);
}

// Asks `drop` about each channel of each of the user's connections, so it can be asked about the
// same channel more than once. The user index is not touched, which keeps the outer loop valid.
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
            // The index is updated first because *channel refers into the set that the erase below
            // shrinks.
            if (auto joined = m_by_channel.find(*channel); joined != m_by_channel.end()) {
                joined->second.erase(id);
                if (joined->second.empty())
                    m_by_channel.erase(joined);
            }
            channel = conn->channels.erase(channel);
        }
    }
}

// Checks the state before serialising, to spare the work. deliver may close the connection if it
// is too far behind, so a caller should expect `closing` to be set afterwards.
void Hub::send(const Conn& conn, const nlohmann::json& frame) {
    if (conn.closing || soup_websocket_connection_get_state(conn.socket.get()) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
    GUnique<GBytes> text(serialise(frame));
    deliver(text.get(), {&conn});
}

// Unacknowledged bytes are those sent, plus the new frame, less those acknowledged since add. With
// a limit of 1000, 900 sent, 200 acknowledged and a frame of 400, the estimate is 1100, so the
// kernel is asked; if it reports 500 acknowledged, 800 remain and the peer is not lagging.
bool Hub::lagging(const Conn& conn, std::uint64_t more) const {
    // `acked_bytes` only grows, so the estimate is an upper bound: the kernel is
    // asked only when it crosses the limit.
    if (conn.sent_bytes + more - (conn.acked_bytes - conn.acked_base) <= m_outbound_limit)
        return false;
    std::uint64_t acked = peer_acked(conn.socket.get());
    // A failed query gives 0 and must not lower the known value.
    if (acked > conn.acked_bytes)
        conn.acked_bytes = acked;
    return conn.sent_bytes + more - (conn.acked_bytes - conn.acked_base) > m_outbound_limit;
}

namespace {

// From this many sockets on, a frame is written by several threads.
constexpr std::size_t kParallelFanout = 256;
// Threads besides the main loop's: measured, six were slower than three on a busy machine.
constexpr unsigned kFanoutThreads = 3;

// What became of one socket's copy of a frame.
struct Outcome {
    // Skipped is the default for sockets that are closing or not open. Queue means nothing was
    // written and the whole frame has to wait; Behind marks a connection to be closed.
    enum Kind : unsigned char { Skipped, Written, Queue, Behind } kind = Skipped;
    gssize written = 0;
};

} // namespace

// Works in two passes: the first tries a write on each socket without blocking, the second handles
// on this thread what was left over. Connections are closed at the very end, because `targets`
// holds plain pointers that must stay valid through both passes.
void Hub::deliver(GBytes* frame, const std::vector<const Conn*>& targets) {
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(frame, &size));
    // Sized in advance, so each thread fills its own elements without a lock and nothing is
    // reallocated under them.
    std::vector<Outcome> outcomes(targets.size());
    // Per socket, and safe on the writer threads: each socket is one thread's, and the
    // main loop waits meanwhile, so nothing else touches the sockets' state.
    auto write = [&](std::size_t i) {
        const Conn& conn = *targets[i];
        Outcome& out = outcomes[i];
        if (conn.closing ||
            soup_websocket_connection_get_state(conn.socket.get()) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        if (lagging(conn, size)) {
            out.kind = Outcome::Behind;
            return;
        }
        // The whole frame counts at once, even if the kernel takes only part of it, because the
        // rest is queued below.
        conn.sent_bytes += size;
        // No descriptor is given while earlier bytes still wait in the queue. Writing past them
        // would put this frame in the middle of another.
        int fd = conn.output ? guarded_output_ready_fd(conn.output) : -1;
        if (fd < 0) {
            out.kind = Outcome::Queue;
            return;
        }
        out.kind = Outcome::Written;
        // Must not block, or one slow peer would hold up the others. MSG_NOSIGNAL makes a broken
        // connection an error in place of a SIGPIPE that would end the process.
        out.written = ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    if (targets.size() >= kParallelFanout) {
        // The threads are started by the first large fan-out and kept for later ones.
        if (!m_writers)
            m_writers = std::make_unique<FanoutWriters>(kFanoutThreads);
        m_writers->run(targets.size(), write);
    } else {
        for (std::size_t i = 0; i < targets.size(); ++i)
            write(i);
    }
    // Back on the main loop: what the kernel did not take waits in the socket's queue
    // (all of it after an error: the queue's own write then fails and the socket's
    // reader closes it).
    std::vector<ConnId> behind;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Conn& conn = *targets[i];
        const Outcome& out = outcomes[i];
        if (out.kind == Outcome::Behind) {
            behind.push_back(conn.id);
        } else if (out.kind == Outcome::Queue && !conn.output) {
            // libsoup adds a header of its own, so ours is cut off again. Its size is read back
            // from the length byte: a payload of 300 has 126 there and a header of 4 bytes. This
            // has to match what serialise writes.
            unsigned char length = static_cast<unsigned char>(bytes[1]) & 0x7f;
            std::size_t header = length == 127 ? 10 : length == 126 ? 4 : 2;
            GUnique<GBytes> payload(g_bytes_new_from_bytes(frame, header, size - header));
            soup_websocket_connection_send_message(conn.socket.get(), SOUP_WEBSOCKET_DATA_TEXT,
                                                   payload.get());
        } else if (out.kind == Outcome::Queue) {
            guarded_output_queue(conn.output, frame, 0);
        } else if (out.kind == Outcome::Written && out.written < static_cast<gssize>(size)) {
            // Queues from the first byte the kernel did not take: with 400 of 1000 written, the
            // queue gets the last 600. After an error `written` is -1 and the offset becomes 0.
            guarded_output_queue(conn.output, frame,
                                 out.written > 0 ? static_cast<std::size_t>(out.written) : 0);
        }
    }
    // Looked up again by id, since closing one connection can run handlers that remove others.
    for (ConnId id : behind)
        if (Conn* conn = find(id))
            close(*conn, kCloseTryAgainLater, "Too far behind");
}

// Copies the matches into a vector, so that sending does not depend on the index staying
// unchanged. The pointers hold only until a connection is removed: use them at once and do not
// store them.
template <typename F>
std::vector<const Hub::Conn*> Hub::select(const std::map<std::string, std::set<ConnId>>& index,
                                          const std::string& key, F&& keep) const {
    std::vector<const Conn*> out;
    auto it = index.find(key);
    if (it == index.end())
        return out;
    out.reserve(it->second.size());
    for (ConnId id : it->second) {
        auto found = m_conns.find(id);
        if (found == m_conns.end())
            continue;
        const Conn& conn = found->second->conn;
        if (conn.authenticated && !conn.closing && keep(conn))
            out.push_back(&conn);
    }
    return out;
}

void Hub::to_channel(const std::string& channel_id, const nlohmann::json& frame) {
    auto targets = select(m_by_channel, channel_id, [](const Conn&) { return true; });
    // With nobody to receive it, the frame is not even serialised.
    if (targets.empty())
        return;
    GUnique<GBytes> text(serialise(frame));
    deliver(text.get(), targets);
}

void Hub::to_user(const std::string& user_id, const nlohmann::json& frame, std::optional<ConnId> except) {
    auto targets =
        select(m_by_user, user_id, [&](const Conn& conn) { return !except || conn.id != *except; });
    if (targets.empty())
        return;
    GUnique<GBytes> text(serialise(frame));
    deliver(text.get(), targets);
}

void Hub::to_org(const std::string& org_id, const nlohmann::json& frame) {
    auto targets = select(m_by_org, org_id, [](const Conn&) { return true; });
    if (targets.empty())
        return;
    GUnique<GBytes> text(serialise(frame));
    deliver(text.get(), targets);
}

void Hub::to_user_in_org(const std::string& user_id, const std::string& org_id, const nlohmann::json& frame,
                         const std::optional<std::string>& unless_joined) {
    auto targets = select(m_by_user, user_id, [&](const Conn& conn) {
        // A connection without an organisation never equals `org_id`. If `unless_joined` is given,
        // connections that have joined that channel are left out.
        return conn.org_id == org_id && !(unless_joined && conn.channels.count(*unless_joined));
    });
    if (targets.empty())
        return;
    GUnique<GBytes> text(serialise(frame));
    deliver(text.get(), targets);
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

// True as soon as one of the user's connections has joined, whichever it is.
bool Hub::joined(const std::string& user_id, const std::string& channel_id) const {
    for (const Conn* conn : user_connections(user_id))
        if (conn->channels.count(channel_id))
            return true;
    return false;
}

namespace {

// A peer that stopped reading never answers a close frame: end the connection
// after a grace period.
void end_after_grace(SoupWebsocketConnection* socket, guint seconds) {
    // The timer holds its own reference to the socket, so it works even after the hub has dropped
    // the connection; that reference is released when the source is destroyed.
    GSource* timer = g_timeout_source_new_seconds(seconds);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<SoupWebsocketConnection*>(data);
            if (soup_websocket_connection_get_state(s) != SOUP_WEBSOCKET_STATE_CLOSED)
                g_io_stream_close(soup_websocket_connection_get_io_stream(s), nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(socket), g_object_unref);
    g_source_attach(timer, g_main_context_get_thread_default());
    // The context keeps its own reference to the source, so ours can go.
    g_source_unref(timer);
}

// libsoup puts a close frame ahead of the queued frames and refuses codes outside
// 1000-1011 and 3000-4999, so 1013 is written here once the peer has taken
// everything sent before it (nothing of libsoup's is in flight then).
void close_raw(SoupWebsocketConnection* socket, unsigned short code, const std::string& reason) {
    GSocket* raw = websocket_tcp_socket(socket);
    if (!raw)
        return;
    // A final close frame: the length covers the 2 code bytes and the reason, and the code goes
    // high byte first, so 1013 is sent as 3, 245. A control frame holds at most 125 bytes, which
    // limits the reason to 123.
    std::string frame = {'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                         static_cast<char>(code & 0xff)};
    frame += reason;
    g_socket_send(raw, frame.data(), frame.size(), nullptr, nullptr);
    // Only the sending side is shut down, so the peer's answering close frame can still be read.
    g_socket_shutdown(raw, FALSE, TRUE, nullptr);
}

// What the drain timer needs, copied when close is called, so that it does not depend on the hub
// or the Conn. `sent` can be fixed then because nothing is sent on a closing connection. With a
// `base` of 500 and 2000 sent, the peer has caught up at 2500.
struct Drain {
    GRef<SoupWebsocketConnection> socket;
    std::uint64_t sent;
    std::uint64_t base;
    unsigned short code;
    std::string reason;
    unsigned polls = 0;
};

constexpr guint kDrainPollMs = 100;
// 100 polls at 100 ms give the peer about 10 seconds to catch up.
constexpr unsigned kDrainPolls = 100;

gboolean poll_drain(gpointer data) {
    auto* drain = static_cast<Drain*>(data);
    SoupWebsocketConnection* socket = drain->socket.get();
    if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN)
        return G_SOURCE_REMOVE;
    // The close frame goes straight to the socket: only once nothing waits in its queue.
    GuardedOutput* output = websocket_output(socket);
    bool queue_empty = !output || guarded_output_ready_fd(output) >= 0;
    if (queue_empty && peer_acked(socket) - drain->base >= drain->sent) {
        close_raw(socket, drain->code, drain->reason);
        end_after_grace(socket, kCloseGraceSeconds);
        return G_SOURCE_REMOVE;
    }
    // The peer did not catch up in time, so the stream is closed without a close frame.
    if (++drain->polls >= kDrainPolls) {
        g_io_stream_close(soup_websocket_connection_get_io_stream(socket), nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

// Takes the connection out of service at once, but leaves it in m_conns until the socket reports
// "closed". Further calls do nothing, so the first code and reason stand.
void Hub::close(Conn& conn, unsigned short code, const char* reason) {
    if (conn.closing)
        return;
    conn.closing = true;
    // Has to come before the two lines below, which clear the fields it reads.
    unindex(conn);
    conn.channels.clear();
    conn.authenticated = false;
    if (soup_websocket_connection_get_state(conn.socket.get()) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
    if (code == kCloseTryAgainLater) {
        // Nothing more is queued; the close follows once the peer caught up.
        auto* drain = new Drain{conn.socket, conn.sent_bytes, conn.acked_base, code, reason};
        GSource* timer = g_timeout_source_new(kDrainPollMs);
        // The drain is deleted with its source, whichever way poll_drain ends.
        g_source_set_callback(timer, poll_drain, drain, [](gpointer d) { delete static_cast<Drain*>(d); });
        g_source_attach(timer, g_main_context_get_thread_default());
        g_source_unref(timer);
        return;
    }
    soup_websocket_connection_close(conn.socket.get(), code, reason);
    // The timer covers a peer that never answers the close frame.
    end_after_grace(conn.socket.get(), kCloseGraceSeconds);
}

void Hub::close_token(const std::string& token_id, unsigned short code, const char* reason) {
    // Ids are gathered first because closing can lead to remove, which would erase from the map
    // during the walk; find then skips those already gone. The other close functions below do the
    // same.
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

// `except` is a token id: connections opened with that token stay, the user's others are closed.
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

// Takes in connections that have not authenticated as well.
void Hub::close_all(unsigned short code, const char* reason) {
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns)
        ids.push_back(id);
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, code, reason);
}

// `f` runs during the walk over m_conns, so it must not cause a connection to be removed.
void Hub::for_each(const std::function<void(const Conn&)>& f) const {
    for (const auto& [id, entry] : m_conns)
        if (!entry->conn.closing)
            f(entry->conn);
}

// Does a single sweep and sets no timer, so it has to be called repeatedly to have a lasting
// effect.
void Hub::close_stale(std::int64_t auth_timeout_ms) {
    std::int64_t now_ms = m_clock.now_ms();
    std::vector<ConnId> ids;
    for (auto& [id, entry] : m_conns) {
        const Conn& conn = entry->conn;
        if (conn.closing)
            continue;
        // Opened at 1000 with a timeout of 5000, an unauthenticated connection is late from 6000
        // on.
        bool auth_late = !conn.authenticated && now_ms - conn.opened_at_ms >= auth_timeout_ms;
        // The expiry is in seconds and the clock in milliseconds: a token that expires at 100
        // counts as expired from 100000 on.
        bool expired = conn.authenticated && conn.token_expires_at * 1000 <= now_ms;
        if (auth_late || expired)
            ids.push_back(id);
    }
    for (ConnId id : ids)
        if (Conn* conn = find(id))
            close(*conn, kCloseSessionInvalid, kReasonSessionInvalid);
}

} // namespace quorvel
