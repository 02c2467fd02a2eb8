// The platform pieces on their own: routing, origins, tokens, the database and
// the command line.
#include "common/config.h"
#include "common/cors.h"
#include "common/db.h"
#include "common/http.h"
#include "common/ids.h"
#include "common/tokens.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace quorvel {
namespace {

TEST(Router, PicksTheRouteWithTheEarliestLiteralAndDecodesSegments) {
    Router router;
    // Builds a handler that reports its own label and the decoded parameters, so the answer's body
    // shows which route was chosen.
    auto answer = [](const char* name) {
        return [name](Request& r) { return Response::ok({{"route", name}, {"params", r.params}}); };
    };
    // The parameter route is added before the literal one on purpose: a router that took the first
    // match would answer "by-id" for /invitations/pending.
    router.add(Method::Get, "/invitations/{id}", answer("by-id"));
    router.add(Method::Get, "/invitations/pending", answer("pending"));
    router.add(Method::Get, "/channels/{channelId}/messages/{messageId}", answer("message"));
    router.add(Method::Post, "/channels/{channelId}/messages", answer("send"));

    struct Case {
        Method method;
        const char* path;
        int status;
        const char* route;
    };
    // A null route means an error body is expected. Reading messages of a channel gives 405, not
    // 404, because the path is known but registered for Post alone, and a trailing slash changes
    // nothing.
    const Case cases[] = {
        {Method::Get, "/invitations/pending", 200, "pending"},
        {Method::Get, "/invitations/abc", 200, "by-id"},
        {Method::Get, "/channels/a%20b/messages/7", 200, "message"},
        {Method::Get, "/channels/c1/messages/7/", 200, "message"},
        {Method::Get, "/channels/c1/messages", 405, nullptr},
        {Method::Get, "/nowhere", 404, nullptr},
    };
    for (const auto& c : cases) {
        Request req;
        req.method = c.method;
        req.path = c.path;
        // The optional is dereferenced unchecked, so each path in the table must have well-formed
        // escapes.
        req.segments = *split_path(c.path);
        Response res = router.dispatch(req);
        auto body = nlohmann::json::parse(res.body);
        EXPECT_EQ(res.status, c.status) << c.path;
        if (c.route)
            EXPECT_EQ(body["route"], c.route) << c.path;
        else
            EXPECT_TRUE(body["error"].is_string()) << c.path;
    }
    Request req;
    // Only the segments are set here. The match rests on them and on the request's default method,
    // not on the path text.
    req.segments = *split_path("/channels/a%20b/messages/7");
    router.dispatch(req);
    // dispatch writes the parameters into the request it was given, which is why they can be read
    // after the call. The segment a%20b arrives as "a b".
    EXPECT_EQ(req.params["channelId"], "a b");
    // An encoded slash stays inside its segment; a broken escape is refused.
    EXPECT_EQ(split_path("/a%2Fb/c")->size(), 2u);
    EXPECT_FALSE(split_path("/a%zz"));
}

TEST(Router, HandlerFailuresBecomeJsonErrors) {
    Router router;
    // The parsed value is ignored: json_body() itself rejects the request. Broken JSON and a valid
    // array both end as 400, since the body must be an object, and "{}" passes.
    router.add(Method::Post, "/strict", [](Request& r) {
        r.json_body();
        return Response::ok({{"ok", true}});
    });
    // The return type is written out because a lambda that does nothing but throw would be deduced
    // as returning void.
    router.add(Method::Get, "/broken", [](Request&) -> Response { throw std::runtime_error("boom"); });
    auto call = [&](Method m, const char* path, std::string body) {
        Request req;
        req.method = m;
        req.segments = *split_path(path);
        req.body = std::move(body);
        return router.dispatch(req);
    };
    EXPECT_EQ(call(Method::Post, "/strict", "{nope").status, 400);
    EXPECT_EQ(call(Method::Post, "/strict", "[1,2]").status, 400);
    EXPECT_EQ(call(Method::Post, "/strict", "{}").status, 200);
    Response broken = call(Method::Get, "/broken", "");
    EXPECT_EQ(broken.status, 500);
    // The client gets a fixed message. The exception's own text, "boom", stays out of the answer.
    EXPECT_EQ(nlohmann::json::parse(broken.body)["error"], "Internal server error");
}

TEST(Router, StreamingRoutesTakeTheBodyOrRefuseFromTheHead) {
    // Counts the body's bytes; throws on a body that says "boom".
    struct Counter : BodySink {
        std::string seen;
        // Searches all the text gathered so far, not just the new piece, so the word is found even
        // when it is split between two writes.
        void write(std::string_view bytes) override {
            seen.append(bytes);
            if (seen.find("boom") != std::string::npos)
                throw std::runtime_error("boom");
        }
        // Runs after the body has been written and turns the total into the answer, 12 for "twelve
        // bytes".
        Response finish() override { return Response::ok({{"bytes", seen.size()}}); }
    };
    Router router;
    // The start handler sees the request's head and decides whether to take the body. The last two
    // arguments are this route's body limit in bytes and the message for a body beyond it.
    router.add_streaming(
        Method::Post, "/up",
        [](Request& r) -> StreamStart {
            // fail() leaves the handler by throwing, and dispatch turns that into the 401 checked
            // below.
            if (!r.header("authorization"))
                fail(unauthorized());
            // A null sink together with a response refuses the upload, so no body is written
            // anywhere.
            if (r.header("x-full"))
                return {nullptr, Response::error({429, "Too many"})};
            // A sink with an empty response accepts the upload; the real answer then comes from
            // the sink's finish().
            return {std::make_unique<Counter>(), {}};
        },
        16, "Too big");
    auto call = [&](std::map<std::string, std::string> headers, std::string body) {
        Request req;
        req.method = Method::Post;
        req.segments = *split_path("/up");
        req.headers = std::move(headers);
        req.body = std::move(body);
        return router.dispatch(req);
    };
    EXPECT_EQ(call({{"authorization", "x"}}, "twelve bytes").body, R"({"bytes":12})");
    EXPECT_EQ(call({}, "x").status, 401);
    EXPECT_EQ(call({{"authorization", "x"}, {"x-full", "1"}}, "x").status, 429);
    // An exception from the sink's write ends as 500, just like one thrown by an ordinary handler.
    EXPECT_EQ(call({{"authorization", "x"}}, "boom").status, 500);
    // These lookups work from method and segments alone, so a caller can learn how to treat a
    // body, and how large it may be, before reading it.
    EXPECT_TRUE(router.streams(Method::Post, *split_path("/up")));
    EXPECT_FALSE(router.streams(Method::Get, *split_path("/up")));
    EXPECT_EQ(router.body_limit(Method::Post, *split_path("/up")), 16u);
    EXPECT_EQ(router.too_large(Method::Post, *split_path("/up")).message, "Too big");
    // A path without a streaming route falls back to the general message.
    EXPECT_EQ(router.too_large(Method::Post, *split_path("/other")).message, "Request body too large");
}

TEST(Query, KeepsRepeatedKeysAndDecodesForms) {
    // One string covers the odd forms: a repeated key keeps both values, "+" becomes a blank, %2F
    // a slash, and a key without "=" gets an empty value. A pair with a broken escape is dropped
    // alone, leaving the others in place.
    auto q = parse_query("a=1&b=x+y&a=2&c=%2F&flag&bad=%zz");
    EXPECT_EQ(q.count("a"), 2u);
    EXPECT_EQ(q.find("b")->second, "x y");
    EXPECT_EQ(q.find("c")->second, "/");
    EXPECT_EQ(q.find("flag")->second, "");
    EXPECT_EQ(q.count("bad"), 0u);
}

TEST(OriginPolicy, DefaultsAllowTheShellAndLoopbackDevelopmentServers) {
    // The given origin is added to the built-in ones and matches exactly, so the same host on port
    // 8443 is refused.
    OriginPolicy policy = OriginPolicy::with_defaults({"https://app.example.test"});
    struct Case {
        const char* origin;
        bool allowed;
    };
    // Loopback hosts are allowed over plain http with any numeric port or none. The refused
    // entries guard against looser matching: a prefix test would let 127.0.0.1.evil.test through,
    // and "80x" begins like a port but is not one. Browsers send "null" for an opaque origin.
    const Case cases[] = {
        {"quorvel://localhost", true},
        {"http://127.0.0.1:5173", true},
        {"http://localhost:18787", true},
        {"http://localhost", true},
        {"https://app.example.test", true},
        {"https://app.example.test:8443", false},
        {"http://127.0.0.1.evil.test:80", false},
        {"http://127.0.0.1:80x", false},
        {"http://localhost.evil.test", false},
        {"https://127.0.0.1:5173", false},
        {"null", false},
        {"quorvel://evil", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.allows(c.origin), c.allowed) << c.origin;
}

class Tokens : public ::testing::Test {
  protected:
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure, so anything from 0 upwards is good.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    // Time moves only when a test advances it, which lets expiry be checked to the second. The
    // start is in milliseconds, so now_s() begins at 1,800,000,000.
    ManualClock clock{1'800'000'000'000};
    // Must stay declared after clock, because members are built in that order and the service is
    // given the clock. Tokens live 3600 seconds.
    TokenService tokens{std::string(32, 'a'), clock, 3600};
};

TEST_F(Tokens, RoundTripCarriesTheClaims) {
    auto bound = tokens.verify(tokens.issue("user-1", std::string("org-1"), 3));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->user_id, "user-1");
    EXPECT_EQ(bound->generation, 3);
    EXPECT_EQ(bound->org_id, std::optional<std::string>("org-1"));
    EXPECT_EQ(bound->expires_at, clock.now_s() + 3600);
    auto unbound = tokens.verify(tokens.issue("user-1", std::nullopt, 0));
    ASSERT_TRUE(unbound);
    EXPECT_FALSE(unbound->org_id);
    // Each issued token gets its own id, even for the same user at the same moment.
    EXPECT_NE(bound->token_id, unbound->token_id);
}

TEST_F(Tokens, RefusesTamperedForeignAndExpiredTokens) {
    std::string good = tokens.issue("user-1", std::string("org-1"), 0);
    // Takes what lies between the first and the last dot, which is the claims part of
    // header.payload.signature.
    std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    // Shares the clock and the lifetime and differs in the key alone, so a refusal of its token
    // can come from nothing else.
    TokenService other(std::string(32, 'b'), clock, 3600);
    std::string tampered = good;
    // Swaps the third character of the signature for a different one. A character this far from
    // the end carries six full bits, so the decoded signature really changes.
    tampered[good.rfind('.') + 3] = tampered[good.rfind('.') + 3] == 'A' ? 'B' : 'A';
    // The same claims under {"alg":"none"} and no signature.
    std::string none = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + payload + ".";
    for (const std::string& bad : {tampered, other.issue("user-1", std::nullopt, 0), none, std::string("a.b"),
                                   std::string(""), std::string("x.y.z")})
        EXPECT_FALSE(tokens.verify(bad)) << bad;
    // Advances by exactly the lifetime, 3,600,000 ms. A token is therefore refused from the very
    // second of its expiry, not one later.
    clock.advance_ms(3600 * 1000);
    auto expired = tokens.verify(good);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().status, 401);
}

TEST_F(Tokens, OnlyTheIssuedSpellingOfATokenVerifies) {
    std::string good = tokens.issue("user-1", std::string("org-1"), 0);
    // Shows first that the untouched token verifies, so each refusal below is due to the added
    // character.
    ASSERT_TRUE(tokens.verify(good));
    // Both positions lie after the third character of their part, so the insertion falls inside it
    // and not at a dot.
    const std::size_t in_signature = good.rfind('.') + 4, in_payload = good.find('.') + 4;
    // Inserts without removing anything: a decoder that skipped unknown characters would read the
    // original token and accept it.
    auto with = [&](std::size_t at, std::string_view extra) {
        return good.substr(0, at) + std::string(extra) + good.substr(at);
    };
    const std::pair<const char*, std::string> spellings[] = {
        {"a byte above 0x7f", with(in_signature, "\x80")},
        {"a 0xff byte", with(in_payload, "\xff")},
        {"a NUL", with(in_signature, std::string_view("\0", 1))},
        {"padding", good + "="},
        {"a blank", with(in_signature, " ")},
        {"a line break", with(in_payload, "\n")},
        {"the standard alphabet's +", with(in_signature, "+")},
    };
    for (const auto& [what, spelling] : spellings)
        EXPECT_FALSE(tokens.verify(spelling)) << what;
    std::string out;
    // The decoder refuses empty input, padding, foreign characters and the standard alphabet. A
    // lone character is refused too, as its 6 bits cannot fill a byte.
    for (std::string_view text : {"", "QQ=", "Q", "QUJD\x80", "QU JD", "QUJD+/"})
        EXPECT_FALSE(base64url_decode(text, out)) << text;
    // Seven characters need no padding: four give three bytes and the remaining three give two.
    EXPECT_TRUE(base64url_decode("QUJD-_8", out));
}

TEST(Database, MigrationsRunOnceAndParametersNeverBecomeSql) {
    auto db = Db::open(":memory:");
    ASSERT_TRUE(db);
    migrate(**db);
    int version = schema_version(**db);
    EXPECT_GT(version, 0);
    // A second run must change nothing, since the schema is already current.
    migrate(**db);
    EXPECT_EQ(schema_version(**db), version);
    (*db)->run("INSERT INTO meta (key, value) VALUES (?, ?)", {"k", "x'); DROP TABLE users; --"});
    // The text comes back letter for letter, which shows it was bound as a value and not spliced
    // into the statement.
    EXPECT_EQ((*db)->one("SELECT value FROM meta WHERE key = ?", {"k"})->text(0),
              "x'); DROP TABLE users; --");
    EXPECT_TRUE((*db)->one("SELECT COUNT(*) FROM users"));
    {
        // The transaction is left without a commit, so its end at the closing brace rolls the
        // insert back. The lookup after the block must stay outside it.
        Db::Transaction tx(**db);
        (*db)->run("INSERT INTO meta (key, value) VALUES ('gone', '1')");
    }
    EXPECT_FALSE((*db)->one("SELECT 1 FROM meta WHERE key = 'gone'"));
}

TEST(CommandLine, ParsesOptionsAndRefusesMistakes) {
    // Hides the real environment, so variables set on the machine cannot change the outcome.
    auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    // The ports sit at the edges of the range: 0, 1 and 65535. Giving --allow-origin twice adds to
    // the list instead of replacing the first value.
    auto config = parse_args({"--data",
                              "/tmp/x",
                              "--core-port",
                              "1",
                              "--chat-port",
                              "0",
                              "--cdn-port",
                              "65535",
                              "--seed",
                              "demo",
                              "--allow-origin",
                              "http://a.test:*",
                              "--allow-origin",
                              "quorvel://b",
                              "--app-url",
                              "http://client.test:5173/",
                              "--call-ring-ms",
                              "3000",
                              "--max-connections-per-address",
                              "8"},
                             no_env);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->data_dir, "/tmp/x");
    EXPECT_EQ(config->core_port, 1);
    EXPECT_EQ(config->chat_port, 0);
    EXPECT_EQ(config->cdn_port, 65535);
    // No option names the development routes; they come with the demo seed and are off by default.
    EXPECT_TRUE(config->dev_routes());
    EXPECT_EQ(config->allow_origins.size(), 2u);
    EXPECT_EQ(config->app_url, "http://client.test:5173/");
    EXPECT_EQ(config->call_ring_ms, 3000);
    EXPECT_EQ(config->max_connections_per_address, 8u);
    auto defaults = parse_args({}, no_env);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->core_port, 8787);
    EXPECT_EQ(defaults->call_ring_ms, 45'000);
    EXPECT_EQ(defaults->max_connections_per_address, 256u);
    EXPECT_FALSE(defaults->dev_routes());
    EXPECT_EQ(defaults->app_url, "quorvel://localhost") << "where `make run` shows the client";
    // Each list holds one mistake: a value out of range, a missing or empty value, an unknown seed
    // or option, or a number followed by a letter. The first element spells out its type so that
    // the rest can be bare braces.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--core-port", "70000"},
                                         {"--core-port"},
                                         {"--seed", "prod"},
                                         {"--wat"},
                                         {"--data", ""},
                                         {"--app-url"},
                                         {"--call-ring-ms", "10"},
                                         {"--call-ring-ms", "3s"},
                                         {"--max-connections-per-address", "0"},
                                         {"--max-connections-per-address", "5000"}}) {
        auto parsed = parse_args(bad, no_env);
        ASSERT_FALSE(parsed) << bad[0];
        EXPECT_EQ(parsed.error().status, 2);
    }
    // Help also comes back on the error side, but with status 0, so a caller must look at the
    // status before treating a missing config as a mistake.
    EXPECT_EQ(parse_args({"--help"}, no_env).error().status, 0);
    // Answers for a single variable, so the demo password is shown to come from the environment
    // with no option given.
    auto env = [](const char* name) -> std::optional<std::string> {
        return std::string(name) == "QUORVEL_DEMO_PASSWORD" ? std::optional<std::string>("s3cret")
                                                            : std::nullopt;
    };
    EXPECT_EQ(parse_args({}, env)->demo_password, std::optional<std::string>("s3cret"));
}

} // namespace
} // namespace quorvel
