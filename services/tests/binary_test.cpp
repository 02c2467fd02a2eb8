// The real program as `make run` and the journeys start it: ready lines, a clean
// stop on SIGTERM, and everything still there after a restart.
#include "support.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <regex>
#include <sys/stat.h>

namespace quorvel::test {
namespace {

// Runs the program as a child and reads its standard output through a pipe. The constructor
// returns once the three listeners have reported their ports, so a test can send requests at once.
class Process {
  public:
    explicit Process(const std::string& data_dir) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        g_subprocess_launcher_setenv(launcher, "QUORVEL_DEMO_PASSWORD", "binary-test-pass", TRUE);
        // Removed so that a value inherited from the environment cannot stand in for the key file
        // in the data directory, which the test examines.
        g_subprocess_launcher_unsetenv(launcher, "QUORVEL_TOKEN_KEY");
        // Port 0 lets the system choose free ports, so parallel runs do not collide. The actual
        // numbers come from the ready lines.
        const char* argv[] = {
            QUORVEL_SERVICES_BINARY, "--data", data_dir.c_str(), "--seed", "demo", "--core-port", "0",
            "--chat-port",           "0",      "--cdn-port",     "0",      nullptr};
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawnv(launcher, argv, &error);
        g_object_unref(launcher);
        if (!m_process)
            throw std::runtime_error(take_error_message(error));
        m_stdout = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        std::regex ready(R"(quorvel-services: (core|chat|cdn) listening on http://127\.0\.0\.1:(\d+))");
        // Counts different listeners, as the map is keyed by their name; other output is skipped.
        // An empty line is taken as the end of the output.
        while (m_ports.size() < 3) {
            std::string line = read_line();
            if (line.empty())
                throw std::runtime_error("the program ended before it was ready");
            std::smatch m;
            if (std::regex_search(line, m, ready))
                m_ports[m[1]] = m[2];
        }
    }
    // After terminate() the process pointer is null and just the stream is released. The forced
    // exit is for tests that stop early at a failed assertion.
    ~Process() {
        if (m_process) {
            g_subprocess_force_exit(m_process);
            g_subprocess_wait(m_process, nullptr, nullptr);
        }
        g_clear_object(&m_stdout);
        g_clear_object(&m_process);
    }
    std::string url(const std::string& listener, const std::string& path) {
        return "http://127.0.0.1:" + m_ports.at(listener) + path;
    }
    // Gives an empty string at the end of the stream, and for a blank line too; callers treat both
    // as the end.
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
        // Reads until the program closes its output, so the last line is complete before the exit
        // status is collected.
        while (!(line = read_line()).empty())
            last = line;
        g_subprocess_wait(m_process, nullptr, nullptr);
        // -1 means that a signal ended the program instead of a normal exit.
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
        // The block ends the first program before the second one opens the same directory.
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
        // Replaces the four letters "http" by "ws" and leaves host, port and path as they are.
        std::string ws_url = first.url("chat", "/ws").replace(0, 4, "ws");
        WsClient ws(ws_url, std::string("quorvel://localhost"));
        ws.authenticate(token);
        // The socket is still open here, so stopping must also close it, with the code for a
        // server that is going away.
        auto [status, last] = first.terminate();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(last, "quorvel-services: stopped");
        ASSERT_TRUE(ws.wait_closed());
        EXPECT_EQ(ws.close_code(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
    }
    struct stat key {};
    ASSERT_EQ(::stat((dir + "/token-signing.key").c_str(), &key), 0);
    // The mask drops the file type bits. The key file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    {
        Process second(dir);
        // Same key, same data: the old token and the new name survive; the seed ran once.
        auto me = http.get(second.url("core", "/auth/me"), token);
        ASSERT_EQ(me.status, 200);
        EXPECT_EQ(me.json_body["user"]["first_name"], "Samuel");
        auto orgs = http.get(second.url("core", "/user/orgs"), token);
        // A second run of the seed could show up here as another workspace.
        EXPECT_EQ(orgs.json_body["orgs"].size(), 1u);
        EXPECT_EQ(second.terminate().first, 0);
    }
    // The directory must be empty before it can be removed. Results are ignored, since the
    // database's side files may already be gone after a clean stop.
    for (const char* name : {"services.db", "services.db-wal", "services.db-shm", "token-signing.key"})
        g_remove((dir + "/" + name).c_str());
    g_rmdir(dir.c_str());
}

} // namespace
} // namespace quorvel::test
