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

class Process {
  public:
    explicit Process(const std::string& data_dir, const std::vector<std::string>& options = {}) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        g_subprocess_launcher_setenv(launcher, "QUORVEL_DEMO_PASSWORD", "binary-test-pass", TRUE);
        g_subprocess_launcher_unsetenv(launcher, "QUORVEL_TOKEN_KEY");
        std::vector<const char*> argv = {
            QUORVEL_SERVICES_BINARY, "--data", data_dir.c_str(), "--seed", "demo", "--core-port", "0",
            "--chat-port",           "0",      "--cdn-port",     "0"};
        for (const auto& option : options)
            argv.push_back(option.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (!m_process)
            throw std::runtime_error(take_error_message(error));
        m_stdout = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        std::regex ready(R"(quorvel-services: (core|chat|cdn) listening on http://127\.0\.0\.1:(\d+))");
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
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
        }
        g_clear_object(&m_stdout);
        g_clear_object(&m_process);
    }
    std::uint16_t port(const std::string& listener) {
        return static_cast<std::uint16_t>(std::stoi(m_ports.at(listener)));
    }
    std::string url(const std::string& listener, const std::string& path) {
        return "http://127.0.0.1:" + m_ports.at(listener) + path;
    }
    std::string read_line() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line(m_stdout, &length, nullptr, nullptr);
        std::string out = line ? line : "";
        g_free(line);
        return out;
    }
    // Sends SIGTERM; the exit status and what it printed last.
    std::pair<int, std::string> terminate() {
        g_subprocess_send_signal(m_process, SIGTERM);
        std::string last, line;
        while (!(line = read_line()).empty())
            last = line;
        g_subprocess_wait(m_process, nullptr, nullptr);
        int status = g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
        g_clear_object(&m_process);
        return {status, last};
    }

  private:
    GSubprocess* m_process = nullptr;
    GDataInputStream* m_stdout = nullptr;
    std::map<std::string, std::string> m_ports;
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
        token = login.json_body["token"];
        ASSERT_EQ(
            http.put(first.url("core", "/profile"), {{"firstName", "Samuel"}, {"lastName", "Okafor"}}, token)
                .status,
            200);
        std::string ws_url = first.url("chat", "/ws").replace(0, 4, "ws");
        WsClient ws(ws_url, std::string("quorvel://localhost"));
        ws.authenticate(token);
        auto [status, last] = first.terminate();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(last, "quorvel-services: stopped");
        ASSERT_TRUE(ws.wait_closed());
        EXPECT_EQ(ws.close_code(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
    }
    struct stat key {};
    ASSERT_EQ(::stat((dir + "/token-signing.key").c_str(), &key), 0);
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
        const std::string request = "GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n";
        // Four connections in the middle of a request.
        std::vector<std::unique_ptr<RawConnection>> busy;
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

} // namespace
} // namespace quorvel::test
