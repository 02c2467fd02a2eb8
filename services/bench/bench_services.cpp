// Load generator for scripts/bench-services: request rates and latencies of
// signed-in reads, and the time a message or presence change takes to reach N
// sockets.
// It prints figures and asserts nothing; every phase ends after a fixed time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libsoup/soup.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

struct Options {
    std::string core = "http://127.0.0.1:8787";
    std::string chat = "http://127.0.0.1:8788";
    std::string email = "demo2@quorvel.test";
    std::string watcher_email = "demo3@quorvel.test";
    std::string password;
    double seconds = 5;
    int concurrency = 8;
    int sockets = 50;
};

double now_ms() {
    return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

void print_latencies(const char* name, std::vector<double> ms, double elapsed_s) {
    if (ms.empty()) {
        std::printf("%-34s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-34s %8.0f /s   p50 %7.2f ms   p99 %7.2f ms   (%zu samples)\n", name, ms.size() / elapsed_s,
                at(0.50), at(0.99), ms.size());
}

json post_json(SoupSession* session, const std::string& url, const json& body,
               const std::string& token = "") {
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    std::string text = body.dump();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
    if (!token.empty())
        soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                     ("Bearer " + token).c_str());
    GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
    json out;
    if (reply) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
        out = json::parse(std::string(data, size), nullptr, false);
        g_bytes_unref(reply);
    }
    g_object_unref(msg);
    return out;
}

// Keeps `concurrency` GET requests in flight over keep-alive connections until
// the deadline, cycling through `urls`.
class ReadLoad {
  public:
    ReadLoad(SoupSession* session, std::vector<std::string> urls, std::string token, double deadline_ms)
        : m_session(session), m_urls(std::move(urls)), m_token(std::move(token)), m_deadline(deadline_ms) {}

    void start(int concurrency) {
        for (int i = 0; i < concurrency; ++i)
            issue();
    }
    bool idle() const { return m_in_flight == 0; }
    std::vector<double>& samples() { return m_samples; }
    int failures() const { return m_failures; }

  private:
    struct Pending {
        ReadLoad* self;
        SoupMessage* msg;
        double started;
    };

    void issue() {
        if (now_ms() >= m_deadline)
            return;
        const std::string& url = m_urls[m_next++ % m_urls.size()];
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                     ("Bearer " + m_token).c_str());
        ++m_in_flight;
        soup_session_send_and_read_async(m_session, msg, G_PRIORITY_DEFAULT, nullptr, &ReadLoad::done,
                                         new Pending{this, msg, now_ms()});
    }

    static void done(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        bool ok = body && soup_message_get_status(p->msg) == 200;
        if (body)
            g_bytes_unref(body);
        g_object_unref(p->msg);
        ReadLoad* self = p->self;
        --self->m_in_flight;
        if (ok)
            self->m_samples.push_back(now_ms() - p->started);
        else
            ++self->m_failures;
        self->issue();
    }

    SoupSession* m_session;
    std::vector<std::string> m_urls;
    std::string m_token;
    double m_deadline;
    std::size_t m_next = 0;
    int m_in_flight = 0;
    int m_failures = 0;
    std::vector<double> m_samples;
};

void run_until(const std::function<bool()>& done, double deadline_ms) {
    while (!done() && now_ms() < deadline_ms)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(200);
}

struct Socket {
    SoupWebsocketConnection* conn = nullptr;
    std::vector<json> frames;
};

SoupWebsocketConnection* connect_socket(SoupSession* session, const std::string& url) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    SoupWebsocketConnection* conn = nullptr;
    bool finished = false;
    struct Wait {
        SoupWebsocketConnection** conn;
        bool* finished;
    } wait{&conn, &finished};
    soup_session_websocket_connect_async(
        session, msg, "quorvel://localhost", nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            *w->conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            *w->finished = true;
        },
        &wait);
    run_until([&] { return finished; }, now_ms() + 5000);
    g_object_unref(msg);
    return conn;
}

void on_frame(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    static_cast<Socket*>(data)->frames.push_back(json::parse(std::string(text, size), nullptr, false));
}

bool has_type(Socket& s, const std::string& type) {
    for (auto it = s.frames.begin(); it != s.frames.end(); ++it)
        if (it->is_object() && it->value("type", "") == type) {
            s.frames.erase(s.frames.begin(), it + 1);
            return true;
        }
    return false;
}

std::string sign_in(SoupSession* session, const Options& o, const std::string& email) {
    json answer =
        post_json(session, o.core + "/auth/login",
                  {{"email", email}, {"password", o.password}, {"explicitWorkspaceSelection", true}});
    return answer.is_object() ? answer.value("token", "") : "";
}

// Sends a POST without waiting for it; the answer is dropped.
void post_async(SoupSession* session, const std::string& url, const json& body, const std::string& token) {
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    std::string text = body.dump();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 ("Bearer " + token).c_str());
    soup_session_send_and_read_async(
        session, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            if (GBytes* reply = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr))
                g_bytes_unref(reply);
            g_object_unref(static_cast<SoupMessage*>(data));
        },
        msg);
}

std::string general_channel(SoupSession* session, const Options& o, const std::string& token) {
    SoupMessage* msg = soup_message_new("GET", (o.chat + "/channels").c_str());
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 ("Bearer " + token).c_str());
    GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
    g_object_unref(msg);
    if (!reply)
        return "";
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    json list = json::parse(std::string(data, size), nullptr, false);
    g_bytes_unref(reply);
    if (list.is_object())
        for (const auto& c : list.value("channels", json::array()))
            if (c.value("name", "") == "general")
                return c.value("id", "");
    return "";
}

// One user's action fans out to N sockets of another user: a message posted to
// #general (the sockets joined it) and a presence change (the sockets are in the
// same workspace). Measures when each socket, and the last one, has the frame.
void bench_fanout(SoupSession* session, const Options& o) {
    std::string sender_token = sign_in(session, o, o.email);
    std::string watcher_token = sign_in(session, o, o.watcher_email);
    std::string general = general_channel(session, o, sender_token);
    std::string ws_url = "ws" + o.chat.substr(4) + "/ws";
    std::vector<std::unique_ptr<Socket>> sockets;
    auto open = [&](const std::string& token) -> Socket* {
        auto s = std::make_unique<Socket>();
        s->conn = connect_socket(session, ws_url);
        if (!s->conn)
            return nullptr;
        g_signal_connect(s->conn, "message", G_CALLBACK(on_frame), s.get());
        soup_websocket_connection_send_text(s->conn, json{{"type", "auth"}, {"token", token}}.dump().c_str());
        sockets.push_back(std::move(s));
        return sockets.back().get();
    };
    Socket* sender = open(sender_token);
    for (int i = 0; i < o.sockets && sender; ++i)
        if (!open(watcher_token))
            break;
    double setup_deadline = now_ms() + 10'000;
    bool all_in = sender && !general.empty() && static_cast<int>(sockets.size()) == o.sockets + 1;
    for (std::size_t i = 1; all_in && i < sockets.size(); ++i) {
        Socket& socket = *sockets[i];
        run_until([&] { return has_type(socket, "authenticated"); }, setup_deadline);
        soup_websocket_connection_send_text(socket.conn,
                                            json{{"type", "join"}, {"channelId", general}}.dump().c_str());
        run_until([&] { return has_type(socket, "joined"); }, setup_deadline);
    }
    if (!all_in) {
        std::printf("%-34s could not open %d sockets\n", "fan-out", o.sockets);
        return;
    }
    struct Phase {
        const char* name;
        const char* frame;
        std::function<void(int)> trigger;
    };
    const Phase phases[] = {
        {"message fan-out", "message",
         [&](int round) {
             post_async(session, o.chat + "/channels/" + general + "/messages",
                        {{"text", "<p>bench " + std::to_string(round) + "</p>"}}, sender_token);
         }},
        {"presence fan-out", "presence-batch",
         [&](int round) {
             json beat = {{"type", "presence-heartbeat"}, {"state", round % 2 ? "online" : "away"}};
             soup_websocket_connection_send_text(sender->conn, beat.dump().c_str());
         }},
    };
    for (const auto& phase : phases) {
        std::vector<double> last_arrival, each_arrival;
        double phase_end = now_ms() + o.seconds * 1000;
        for (int round = 0; now_ms() < phase_end; ++round) {
            for (auto& s : sockets)
                s->frames.clear();
            double sent = now_ms();
            phase.trigger(round);
            std::vector<bool> got(sockets.size(), false);
            std::size_t remaining = sockets.size() - 1;
            run_until(
                [&] {
                    for (std::size_t i = 1; i < sockets.size(); ++i)
                        if (!got[i] && has_type(*sockets[i], phase.frame)) {
                            got[i] = true;
                            --remaining;
                            each_arrival.push_back(now_ms() - sent);
                        }
                    return remaining == 0;
                },
                sent + 5000);
            if (remaining == 0)
                last_arrival.push_back(now_ms() - sent);
        }
        std::string label = std::string(phase.name) + ", " + std::to_string(o.sockets) + " sockets";
        print_latencies((label + " (all)").c_str(), last_arrival, o.seconds);
        print_latencies((label + " (each)").c_str(), each_arrival, o.seconds);
    }
    for (auto& s : sockets) {
        soup_websocket_connection_close(s->conn, 1000, "bench done");
        g_object_unref(s->conn);
    }
}

void bench_reads(SoupSession* session, const Options& o) {
    json login =
        post_json(session, o.core + "/auth/login",
                  {{"email", o.email}, {"password", o.password}, {"explicitWorkspaceSelection", true}});
    if (!login.is_object() || !login.contains("orgId")) {
        std::printf("sign-in failed; is the demo seed loaded and the password right?\n");
        return;
    }
    std::string token = login["token"], org = login["orgId"];
    std::vector<std::string> urls = {o.core + "/auth/me", o.core + "/user/orgs", o.core + "/orgs/" + org,
                                     o.core + "/orgs/" + org + "/members", o.core + "/billing/access"};
    double started = now_ms();
    ReadLoad load(session, urls, token, started + o.seconds * 1000);
    load.start(o.concurrency);
    run_until([&] { return load.idle(); }, started + o.seconds * 1000 + 5000);
    double elapsed = (now_ms() - started) / 1000;
    print_latencies(("reads, " + std::to_string(o.concurrency) + " in flight").c_str(), load.samples(),
                    elapsed);
    if (load.failures())
        std::printf("  (%d failed requests)\n", load.failures());
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (const char* p = std::getenv("QUORVEL_DEMO_PASSWORD"))
        o.password = p;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--core")
            o.core = value;
        else if (key == "--chat")
            o.chat = value;
        else if (key == "--seconds")
            o.seconds = std::atof(value.c_str());
        else if (key == "--concurrency")
            o.concurrency = std::max(1, std::atoi(value.c_str()));
        else if (key == "--sockets")
            o.sockets = std::max(1, std::atoi(value.c_str()));
    }
    SoupSession* session =
        soup_session_new_with_options("max-conns", 4 * o.concurrency + o.sockets + 8, "max-conns-per-host",
                                      4 * o.concurrency + o.sockets + 8, "timeout", 10, nullptr);
    bench_reads(session, o);
    bench_fanout(session, o);
    g_object_unref(session);
    return 0;
}
