// Sign-up and workspace creation, then plans, checkout on the stand-in provider
// and the workspace's subscription status, against the real core listener.
#include "common/cors.h"
#include "core/billing.h"
#include "core/invitations.h"
#include "core/signup.h"
#include "support.h"

namespace quorvel::test {
namespace {

constexpr const char* kClient = "http://127.0.0.1:5173";

class SignUp : public ::testing::Test {
  protected:
    TestServer server{TestServer::Options{true, {kClient}}};
    HttpClient http;
    SignIn demo1 = sign_in_to_first_org(http, server, kDemo1);
    SignIn demo3 = sign_in(http, server, kDemo3);
    std::string main_org = demo3.org_id.value_or("");

    json person(const std::string& email, const std::string& org = "Rocket Labs") {
        return {{"email", email},         {"password", "s3cret-pass"},  {"firstName", "Ada"},
                {"lastName", "Lovelace"}, {"timezone", "Europe/Paris"}, {"orgName", org},
                {"teamSize", "1-5"}};
    }
    HttpAnswer sign_up(const json& body) { return http.post(server.core("/auth/signup"), body); }
    HttpAnswer checkout(const std::string& token, const std::string& plan,
                        const std::string& return_url = std::string(kClient) + "/payment-verification") {
        return http.post(server.core("/billing/checkout"), {{"planId", plan}, {"returnUrl", return_url}},
                         token);
    }
    json access(const std::string& token) {
        return http.get(server.core("/billing/access"), token).json_body;
    }
    std::string status(const std::string& token) {
        return http.get(server.core("/billing/status"), token).json_body.value("subscriptionStatus", "");
    }
};

TEST(SignUpRules, SlugsAddressesAndNames) {
    struct Case {
        const char* name;
        const char* slug;
    };
    for (const Case& c : std::initializer_list<Case>{{"Acme, Inc.", "acme-inc"},
                                                     {"  Rocket   Labs  ", "rocket-labs"},
                                                     {"--Ünï--Corp--", "n-corp"},
                                                     {"!!!", ""}})
        EXPECT_EQ(workspace_slug(c.name), c.slug) << c.name;
    for (const char* good : {"a@b.co", "first.last@example.org"})
        EXPECT_TRUE(looks_like_email(good)) << good;
    for (const char* bad : {"", "a@b", "@b.co", "a b@c.de", "a@@b.co", "a@b.", "a@b@c.de", "<a>@b.co",
                            "a\xE2\x80\xAE@b.co", "a\x01@b.co"})
        EXPECT_FALSE(looks_like_email(bad)) << bad;
    EXPECT_FALSE(workspace_name_problem(std::string(50, 'a')));
    EXPECT_EQ(workspace_name_problem(std::string(51, 'a')),
              "Organization name must be less than 50 characters");
    EXPECT_EQ(workspace_name_problem(" a "), "Organization name must be at least 2 characters");
}

TEST(SignUpRules, ReturnAddressesOnlyOnTheClientsOwnOrigins) {
    std::vector<std::string> allowed{kClient};
    for (const char* good :
         {"quorvel://localhost/payment-verification", "http://127.0.0.1:5173/",
          "http://127.0.0.1:5173/payment-verification", "quorvel://localhost/?a=%E2%80%A8"})
        EXPECT_TRUE(client_return_url(allowed, good)) << good;
    for (const char* bad :
         {"https://evil.example/payment-verification", "http://127.0.0.1:5174/", "quorvel://localhost.evil/",
          "http://127.0.0.1:5173@evil.example/", "http://127.0.0.1:5173\\@evil.example/",
          "javascript:alert(1)", "//evil.example/", "http://127.0.0.1:5173/ x",
          "http://127.0.0.1:5173/\"><script>", "",
          // Controls and separators, which would go back raw in a Location header.
          "quorvel://localhost/\xE2\x80\xA8x", "quorvel://localhost/\xE2\x80\xA9",
          "quorvel://localhost/\xC2\x85", "quorvel://localhost/\xE2\x80\xAEx", "quorvel://localhost/\xC2\xA0",
          "quorvel://localhost/\x7f", "quorvel://localhost/a\tb", "http://127.0.0.1:5173/\r\nSet-Cookie:a=b"})
        EXPECT_FALSE(client_return_url(allowed, bad)) << bad;
}

TEST_F(SignUp, NewPersonGetsAWorkspaceThatNeedsAPlanWithAGeneralChannel) {
    auto answer = sign_up(person("ada@rocket.test"));
    ASSERT_EQ(answer.status, 201) << answer.body;
    json body = answer.json_body;
    EXPECT_EQ(body["orgName"], "Rocket Labs");
    EXPECT_EQ(body["needsWorkspaceRepair"], false);
    std::string token = body["token"];
    EXPECT_EQ(access(token),
              (json{{"allowed", true}, {"requiresPlanSelection", true}, {"reason", "plan_required"}}));
    auto channels = http.get(server.chat("/channels?orgId=" + body["orgId"].get<std::string>()), token);
    EXPECT_NE(channels.body.find("\"general\""), std::string::npos) << channels.body;

    // The same address, or the same workspace name, a second time.
    auto again = sign_up(person("ada@rocket.test", "Other Name"));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json_body["next"], "login");
    auto taken = sign_up(person("bob@rocket.test", "rocket labs!"));
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.json_body["code"], "organization_name_taken");

    // A signed-in user makes a second workspace.
    auto second =
        http.post(server.core("/organizations"), {{"orgName", "Rocket Two"}, {"timezone", "UTC"}}, token);
    ASSERT_EQ(second.status, 201) << second.body;
    EXPECT_EQ(http.post(server.core("/organizations"), {{"orgName", "Rocket Two"}}, token).json_body["code"],
              "organization_name_taken");
    EXPECT_EQ(http.post(server.core("/organizations"), {{"orgName", "X"}}).status, 401);
}

TEST_F(SignUp, PreflightsTellTheNextStep) {
    auto email = [&](const std::string& address) {
        return http.post(server.core("/auth/email-preflight"), {{"email", address}})
            .json_body.value("next", "");
    };
    EXPECT_EQ(email("new@person.test"), "signup");
    EXPECT_EQ(email(" DEMO1@quorvel.test "), "account_access");
    server.run(
        [&](App& app) { create_invitation(app.context(), main_org, "invited@person.test", demo1.user_id); });
    EXPECT_EQ(email("invited@person.test"), "workspace_invitation");

    auto name = [&](const std::string& typed) {
        return http.post(server.core("/auth/organization-name-preflight"), {{"orgName", typed}}).json_body;
    };
    json free = name("Brand New Co.");
    EXPECT_EQ(free["slug"], "brand-new-co");
    EXPECT_EQ(free["available"], true);
    std::string seeded = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][0]["name"];
    json taken = name(seeded);
    EXPECT_EQ(taken["valid"], true);
    EXPECT_EQ(taken["available"], false);
    ASSERT_FALSE(taken["suggestions"].empty());
    EXPECT_EQ(name(taken["suggestions"][0]["name"])["available"], true);
    EXPECT_EQ(name("x")["valid"], false);
}

TEST_F(SignUp, InvitationSignUpIsBoundToTheInvitedAddress) {
    std::string token = server.get<std::string>([&](App& app) {
        return create_invitation(app.context(), main_org, "guest@person.test", demo1.user_id).token;
    });
    json body = person("someone-else@person.test");
    body.erase("orgName");
    body["invitationToken"] = token;
    auto other = sign_up(body);
    EXPECT_EQ(other.status, 403) << other.body;
    EXPECT_EQ(other.json_body["code"], "invitation_email_mismatch");

    body["email"] = "Guest@Person.test";
    auto joined = sign_up(body);
    ASSERT_EQ(joined.status, 201) << joined.body;
    EXPECT_EQ(joined.json_body["orgId"], main_org);
    body["invitationToken"] = "no-such-token";
    body["email"] = "third@person.test";
    EXPECT_EQ(sign_up(body).error(), "Invalid invitation token");
}

TEST_F(SignUp, SignUpsArePerAddressLimited) {
    int last = 0;
    for (int i = 0; i < 6; ++i)
        last = sign_up(person("bad-address")).status;
    EXPECT_EQ(last, 429);
}

TEST_F(SignUp, TheFirstInvitationsOfANewWorkspace) {
    std::string token = sign_up(person("owner@rocket.test")).json_body["token"];
    std::string org = sign_up(person("x@y.test", "Unused")).json_body["orgId"];
    auto mine = http.get(server.core("/user/orgs"), token).json_body["orgs"][0]["id"].get<std::string>();
    auto sent =
        http.post(server.core("/invitations/send"),
                  {{"emails", {"a@team.test", "not-an-email", "a@team.test"}}, {"orgId", mine}}, token);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json_body["sent"], 2);
    EXPECT_EQ(sent.json_body["failed"].size(), 1u);
    EXPECT_EQ(sent.json_body["results"][0]["warning"], "");
    EXPECT_NE(sent.json_body["results"][1]["warning"], "");
    // Another person's workspace is not theirs to invite to.
    EXPECT_EQ(
        http.post(server.core("/invitations/send"), {{"emails", {"b@team.test"}}, {"orgId", org}}, token)
            .status,
        403);
}

TEST_F(SignUp, PaidCheckoutOnTheStandInProviderSetsTheStatus) {
    auto plans = http.get(server.core("/api/billing/plans")).json_body["plans"];
    ASSERT_GE(plans.size(), 2u);
    EXPECT_EQ(plans[0]["id"], "hacker");
    EXPECT_EQ(plans[0]["isFree"], true);

    struct Case {
        const char* outcome;
        const char* status;
        bool plan_set;
    };
    int n = 0;
    for (const Case& c : {Case{"cancel", "payment_cancelled", false}, Case{"fail", "payment_failed", false},
                          Case{"pay", "active", true}}) {
        SCOPED_TRACE(c.outcome);
        std::string token = sign_up(person("p" + std::to_string(n) + "@pay.test", "Pay " + std::to_string(n)))
                                .json_body["token"];
        ++n;
        EXPECT_EQ(checkout(token, "pro", "https://evil.example/").status, 400);
        auto started = checkout(token, "pro");
        ASSERT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(started.json_body["isFree"], false);
        std::string url = started.json_body["checkoutUrl"];
        ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        auto page = http.get(url);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body.find("<script"), std::string::npos);
        EXPECT_NE(page.body.find("Pro plan, $29/month"), std::string::npos) << page.body;
        EXPECT_EQ(status(token), "none");

        // As the page's form sends it; a raw connection, so that the redirect is not followed.
        std::string path = url.substr(url.find("/billing/")) + "/" + c.outcome;
        RawConnection raw(server.core_port());
        raw.send("POST " + path +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
        HttpAnswer back = raw.read_answer();
        EXPECT_EQ(back.status, 303);
        EXPECT_EQ(back.header("location"), std::string(kClient) + "/payment-verification");
        EXPECT_EQ(status(token), c.status);
        EXPECT_EQ(access(token)["requiresPlanSelection"], !c.plan_set);
        // A used checkout cannot be replayed.
        EXPECT_EQ(http.request("POST", url + "/pay", std::string("")).status, 404);
    }
}

TEST_F(SignUp, TheShellsPageIsReturnedToByAPageNotARedirect) {
    // Web views refuse redirects to the shell's scheme; the page navigates there instead.
    std::string token = sign_up(person("shell@pay.test")).json_body["token"];
    std::string url =
        checkout(token, "pro", "quorvel://localhost/payment-verification").json_body["checkoutUrl"];
    RawConnection raw(server.core_port());
    raw.send("POST " + url.substr(url.find("/billing/")) +
             "/pay HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    HttpAnswer back = raw.read_answer();
    EXPECT_EQ(back.status, 200);
    EXPECT_NE(back.body.find("content=\"0;url=quorvel://localhost/payment-verification\""), std::string::npos)
        << back.body;
    EXPECT_EQ(status(token), "active");
}

TEST_F(SignUp, FreePlanActivatesAtOnceAndMembersCannotBuy) {
    std::string token = sign_up(person("free@plan.test")).json_body["token"];
    auto free = checkout(token, "hacker", "quorvel://localhost/");
    ASSERT_EQ(free.status, 200) << free.body;
    EXPECT_EQ(free.json_body["isFree"], true);
    EXPECT_EQ(status(token), "active");
    EXPECT_EQ(access(token)["requiresPlanSelection"], false);
    // demo3 is a member of the main workspace, not its owner or admin.
    EXPECT_EQ(checkout(demo3.token, "pro").status, 403);
    auto portal = http.get(server.core("/billing/portal"), token);
    ASSERT_EQ(portal.status, 200);
    EXPECT_EQ(http.get(portal.json_body["portalUrl"]).status, 200);
}

} // namespace
} // namespace quorvel::test
