// What every listener does before a handler runs: CORS, body limits, unknown
// paths and the development routes.
#include "support.h"

namespace quorvel::test {
namespace {

// Starts a real server for each test and looks at what comes back over HTTP, so routing, header
// handling and body limits are checked together with the handlers' answers. The expected result
// depends on the settings handed to the server, which is why a server is never shared between
// tests. An address is built from the running server, then requested, then judged by status,
// headers and the JSON error text.
TEST(Listener, AnswersCorsOnlyForAllowedOrigins) {
    TestServer server({true, {"https://shell.example.test"}});
    HttpClient http;
    const std::string bases[] = {server.core("/auth/me"), server.chat("/channels"), server.cdn("/some-key")};
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {{"quorvel://localhost", true},
                          {"http://127.0.0.1:18080", true},
                          {"https://shell.example.test", true},
                          {"https://evil.example.test", false}};
    for (const auto& url : bases)
        for (const auto& c : cases) {
            auto preflight =
                http.request("OPTIONS", url, std::nullopt,
                             {{"Origin", c.origin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "authorization, content-type"}});
            // A refused origin still gets 204. The refusal shows only as a missing allow-origin
            // header, which is what makes a browser block the call.
            EXPECT_EQ(preflight.status, 204) << url;
            EXPECT_EQ(preflight.header("Access-Control-Allow-Origin").has_value(), c.allowed)
                << url << c.origin;
            if (c.allowed) {
                EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), c.origin);
                EXPECT_NE(preflight.header("Access-Control-Allow-Methods")->find("PATCH"), std::string::npos);
                EXPECT_NE(preflight.header("Access-Control-Allow-Headers")->find("authorization"),
                          std::string::npos);
            }
            // No token is sent and the status is left unchecked: the header has to be there on an
            // error answer too, or a browser client could not read the error.
            auto plain = http.request("GET", url, std::nullopt, {{"Origin", c.origin}});
            EXPECT_EQ(plain.header("Access-Control-Allow-Origin").has_value(), c.allowed) << url << c.origin;
        }
}

TEST(Listener, RefusesMalformedAndOversizedRequestsWithJson) {
    TestServer server;
    HttpClient http;
    auto unknown = http.get(server.core("/no/such/path"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "Not found");
    EXPECT_EQ(http.get(server.cdn("/nothing-here")).status, 404);
    EXPECT_EQ(http.request("DELETE", server.core("/auth/login")).status, 405);
    auto malformed = http.request("POST", server.core("/auth/login"), std::string("{\"email\": "));
    EXPECT_EQ(malformed.status, 400);
    EXPECT_FALSE(malformed.error().empty());
    // Well-formed JSON of 2,097,152 letters plus 12 characters around them, so the 413 can come
    // only from the size and not from a parse failure.
    std::string huge = "{\"email\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
    auto oversized = http.request("POST", server.core("/auth/login"), huge);
    EXPECT_EQ(oversized.status, 413);
    EXPECT_EQ(oversized.error(), "Request body too large");
    // The listener still answers afterwards.
    EXPECT_EQ(http.get(server.core("/auth/me")).status, 401);
}

TEST(Listener, TheOutboxExistsOnlyBesideTheDemoSeed) {
    TestServer plain({false, {}});
    HttpClient http;
    EXPECT_EQ(http.get(plain.core("/dev/outbox")).status, 404);
    TestServer seeded;
    auto outbox = http.get(seeded.core("/dev/outbox"));
    EXPECT_EQ(outbox.status, 200);
    EXPECT_TRUE(outbox.json_body["messages"].is_array());
}

} // namespace
} // namespace quorvel::test
