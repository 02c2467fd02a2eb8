#pragma once

#include "common/api_error.h"
#include "common/cors.h"
#include "common/http.h"
#include "cpp/glib_ref.h"

#include <cstdint>
#include <functional>
#include <libsoup/soup.h>
#include <string>

namespace quorvel {

// One loopback HTTP listener: answers CORS for the allowed origins, enforces the
// body limits of its router, and hands every request to the router. Sources are
// attached to the thread-default main context at the time of `listen`.
class Listener {
  public:
    Listener(std::string name, const Router& router, const OriginPolicy& origins);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Port 0 picks a free port; the chosen one is returned.
    ApiResult<std::uint16_t> listen(std::uint16_t port);
    void stop();

    // Accepts WebSocket connections on `path` from allowed origins (or none).
    using SocketCallback = std::function<void(SoupWebsocketConnection*)>;
    void add_websocket(const char* path, SocketCallback callback);

    const std::string& name() const { return m_name; }
    std::uint16_t port() const { return m_port; }

  private:
    static void on_early(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    static void on_socket_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                  gpointer self);
    static void on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                          gpointer self);

    void handle(SoupServerMessage* msg, const char* path);
    void apply_cors(SoupServerMessage* msg, bool preflight);
    bool origin_refused(SoupServerMessage* msg) const;

    std::string m_name;
    const Router& m_router;
    const OriginPolicy& m_origins;
    GRef<SoupServer> m_server;
    SocketCallback m_socket_callback;
    std::uint16_t m_port = 0;
};

// Writes a complete answer into a libsoup server message.
void write_response(SoupServerMessage* msg, const Response& response);
// Pauses the message until `start`'s delivery function brings the answer.
void answer_later(SoupServerMessage* msg, std::function<void(Response::Deliver)> start);

} // namespace quorvel
