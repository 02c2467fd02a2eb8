/*
 * Starts the application in-process on a thread of its own and drives it from the test thread over
 * HTTP, WebSocket and raw TCP. The server thread iterates the server's main context, and work on
 * the app object is posted there and waited for, so the app is used from that thread alone. A
 * WebSocket client has no thread: its context moves only while one of its methods pumps it, and
 * incoming frames queue up in between. Raw connections keep surplus bytes in a buffer, so several
 * answers on one connection can be read in turn. The sign-in and fixture helpers are built on
 * these clients.
 */
#include "support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

namespace {
// libsoup attaches new sources to the thread-default context, so every use of a
// client's socket happens with that client's context pushed.
class ContextScope {
  public:
    // Push and pop must pair up on one thread in reverse order, so instances belong on the stack.
    // Nesting is fine: a method that holds a scope can call pump_until, which pushes the same
    // context again.
    explicit ContextScope(GMainContext* context) : m_context(context) {
        g_main_context_push_thread_default(context);
    }
    ~ContextScope() { g_main_context_pop_thread_default(m_context); }
    // A copy would pop the context a second time.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    GMainContext* m_context;
};
} // namespace

namespace {

// Lives on the stack of the waiting caller, which is why invoke_and_wait may not return before
// `done` is fulfilled.
struct Invocation {
    std::function<void()> fn;
    std::promise<void> done;
};

// Runs on the thread that owns the context. An exception must not unwind through GLib's C frames,
// so it is stored in the promise and rethrown in the waiting thread.
gboolean run_invocation(gpointer data) {
    auto* inv = static_cast<Invocation*>(data);
    try {
        inv->fn();
        inv->done.set_value();
    } catch (...) {
        inv->done.set_exception(std::current_exception());
    }
    // One-shot: without this the source would fire again with a pointer to an Invocation that is
    // gone.
    return G_SOURCE_REMOVE;
}

// Blocks until `fn` has run and rethrows what it threw. GLib calls the function directly when the
// caller already owns the context, so a nested call from the server thread does not deadlock; from
// another thread it is queued and needs a running loop.
void invoke_and_wait(GMainContext* context, std::function<void()> fn) {
    Invocation inv{std::move(fn), {}};
    auto future = inv.done.get_future();
    g_main_context_invoke(context, run_invocation, &inv);
    future.get();
}

} // namespace

// Returns once the services have started and the ports are known, or throws the startup error. The
// app is created, started and destroyed on the new thread, with the server's context as its thread
// default.
TestServer::TestServer(Options options) : m_clock(1'800'000'000'000) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed");
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    std::promise<void> ready;
    // The future also orders memory: m_app and the three ports are written before the promise is
    // set, so the constructing thread can read them after get() without a lock.
    auto started = ready.get_future();
    m_thread = std::thread([this, options, &ready]() mutable {
        g_main_context_push_thread_default(m_context);
        try {
            Config config;
            config.in_memory = true;
            // Port 0 lets the kernel pick a free port, so servers can exist side by side. The real
            // numbers are read back after start().
            config.core_port = config.chat_port = config.cdn_port = 0;
            if (options.seed_demo)
                config.seed = "demo";
            config.allow_origins = options.extra_origins;
            config.max_upload_bytes = options.max_upload_bytes;
            config.release_dir = options.release_dir;
            config.demo_password = kDemoPassword;
            config.password_cost = PasswordCost::Minimal;
            // Periodic work happens only when a test calls tick(), which keeps it in step with the
            // manual clock.
            config.run_timers = false;
            auto app = App::create(config, m_clock);
            if (!app)
                throw std::runtime_error(app.error().message);
            if (Status s = (*app)->start(); !s)
                throw std::runtime_error(s.error().message);
            // Set only after start() succeeded. A failed start destroys the local `app` on this
            // thread, while the context is still pushed.
            m_app = std::move(*app);
            m_core_port = m_app->core_port();
            m_chat_port = m_app->chat_port();
            m_cdn_port = m_app->cdn_port();
            ready.set_value();
        } catch (...) {
            ready.set_exception(std::current_exception());
            g_main_context_pop_thread_default(m_context);
            return;
        }
        g_main_loop_run(m_loop);
        // Reached after the destructor quits the loop. The app is destroyed here rather than by
        // the member destructor, so its teardown stays on the thread that used it.
        m_app.reset();
        // Let libsoup finish closing what the shutdown started.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    });
    try {
        started.get();
    } catch (...) {
        // The thread has already left its function on this path, but a std::thread that is still
        // joinable when destroyed would terminate the process.
        m_thread.join();
        throw;
    }
}

// Shutdown and quit run as one invocation on the server thread, so the loop ends only after
// shutdown() has returned. The join then waits for the app's destruction and the final drain, and
// only after that are the loop and context released.
TestServer::~TestServer() {
    if (m_app)
        invoke_and_wait(m_context, [this] {
            m_app->shutdown();
            g_main_loop_quit(m_loop);
        });
    if (m_thread.joinable())
        m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

std::string TestServer::core(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_core_port) + path;
}
std::string TestServer::chat(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_chat_port) + path;
}
std::string TestServer::cdn(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_cdn_port) + path;
}
std::string TestServer::ws_url() const {
    return "ws://127.0.0.1:" + std::to_string(m_chat_port) + "/ws";
}

// `fn` may capture the caller's locals by reference, because the caller is blocked until it
// finishes.
void TestServer::run(const std::function<void(App&)>& fn) {
    invoke_and_wait(m_context, [&] { fn(*m_app); });
}

// Names compare without regard to ASCII case. With repeated headers the first one received is
// returned.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

// The timeout is in seconds and keeps a silent server from hanging a test forever.
HttpClient::HttpClient() : m_session(soup_session_new_with_options("timeout", 10, nullptr)) {}
HttpClient::~HttpClient() {
    g_object_unref(m_session);
}

// Synchronous: the calling thread blocks for the whole exchange. Only a bad URL or a transport
// failure throws; an HTTP error such as 404 comes back as a normal answer with its status.
HttpAnswer HttpClient::request(const std::string& method, const std::string& url,
                               const std::optional<std::string>& body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg)
        throw std::runtime_error("bad url " + url);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers)
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    if (body) {
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        // Comes after the caller's headers, so this content type replaces one given in `headers`.
        // The message holds its own reference to the bytes.
        soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(m_session, msg, nullptr, &error);
    if (!reply) {
        std::string text = error ? error->message : "unknown";
        g_clear_error(&error);
        g_object_unref(msg);
        throw std::runtime_error("request failed: " + text);
    }
    HttpAnswer answer;
    answer.status = static_cast<int>(soup_message_get_status(msg));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    // GBytes may return a null pointer for an empty body, which assign() must not be given.
    answer.body.assign(data ? data : "", size);
    // With exceptions switched off, a parse failure yields a discarded value. It is turned into
    // null, so an empty or non-JSON body can still be inspected without a special case.
    answer.json_body = json::parse(answer.body, nullptr, false);
    if (answer.json_body.is_discarded())
        answer.json_body = nullptr;
    soup_message_headers_foreach(
        soup_message_get_response_headers(msg),
        [](const char* name, const char* value, gpointer out) {
            static_cast<HttpAnswer*>(out)->headers.emplace_back(name, value);
        },
        &answer);
    g_bytes_unref(reply);
    g_object_unref(msg);
    return answer;
}

// An empty token means an anonymous request: no Authorization header is sent at all, rather than
// one with an empty bearer value.
static std::vector<std::pair<std::string, std::string>> auth_headers(const std::string& token) {
    if (token.empty())
        return {};
    return {{"Authorization", "Bearer " + token}};
}

HttpAnswer HttpClient::get(const std::string& url, const std::string& token) {
    return request("GET", url, std::nullopt, auth_headers(token));
}
HttpAnswer HttpClient::post(const std::string& url, const json& body, const std::string& token) {
    return request("POST", url, body.dump(), auth_headers(token));
}
HttpAnswer HttpClient::put(const std::string& url, const json& body, const std::string& token) {
    return request("PUT", url, body.dump(), auth_headers(token));
}
HttpAnswer HttpClient::patch(const std::string& url, const json& body, const std::string& token) {
    return request("PATCH", url, body.dump(), auth_headers(token));
}
HttpAnswer HttpClient::del(const std::string& url, const std::string& token) {
    return request("DELETE", url, std::nullopt, auth_headers(token));
}

// Performs the handshake before returning. A refusal does not throw: m_socket stays null and the
// HTTP status is kept, so a test can check connected() and handshake_status().
WsClient::WsClient(const std::string& url, const std::optional<std::string>& origin) {
    m_context = g_main_context_new();
    ContextScope scope(m_context);
    m_session = soup_session_new();
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    bool finished = false;
    struct Pending {
        WsClient* self;
        bool* finished;
    } pending{this, &finished};
    soup_session_websocket_connect_async(
        m_session, msg, origin ? origin->c_str() : nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            // Returns null on failure. The error text is dropped, since callers look at the status
            // instead.
            p->self->m_socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
            g_clear_error(&error);
            *p->finished = true;
        },
        &pending);
    // The connect is asynchronous and this client has no running loop, so the context is pumped
    // here for up to five seconds.
    pump_until([&] { return finished; }, 5000);
    m_handshake_status = static_cast<int>(soup_message_get_status(msg));
    g_object_unref(msg);
    if (m_socket) {
        // Frames are delivered only while the context is iterated, and the next iteration comes
        // after both handlers are attached.
        g_signal_connect(m_socket, "message",
                         G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
                             if (type != SOUP_WEBSOCKET_DATA_TEXT)
                                 return;
                             gsize size = 0;
                             const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
                             // Text that is not JSON is queued as a discarded value: next() and
                             // collect() hand it out, while expect() skips it.
                             static_cast<WsClient*>(data)->m_frames.push_back(
                                 json::parse(std::string(text, size), nullptr, false));
                         }),
                         this);
        g_signal_connect(m_socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                             static_cast<WsClient*>(data)->m_closed = true;
                         }),
                         this);
    }
}

WsClient::~WsClient() {
    if (m_socket) {
        ContextScope scope(m_context);
        // Goes first, so the pumping below cannot call back into an object that is being
        // destroyed.
        g_signal_handlers_disconnect_by_data(m_socket, this);
        if (soup_websocket_connection_get_state(m_socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(m_socket, 1000, "Client disconnect");
        // Gives the closing handshake up to 500 ms; a peer that never answers cannot hold up the
        // test longer than that.
        pump_until(
            [&] { return soup_websocket_connection_get_state(m_socket) == SOUP_WEBSOCKET_STATE_CLOSED; },
            500);
        g_object_unref(m_socket);
    }
    g_object_unref(m_session);
    // Dispatches what releasing the session left ready before the context itself goes.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_unref(m_context);
}

// The condition is tested before the deadline, so something already true succeeds even with a
// timeout of 0. Iteration never blocks; a short sleep when nothing was ready avoids a busy loop
// and lets the deadline be noticed.
bool WsClient::pump_until(const std::function<bool()>& done, int timeout_ms) {
    ContextScope scope(m_context);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!g_main_context_iteration(m_context, FALSE))
            g_usleep(500);
    }
    return true;
}

void WsClient::send(const json& frame) {
    send_raw(frame.dump());
}

void WsClient::send_raw(const std::string& text) {
    // ASSERT_TRUE records a fatal failure and returns from this function only, so the calling test
    // carries on.
    ASSERT_TRUE(m_socket);
    ContextScope scope(m_context);
    // All of the bytes, NUL included (send_text would stop at one).
    GUnique<GBytes> bytes(g_bytes_new(text.data(), text.size()));
    soup_websocket_connection_send_message(m_socket, SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
    // One non-blocking pass gives the write a chance to start. Anything left goes out when a later
    // call pumps the context.
    g_main_context_iteration(m_context, FALSE);
}

// Frames come out in arrival order. One that is already queued is returned without waiting.
std::optional<json> WsClient::next(int timeout_ms) {
    if (!pump_until([&] { return !m_frames.empty(); }, timeout_ms))
        return std::nullopt;
    json frame = m_frames.front();
    m_frames.erase(m_frames.begin());
    return frame;
}

// Skipped frames are lost. With "a", "b", "c" queued, expect("b") drops "a", returns "b" and
// leaves "c". A time-out is a non-fatal failure and yields null, so the caller continues.
json WsClient::expect(const std::string& type, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // The remaining time is truncated to whole milliseconds; at least 1 is passed so that the
        // last fraction still pumps the context.
        auto frame = next(std::max(left, 1));
        if (frame && frame->is_object() && frame->value("type", "") == type)
            return *frame;
    }
    ADD_FAILURE() << "no \"" << type << "\" frame within " << timeout_ms << " ms";
    return nullptr;
}

// Waits the full `ms` even if frames are there already, and includes those queued before the call.
// That makes it usable for showing that nothing arrived.
std::vector<json> WsClient::collect(int ms) {
    pump_until([] { return false; }, ms);
    std::vector<json> out = std::move(m_frames);
    // A moved-from vector has an unspecified state, so it is emptied explicitly before more frames
    // are added.
    m_frames.clear();
    return out;
}

// The flag is set by the "closed" signal and never reset, so calling this after the close returns
// at once. Without a socket it waits out the timeout and returns false.
bool WsClient::wait_closed(int timeout_ms) {
    return pump_until([&] { return m_closed; }, timeout_ms);
}

int WsClient::close_code() const {
    return m_socket ? soup_websocket_connection_get_close_code(m_socket) : 0;
}

std::string WsClient::close_reason() const {
    const char* reason = m_socket ? soup_websocket_connection_get_close_data(m_socket) : nullptr;
    return reason ? reason : "";
}

// Frames that arrive before "authenticated" are consumed by the wait.
void WsClient::authenticate(const std::string& token) {
    send({{"type", "auth"}, {"token", token}, {"timezone", "Europe/Berlin"}});
    expect("authenticated");
}

json body_of(const HttpAnswer& answer) {
    return answer.json_body;
}

// The status check is non-fatal, so a failed login returns an empty SignIn and the test goes on.
// org_id is set only when the answer names a workspace.
SignIn sign_in(HttpClient& http, TestServer& server, const std::string& email, const std::string& password) {
    auto answer = http.post(server.core("/auth/login"),
                            {{"email", email}, {"password", password}, {"explicitWorkspaceSelection", true}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    SignIn out;
    if (answer.status != 200)
        return out;
    out.token = answer.json_body.value("token", "");
    out.user_id = answer.json_body.value("userId", "");
    if (answer.json_body.contains("orgId"))
        out.org_id = answer.json_body["orgId"].get<std::string>();
    return out;
}

// Returns early when the login already bound a workspace. Otherwise the user must belong to at
// least one, and the token from the switch replaces the login token.
SignIn sign_in_to_first_org(HttpClient& http, TestServer& server, const std::string& email) {
    SignIn s = sign_in(http, server, email);
    if (s.org_id)
        return s;
    auto orgs = http.get(server.core("/user/orgs"), s.token);
    std::string org = orgs.json_body["orgs"][0]["id"];
    auto switched = http.post(server.core("/auth/switch-org"), {{"orgId", org}}, s.token);
    EXPECT_EQ(switched.status, 200) << switched.body;
    s.token = switched.json_body.value("token", "");
    s.org_id = org;
    return s;
}

// Queries the database on the server thread. An unknown name gives an empty string, not a failure.
std::string DemoTest::channel(const std::string& name) {
    return server.get<std::string>([&](App& app) {
        auto row =
            app.context().db.one("SELECT id FROM channels WHERE org_id = ? AND name = ?", {main_org, name});
        return row ? row->text(0) : std::string();
    });
}

std::unique_ptr<WsClient> DemoTest::open(const std::string& token) {
    auto ws = std::make_unique<WsClient>(server.ws_url(), std::string("quorvel://localhost"));
    EXPECT_TRUE(ws->connected());
    ws->authenticate(token);
    return ws;
}

// Waiting comes first because the code and reason are final only once the socket has closed.
void DemoTest::expect_closed(WsClient& ws, int code, const std::string& reason) {
    ASSERT_TRUE(ws.wait_closed()) << "socket stayed open";
    EXPECT_EQ(ws.close_code(), code);
    EXPECT_EQ(ws.close_reason(), reason);
}

} // namespace quorvel::test

namespace quorvel::test {

RawConnection::RawConnection(std::uint16_t port, const char* from) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && from) {
        sockaddr_in local{};
        // The local port stays 0, so the kernel chooses one and only the source address is fixed.
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot connect from ") + from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawConnection::~RawConnection() {
    close();
}

// Can be called repeatedly: the descriptor is reset to -1, so the destructor does not close a
// number that may have been reused.
void RawConnection::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would
        // otherwise kill the test process.
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // The kernel may take only part of the data. If it accepts 4 of 10 bytes, the next round
        // sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// poll also reports a hang-up or socket error, so true means that recv will not block, not that
// there are bytes.
bool RawConnection::wait_readable(int timeout_ms) {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

std::string RawConnection::read_all(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (!wait_readable(std::max(left, 1)))
            break;
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Starts with bytes left over from earlier reads and hands everything over, leaving the buffer
    // empty. On a time-out this is whatever has arrived so far.
    return std::exchange(m_buffer, std::string());
}

HttpAnswer RawConnection::read_answer(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[16384];
    while (true) {
        std::string copy = m_buffer;
        // Parsing comes before reading because an earlier recv may have brought in this answer
        // already. A complete one is cut off the front and the rest is stored for the next call;
        // on a time-out or close the partial bytes stay in m_buffer.
        HttpAnswer answer = parse_answer(copy);
        if (answer.status) {
            m_buffer = copy;
            return answer;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || !wait_readable(left))
            return {};
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return {};
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool RawConnection::closed_quietly(int timeout_ms) {
    // Bytes read earlier but not consumed count as something sent, so they rule out a quiet close.
    if (!m_buffer.empty() || !wait_readable(timeout_ms))
        return false;
    char c;
    // Zero means an orderly close. A reset gives -1 and further data gives 1, and both make this
    // false.
    return ::recv(m_fd, &c, 1, 0) == 0;
}

// For "HTTP/1.1 200 OK", "Content-Length: 2" and body "{}", the blank line is found at offset 34,
// so 34 + 4 + 2 = 40 bytes are needed and then erased from `text`. Without a Content-Length the
// body counts as empty and anything after the head stays in `text`; chunked bodies are not
// decoded.
HttpAnswer parse_answer(std::string& text) {
    HttpAnswer answer;
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || text.compare(0, 9, "HTTP/1.1 ") != 0)
        return answer;
    std::string head = text.substr(0, end);
    std::size_t length = 0;
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string::npos) {
        // Each round starts at the CRLF before a header line, which skips the status line. The
        // last header has no CRLF after it in `head`, so npos takes the rest and ends the loop.
        std::size_t next = head.find("\r\n", line_start + 2);
        std::string line = head.substr(line_start + 2,
                                       next == std::string::npos ? std::string::npos : next - line_start - 2);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            answer.headers.emplace_back(name, value);
            if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0)
                length = std::stoul(value);
        }
        line_start = next;
    }
    // The headers are already filled in at this point, so only a non-zero status marks a complete
    // answer. `text` is left untouched for a retry with more bytes.
    if (text.size() < end + 4 + length)
        return answer;
    answer.status = std::stoi(text.substr(9, 3));
    answer.body = text.substr(end + 4, length);
    answer.json_body = json::parse(answer.body, nullptr, false);
    if (answer.json_body.is_discarded())
        answer.json_body = nullptr;
    text.erase(0, end + 4 + length);
    return answer;
}

// The count includes the descriptor that the directory listing itself holds open. It is there in
// each call, so it cancels out when two counts are compared.
std::size_t open_fds() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace quorvel::test
