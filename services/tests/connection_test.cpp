// The HTTP front door under hostile and careless clients: every refusal is a JSON
// error with its status, memory stays bounded, connections end when they should
// and the service keeps answering.
#include "support.h"

#include <regex>

namespace quorvel::test {
namespace {

using Connections = DemoTest;

// Sends broken, oversized, ambiguous and slow requests to the HTTP service and checks the status,
// the JSON error and whether the connection stays open. Cases that depend on exact bytes or on
// reusing a connection go through RawConnection; the others use the ordinary client. The string
// builder here makes the deeply nested bodies, and a shared check holds each refusal to the same
// form. Most tests end with an ordinary request that must still succeed, which shows that the
// abuse did no lasting harm. Time-outs are reached by moving the server's clock and then calling
// tick.
std::string nested(const std::string& open, const std::string& close, std::size_t depth) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()));
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// The content type must match exactly, so a missing header or an added charset fails. The checks
// do not stop the test, and the label tells which case of a loop went wrong.
void expect_json_error(const HttpAnswer& answer, int status, const std::string& what) {
    EXPECT_EQ(answer.status, status) << what;
    EXPECT_FALSE(answer.error().empty()) << what << ": " << answer.body;
    EXPECT_EQ(answer.header("Content-Type").value_or(""), "application/json") << what;
}

TEST_F(Connections, DeeplyNestedBodiesAreRefusedOnEveryBodyRoute) {
    // The bodies are 280,014 and 600,000 bytes long. The exact checks at the end of this test
    // expect 400 for them and not 413, so it is the content and not the size that gets them
    // refused.
    const std::string deep_arrays = "{\"channelId\":" + nested("[", "]", 140'000) + "}";
    const std::string deep_objects = nested("{\"a\":", "}", 100'000);
    std::string general = channel("general");
    // The routes come from the running service, so a newly added one is tested without a change
    // here. Both routers go into one list, and the "chat:" prefix keeps track of which server a
    // pattern belongs to.
    auto routes = server.get<std::vector<std::pair<Method, std::string>>>([](App& app) {
        auto core = app.core_router().routes();
        auto chat = app.chat_router().routes();
        for (auto& route : chat)
            route.second = "chat:" + route.second;
        core.insert(core.end(), chat.begin(), chat.end());
        return core;
    });
    std::size_t tried = 0;
    for (const auto& [method, pattern] : routes) {
        if (method != Method::Post && method != Method::Put && method != Method::Patch)
            continue;
        // These read no body and would end the session the other cases use.
        if (pattern.ends_with("/logout") || pattern.ends_with("/leave"))
            continue;
        // The stand-in provider's buttons are form posts of a plain page: no body, HTML answers.
        if (pattern.starts_with("/billing/stand-in/"))
            continue;
        bool on_chat = pattern.starts_with("chat:");
        std::string path = on_chat ? pattern.substr(5) : pattern;
        // The named placeholders must be filled before the general one, which would otherwise turn
        // them into "1" too. "/channels/{channelId}/pins" gets the real channel, while a
        // placeholder with another name becomes "1".
        path = std::regex_replace(path, std::regex(R"(\{channelId\})"), general);
        path = std::regex_replace(path, std::regex(R"(\{orgId\})"), main_org);
        path = std::regex_replace(path, std::regex(R"(\{[A-Za-z]+\})"), "1");
        std::string url = on_chat ? server.chat(path) : server.core(path);
        for (const std::string* body : {&deep_arrays, &deep_objects}) {
            auto answer = http.request(
                method_name(method), url, *body,
                {{"Authorization", "Bearer " + demo1.token}, {"Content-Type", "application/json"}});
            // A made-up id of "1" may be refused for its own reasons, so any 4xx status passes
            // here. The exact 400 is checked below on three routes.
            EXPECT_GE(answer.status, 400) << method_name(method) << " " << pattern;
            EXPECT_LT(answer.status, 500) << method_name(method) << " " << pattern;
            EXPECT_FALSE(answer.error().empty()) << method_name(method) << " " << pattern;
            ++tried;
        }
    }
    // Each route counts twice, once per body, so this needs at least 21 routes. It keeps the test
    // from passing when the filters skip nearly everything.
    EXPECT_GT(tried, 40u);
    for (const std::string& path :
         {std::string("/bookmarks"), std::string("/polls/vote"), "/channels/" + general + "/pins"})
        for (const std::string* body : {&deep_arrays, &deep_objects})
            expect_json_error(
                http.request("POST", server.chat(path), *body, {{"Authorization", "Bearer " + demo1.token}}),
                400, path);
    // The token still works, so none of the routes tried has ended the session.
    EXPECT_EQ(http.get(server.core("/auth/me"), demo1.token).status, 200);
}

TEST_F(Connections, MalformedAndOversizedRequestsGetTheirStatusAsJson) {
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // A bad escape in the path gives 400, but the same escape in the query gets as far as the
    // sign-in check and gives 401.
    const Case cases[] = {
        {"bad escape", "GET /users/%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"bad escape in a query", "GET /auth/me?x=%zz%%% HTTP/1.1\r\nHost: t\r\n\r\n", 401},
        {"malformed request line", "GARBAGE\r\n\r\n", 400},
        {"request line with extra parts", "GET / HTTP/1.1 extra\r\n\r\n", 400},
        {"unknown version", "GET /auth/me HTTP/3.0\r\n\r\n", 505},
        {"huge request line", "GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"huge headers", "GET /auth/me HTTP/1.1\r\nX-Big: " + std::string(40'000, 'a') + "\r\n\r\n", 431},
        {"header without a colon", "GET /auth/me HTTP/1.1\r\nBroken\r\n\r\n", 400},
        {"length over the limit", "POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n",
         413},
        {"malformed length", "POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 12x\r\n\r\n", 400},
        {"length and chunked",
         "POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"other transfer coding", "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
         501},
        {"malformed chunk",
         "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"deep JSON in chunks",
         "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [] {
                 // 70,000 pairs make 140,000 bytes, so the chunk size line reads "222e0". The
                 // buffer has room for 15 hex digits and the closing zero.
                 std::string body = nested("[", "]", 70'000);
                 char size[16];
                 std::snprintf(size, sizeof size, "%zx", body.size());
                 return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
             }(),
         400},
    };
    for (const auto& c : cases) {
        // Each case gets its own connection, so that one refusal cannot disturb the next case.
        RawConnection conn(server.core_port());
        ASSERT_TRUE(conn.send(c.request)) << c.what;
        expect_json_error(conn.read_answer(), c.status, c.what);
    }
    std::string search = server.chat("/channels/" + channel("general") + "/messages/search?q=");
    // The two lengths meet different limits: 2,000 characters are refused as a search with 400,
    // while 60,000 make the request line itself too long and give 414.
    expect_json_error(http.get(search + std::string(2'000, 'x'), demo1.token), 400, "long search");
    expect_json_error(http.get(search + std::string(60'000, 'x'), demo1.token), 414, "search in a huge line");
    auto head = RawConnection(server.core_port());
    // "Connection: close" makes the service end the stream, which is what lets read_all finish.
    // The text must then stop at the blank line, although Content-Length is still given.
    ASSERT_TRUE(head.send("HEAD /auth/me HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    std::string text = head.read_all();
    EXPECT_TRUE(text.starts_with("HTTP/1.1 401 ")) << text;
    EXPECT_NE(text.find("Content-Length: "), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\n")) << "HEAD answers carry no body";
    EXPECT_EQ(http.get(server.core("/auth/me"), demo1.token).status, 200);
}

TEST_F(Connections, AmbiguousFramingIsAnsweredOnceAndEndsTheConnection) {
    struct Case {
        const char* what;
        std::string request;
    };
    // Each one ends with a request that another reader could take for a second one.
    const std::string next = "GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n";
    // The follow-up request carries no token and would get a 401, so a service that read on past
    // the bad framing would show itself by a second answer.
    const Case cases[] = {
        {"last chunk, then a bare LF",
         "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n" + next},
        {"head ending in CRLF LF", "GET /auth/me HTTP/1.1\r\nHost: t\r\n\n" + next},
        {"LF line ends", "GET /auth/me HTTP/1.1\nHost: t\n\n" + next},
        {"no Host", "GET /auth/me HTTP/1.1\r\n\r\n" + next},
        {"chunked in HTTP/1.0",
         "POST /auth/login HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next},
        {"space after a chunk size",
         "POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2 \r\n{}\r\n0\r\n\r\n" +
             next},
    };
    for (const auto& c : cases) {
        RawConnection conn(server.core_port());
        ASSERT_TRUE(conn.send(c.request)) << c.what;
        HttpAnswer answer = conn.read_answer();
        expect_json_error(answer, 400, c.what);
        EXPECT_EQ(answer.header("Connection"), "close") << c.what;
        EXPECT_TRUE(conn.closed_quietly()) << c.what << ": no second answer";
    }
    // The forms a recipient must accept still work: empty lines before a request, an
    // absolute-form target, trailer fields.
    RawConnection conn(server.core_port());
    ASSERT_TRUE(conn.send("\r\nGET http://127.0.0.1/auth/me HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                          demo1.token + "\r\n\r\n"));
    EXPECT_EQ(conn.read_answer().status, 200);
    // The same connection is used again. The chunk extension and the trailer must be skipped for
    // the service to find where the next request starts: "{}" fails as a login with 400, and the
    // request after it gets its own 401. A refused body with clear framing does not end the
    // connection.
    ASSERT_TRUE(conn.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2;note=x\r\n{}\r\n0\r\nX-Checksum: 1\r\n\r\n" +
                          next));
    EXPECT_EQ(conn.read_answer().status, 400) << "an empty login";
    EXPECT_EQ(conn.read_answer().status, 401) << "the pipelined request after the trailers";
}

TEST_F(Connections, BytesAfterAJsonValueAreRefused) {
    const std::string login = json{{"email", kDemo1}, {"password", kDemoPassword}}.dump();
    EXPECT_EQ(http.request("POST", server.core("/auth/login"), login).status, 200);
    // Every body starts with the login that has just succeeded, so a parser that stopped after the
    // first value would answer 200. The zero byte is added as a std::string of length 1, because a
    // plain literal would end at it.
    for (const std::string& body :
         {login + std::string(1, '\0') + "junk", login + std::string(1, '\0'), login + " x", login + login}) {
        auto answer =
            http.request("POST", server.core("/auth/login"), body, {{"Content-Type", "application/json"}});
        expect_json_error(answer, 400, "trailing bytes");
        EXPECT_EQ(answer.error(), "Malformed JSON body");
    }
    EXPECT_EQ(http.request("POST", server.core("/auth/login"), login + " \r\n\t").status, 200)
        << "whitespace after the value is JSON";
    auto ws = open(demo2.token);
    // Socket frames follow the same rule. The text goes out raw because the extra bytes could not
    // be part of a JSON value.
    ws->send_raw(json{{"type", "join"}, {"channelId", channel("general")}}.dump() + std::string(1, '\0') +
                 "x");
    EXPECT_EQ(ws->expect("error")["error"], "Malformed frame");
}

TEST_F(Connections, AChunkedBodyOverTheLimitIsRefusedWhileItIsRead) {
    RawConnection conn(server.core_port());
    ASSERT_TRUE(conn.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // The size line is hexadecimal: 10000 stands for the 65,536 bytes that follow.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    std::size_t sent = 0;
    HttpAnswer answer;
    // Up to 1 GiB, unless the service answers first.
    while (sent < (1u << 30) && conn.send(chunk)) {
        sent += 0x10000;
        // After each MiB, which is 16 chunks, the loop looks briefly for an early answer. Status 0
        // means that none has come yet, and sending goes on.
        if (sent % (1u << 20) == 0 && (answer = conn.read_answer(1)).status)
            break;
    }
    // The loop also ends when a send fails, and the answer may then still be waiting to be read.
    if (!answer.status)
        answer = conn.read_answer();
    expect_json_error(answer, 413, "chunked over the limit");
    // The limit itself is far lower; 64 MiB leaves room for data already on its way when the
    // service stops reading.
    EXPECT_LT(sent, 64u << 20) << "the service stops reading soon after the limit";
    EXPECT_EQ(http.get(server.core("/auth/me"), demo1.token).status, 200);
}

TEST_F(Connections, KeepsTheConnectionAfterEveryStatus) {
    RawConnection conn(server.core_port());
    // Five requests go out in one send, so the answers must come back in the same order. The lone
    // "{" is bad JSON, but its Content-Length still marks where the next request begins.
    ASSERT_TRUE(conn.send("OPTIONS /auth/me HTTP/1.1\r\nHost: t\r\nOrigin: quorvel://localhost\r\n\r\n"
                          "GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n"
                          "POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\n{"
                          "GET /no/such/path HTTP/1.1\r\nHost: t\r\n\r\n"
                          "DELETE /auth/login HTTP/1.1\r\nHost: t\r\n\r\n"));
    for (int status : {204, 401, 400, 404, 405}) {
        HttpAnswer answer = conn.read_answer();
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.header("Connection"), "keep-alive") << status;
        // A 204 has no body and therefore no error text to check.
        if (status != 204) {
            EXPECT_FALSE(answer.error().empty()) << status;
        }
    }
    ASSERT_TRUE(
        conn.send("GET /auth/me HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + demo1.token + "\r\n\r\n"));
    EXPECT_EQ(conn.read_answer().status, 200);
}

TEST_F(Connections, ConnectionsTheClientClosesAreClosedHereToo) {
    // The count is read inside the service through server.get, not guessed from the client's side.
    auto open_connections = [&] {
        return server.get<std::size_t>([](App& app) { return app.open_http_connections(); });
    };
    std::size_t fds_before = open_fds();
    std::size_t connections_before = open_connections();
    // Each connection goes out of scope at the end of its turn, after one answer has been read.
    for (int i = 0; i < 1100; ++i) {
        RawConnection conn(server.core_port());
        ASSERT_TRUE(conn.send("GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_EQ(conn.read_answer().status, 401) << i;
    }
    std::size_t left = 0;
    // The service notices a closed connection a little later, so the count is polled up to 100
    // times with 20 ms between, about two seconds in all.
    for (int i = 0; i < 100; ++i) {
        left = open_connections();
        if (left <= connections_before)
            break;
        g_usleep(20'000);
    }
    EXPECT_LE(left, connections_before);
    // Other parts may open a few descriptors meanwhile, hence the margin of 20. One leaked per
    // connection would add 1,100.
    EXPECT_LT(open_fds(), fds_before + 20);
    EXPECT_EQ(http.get(server.core("/auth/me"), demo1.token).status, 200);
    auto ws = open(demo2.token);
    ws->send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_TRUE(ws->expect("joined").is_object());
}

// The four connections stand for four states: nothing sent, half a head, half a body, and idle
// after a full answer. The first three share one time-out, and the last has a longer one.
TEST_F(Connections, IdleAndHalfSentConnectionsTimeOut) {
    RawConnection silent(server.core_port());
    RawConnection half_head(server.core_port());
    RawConnection short_body(server.core_port());
    RawConnection kept(server.core_port());
    ASSERT_TRUE(half_head.send("GET /auth/me HTTP/1.1\r\nHost:"));
    ASSERT_TRUE(
        short_body.send("POST /auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"email\":"));
    ASSERT_TRUE(kept.send("GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(kept.read_answer().status, 401);
    // A tick without moving the clock must not end anything, which shows that the later closings
    // come from the time that has passed.
    server.tick();
    EXPECT_EQ(short_body.read_answer(100).status, 0) << "nothing before the time-out";

    // Ten seconds is enough for a request that has not arrived whole, and also for a connection
    // that has sent nothing.
    server.clock().advance_ms(10'000);
    server.tick();
    for (RawConnection* conn : {&silent, &half_head, &short_body}) {
        expect_json_error(conn->read_answer(), 408, "request read time-out");
        EXPECT_TRUE(conn->closed_quietly());
    }
    EXPECT_FALSE(kept.closed_quietly(100)) << "a kept-alive connection has longer";
    // This makes 30 seconds in all since the kept connection had its answer.
    server.clock().advance_ms(20'000);
    server.tick();
    // Between requests it ends without an answer that a new request could mistake for its own.
    EXPECT_TRUE(kept.closed_quietly());
    EXPECT_EQ(http.get(server.core("/auth/me"), demo1.token).status, 200);
}

} // namespace
} // namespace quorvel::test
