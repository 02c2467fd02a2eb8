#pragma once

#include "common/api_error.h"
#include "common/clock.h"
#include "common/cors.h"
#include "common/http.h"
#include "cpp/glib_ref.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <map>
#include <memory>
#include <string>

namespace quorvel {

// Limits of the HTTP/1.1 front door. Time-outs run on the injected clock and are
// checked by `sweep`, which the periodic work calls once a second.
struct ListenerLimits {
    int backlog = 1024;
    std::size_t max_request_line = 8 * 1024;  // longer: 414
    std::size_t max_header_bytes = 32 * 1024; // request line and headers; more: 431
    std::int64_t idle_timeout_ms = 30'000;    // between requests on a kept-alive connection
    std::int64_t request_timeout_ms = 10'000; // from the first byte of a request to its last
    std::int64_t write_timeout_ms = 30'000;   // an answer the peer does not take in time
    std::size_t max_pending_output = 4 * 1024 * 1024;
    // HTTP connections at once (WebSockets not counted); more are closed on arrival
    // rather than let the process run out of descriptors.
    std::size_t max_connections = 4096;
    // HTTP connections at once from one client address: one client re-opening
    // connections as they free up cannot take every slot of the listener.
    std::size_t max_connections_per_address = 256;
};

// One loopback HTTP listener. It accepts connections itself (so that the backlog,
// the time-outs and the limits are ours), parses HTTP/1.1, answers CORS for the
// allowed origins, enforces the body limits of its router while the body is read,
// and hands every request to the router. A WebSocket handshake on the socket path
// is answered here and the connection passed to libsoup's WebSocket. Every failure
// it answers itself is JSON `{"error": ...}`. Sources are attached to the
// thread-default main context at the time of `listen`.
class Listener {
  public:
    Listener(std::string name, const Router& router, const OriginPolicy& origins, const Clock& clock,
             ListenerLimits limits = {});
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Port 0 picks a free port; the chosen one is returned.
    ApiResult<std::uint16_t> listen(std::uint16_t port);
    void stop();
    // Ends connections whose time ran out.
    void sweep();

    // Accepts WebSocket connections on `path` from allowed origins (or none); one
    // callback per path.
    using SocketCallback = std::function<void(SoupWebsocketConnection*)>;
    void add_websocket(const char* path, SocketCallback callback);

    const std::string& name() const { return m_name; }
    std::uint16_t port() const { return m_port; }
    std::size_t open_connections() const { return m_connections.size(); }

    struct Connection;

  private:
    friend struct Connection;
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
    void forget(std::uint64_t id);
    void count_address(const std::string& address, int delta);
    // Closes the address's connection idle longest between requests; false when none is.
    bool close_idle_connection(const std::string& address);
    void apply_cors(const Request& request, Response& response, bool preflight) const;
    // The router's answer, with CORS; HEAD is answered as GET.
    Response answer(Request& request) const;
    // A streaming route's answer once its sink has the whole body, with CORS.
    Response finish_stream(Request& request, BodySink& sink) const;

    std::string m_name;
    const Router& m_router;
    const OriginPolicy& m_origins;
    const Clock& m_clock;
    ListenerLimits m_limits;
    GRef<GSocketService> m_service;
    std::map<std::string, SocketCallback> m_sockets; // by path
    std::uint16_t m_port = 0;
    std::uint64_t m_next_id = 1;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_connections;
    std::map<std::string, std::size_t> m_per_address; // open connections by client address
};

} // namespace quorvel
