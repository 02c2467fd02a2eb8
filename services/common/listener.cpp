#include "common/listener.h"

#include <cctype>
#include <cstdio>
#include <exception>

namespace quorvel {

Listener::Listener(std::string name, const Router& router, const OriginPolicy& origins)
    : m_name(std::move(name)), m_router(router), m_origins(origins) {
    // Raw paths: segments are split before decoding, so an encoded slash stays in its segment.
    m_server = GRef<SoupServer>::adopt(
        soup_server_new("raw-paths", TRUE, "server-header", "quorvel-services ", nullptr));
    soup_server_add_early_handler(m_server.get(), nullptr, &Listener::on_early, this, nullptr);
    soup_server_add_handler(m_server.get(), nullptr, &Listener::on_request, this, nullptr);
}

Listener::~Listener() {
    stop();
}

ApiResult<std::uint16_t> Listener::listen(std::uint16_t port) {
    GError* error = nullptr;
    if (!soup_server_listen_local(m_server.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
        return ApiError{500, m_name + ": cannot listen on port " + std::to_string(port) + ": " +
                                 take_error_message(error)};
    GSList* uris = soup_server_get_uris(m_server.get());
    if (uris)
        m_port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return m_port;
}

void Listener::stop() {
    if (m_server)
        soup_server_disconnect(m_server.get());
}

void Listener::add_websocket(const char* path, SocketCallback callback) {
    m_socket_callback = std::move(callback);
    soup_server_add_handler(m_server.get(), path, &Listener::on_socket_request, this, nullptr);
    soup_server_add_websocket_handler(m_server.get(), path, nullptr, nullptr, &Listener::on_socket, this,
                                      nullptr);
}

void write_response(SoupServerMessage* msg, const Response& response) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    if (response.status != 204 && !response.content_type.empty())
        soup_server_message_set_response(msg, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                         response.body.data(), response.body.size());
}

namespace {

// A request held open while its answer is computed elsewhere. The client may go
// away meanwhile; then there is nobody left to answer.
struct HeldMessage {
    GRef<SoupServerMessage> msg;
    bool gone = false;
    SignalConnection on_disconnected;
};

} // namespace

void answer_later(SoupServerMessage* msg, std::function<void(Response::Deliver)> start) {
    auto held = std::make_shared<HeldMessage>();
    held->msg = GRef<SoupServerMessage>::ref(msg);
    held->on_disconnected = SignalConnection(
        msg, g_signal_connect(msg, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer gone) {
                                  *static_cast<bool*>(gone) = true;
                              }),
                              &held->gone));
    soup_server_message_pause(msg);
    start([held](const Response& response) {
        if (held->gone || !held->msg)
            return;
        held->on_disconnected = SignalConnection();
        write_response(held->msg.get(), response);
        soup_server_message_unpause(held->msg.get());
        held->msg.reset();
    });
}

static std::optional<std::string> request_header(SoupServerMessage* msg, const char* name) {
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool Listener::origin_refused(SoupServerMessage* msg) const {
    auto origin = request_header(msg, "Origin");
    return origin && !m_origins.allows(*origin);
}

static std::string safe_header_list(const std::string& requested) {
    std::string out;
    for (char c : requested)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == ' ')
            out.push_back(c);
    return out;
}

void Listener::apply_cors(SoupServerMessage* msg, bool preflight) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(headers, "Vary", "Origin");
    auto origin = request_header(msg, "Origin");
    if (!origin || !m_origins.allows(*origin))
        return;
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin->c_str());
    if (!preflight)
        return;
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods",
                                 "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    auto requested = request_header(msg, "Access-Control-Request-Headers");
    std::string allowed = requested ? safe_header_list(*requested) : std::string();
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers",
                                 allowed.empty() ? "Authorization, Content-Type" : allowed.c_str());
    if (request_header(msg, "Access-Control-Request-Private-Network"))
        soup_message_headers_replace(headers, "Access-Control-Allow-Private-Network", "true");
    soup_message_headers_replace(headers, "Access-Control-Max-Age", "600");
}

void Listener::on_early(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer self_ptr) {
    auto* self = static_cast<Listener*>(self_ptr);
    goffset length = soup_message_headers_get_content_length(soup_server_message_get_request_headers(msg));
    auto segments = split_path(path ? path : "/");
    if (!segments)
        return;
    Method method = parse_method(soup_server_message_get_method(msg));
    if (length > 0 && static_cast<std::size_t>(length) > self->m_router.body_limit(method, *segments)) {
        self->apply_cors(msg, false);
        Response r = Response::error({413, "Request body too large"});
        r.headers.emplace_back("Connection", "close");
        write_response(msg, r);
    }
}

void Listener::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                          gpointer self_ptr) {
    static_cast<Listener*>(self_ptr)->handle(msg, path ? path : "/");
}

void Listener::handle(SoupServerMessage* msg, const char* path) {
    try {
        Request request;
        request.method = parse_method(soup_server_message_get_method(msg));
        request.path = path;
        if (request.method == Method::Options) {
            apply_cors(msg, true);
            write_response(msg, Response::no_content());
            return;
        }
        apply_cors(msg, false);
        auto segments = split_path(path);
        if (!segments) {
            write_response(msg, Response::error(bad_request("Malformed path")));
            return;
        }
        request.segments = std::move(*segments);
        if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg)))
            request.query = parse_query(query);
        soup_message_headers_foreach(
            soup_server_message_get_request_headers(msg),
            [](const char* name, const char* value, gpointer data) {
                std::string key(name);
                for (char& c : key)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                static_cast<Request*>(data)->headers[key] = value;
            },
            &request);
        GUnique<GBytes> body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        if (size > m_router.body_limit(request.method, request.segments)) {
            write_response(msg, Response::error({413, "Request body too large"}));
            return;
        }
        request.body.assign(data ? data : "", size);
        if (const char* host = soup_server_message_get_remote_host(msg))
            request.remote_address = host;
        Response response = m_router.dispatch(request);
        if (response.deferred)
            answer_later(msg, std::move(response.deferred));
        else
            write_response(msg, response);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvel-services: %s: request failed: %s\n", m_name.c_str(), e.what());
        write_response(msg, Response::error({500, "Internal server error"}));
    }
}

void Listener::on_socket_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                 gpointer self_ptr) {
    auto* self = static_cast<Listener*>(self_ptr);
    // Browsers cannot be stopped by CORS on a WebSocket, so the origin is checked here.
    if (self->origin_refused(msg))
        write_response(msg, Response::error(forbidden("Origin not allowed")));
}

void Listener::on_socket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                         gpointer self_ptr) {
    auto* self = static_cast<Listener*>(self_ptr);
    if (self->m_socket_callback)
        self->m_socket_callback(connection);
}

} // namespace quorvel
