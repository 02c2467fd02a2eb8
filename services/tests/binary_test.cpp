// The real program as `make run` and the journeys start it: ready lines, a clean
// stop on SIGTERM, and everything still there after a restart.
#include "support.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <memory>
#include <regex>
#include <sys/stat.h>

namespace quorvel::test {
namespace {

// Runs the built services program as a child process on a temporary data directory and checks it
// from outside, over HTTP, WebSocket and raw connections. A Process launches the binary, learns
// the ports from its ready lines and builds URLs from them, so a test can send requests as soon as
// the constructor returns. Uploads builds on this: it owns a data directory, a Process and a
// client, signs a person in and finds the channel the uploads go to. Tests that check the exit
// status call terminate(); otherwise the destructor kills the child.
class Process {
  public:
    explicit Process(const std::string& data_dir, const std::vector<std::string>& options = {}) {
        // Stdout is piped because both the ready lines and the closing line are read from it.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        g_subprocess_launcher_setenv(launcher, "QUORVEL_DEMO_PASSWORD", "binary-test-pass", TRUE);
        // A key set in the developer's shell must not reach the child: the restart test expects
        // the key in a file in the data directory.
        g_subprocess_launcher_unsetenv(launcher, "QUORVEL_TOKEN_KEY");
        // Port 0 lets the system pick free ports, so runs do not collide on fixed ones. The vector
        // only borrows its pointers; the strings behind them live until the constructor returns,
        // which is after the spawn.
        std::vector<const char*> argv = {
            QUORVEL_SERVICES_BINARY, "--data", data_dir.c_str(), "--seed", "demo", "--core-port", "0",
            "--chat-port",           "0",      "--cdn-port",     "0"};
        for (const auto& option : options)
            argv.push_back(option.c_str());
        // The spawn call gets no length and reads up to this null.
        argv.push_back(nullptr);
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (!m_process)
            throw std::runtime_error(take_error_message(error));
        m_stdout = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        std::regex ready(R"(quorvel-services: (core|chat|cdn) listening on http://127\.0\.0\.1:(\d+))");
        // Other lines are skipped, and a listener named twice still counts once, as the map is
        // keyed by name. An empty line is taken for the end of the output, which keeps this loop
        // from spinning after the child has died.
        while (m_ports.size() < 3) {
            std::string line = read_line();
            if (line.empty())
                throw std::runtime_error("the program ended before it was ready");
            std::smatch m;
            if (std::regex_search(line, m, ready))
                m_ports[m[1]] = m[2];
        }
    }
    ~Process() {
        // Null after terminate(), so the kill serves tests that leave early, such as on a failed
        // ASSERT. The wait makes sure the child is gone before its data directory is removed.
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
        }
        g_clear_object(&m_stdout);
        g_clear_object(&m_process);
    }
    std::uint16_t port(const std::string& listener) {
        // An unknown listener name makes at() throw instead of giving port 0.
        return static_cast<std::uint16_t>(std::stoi(m_ports.at(listener)));
    }
    std::string url(const std::string& listener, const std::string& path) {
        return "http://127.0.0.1:" + m_ports.at(listener) + path;
    }
    std::string read_line() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line(m_stdout, &length, nullptr, nullptr);
        // The end of the stream and a read error both give null and so an empty string, which a
        // blank line gives too. The callers take empty as the end.
        std::string out = line ? line : "";
        g_free(line);
        return out;
    }
    // Sends SIGTERM; the exit status and what it printed last.
    std::pair<int, std::string> terminate() {
        g_subprocess_send_signal(m_process, SIGTERM);
        std::string last, line;
        // The output is read to its end before the wait; in the other order a child with much left
        // to print could block on a full pipe and never exit.
        while (!(line = read_line()).empty())
            last = line;
        g_subprocess_wait(m_process, nullptr, nullptr);
        // There is an exit status only after a normal exit. Death by a signal becomes -1 and
        // cannot pass for a clean 0.
        int status = g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
        // Tells the destructor that no child is left to kill. The stream stays until then.
        g_clear_object(&m_process);
        return {status, last};
    }

  private:
    GSubprocess* m_process = nullptr;
    GDataInputStream* m_stdout = nullptr;
    std::map<std::string, std::string> m_ports;
};

// A fresh data directory, removed with what the program writes there.
class DataDir {
  public:
    DataDir() {
        // g_mkdtemp writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/quorvel-services-test-XXXXXX";
        if (!g_mkdtemp(pattern))
            throw std::runtime_error("no temporary directory");
        m_path = pattern;
    }
    ~DataDir() {
        // g_rmdir removes only an empty directory, so a new file that the program leaves there has
        // to join this list. Names that do not exist are passed over, as the results are ignored.
        for (const char* name : {"services.db", "services.db-wal", "services.db-shm", "token-signing.key"})
            g_remove((m_path + "/" + name).c_str());
        g_rmdir(m_path.c_str());
    }
    // A copy would delete the directory while the other object still uses it.
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

TEST(Program, StopsCleanlyAndKeepsEverythingAcrossARestart) {
    char pattern[] = "/tmp/quorvel-services-test-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(pattern));
    std::string dir = pattern;
    HttpClient http;
    std::string token;
    {
        Process first(dir);
        auto login = http.post(
            first.url("core", "/auth/login"),
            {{"email", kDemo2}, {"password", "binary-test-pass"}, {"explicitWorkspaceSelection", true}});
        ASSERT_EQ(login.status, 200) << login.body;
        // Kept outside the block, because the second program is asked with the token the first one
        // issued.
        token = login.json_body["token"];
        ASSERT_EQ(
            http.put(first.url("core", "/profile"), {{"firstName", "Samuel"}, {"lastName", "Okafor"}}, token)
                .status,
            200);
        std::string ws_url = first.url("chat", "/ws").replace(0, 4, "ws");
        WsClient ws(ws_url, std::string("quorvel://localhost"));
        ws.authenticate(token);
        // The socket is still open here, so the program has to close it on its way out, and the
        // client must see that as going away and not as a lost connection.
        auto [status, last] = first.terminate();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(last, "quorvel-services: stopped");
        ASSERT_TRUE(ws.wait_closed());
        EXPECT_EQ(ws.close_code(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
    }
    struct stat key {};
    ASSERT_EQ(::stat((dir + "/token-signing.key").c_str(), &key), 0);
    // The mask drops the file type bits; what is left lets the owner read and write and gives
    // nobody else access.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    {
        Process second(dir);
        // Same key, same data: the old token and the new name survive; the seed ran once.
        auto me = http.get(second.url("core", "/auth/me"), token);
        ASSERT_EQ(me.status, 200);
        EXPECT_EQ(me.json_body["user"]["first_name"], "Samuel");
        auto orgs = http.get(second.url("core", "/user/orgs"), token);
        EXPECT_EQ(orgs.json_body["orgs"].size(), 1u);
        EXPECT_EQ(second.terminate().first, 0);
    }
    for (const char* name : {"services.db", "services.db-wal", "services.db-shm", "token-signing.key"})
        g_remove((dir + "/" + name).c_str());
    g_rmdir(dir.c_str());
}

TEST(Program, OneClientAddressHoldsOnlyItsShareOfConnections) {
    char pattern[] = "/tmp/quorvel-services-test-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(pattern));
    std::string dir = pattern;
    {
        Process services(dir, {"--max-connections-per-address", "4"});
        const std::uint16_t core = services.port("core");
        // It carries no token, so 401 is the sign of a request that was served. A connection over
        // the cap gets no answer at all.
        const std::string request = "GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n";
        // Four connections in the middle of a request.
        std::vector<std::unique_ptr<RawConnection>> busy;
        // The head breaks off after "Host:", so the service is still waiting for the rest and the
        // connection stays busy. Sending " t" and the blank line later completes it.
        for (int i = 0; i < 4; ++i) {
            busy.push_back(std::make_unique<RawConnection>(core));
            ASSERT_TRUE(busy.back()->send("GET /auth/me HTTP/1.1\r\nHost:"));
        }
        RawConnection fifth(core);
        EXPECT_TRUE(fifth.closed_quietly()) << "closed on arrival, without an answer";
        // Other clients are served meanwhile, and the cap is per listener.
        RawConnection other(core, "127.0.0.2");
        ASSERT_TRUE(other.send(request));
        EXPECT_EQ(other.read_answer().status, 401);
        RawConnection chat(services.port("chat"));
        ASSERT_TRUE(chat.send("GET /channels HTTP/1.1\r\nHost: t\r\n\r\n"));
        EXPECT_EQ(chat.read_answer().status, 401);
        // Once one of them is only kept alive between requests, it makes room for a new one.
        ASSERT_TRUE(busy[1]->send(" t\r\n\r\n"));
        ASSERT_EQ(busy[1]->read_answer().status, 401);
        int status = 0;
        // Until the service has seen the answer out (a moment after the client read it).
        for (int attempt = 0; attempt < 50 && status == 0; ++attempt) {
            // A new connection for each attempt, closed at the end of the pass, so that earlier
            // tries do not use up the share themselves.
            RawConnection again(core);
            if (again.send(request))
                status = again.read_answer(200).status;
        }
        EXPECT_EQ(status, 401);
        EXPECT_TRUE(busy[1]->closed_quietly()) << "the kept-alive connection made room";
        ASSERT_TRUE(busy[0]->send(" t\r\n\r\n"));
        EXPECT_EQ(busy[0]->read_answer().status, 401) << "the busy ones stay";
        EXPECT_EQ(services.terminate().first, 0);
    }
    for (const char* name : {"services.db", "services.db-wal", "services.db-shm", "token-signing.key"})
        g_remove((dir + "/" + name).c_str());
    g_rmdir(dir.c_str());
}

std::string base64(const std::string& bytes) {
    // The length is passed along, so zero bytes inside the data are encoded like others. The
    // result is the caller's to free.
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

// Bytes that do not repeat in any short period.
std::string noise(std::size_t size, std::uint32_t seed = 2463534242u) {
    std::string out(size, '\0');
    for (auto& b : out) {
        // Each step works on the whole 32-bit state, and a state of zero would stay zero for good,
        // so the seed must not be 0.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // Keeps the low eight bits of the state: seed 1 becomes 270369 after the first round,
        // which gives the byte 33.
        b = static_cast<char>(seed);
    }
    return out;
}

// The program with a signed-in person and the channel they upload to, and the raw
// requests an upload is made of.
class Uploads {
  public:
    Uploads() : services(dir.path()) {}

    // Uses the password that Process puts in the child's environment. A refused sign-in is
    // recorded as a failure and gives an empty token, since ASSERT cannot leave a function that
    // returns a value.
    std::string sign_in(const std::string& email) {
        auto login = http.post(services.url("core", "/auth/login"),
                               {{"email", email}, {"password", "binary-test-pass"}});
        EXPECT_EQ(login.status, 200) << login.body;
        return login.json_body.value("token", "");
    }
    // Takes a token and returns the channel's id, or an empty string if the list holds no channel
    // of that name.
    std::string general(const std::string& who) {
        json channels = http.get(services.url("chat", "/channels"), who).json_body["channels"];
        for (const auto& c : channels)
            if (c["name"] == "general")
                return c["id"];
        return "";
    }
    std::string body(const std::string& file_data) const {
        // Put together by hand so that file_data goes out letter for letter; a JSON writer would
        // choose its own escapes. The caller has to pass text that is valid inside a JSON string.
        return R"({"targetType":"channel","targetId":")" + channel + R"(","fileName":"upload.bin",)" +
               R"("contentType":"application/octet-stream","fileData":")" + file_data + "\"}";
    }
    static std::string head(const std::string& token, const std::string& framing,
                            const std::string& extra = "") {
        // The framing header comes without its line end, while extra has to bring its own, as
        // "Expect: 100-continue\r\n" does. The last line end closes the head.
        return "POST /upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\n" + framing + "\r\n" + extra + "\r\n";
    }
    static std::string length_head(const std::string& token, std::size_t length,
                                   const std::string& extra = "") {
        return head(token, "Content-Length: " + std::to_string(length), extra);
    }

    // The order of these members matters. Signing in needs the running services and the client,
    // and finding the channel needs the token. Destruction runs backwards, so the program is gone
    // before its directory is removed.
    DataDir dir;
    Process services;
    HttpClient http;
    std::string token = sign_in(kDemo2);
    std::string channel = general(token);
};

TEST(Program, AnUploadIsStoredAsSentWhereverItsBodyIsCut) {
    Uploads up;
    ASSERT_FALSE(up.channel.empty());
    // Pieces of these sizes in turn cut the Base64 at every place in a group of four,
    // inside its escapes and padding, and across the 256 KiB pieces it is stored in.
    const std::size_t cuts[] = {1, 2, 3, 5, 4093, 65537};
    struct Framing {
        const char* what;
        bool chunked;
        bool escaped_slashes; // "\/", as some JSON writers send "/"
    } framings[] = {{"Content-Length", false, false}, {"chunked", true, false}, {"chunked, \\/", true, true}};
    // The small sizes cover empty data and each kind of padding: 1 byte ends in two signs, 2 in
    // one, 3 in none. The next three lie just below, at and just above 262144, which is 256 KiB.
    for (std::size_t size : {0, 1, 2, 3, 262'143, 262'144, 262'145, 700'001})
        for (const auto& f : framings) {
            SCOPED_TRACE(std::string(f.what) + ", " + std::to_string(size) + " bytes");
            // The one added keeps the seed from being zero for the empty file.
            std::string bytes = noise(size, static_cast<std::uint32_t>(size) + 1);
            std::string text = base64(bytes);
            if (f.escaped_slashes)
                text = std::regex_replace(text, std::regex("/"), "\\/");
            std::string body = up.body(text);
            RawConnection conn(up.services.port("core"));
            ASSERT_TRUE(conn.send(f.chunked ? Uploads::head(up.token, "Transfer-Encoding: chunked")
                                            : Uploads::length_head(up.token, body.size())));
            std::size_t at = 0;
            for (std::size_t i = 0; at < body.size(); ++i) {
                // Never zero inside the loop, which matters for chunked sending: a chunk of size
                // zero would end the body early.
                std::size_t n = std::min(cuts[i % std::size(cuts)], body.size() - at);
                char size_line[32];
                // Chunk sizes are written in hexadecimal: 4093 goes out as "ffd" and 65537 as
                // "10001".
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                std::string piece = body.substr(at, n);
                ASSERT_TRUE(conn.send(f.chunked ? size_line + piece + "\r\n" : piece));
                at += n;
            }
            if (f.chunked) {
                ASSERT_TRUE(conn.send("0\r\n\r\n"));
            }
            HttpAnswer answer = conn.read_answer(10'000);
            ASSERT_EQ(answer.status, 201) << answer.body;
            json file = answer.json_body["file"];
            EXPECT_EQ(file["size"], size);
            auto served = up.http.get(file["url"]);
            ASSERT_EQ(served.status, 200);
            // Compared inside EXPECT_TRUE so that a failure does not print the whole binary
            // content.
            EXPECT_TRUE(served.body == bytes) << "the stored bytes differ";
            // Holds only for the largest size. Both ends of a range count, so 262140-262150 is 11
            // bytes: four before the 262144 boundary and seven from it on.
            if (size > 262'150) {
                auto across =
                    up.http.request("GET", file["url"], std::nullopt, {{"Range", "bytes=262140-262150"}});
                EXPECT_EQ(across.status, 206);
                EXPECT_TRUE(across.body == bytes.substr(262'140, 11)) << "a range across two pieces";
            }
        }
}

TEST(Program, AnUploadOverTheLimitIsAnsweredNotReset) {
    Uploads up;
    // 30 MiB, 40 MiB as Base64: the limit is 25 MiB.
    const std::string body = up.body(base64(noise(30u << 20)));
    const std::string too_large = "File is too large: the limit is 25 MiB";
    // A client library that sends the whole body before it reads reads the answer.
    auto answer = up.http.request("POST", up.services.url("core", "/upload"), body,
                                  {{"Authorization", "Bearer " + up.token}});
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.error(), too_large);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");

    // On a plain connection: answered, the body read away, the connection usable after.
    const std::string me =
        "GET /auth/me HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + up.token + "\r\n\r\n";
    {
        RawConnection conn(up.services.port("core"));
        ASSERT_TRUE(conn.send(Uploads::length_head(up.token, body.size())));
        ASSERT_TRUE(conn.send(body)) << "the service takes the whole body";
        HttpAnswer refused = conn.read_answer(10'000);
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(refused.error(), too_large);
        EXPECT_EQ(refused.header("Connection"), "keep-alive");
        ASSERT_TRUE(conn.send(me));
        EXPECT_EQ(conn.read_answer(10'000).status, 200) << "the next request on the same connection";
    }
    // A client that waits for 100 Continue is refused before it sends the body.
    {
        RawConnection conn(up.services.port("core"));
        // The answer has to begin with 413 itself; an interim 100 in front of it would fail the
        // check below.
        ASSERT_TRUE(conn.send(Uploads::length_head(up.token, body.size(), "Expect: 100-continue\r\n")));
        std::string text = conn.read_all(2000);
        EXPECT_TRUE(text.starts_with("HTTP/1.1 413 ")) << text.substr(0, 200);
        EXPECT_NE(text.find("Connection: close"), std::string::npos);
        EXPECT_NE(text.find(too_large), std::string::npos);
    }
    // Far beyond what is worth reading away, the answer comes at once and the connection ends.
    {
        RawConnection conn(up.services.port("core"));
        // Announces 200 MiB but sends only 1 MiB, so an answer can come only if the service does
        // not wait for the rest.
        ASSERT_TRUE(conn.send(Uploads::length_head(up.token, std::size_t{200} << 20)));
        ASSERT_TRUE(conn.send(body.substr(0, 1 << 20)));
        HttpAnswer refused = conn.read_answer(10'000);
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(refused.header("Connection"), "close");
    }
    EXPECT_EQ(up.http.get(up.services.url("core", "/auth/me"), up.token).status, 200);
}

TEST(Program, OnePersonRunsFourUploadsAtOnce) {
    Uploads up;
    const std::string body = up.body(base64(noise(100'000)));
    const std::uint16_t core = up.services.port("core");
    // Four uploads in progress: each head accepted (100 Continue), half of each body sent.
    std::vector<std::unique_ptr<RawConnection>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<RawConnection>(core));
        ASSERT_TRUE(
            running.back()->send(Uploads::length_head(up.token, body.size(), "Expect: 100-continue\r\n")));
        // Waiting for the interim answer makes sure that the service has taken this head. Without
        // it the fifth request could arrive before all four are counted.
        EXPECT_TRUE(running.back()->read_all(300).starts_with("HTTP/1.1 100 Continue")) << i;
        ASSERT_TRUE(running.back()->send(body.substr(0, body.size() / 2)));
    }
    // A fifth is refused from its head; its body is read away and the connection goes on.
    RawConnection fifth(core);
    // Head and body go out together, without waiting for leave to send, so the service has a body
    // to read away before the next request on this connection.
    ASSERT_TRUE(fifth.send(Uploads::length_head(up.token, body.size()) + body));
    HttpAnswer refused = fifth.read_answer(5000);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    EXPECT_FALSE(refused.error().empty());
    ASSERT_TRUE(
        fifth.send("GET /auth/me HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + up.token + "\r\n\r\n"));
    EXPECT_EQ(fifth.read_answer(5000).status, 200);
    // Someone else is not held up by them.
    std::string other = up.sign_in(kDemo1);
    auto theirs = up.http.request("POST", up.services.url("core", "/upload"), up.body(base64("theirs")),
                                  {{"Authorization", "Bearer " + other}});
    EXPECT_EQ(theirs.status, 201) << theirs.body;
    // One that finishes and one that is cut off each free their place.
    ASSERT_TRUE(running[0]->send(body.substr(body.size() / 2)));
    EXPECT_EQ(running[0]->read_answer(5000).status, 201);
    running[1]->close();
    // Returns once the answer is there, so calls in a row run one after the other and do not add
    // up to uploads at once.
    auto upload = [&] {
        return up.http
            .request("POST", up.services.url("core", "/upload"), body,
                     {{"Authorization", "Bearer " + up.token}})
            .status;
    };
    EXPECT_EQ(upload(), 201) << "the finished one's place";
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 201; ++attempt, g_usleep(20'000))
        status = upload();
    EXPECT_EQ(status, 201) << "the place of the one cut off";
}
} // namespace
} // namespace quorvel::test
