#pragma once

// Test harness: the real services on ephemeral loopback ports, each on its own
// thread and main context, with an in-memory database and a manual clock.

#include "app.h"

#include <functional>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::test {

using nlohmann::json;

inline constexpr const char* kDemoPassword = "demo-pass";
inline constexpr const char* kDemo1 = "demo1@quorvel.test";
inline constexpr const char* kDemo2 = "demo2@quorvel.test";
inline constexpr const char* kDemo3 = "demo3@quorvel.test";

class TestServer {
  public:
    struct Options {
        bool seed_demo = true;
        std::vector<std::string> extra_origins;
        std::size_t max_upload_bytes = 25 * 1024 * 1024;
        std::optional<std::string> release_dir = std::nullopt;
    };
    TestServer() : TestServer(Options{}) {}
    explicit TestServer(Options options);
    ~TestServer();

    std::string core(const std::string& path) const;
    std::string chat(const std::string& path) const;
    std::string cdn(const std::string& path) const;
    std::string ws_url() const;
    std::uint16_t core_port() const { return m_core_port; }
    std::uint16_t chat_port() const { return m_chat_port; }
    std::uint16_t cdn_port() const { return m_cdn_port; }
    ManualClock& clock() { return m_clock; }

    // Runs `fn` on the server's thread and waits for it; exceptions come back.
    void run(const std::function<void(App&)>& fn);
    template <typename T>
    T get(const std::function<T(App&)>& fn) {
        std::optional<T> out;
        run([&](App& app) { out = fn(app); });
        return std::move(*out);
    }
    // One round of the periodic work.
    void tick() {
        run([](App& app) { app.tick(); });
    }

  private:
    void thread_main(Options options);

    ManualClock m_clock;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::unique_ptr<App> m_app;
    std::thread m_thread;
    std::uint16_t m_core_port = 0, m_chat_port = 0, m_cdn_port = 0;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
    json json_body; // null when the body is not JSON
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(const std::string& name) const;
    std::string error() const { return json_body.is_object() ? json_body.value("error", "") : ""; }
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpAnswer request(const std::string& method, const std::string& url,
                       const std::optional<std::string>& body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
    HttpAnswer get(const std::string& url, const std::string& token = "");
    HttpAnswer post(const std::string& url, const json& body, const std::string& token = "");
    HttpAnswer put(const std::string& url, const json& body, const std::string& token = "");
    HttpAnswer patch(const std::string& url, const json& body, const std::string& token = "");
    HttpAnswer del(const std::string& url, const std::string& token = "");

  private:
    SoupSession* m_session;
};

// One browser-like WebSocket client with its own main context.
class WsClient {
  public:
    explicit WsClient(const std::string& url, const std::optional<std::string>& origin = std::nullopt);
    ~WsClient();
    bool connected() const { return m_socket != nullptr; }
    int handshake_status() const { return m_handshake_status; }

    void send(const json& frame);
    void send_raw(const std::string& text);
    // The next frame, waiting up to `timeout_ms`.
    std::optional<json> next(int timeout_ms = 2000);
    // Skips frames until one of `type` arrives; fails the test on time-out.
    json expect(const std::string& type, int timeout_ms = 2000);
    // Every frame that arrives within `ms`.
    std::vector<json> collect(int ms);
    bool wait_closed(int timeout_ms = 3000);
    int close_code() const;
    std::string close_reason() const;
    // Sends "auth" and waits for "authenticated".
    void authenticate(const std::string& token);

  private:
    bool pump_until(const std::function<bool()>& done, int timeout_ms);

    GMainContext* m_context;
    SoupSession* m_session = nullptr;
    SoupWebsocketConnection* m_socket = nullptr;
    int m_handshake_status = 0;
    bool m_closed = false;
    std::vector<json> m_frames;
};

// A plain loopback TCP connection, for what an HTTP client library would not send.
class RawConnection {
  public:
    // `from`: the local loopback address to connect from (another client), default 127.0.0.1.
    explicit RawConnection(std::uint16_t port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // False once the peer stopped taking data (closed or reset).
    bool send(std::string_view bytes);
    // Everything until the peer closed or `timeout_ms` passed.
    std::string read_all(int timeout_ms = 2000);
    // One answer: the head and a body of its Content-Length.
    HttpAnswer read_answer(int timeout_ms = 2000);
    // The peer closed without sending anything more.
    bool closed_quietly(int timeout_ms = 2000);
    void close();

  private:
    bool wait_readable(int timeout_ms);
    int m_fd = -1;
    std::string m_buffer;
};

// Parses one answer off the front of `text` (status 0 when incomplete).
HttpAnswer parse_answer(std::string& text);

// Open file descriptors of this process (the in-process services included).
std::size_t open_fds();

struct SignIn {
    std::string token;
    std::string user_id;
    std::optional<std::string> org_id;
};

// Signs in; fails the test unless the answer is 200.
SignIn sign_in(HttpClient& http, TestServer& server, const std::string& email,
               const std::string& password = kDemoPassword);
// Signs in and binds the token to the user's first workspace.
SignIn sign_in_to_first_org(HttpClient& http, TestServer& server, const std::string& email);
json body_of(const HttpAnswer& answer);

// A seeded server with the three demo users signed in: demo1 bound to the main
// workspace, demo2 and demo3 (whose only workspace it is).
class DemoTest : public ::testing::Test {
  protected:
    TestServer server;
    HttpClient http;
    SignIn demo1 = sign_in_to_first_org(http, server, kDemo1);
    SignIn demo2 = sign_in(http, server, kDemo2);
    SignIn demo3 = sign_in(http, server, kDemo3);
    std::string main_org = demo2.org_id.value_or("");

    // The id of a channel of the main workspace, by name.
    std::string channel(const std::string& name);
    // An authenticated socket from the shell's origin.
    std::unique_ptr<WsClient> open(const std::string& token);
    void expect_closed(WsClient& ws, int code, const std::string& reason);
};

} // namespace quorvel::test
