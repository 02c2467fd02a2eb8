// Load generator for scripts/bench-services: request rates and latencies of
// signed-in reads, the time a message or presence change takes to reach N
// sockets, and what large uploads cost the services in memory and in the
// latency of everything else.
// It prints figures and asserts nothing; every phase ends after a fixed time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

// `main` overrides these defaults from flag and value pairs, except `password`, which comes from
// the environment. The restart phase needs both `services` and `data_dir`; the upload phase needs
// a positive `services_pid` and `upload_mib`.
struct Options {
    std::string core = "http://127.0.0.1:8787";
    // Has to begin with `http`, because `bench_fanout` replaces those four characters to get the
    // socket address.
    std::string chat = "http://127.0.0.1:8788";
    std::string email = "demo2@quorvel.test";
    std::string watcher_email = "demo3@quorvel.test";
    std::string password;
    double seconds = 5;
    int concurrency = 8;
    std::vector<int> socket_counts = {50, 200, 500};
    std::string services; // the program, for the restart phase
    std::string data_dir; // its data directory there
    int restart_sockets = 500;
    int services_pid = 0;        // the running services, whose memory the upload phase reads
    std::size_t upload_mib = 25; // size of each upload in that phase (0: no upload phase)
};

// GLib's monotonic clock in microseconds, scaled to milliseconds: 1500000 becomes 1500.0. All
// threads share it, so a time taken on a watcher's thread can be subtracted from one taken on the
// main thread.
double now_ms() {
    return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

// Takes the samples by value because it sorts them. `elapsed_s` is only the divisor for the rate
// and does not affect the percentiles.
void print_latencies(const char* name, std::vector<double> ms, double elapsed_s) {
    // Has to come before `at`, where `ms.size() - 1` would wrap around for an empty vector.
    if (ms.empty()) {
        std::printf("%-34s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    // Picks the sample at rank `q * size`, rounded down and kept inside the vector. With 10
    // samples p50 is index 5, and p99 is 9.9, so index 9, the largest.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-34s %8.0f /s   p50 %7.2f ms   p99 %7.2f ms   (%zu samples)\n", name, ms.size() / elapsed_s,
                at(0.50), at(0.99), ms.size());
}

// Blocks until the whole answer is read. The HTTP status is not looked at: a transport failure
// gives a null value and an unparsable body a discarded one, so callers test `is_object()` before
// they read members.
json post_json(SoupSession* session, const std::string& url, const json& body,
               const std::string& token = "") {
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    std::string text = body.dump();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    // The message takes its own reference to the bytes, which is why ours is dropped at once.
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
        // The last argument turns off exceptions, so a reply that is not JSON comes back as a
        // discarded value.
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
    // `deadline_ms` is a point on the `now_ms` clock, not a duration.
    ReadLoad(SoupSession* session, std::vector<std::string> urls, std::string token, double deadline_ms)
        : m_session(session), m_urls(std::move(urls)), m_token(std::move(token)), m_deadline(deadline_ms) {}

    // Starts `concurrency` independent chains. Each finished request issues the next one from
    // `done`, so the number in flight stays level until the deadline.
    void start(int concurrency) {
        for (int i = 0; i < concurrency; ++i)
            issue();
    }
    // Also true before `start`. Afterwards it turns true once the deadline has passed and the last
    // answer is in, because `done` starts the next request before control returns to the loop.
    bool idle() const { return m_in_flight == 0; }
    std::vector<double>& samples() { return m_samples; }
    int failures() const { return m_failures; }

  private:
    // Allocated for each request and handed through the C callback as its user data; `done` takes
    // ownership and frees it.
    struct Pending {
        ReadLoad* self;
        SoupMessage* msg;
        double started;
    };

    void issue() {
        // The deadline stops new requests only. Those already under way finish and still count as
        // samples.
        if (now_ms() >= m_deadline)
            return;
        // Walks round the list: with five addresses the sixth request uses index 5 % 5 = 0, the
        // first one again.
        const std::string& url = m_urls[m_next++ % m_urls.size()];
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                     ("Bearer " + m_token).c_str());
        ++m_in_flight;
        // The message reference is kept in `Pending` because `done` needs it to read the status,
        // and releases it there.
        soup_session_send_and_read_async(m_session, msg, G_PRIORITY_DEFAULT, nullptr, &ReadLoad::done,
                                         new Pending{this, msg, now_ms()});
    }

    static void done(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        // A null body means the transfer itself failed. Only a complete 200 answer gives a sample,
        // so quick error replies cannot improve the latencies.
        bool ok = body && soup_message_get_status(p->msg) == 200;
        if (body)
            g_bytes_unref(body);
        g_object_unref(p->msg);
        ReadLoad* self = p->self;
        // Lowered before `issue` raises it again, so a chain that ends at the deadline leaves the
        // count one lower.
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
    // Turns the calling thread's own context; a null default, as on the main thread, means the
    // global one. The iteration does not block, so `done` and the deadline are checked again at
    // least after each 200 µs sleep. Nothing tells the caller which of the two ended the wait, so
    // callers test their condition again where it matters.
    while (!done() && now_ms() < deadline_ms)
        if (!g_main_context_iteration(g_main_context_get_thread_default(), FALSE))
            g_usleep(200);
}

// The frame a round waits for: watchers take their arrival time as the frame is
// dispatched on their own thread, so the receiving side adds little to the figure.
std::atomic<int> g_round{-1};
// A plain string shared between threads. `bench_fanout` writes it while `g_round` is -1, and the
// release store of the next round number publishes it to the watchers, who load that number with
// acquire.
std::string g_awaited_type;
// Watchers that still lack this round's frame. The main thread sets it to the socket count and
// waits for zero.
std::atomic<std::size_t> g_remaining{0};

// One connection with what its frame handler records. `watcher` separates the counted sockets from
// the sender, which shares the handler. `got_round` is the last round counted here, so a second
// matching frame in the same round is ignored. `arrived_at` belongs to that round.
struct Socket {
    SoupWebsocketConnection* conn = nullptr;
    std::vector<std::string> frames; // the types of the frames received outside rounds
    bool watcher = false;
    std::atomic<int> got_round{-1};
    double arrived_at = 0;
};

// Makes the asynchronous connect look blocking: the callback fills `conn` and `finished` while
// `run_until` turns the calling thread's context. The caller owns the returned connection; null
// means there is none.
SoupWebsocketConnection* connect_socket(SoupSession* session, const std::string& url) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    SoupWebsocketConnection* conn = nullptr;
    bool finished = false;
    struct Wait {
        SoupWebsocketConnection** conn;
        bool* finished;
    } wait{&conn, &finished};
    // The third argument is sent as the handshake's `Origin` header.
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
    // Only the type is read, so that the receiving side costs little next to the service.
    std::string_view frame(text, size);
    std::string type;
    // Relies on compact JSON with no space after the colon. The marker is 8 characters long: in
    // `{"type":"joined"}` it is found at 1, the value starts at 9 and the next quote is at 15,
    // which gives the six letters of `joined`.
    if (auto at = frame.find("\"type\":\""); at != std::string_view::npos) {
        at += 8;
        type = std::string(frame.substr(at, frame.find('"', at) - at));
    }
    auto* socket = static_cast<Socket*>(data);
    int round = g_round.load(std::memory_order_acquire);
    // During a round a frame is either the awaited one or dropped, so nothing piles up in
    // `frames`. Outside rounds the types are queued for `has_type`.
    if (round >= 0) {
        if (socket->watcher && socket->got_round.load() != round && type == g_awaited_type) {
            // The time is written before the two atomic updates that announce it. The main thread
            // reads `arrived_at` after it has seen `g_remaining` reach zero, and so sees this
            // value.
            socket->arrived_at = now_ms();
            socket->got_round.store(round, std::memory_order_release);
            g_remaining.fetch_sub(1);
        }
        return;
    }
    socket->frames.push_back(std::move(type));
}

// Consumes what it finds: the match and everything queued before it are removed. With
// `authenticated`, `joined`, `message` queued, asking for `joined` leaves only `message`. Without
// a match the queue stays as it is.
bool has_type(Socket& s, const std::string& type) {
    for (auto it = s.frames.begin(); it != s.frames.end(); ++it)
        if (*it == type) {
            s.frames.erase(s.frames.begin(), it + 1);
            return true;
        }
    return false;
}

// Gives an empty string when the answer is no object or has no token; callers take that as a
// failed sign-in.
std::string sign_in(SoupSession* session, const Options& o, const std::string& email) {
    json answer =
        post_json(session, o.core + "/auth/login",
                  {{"email", email}, {"password", o.password}, {"explicitWorkspaceSelection", true}});
    return answer.is_object() ? answer.value("token", "") : "";
}

// Sends a POST without waiting for it; the answer is dropped.
void post_async(SoupSession* session, const std::string& url, const json& body, const std::string& token) {
    // Progress depends on the caller turning the main context afterwards, which `run_until` does
    // within a round. The message travels as the callback's user data and is released there.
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

// Blocks for the channel list and returns the id of the first channel named `general`. A failed
// request, an unreadable reply and a missing channel all give an empty string.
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
// Watcher sockets on a thread of their own, with their own main context.
class Receivers {
  public:
    // Returns only after `run` has connected and joined its sockets or given up, so `ok()` and
    // `sockets()` can be read straight away. The thread starts once `m_sockets` is filled, and the
    // vector is not resized after that.
    Receivers(std::string url, std::string token, std::string channel, int count)
        : m_url(std::move(url)), m_token(std::move(token)), m_channel(std::move(channel)) {
        // Held by pointer because a `Socket` contains an atomic and cannot be moved, and because
        // the frame handler keeps its address.
        for (int i = 0; i < count; ++i)
            m_sockets.push_back(std::make_unique<Socket>());
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_ready; });
    }
    ~Receivers() {
        // Set before the wake-up: in the other order the thread could wake, find the flag still
        // false and block in its loop again.
        m_stop = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
    }
    bool ok() const { return m_ok; }
    std::vector<std::unique_ptr<Socket>>& sockets() { return m_sockets; }

  private:
    void run() {
        // The context is made the thread's default before the session exists, so that this
        // session's work and `run_until` use it and frames are dispatched on this thread.
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        // Each socket holds a connection for the whole run, and libsoup's default limits are far
        // below these counts; 8 more are left as slack.
        SoupSession* session = soup_session_new_with_options(
            "max-conns", static_cast<int>(m_sockets.size()) + 8, "max-conns-per-host",
            static_cast<int>(m_sockets.size()) + 8, "timeout", 10, nullptr);
        m_ok = true;
        for (auto& s : m_sockets) {
            s->conn = connect_socket(session, m_url);
            if (!s->conn) {
                std::fprintf(stderr, "bench: a watcher socket did not connect\n");
                m_ok = false;
                break;
            }
            // Connected before the auth frame goes out, so the reply finds its handler in place.
            g_signal_connect(s->conn, "message", G_CALLBACK(on_frame), s.get());
            soup_websocket_connection_send_text(s->conn,
                                                json{{"type", "auth"}, {"token", m_token}}.dump().c_str());
        }
        // One deadline shared by all of this thread's sockets. The loop above has already sent
        // every auth frame, so the services work on them together while this loop collects the
        // answers in turn.
        double deadline = now_ms() + 20'000;
        for (auto& s : m_sockets) {
            if (!m_ok)
                break;
            run_until([&] { return has_type(*s, "authenticated"); }, deadline);
            soup_websocket_connection_send_text(
                s->conn, json{{"type", "join"}, {"channelId", m_channel}}.dump().c_str());
            // `has_type` removes the frame it finds, so the outcome is kept in `joined` for
            // `m_ok`. A socket that does not join in time makes the next pass break, and the whole
            // group counts as failed.
            bool joined = false;
            run_until([&] { return joined = joined || has_type(*s, "joined"); }, deadline);
            m_ok = joined;
            s->watcher = true;
        }
        {
            // Reached after a failure too, otherwise the constructor would wait for ever. Setting
            // the flag under the mutex also makes `m_ok` visible to the waiting thread.
            std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        m_cv.notify_all();
        // Blocks in the context between frames, so idle watchers use no processor time; the
        // destructor's wake-up gets it out.
        while (!m_stop)
            g_main_context_iteration(m_context, TRUE);
        for (auto& s : m_sockets)
            if (s->conn) {
                soup_websocket_connection_close(s->conn, 1000, "bench done");
                g_clear_object(&s->conn);
            }
        // The predicate is never true, so this turns the context for 100 ms and gives the close
        // frames time to leave before the session goes.
        run_until([] { return false; }, now_ms() + 100);
        g_object_unref(session);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    std::string m_url, m_token, m_channel;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::thread m_thread;
    GMainContext* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
};

// One user's action fans out to N sockets of another user: a message posted to
// #general (the sockets joined it) and a presence change (the sockets are in the
// same workspace). Measures when each socket, and the last one, has the frame.
void bench_fanout(SoupSession* session, const Options& o, int count) {
    std::string sender_token = sign_in(session, o, o.email);
    std::string watcher_token = sign_in(session, o, o.watcher_email);
    std::string general = general_channel(session, o, sender_token);
    std::string ws_url = "ws" + o.chat.substr(4) + "/ws";
    Socket sender;
    sender.conn = general.empty() ? nullptr : connect_socket(session, ws_url);
    if (!sender.conn) {
        std::printf("%-34s could not open the sender's socket\n", "fan-out");
        return;
    }
    g_signal_connect(sender.conn, "message", G_CALLBACK(on_frame), &sender);
    soup_websocket_connection_send_text(sender.conn,
                                        json{{"type", "auth"}, {"token", sender_token}}.dump().c_str());
    run_until([&] { return has_type(sender, "authenticated"); }, now_ms() + 5000);
    // Half the processors, between 1 and 8, leaving the rest to the services when both run on one
    // machine. The next line keeps a small count from producing threads without sockets.
    int threads = std::clamp(static_cast<int>(g_get_num_processors()) / 2, 1, 8);
    threads = std::min(threads, count);
    std::vector<std::unique_ptr<Receivers>> receivers;
    bool all_in = true;
    for (int t = 0; t < threads; ++t) {
        // Spreads the remainder over the first threads: 50 sockets on 4 threads give 13, 13, 12
        // and 12.
        int share = count / threads + (t < count % threads ? 1 : 0);
        receivers.push_back(std::make_unique<Receivers>(ws_url, watcher_token, general, share));
        all_in = all_in && receivers.back()->ok();
    }
    if (!all_in) {
        std::printf("%-34s could not open %d sockets\n", "fan-out", count);
        return;
    }
    // One kind of fan-out: the label to print, the frame type the watchers wait for, and the
    // action that causes it.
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
        {"presence fan-out (250 ms batches)", "presence-batch",
         [&](int round) {
             // Consecutive rounds differ in parity, so each heartbeat names a different state from
             // the one before it.
             json beat = {{"type", "presence-heartbeat"}, {"state", round % 2 ? "online" : "away"}};
             soup_websocket_connection_send_text(sender.conn, beat.dump().c_str());
         }},
    };
    // Runs on across both phases, so a `got_round` left from the first phase cannot equal a round
    // of the second.
    int round_number = 0;
    for (const auto& phase : phases) {
        std::vector<double> last_arrival, each_arrival, spread;
        g_awaited_type = phase.frame;
        double phase_end = now_ms() + o.seconds * 1000;
        while (now_ms() < phase_end) {
            int round = round_number++;
            // The counter is filled before the round number is published, since watchers may start
            // to subtract as soon as they see it. The trigger comes last, so that the frame it
            // causes finds the round open.
            g_remaining = static_cast<std::size_t>(count);
            double sent = now_ms();
            g_round.store(round, std::memory_order_release);
            phase.trigger(round);
            run_until([&] { return g_remaining.load() == 0; }, sent + 5000);
            g_round.store(-1, std::memory_order_release);
            // A round that some socket missed is dropped whole, because that socket's `arrived_at`
            // is still from an earlier round.
            if (g_remaining.load() != 0)
                continue;
            // Starts above any real time so that the first socket replaces it. Arrivals after 2.0,
            // 2.4 and 3.1 ms give 3.1 as the last and 1.1 as the spread.
            double first = 1e18, last = 0;
            for (auto& r : receivers)
                for (auto& s : r->sockets()) {
                    double at = s->arrived_at - sent;
                    each_arrival.push_back(at);
                    first = std::min(first, at);
                    last = std::max(last, at);
                }
            last_arrival.push_back(last);
            spread.push_back(last - first);
        }
        std::string label = std::string(phase.name) + ", " + std::to_string(count) + " sockets";
        print_latencies((label + " (all)").c_str(), last_arrival, o.seconds);
        print_latencies((label + " (each)").c_str(), each_arrival, o.seconds);
        // From the first socket to the last: the fan-out itself, without the request before it.
        print_latencies((label + " (first to last)").c_str(), spread, o.seconds);
    }
    receivers.clear();
    soup_websocket_connection_close(sender.conn, 1000, "bench done");
    g_object_unref(sender.conn);
}

void bench_reads(SoupSession* session, const Options& o) {
    json login =
        post_json(session, o.core + "/auth/login",
                  {{"email", o.email}, {"password", o.password}, {"explicitWorkspaceSelection", true}});
    // The workspace id is part of two of the addresses below, so the phase cannot run without it.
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
    // Allows 5 seconds beyond the deadline for requests still in flight. The rate is computed from
    // the measured time, this tail included, because those requests are samples too.
    run_until([&] { return load.idle(); }, started + o.seconds * 1000 + 5000);
    double elapsed = (now_ms() - started) / 1000;
    print_latencies(("reads, " + std::to_string(o.concurrency) + " in flight").c_str(), load.samples(),
                    elapsed);
    if (load.failures())
        std::printf("  (%d failed requests)\n", load.failures());
}

// Binds a loopback socket to port 0, which makes the kernel choose a free port, and reads the
// number back. The socket is closed before returning so that the services can bind that port
// themselves.
std::uint16_t free_port() {
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

// The services on fixed ports, started and stopped by the bench.
class Services {
  public:
    // Starts the program with the demo seed and blocks until it reports its listeners. `ports` is
    // a named array because `argv` holds pointers into its strings.
    Services(const Options& o, std::uint16_t core, std::uint16_t chat, std::uint16_t cdn) {
        std::string ports[] = {std::to_string(core), std::to_string(chat), std::to_string(cdn)};
        const char* argv[] = {o.services.c_str(), "--data",         o.data_dir.c_str(),
                              "--seed",           "demo",           "--core-port",
                              ports[0].c_str(),   "--chat-port",    ports[1].c_str(),
                              "--cdn-port",       ports[2].c_str(), nullptr};
        m_process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
        if (!m_process)
            return;
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        // One line is expected for each of the three listeners. End of output also ends the wait;
        // `running()` says only that the process was spawned, so the first start is confirmed by
        // signing in.
        for (int ready = 0; ready < 3;) {
            char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
            if (!line)
                break;
            ready += std::string(line).find(" listening on ") != std::string::npos;
            g_free(line);
        }
        g_object_unref(out);
    }
    ~Services() { stop(); }
    bool running() const { return m_process != nullptr; }
    // Waits for the process to exit, so the caller's timing covers the whole shutdown and the
    // ports and data directory are free for the next start. Clearing the pointer makes the
    // destructor's call do nothing.
    void stop() {
        if (!m_process)
            return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_clear_object(&m_process);
    }

  private:
    GSubprocess* m_process = nullptr;
};

// Loopback addresses the restart phase's sockets connect from (127.0.1.1 and on).
constexpr int kRestartAddresses = 10;

// One reconnecting client. It may connect again when `conn` is null, `connecting` is false and
// `retry_at`, a point on the `now_ms` clock, has passed. `authenticated` alone decides whether it
// counts as back.
struct Client {
    SoupSession* session = nullptr;
    SoupWebsocketConnection* conn = nullptr;
    bool connecting = false;
    bool authenticated = false;
    int attempt = 0;
    double retry_at = 0;
    const std::string* token = nullptr;
};

void on_restart_frame(SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(message, &size));
    // Searches for the quoted word anywhere in the frame instead of parsing it.
    if (std::string_view(text, size).find("\"authenticated\"") != std::string_view::npos)
        static_cast<Client*>(data)->authenticated = true;
}

// N authenticated sockets, the services restarted: how long until every socket
// is authenticated again, reconnecting with the client's back-off (1000 ms plus
// up to 499 ms, doubling per failed attempt).
void bench_restart(SoupSession* session, const Options& base) {
    Options o = base;
    std::uint16_t core = free_port(), chat = free_port(), cdn = free_port();
    o.core = "http://127.0.0.1:" + std::to_string(core);
    o.chat = "http://127.0.0.1:" + std::to_string(chat);
    std::string ws_url = "ws://127.0.0.1:" + std::to_string(chat) + "/ws";
    auto services = std::make_unique<Services>(o, core, chat, cdn);
    // Signs in on the shared session, once for all clients. The same token is used again after the
    // restart.
    std::string token = services->running() ? sign_in(session, o, o.watcher_email) : "";
    if (token.empty()) {
        std::printf("%-34s could not start the services\n", "restart");
        return;
    }
    // Sized once and not resized later: the connect callbacks and signal handlers hold pointers to
    // its elements.
    std::vector<Client> clients(static_cast<std::size_t>(o.restart_sockets));
    // Sessions of their own (the fan-out phases' connections may still count against a shared
    // one), each from another loopback address: the sockets stand for many clients, and the
    // services hold at most 256 connections per client address.
    std::vector<SoupSession*> sessions;
    for (int i = 0; i < kRestartAddresses; ++i) {
        std::string local = "127.0.1." + std::to_string(i + 1);
        GInetAddress* inet = g_inet_address_new_from_string(local.c_str());
        GSocketAddress* address = g_inet_socket_address_new(inet, 0);
        sessions.push_back(soup_session_new_with_options("max-conns", 4 * o.restart_sockets,
                                                         "max-conns-per-host", 4 * o.restart_sockets,
                                                         "timeout", 10, "local-address", address, nullptr));
        g_object_unref(address);
        g_object_unref(inet);
    }
    // Dealt out in turn, so the default 500 sockets make 50 for each of the 10 addresses.
    for (std::size_t i = 0; i < clients.size(); ++i)
        clients[i].session = sessions[i % sessions.size()];
    // Starts one attempt and returns. `connecting` stays true until the callback runs, which keeps
    // the polling below from starting a second attempt for the same client.
    auto connect = [&](Client& c) {
        c.connecting = true;
        c.token = &token;
        SoupMessage* msg = soup_message_new("GET", ws_url.c_str());
        soup_session_websocket_connect_async(
            c.session, msg, "quorvel://localhost", nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* client = static_cast<Client*>(data);
                client->connecting = false;
                client->conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
                if (!client->conn) {
                    ++client->attempt;
                    // Failed attempts 1 to 4 wait 1000, 2000, 4000 and 8000 ms; from the fifth on
                    // it would be 16000, cut to 15000. The inner `min` also keeps the shift small.
                    // The upper bound of `g_random_int_range` is exclusive, so at most 499 ms are
                    // added.
                    double delay = std::min(15000.0, 1000.0 * (1 << std::min(client->attempt - 1, 4)));
                    client->retry_at = now_ms() + delay + g_random_int_range(0, 500);
                    return;
                }
                client->attempt = 0;
                g_signal_connect(client->conn, "message", G_CALLBACK(on_restart_frame), client);
                json auth = {{"type", "auth"}, {"token", *client->token}};
                soup_websocket_connection_send_text(client->conn, auth.dump().c_str());
            },
            &c);
        g_object_unref(msg);
    };
    for (auto& c : clients)
        connect(c);
    auto all_back = [&] {
        for (auto& c : clients)
            if (!c.authenticated)
                return false;
        return true;
    };
    run_until(all_back, now_ms() + 20'000);
    if (!all_back()) {
        // Counted apart to show whether the connecting or the authenticating fell short.
        std::size_t open = 0, authed = 0;
        for (auto& c : clients) {
            open += c.conn != nullptr;
            authed += c.authenticated;
        }
        std::printf("%-34s could not open %d sockets (%zu open, %zu authenticated)\n", "restart",
                    o.restart_sockets, open, authed);
        for (SoupSession* each : sessions)
            g_object_unref(each);
        return;
    }
    // The marks from here on split the outage: `restarted_at - stopping` is the shutdown,
    // `ready_at - restarted_at` the start, and `back_at - ready_at` the return of the clients.
    double stopping = now_ms();
    services->stop();
    double restarted_at = now_ms();
    // Uses the same ports and data directory, so clients reconnect to the same address and
    // `App::open` loads its signing key from the same place, which the old token depends on.
    services = std::make_unique<Services>(o, core, chat, cdn);
    double ready_at = now_ms();
    // Each socket sees its close, waits its back-off and connects again.
    for (auto& c : clients) {
        // The loss is set by hand instead of through a close signal: the reference is dropped and
        // the first back-off counts from `restarted_at`. If the start takes longer than that
        // back-off, the client is already due when polling begins.
        c.authenticated = false;
        c.attempt = 1;
        c.retry_at = restarted_at + 1000 + g_random_int_range(0, 500);
        if (c.conn)
            g_clear_object(&c.conn);
    }
    // The condition does work as well: each time `run_until` asks, it starts the attempts that are
    // due and then reports whether everyone is authenticated.
    run_until(
        [&] {
            double now = now_ms();
            for (auto& c : clients)
                if (!c.conn && !c.connecting && now >= c.retry_at)
                    connect(c);
            return all_back();
        },
        ready_at + 60'000);
    double back_at = now_ms();
    // Counted again because the wait may have ended at its 60 second limit with some clients still
    // away.
    std::size_t back = 0;
    for (auto& c : clients)
        back += c.authenticated;
    std::printf("%-34s %zu of %d sockets back %.0f ms after the restart (stop %.0f ms, start %.0f ms; "
                "first retry 1000-1499 ms)\n",
                "restart", back, o.restart_sockets, back_at - ready_at, restarted_at - stopping,
                ready_at - restarted_at);
    for (auto& c : clients)
        if (c.conn) {
            soup_websocket_connection_close(c.conn, 1000, "bench done");
            g_clear_object(&c.conn);
        }
    run_until([] { return false; }, now_ms() + 200);
    for (SoupSession* each : sessions)
        g_object_unref(each);
}

// The services' resident memory in MB: now (VmRSS) or the peak since the last reset (VmHWM).
double memory_mb(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // `rfind` from position 0 is a prefix test. `atof` skips the blanks after the name and stops
    // at the unit: `VmRSS: 51200 kB` gives 51200 / 1024 = 50. A missing process or field gives 0.
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

// Starts a new peak; false when the kernel does not let us (then the peak is the process's).
bool reset_peak(int pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    // On Linux, writing 5 to `clear_refs` sets the peak back to the current resident size. The
    // flush forces the write out now, so that a refusal shows in `good()`.
    clear << "5";
    clear.flush();
    return clear.good();
}

// `status` stays 0 when no HTTP answer came at all.
struct UploadResult {
    int status = 0;
    double ms = 0;
};

// One upload on a session and thread of its own, as from another window.
UploadResult upload_once(const Options& o, const std::string& token, const std::string& body) {
    SoupSession* session = soup_session_new_with_options("timeout", 120, nullptr);
    SoupMessage* msg = soup_message_new("POST", (o.core + "/upload").c_str());
    // Wraps the caller's buffer without copying it, so parallel uploads share one body. The buffer
    // therefore has to live until the blocking send returns, as it does here.
    GBytes* bytes = g_bytes_new_static(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
    g_bytes_unref(bytes);
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 ("Bearer " + token).c_str());
    double started = now_ms();
    GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
    UploadResult result{static_cast<int>(soup_message_get_status(msg)), now_ms() - started};
    if (reply)
        g_bytes_unref(reply);
    g_object_unref(msg);
    g_object_unref(session);
    return result;
}

// Sequential signed-in reads on both services (one in flight) until `stop`: what any other
// person's window waits for while the uploads run.
std::vector<double> probe_until(const Options& o, const std::string& token, const std::atomic<bool>& stop) {
    // Gives the prober's thread a context of its own, so its session does not share the main
    // thread's.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
    std::vector<double> samples;
    const std::string urls[] = {o.core + "/auth/me", o.chat + "/channels"};
    // Even turns ask core and odd turns chat. `stop` is read between requests, so the last one is
    // still completed and counted.
    for (std::size_t i = 0; !stop.load(); ++i) {
        SoupMessage* msg = soup_message_new("GET", urls[i % 2].c_str());
        soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                     ("Bearer " + token).c_str());
        double started = now_ms();
        GBytes* reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
        if (reply && soup_message_get_status(msg) == 200)
            samples.push_back(now_ms() - started);
        if (reply)
            g_bytes_unref(reply);
        g_object_unref(msg);
        // A pause of 2 ms, so that the prober measures the waiting without being much of a load
        // itself.
        g_usleep(2000);
    }
    g_object_unref(session);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return samples;
}

// N uploads of `upload_mib` MiB at once (from `people` people, in turn), with the services'
// memory before and at its peak, and the latency of other requests meanwhile.
void bench_upload_round(const Options& o, const std::vector<std::string>& tokens, const std::string& body,
                        int count, const std::string& probe_token) {
    // Read before the peak is reset and before the first thread starts, so the difference printed
    // later is what this round added.
    double before = memory_mb(o.services_pid, "VmRSS:");
    bool peak_known = reset_peak(o.services_pid);
    std::atomic<bool> stop{false};
    std::vector<double> probe;
    // `probe` is written by this thread alone and read after the join, so it needs no lock.
    std::thread prober([&] { probe = probe_until(o, probe_token, stop); });
    // Sized up front so that each upload thread writes its own element. Tokens are dealt in turn:
    // 8 uploads with 2 tokens make 4 for each person.
    std::vector<UploadResult> results(static_cast<std::size_t>(count));
    std::vector<std::thread> uploads;
    double started = now_ms();
    for (int i = 0; i < count; ++i)
        uploads.emplace_back([&, i] { results[i] = upload_once(o, tokens[i % tokens.size()], body); });
    for (auto& t : uploads)
        t.join();
    // Taken before the prober is stopped, so the time for its last request is not charged to the
    // uploads.
    double elapsed = now_ms() - started;
    stop = true;
    prober.join();
    // The kernel keeps the highest value since the reset, so reading it after the uploads loses
    // nothing.
    double peak = peak_known ? memory_mb(o.services_pid, "VmHWM:") : 0;
    std::string statuses;
    for (const auto& r : results)
        statuses += (statuses.empty() ? "" : ",") + std::to_string(r.status);
    std::string label = std::to_string(count) + " x " + std::to_string(o.upload_mib) + " MiB upload" +
                        (count > 1 ? "s" : "") + " at once";
    if (tokens.size() > 1)
        label += " (" + std::to_string(tokens.size()) + " people)";
    if (peak_known)
        std::printf("%-34s RSS %6.1f MB before, peak %6.1f MB (+%.1f MB); all done in %.0f ms; status %s\n",
                    label.c_str(), before, peak, peak - before, elapsed, statuses.c_str());
    else
        std::printf("%-34s RSS %6.1f MB before, peak unknown (no clear_refs); all done in %.0f ms; "
                    "status %s\n",
                    label.c_str(), before, elapsed, statuses.c_str());
    if (probe.empty()) {
        std::printf("  other requests meanwhile: none answered\n");
        return;
    }
    // Sorted so that the percentiles can be read by index: with 250 samples p50 is index 125 and
    // p99 is 250 * 99 / 100 = 247.
    std::sort(probe.begin(), probe.end());
    std::printf("  other requests meanwhile (core and chat, one at a time): p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms (%zu samples)\n",
                probe[probe.size() / 2], probe[std::min(probe.size() - 1, probe.size() * 99 / 100)],
                probe.back(), probe.size());
}

void bench_uploads(SoupSession* session, const Options& o) {
    std::string first = sign_in(session, o, o.email);
    std::string second = sign_in(session, o, o.watcher_email);
    std::string general = first.empty() ? "" : general_channel(session, o, first);
    if (general.empty() || second.empty()) {
        std::printf("%-34s could not sign in\n", "uploads");
        return;
    }
    // Bytes that do not repeat, Base64-encoded in the JSON body the client sends.
    std::string bytes(o.upload_mib * 1024 * 1024, '\0');
    // A xorshift generator with a fixed start, so each run uploads the same bytes. The start must
    // not be zero, because zero would only produce zeros.
    std::uint32_t state = 2463534242u;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<char>(state);
    }
    // Base64 turns 3 bytes into 4 characters: 25 MiB, or 26214400 bytes, become 34952536
    // characters in the body.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string body = json{
        {"targetType", "channel"},
        {"targetId", general},
        {"fileName", "bench.bin"},
        {"contentType", "application/octet-stream"},
        {"fileData",
         encoded}}.dump();
    g_free(encoded);
    // Only `body` is needed from here on; `clear` alone would keep the raw buffer allocated during
    // the rounds.
    bytes.clear();
    bytes.shrink_to_fit();
    // Reads by a third person, who uploads nothing (bound to their first workspace).
    json login = post_json(session, o.core + "/auth/login",
                           {{"email", "demo1@quorvel.test"}, {"password", o.password}});
    // If this sign-in fails the token is empty, and the rounds still run, with no successful probe
    // samples to show.
    std::string reader = login.is_object() ? login.value("token", "") : "";
    // One upload as the baseline, then four at once from one person, then eight from two, so that
    // a cost per upload can be told from one per person.
    bench_upload_round(o, {first}, body, 1, reader);
    bench_upload_round(o, {first}, body, 4, reader);
    bench_upload_round(o, {first, second}, body, 8, reader);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (const char* p = std::getenv("QUORVEL_DEMO_PASSWORD"))
        o.password = p;
    // Reads the arguments as pairs. An unknown flag is skipped together with its value, and a last
    // flag without a value is not looked at.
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
        else if (key == "--sockets") {
            o.socket_counts.clear();
            // `50,200` gives 50, steps over the comma and gives 200. Parsing stops at the first
            // piece that is not a number, keeping what was read before it; values below 1 become
            // 1.
            for (const char* p = value.c_str(); *p;) {
                char* end = nullptr;
                long n = std::strtol(p, &end, 10);
                if (end == p)
                    break;
                o.socket_counts.push_back(std::max(1, static_cast<int>(n)));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (key == "--services")
            o.services = value;
        else if (key == "--data")
            o.data_dir = value;
        else if (key == "--restart-sockets")
            o.restart_sockets = std::max(1, std::atoi(value.c_str()));
        else if (key == "--services-pid")
            o.services_pid = std::atoi(value.c_str());
        else if (key == "--upload-mib")
            o.upload_mib = static_cast<std::size_t>(std::max(0, std::atoi(value.c_str())));
    }
    // The shared session is sized for the phase with the most sockets, plus room for the requests
    // in flight.
    int most = std::max(o.restart_sockets, *std::max_element(o.socket_counts.begin(), o.socket_counts.end()));
    SoupSession* session =
        soup_session_new_with_options("max-conns", 4 * o.concurrency + most + 8, "max-conns-per-host",
                                      4 * o.concurrency + most + 8, "timeout", 10, nullptr);
    // Reads go first, while the services carry no other load from this program. The restart phase
    // comes last and uses services of its own.
    bench_reads(session, o);
    if (o.services_pid > 0 && o.upload_mib > 0)
        bench_uploads(session, o);
    for (int count : o.socket_counts)
        bench_fanout(session, o, count);
    if (!o.services.empty() && !o.data_dir.empty())
        bench_restart(session, o);
    g_object_unref(session);
    return 0;
}
