// Attempt limits on guessable secrets: sign-in, reset codes, invitation links and
// the current password, per account and per client address, on the manual clock.
#include "support.h"

#include <algorithm>
#include <thread>

namespace quorvel::test {
namespace {

// Repeats failing requests until the server answers 429, then moves the clock to find when it lets
// requests through again. A table runs the same sequence for each kind of secret, with one
// function that misses and, where it applies, one that would succeed. The other tests cover the
// hourly and daily quotas for sending invitations, what leaves an account's count alone, and
// guesses made at the same time. Counts live in the server, so each test, and each row of the
// table, starts its own.
constexpr std::int64_t kMinute = 60 * 1000;

HttpAnswer login(HttpClient& http, TestServer& server, const std::string& email,
                 const std::string& password) {
    return http.post(server.core("/auth/login"), {{"email", email}, {"password", password}});
}

HttpAnswer request_code(HttpClient& http, TestServer& server, const std::string& email) {
    return http.post(server.core("/auth/forgot-password"), {{"email", email}});
}

HttpAnswer verify_code(HttpClient& http, TestServer& server, const std::string& email,
                       const std::string& code) {
    return http.post(server.core("/auth/verify-reset-code"), {{"email", email}, {"code", code}});
}

// Returns the first password_reset message for the address, which is the newest only because the
// outbox is expected to list newest first. Without such a message the result is an empty string.
std::string newest_code(HttpClient& http, TestServer& server, const std::string& email) {
    auto mail = http.get(server.core("/dev/outbox?to=" + email));
    for (const auto& m : mail.json_body["messages"])
        if (m["kind"] == "password_reset")
            return m["data"]["code"];
    return "";
}

// Guarantees a miss: if the mailed code happens to be 000000 it returns 111111, otherwise 000000.
std::string wrong_code(HttpClient& http, TestServer& server, const std::string& email) {
    return newest_code(http, server, email) == "000000" ? "111111" : "000000";
}

TEST(Limits, EachSecretAllowsSoManyMissesThenAnswers429UntilTheWindowMoves) {
    struct Case {
        const char* name;
        // Misses that still get a normal answer. With 10, attempts 0 to 9 pass and attempt 10 is
        // refused.
        int allowed;
        std::int64_t window_ms;
        const char* error;
        // One failing attempt (the i-th); then what would have succeeded.
        std::function<HttpAnswer(HttpClient&, TestServer&, const SignIn&, int)> miss;
        // nullptr where asking is itself what gets counted, so there is no right secret to try.
        std::function<HttpAnswer(HttpClient&, TestServer&, const SignIn&)> right;
    };
    const Case cases[] = {
        {"wrong passwords for one account", 10, 15 * kMinute,
         "Too many sign-in attempts. Try again in 15 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int) {
             // The leading space and the capitals must count against the same account as the plain
             // address used in the successful sign-in.
             return login(http, server, " DEMO2@quorvel.test", "wrong-password");
         },
         [](HttpClient& http, TestServer& server, const SignIn&) {
             return login(http, server, kDemo2, kDemoPassword);
         }},
        {"wrong passwords from one address", 50, 15 * kMinute,
         "Too many sign-in attempts. Try again in 15 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int i) {
             // A new address for each attempt keeps every account far below its own limit of 10,
             // so only the shared client address can reach 50.
             return login(http, server, "nobody-" + std::to_string(i) + "@quorvel.test", "wrong-password");
         },
         [](HttpClient& http, TestServer& server, const SignIn&) {
             // demo1 has no misses of its own, so a refusal here can come only from the client
             // address.
             return login(http, server, kDemo1, kDemoPassword);
         }},
        // A fresh code every five misses: the count goes on across codes.
        {"wrong reset codes for one account", 15, 60 * kMinute,
         "Too many wrong codes. Try again in 60 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int i) {
             // Codes are requested at attempts 0, 5, 10 and 15, and the right attempt asks for a
             // fifth. That just fits the five codes an account may be mailed per hour, so the
             // limit on wrong codes is the one seen.
             if (i % 5 == 0)
                 request_code(http, server, kDemo3);
             return verify_code(http, server, kDemo3, wrong_code(http, server, kDemo3));
         },
         [](HttpClient& http, TestServer& server, const SignIn&) {
             request_code(http, server, kDemo3);
             return verify_code(http, server, kDemo3, newest_code(http, server, kDemo3));
         }},
        {"reset codes mailed to one account", 5, 60 * kMinute,
         "Too many reset codes requested. Try again in 60 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int) {
             return request_code(http, server, kDemo3);
         },
         nullptr},
        {"reset codes asked for an unknown address", 5, 60 * kMinute,
         "Too many reset codes requested. Try again in 60 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int) {
             // Same limit and same text as for an existing account, so the refusal does not tell
             // whether the address is registered.
             return request_code(http, server, "nobody@quorvel.test");
         },
         nullptr},
        {"invitation links that do not exist", 30, 15 * kMinute,
         "Too many invitation links checked. Try again in 15 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn&, int i) {
             // An unknown token answers 200 with valid set to false, yet it has to count as a
             // miss.
             return http.get(server.core("/invitations/validate/guess-" + std::to_string(i)));
         },
         [](HttpClient& http, TestServer& server, const SignIn& demo3) {
             // The real token comes from the pending list, which must go on working while link
             // validation is refused.
             std::string token = http.get(server.core("/invitations/pending"), demo3.token)
                                     .json_body["invitations"][0]["token"];
             return http.get(server.core("/invitations/validate/" + token));
         }},
        {"wrong current passwords on a change", 10, 15 * kMinute,
         "Too many wrong passwords. Try again in 15 minutes.",
         [](HttpClient& http, TestServer& server, const SignIn& demo3, int) {
             return http.post(server.core("/auth/change-password"),
                              {{"currentPassword", "not-it"}, {"newPassword", "fresh-password"}},
                              demo3.token);
         },
         [](HttpClient& http, TestServer& server, const SignIn& demo3) {
             // Runs once during the block and once after it, both times with the original password
             // as the current one. The second call can succeed only if the refused one changed
             // nothing.
             return http.post(server.core("/auth/change-password"),
                              {{"currentPassword", kDemoPassword}, {"newPassword", "fresh-password"}},
                              demo3.token);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per row keeps the misses of one row from using up the limits of the next,
        // since the rows share a client address.
        TestServer server;
        HttpClient http;
        SignIn demo3 = sign_in(http, server, kDemo3);
        for (int i = 0; i < c.allowed; ++i)
            ASSERT_NE(c.miss(http, server, demo3, i).status, 429) << "attempt " << i + 1;
        auto refused = c.miss(http, server, demo3, c.allowed);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.error(), c.error);
        // The clock has stood still since the first miss, so the wait is the full window: 15
        // minutes give 900 seconds.
        EXPECT_EQ(refused.header("Retry-After"), std::to_string(c.window_ms / 1000));
        if (c.right) {
            EXPECT_EQ(c.right(http, server, demo3).status, 429) << "the right secret waits too";
        }
        // Moves by exactly the window, so attempts of that age must no longer count.
        server.clock().advance_ms(c.window_ms);
        EXPECT_NE(c.miss(http, server, demo3, c.allowed + 1).status, 429) << "the window moved on";
        if (c.right) {
            EXPECT_EQ(c.right(http, server, demo3).status, 200);
        }
    }
}

TEST(Limits, InvitationsPerSenderAreLimitedByTheHourAndByTheDay) {
    TestServer server;
    HttpClient http;
    SignIn demo1 = sign_in_to_first_org(http, server, kDemo1);
    // Numbers the guests across all batches, so no address is invited twice.
    int made = 0;
    std::string last_address;
    // Builds the addresses before posting, so last_address names the end of the latest batch even
    // when that batch is refused.
    auto send = [&](int count) {
        std::vector<std::string> emails;
        for (int i = 0; i < count; ++i)
            emails.push_back(last_address = "guest-" + std::to_string(made++) + "@example.test");
        return http.post(server.core("/invitations/send"), {{"orgId", *demo1.org_id}, {"emails", emails}},
                         demo1.token);
    };
    auto mails_to = [&](const std::string& email) {
        return http.get(server.core("/dev/outbox?to=" + email)).json_body["messages"].size();
    };
    for (int hour = 0; hour < 2; ++hour) {
        SCOPED_TRACE("hour " + std::to_string(hour + 1));
        // Nine batches of 10 and one of 5 make 95 of the 100 allowed per hour, so the next 10 do
        // not fit.
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(send(10).status, 200);
        ASSERT_EQ(send(5).status, 200);
        // A batch that does not fit is refused whole: nothing of it is mailed or counted.
        auto refused = send(10);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.error(), "Too many invitations sent. Try again in 60 minutes.");
        EXPECT_EQ(refused.header("Retry-After"), "3600");
        EXPECT_EQ(mails_to(last_address), 0u);
        // Fits only if the refused ten were not counted: 95 + 5 is exactly 100, and a single
        // further invitation is refused.
        ASSERT_EQ(send(5).status, 200);
        EXPECT_EQ(send(1).status, 429);
        server.clock().advance_ms(60 * kMinute);
    }
    // The third hour's 100 make the day's 300: then the wait is until the first hour leaves the day.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(send(10).status, 200);
    auto refused = send(1);
    EXPECT_EQ(refused.status, 429);
    // Both limits are reached and the longer wait is reported. Two hours have passed since the
    // first batches, which leave the day's window after 24, so 22 hours remain.
    EXPECT_EQ(refused.header("Retry-After"), std::to_string(22 * 3600));
    server.clock().advance_ms(60 * kMinute);
    EXPECT_EQ(send(1).status, 429) << "a new hour, the same day";
    // Reaches hour 24: the first hour's 100 drop out, 200 remain, and a batch of 10 fits again.
    server.clock().advance_ms(21 * 60 * kMinute);
    EXPECT_EQ(send(10).status, 200);
}

TEST(Limits, SuccessesDoNotCountAndOtherAccountsAreNotHeldUp) {
    TestServer server;
    HttpClient http;
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(login(http, server, kDemo2, "wrong-password").status, 401);
    // These successes neither add to the nine misses nor clear them. If they cleared them, the
    // right password would still be accepted after the next miss.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(login(http, server, kDemo2, kDemoPassword).status, 200);
    EXPECT_EQ(login(http, server, kDemo2, "wrong-password").status, 401) << "the tenth miss";
    EXPECT_EQ(login(http, server, kDemo2, kDemoPassword).status, 429);
    // Same client address, but its ten misses are far below the 50 allowed there.
    EXPECT_EQ(login(http, server, kDemo3, kDemoPassword).status, 200);
    server.clock().advance_ms(10 * kMinute);
    EXPECT_EQ(login(http, server, kDemo2, kDemoPassword).status, 429) << "15 minutes, not 10";
}

TEST(Limits, ParallelGuessesGetNoMoreThanTheLimit) {
    TestServer server;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<int> statuses(24, 0);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] {
            HttpClient http;
            statuses[i] = login(http, server, kDemo2, "wrong-password").status;
        });
    // All threads must finish before the statuses are read and before the server they use is
    // destroyed.
    for (auto& t : threads)
        t.join();
    // Exactly 10 of the 24 may reach the password check, leaving 14 refused. That requires testing
    // the limit and taking a place under it to be one step; otherwise several threads could see
    // the same last free place.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 10);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 14);
}

} // namespace
} // namespace quorvel::test
