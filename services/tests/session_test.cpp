// Sign-in, tokens, sign-out, switching workspaces, invitations at sign-in and
// password recovery, against the real core listener.
#include "common/ids.h"
#include "core/invitations.h"
#include "support.h"

namespace quorvel::test {
namespace {

// Reads the claims without checking the signature. The payload lies between the first and last
// dot: for "aa.bbb.cc", a is 2 and b is 6, so three characters are taken from position 3.
json claims_of(const std::string& token) {
    std::size_t a = token.find('.'), b = token.rfind('.');
    std::string payload;
    EXPECT_TRUE(base64url_decode(token.substr(a + 1, b - a - 1), payload));
    return json::parse(payload);
}

class Session : public ::testing::Test {
  protected:
    TestServer server;
    HttpClient http;

    HttpAnswer login(const json& body) { return http.post(server.core("/auth/login"), body); }
    // Returns the code from the first reset mail the outbox lists, skipping other kinds, or an
    // empty string if there is none. Tests that ask for several codes rely on that order to get
    // the latest. The address goes into the query unescaped, so it must not hold characters such
    // as "+" or "&".
    std::string outbox_code(const std::string& email) {
        auto mail = http.get(server.core("/dev/outbox?to=" + email));
        EXPECT_EQ(mail.status, 200);
        for (const auto& m : mail.json_body["messages"])
            if (m["kind"] == "password_reset")
                return m["data"]["code"];
        return "";
    }
};

TEST_F(Session, SignInAnswersTokensBoundOnlyWhenThereIsNothingToChoose) {
    struct Case {
        json body;
        int status;
        const char* error;
        bool bound;
    };
    // The address is trimmed and matched without regard to case, but the password is taken
    // exactly, so one trailing blank is refused. A wrong password and an unknown address give the
    // same answer, which keeps it from telling whether an account exists. Missing and mistyped
    // fields are 400 and name the field.
    const Case cases[] = {
        {{{"email", kDemo2}, {"password", kDemoPassword}, {"explicitWorkspaceSelection", true}},
         200,
         nullptr,
         true},
        {{{"email", "  DEMO2@Quorvel.test "}, {"password", kDemoPassword}}, 200, nullptr, true},
        // Two workspaces: the client must let the user pick one.
        {{{"email", kDemo1}, {"password", kDemoPassword}, {"explicitWorkspaceSelection", true}},
         200,
         nullptr,
         false},
        {{{"email", kDemo2}, {"password", "wrong-password"}}, 401, "Invalid credentials", false},
        {{{"email", "nobody@quorvel.test"}, {"password", kDemoPassword}}, 401, "Invalid credentials", false},
        {{{"email", kDemo2}, {"password", std::string(kDemoPassword) + " "}},
         401,
         "Invalid credentials",
         false},
        {{{"email", kDemo2}}, 400, "password is required", false},
        {{{"email", 42}, {"password", "x"}}, 400, "email must be a string", false},
    };
    for (const auto& c : cases) {
        auto answer = login(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.dump();
        // A refused sign-in has no token to read, so the claim checks are skipped.
        if (c.error) {
            EXPECT_EQ(answer.error(), c.error);
            continue;
        }
        std::string token = answer.json_body["token"];
        json claims = claims_of(token);
        EXPECT_EQ(claims["sub"], answer.json_body["userId"]);
        EXPECT_GT(claims["exp"].get<std::int64_t>(), server.clock().now_s());
        // The answer and the token must agree: orgId appears in both or in neither, and with the
        // same value.
        EXPECT_EQ(answer.json_body.contains("orgId"), c.bound) << c.body.dump();
        EXPECT_EQ(claims.contains("orgId"), c.bound);
        if (c.bound) {
            EXPECT_EQ(claims["orgId"], answer.json_body["orgId"]);
        }
    }
    // Sent as raw text because post() takes a JSON value, which could not express a body cut off
    // in the middle.
    EXPECT_EQ(http.request("POST", server.core("/auth/login"), std::string("{\"email\":")).status, 400);
}

TEST_F(Session, EveryProtectedOperationRefusesBadTokens) {
    SignIn good = sign_in(http, server, kDemo2);
    std::string tampered = good.token;
    // Changes the last character of the signature and picks the replacement so that it differs
    // from what was there.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    // A separate session is signed out here, so that the good token stays usable for the check at
    // the end.
    SignIn ended = sign_in(http, server, kDemo2);
    ASSERT_EQ(http.post(server.core("/auth/logout"), json::object(), ended.token).status, 200);
    // The claims are those of a real user and workspace, and the clock is the server's own. What
    // is wrong is the signing key.
    std::string foreign =
        TokenService(std::string(40, 'z'), server.clock(), 3600).issue(good.user_id, good.org_id, 0);

    const std::pair<std::string, std::string> tokens[] = {{"none", ""},
                                                          {"tampered", tampered},
                                                          {"logged out", ended.token},
                                                          {"foreign key", foreign},
                                                          {"garbage", "not-a-token"}};
    // Routes from different areas are tried with each token, 5 times 4 requests in all, since each
    // of them has to apply the check.
    const std::string paths[] = {"/auth/me", "/user/orgs", "/billing/access", "/users/" + good.user_id};
    for (const auto& [name, token] : tokens)
        for (const auto& path : paths) {
            auto answer = http.get(server.core(path), token);
            EXPECT_EQ(answer.status, 401) << name << " " << path;
            EXPECT_FALSE(answer.error().empty());
        }
    // The control: the same server accepts an intact token, so the refusals above come from the
    // tokens and not from the route.
    EXPECT_EQ(http.get(server.core("/auth/me"), good.token).status, 200);
    // Past its expiry the same token is refused.
    server.clock().advance_ms(8LL * 24 * 3600 * 1000);
    // The clock has moved 8 × 24 × 3600 × 1000 = 691,200,000 ms, so the token lifetime must stay
    // under eight days for this to hold.
    EXPECT_EQ(http.get(server.core("/auth/me"), good.token).status, 401);
}

TEST_F(Session, LogoutEndsOnlyThatToken) {
    // Two sessions of one user, so that ending a single token can be told apart from ending all of
    // the user's tokens.
    SignIn first = sign_in(http, server, kDemo3);
    SignIn second = sign_in(http, server, kDemo3);
    EXPECT_EQ(http.post(server.core("/auth/logout"), json::object(), first.token).status, 200);
    EXPECT_EQ(http.get(server.core("/auth/me"), first.token).status, 401);
    // Signing out needs a live token itself, so repeating it is refused and does not report
    // success again.
    EXPECT_EQ(http.post(server.core("/auth/logout"), json::object(), first.token).status, 401);
    auto me = http.get(server.core("/auth/me"), second.token);
    ASSERT_EQ(me.status, 200);
    const json& user = me.json_body["user"];
    EXPECT_EQ(user["email"], kDemo3);
    EXPECT_EQ(user["first_name"], "Lee");
    EXPECT_EQ(user["last_name"], "Chen");
    EXPECT_EQ(user["id"], second.user_id);
}

TEST_F(Session, SwitchOrgBindsOnlyWorkspacesOfTheUser) {
    SignIn demo1 = sign_in(http, server, kDemo1);
    SignIn demo2 = sign_in(http, server, kDemo2);
    auto orgs = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"];
    ASSERT_EQ(orgs.size(), 2u);
    // Takes the second workspace listed, so the test depends on the order of /user/orgs as well as
    // on the two entries asserted above.
    std::string side = orgs[1]["id"];
    auto switched = http.post(server.core("/auth/switch-org"), {{"orgId", side}}, demo1.token);
    ASSERT_EQ(switched.status, 200);
    EXPECT_EQ(switched.json_body["orgId"], side);
    // Switching hands out a new token whose claim carries the chosen workspace; the client has to
    // use that one from then on.
    EXPECT_EQ(claims_of(switched.json_body["token"])["orgId"], side);

    struct Case {
        json body;
        int status;
    };
    // The first body is the one that worked for demo1, so its 403 comes from demo2 not belonging
    // to that workspace. A malformed or missing id is 400.
    const Case refused[] = {{{{"orgId", side}}, 403}, {{{"orgId", "../etc"}}, 400}, {json::object(), 400}};
    for (const auto& c : refused)
        EXPECT_EQ(http.post(server.core("/auth/switch-org"), c.body, demo2.token).status, c.status)
            << c.body.dump();
}

TEST_F(Session, SignInWithInvitationJoinsTheWorkspaceOnce) {
    SignIn demo1 = sign_in(http, server, kDemo1);
    std::string side = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    // Creates the invitation inside the server instead of over HTTP, which gives the test the
    // token directly without looking for it in a mail.
    auto invite = [&](const std::string& email) {
        return server.get<Invitation>(
            [&](App& app) { return create_invitation(app.context(), side, email, demo1.user_id); });
    };
    Invitation for_demo3 = invite(kDemo3);
    Invitation for_other = invite("someone-else@quorvel.test");
    // A second invitation for the same person, made now so that it ages along with the clock and
    // is still unused when time is advanced.
    Invitation expiring = invite(kDemo3);
    auto with_invite = [&](const std::string& token, const std::string& password = kDemoPassword) {
        return http.post(server.core("/auth/login-with-invite"),
                         {{"email", kDemo3}, {"password", password}, {"invitationToken", token}});
    };

    // A failed sign-in must not use up the invitation: the next request succeeds with the same
    // token.
    EXPECT_EQ(with_invite(for_demo3.token, "wrong-password").status, 401);
    auto joined = with_invite(for_demo3.token);
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.json_body["orgId"], side);
    auto roles = http.get(server.core("/user/orgs"), joined.json_body["token"]).json_body["orgs"];
    // demo3 had one workspace before, so two show that the invitation added a membership and did
    // not replace the old one.
    EXPECT_EQ(roles.size(), 2u);

    auto reused = with_invite(for_demo3.token);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.error(), invitation_reason_text("already_used"));
    // This invitation is still valid but was made out to another address. Knowing the token is not
    // enough, hence 403.
    EXPECT_EQ(with_invite(for_other.token).status, 403);
    auto unknown = with_invite("no-such-invitation");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.error(), "Invalid invitation token");
    // One millisecond past the end of the lifetime, the smallest step that is certainly outside
    // it.
    server.clock().advance_ms(kInvitationLifetimeMs + 1);
    // By now demo3 already belongs to the workspace, yet the answer has to name the expiry.
    EXPECT_EQ(with_invite(expiring.token).error(), invitation_reason_text("expired"));
}

TEST_F(Session, PasswordRecoveryCodesWorkOnceAndExpire) {
    // The leading blank and the capital letter must not matter; the mail is looked up below under
    // the plain address.
    ASSERT_EQ(http.post(server.core("/auth/forgot-password"), {{"email", " Demo3@quorvel.test"}}).status,
              200);
    std::string code = outbox_code(kDemo3);
    ASSERT_EQ(code.size(), 6u);
    // Gives a wrong code that is sure to differ: "000000", or "111111" if the real one happens to
    // be "000000".
    std::string wrong = code == "000000" ? "111111" : "000000";

    auto verify = [&](const std::string& c) {
        return http.post(server.core("/auth/verify-reset-code"), {{"email", kDemo3}, {"code", c}});
    };
    auto reset = [&](const std::string& c, const std::string& password) {
        return http.post(server.core("/auth/reset-password"),
                         {{"email", kDemo3}, {"code", c}, {"newPassword", password}});
    };
    // A single miss is reported but does not kill the code, which is still accepted a few lines
    // below.
    auto bad = verify(wrong);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.error(), "Invalid or expired code");
    EXPECT_EQ(bad.json_body["valid"], false);
    EXPECT_EQ(verify("12ab").status, 400);
    // Verifying does not use the code up, because the client checks it first and sends it again
    // with the new password.
    auto good = verify(code);
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.json_body["valid"], true);
    // A password that is too short is refused before the code is spent, so the next reset with the
    // same code still works.
    EXPECT_EQ(reset(code, "short").status, 400);
    EXPECT_EQ(reset(code, "a-new-password").status, 200);
    // The successful reset spent the code, so neither another reset nor a verification accepts it
    // any more.
    EXPECT_EQ(reset(code, "another-password").status, 400);
    EXPECT_EQ(verify(code).status, 400);
    EXPECT_EQ(sign_in(http, server, kDemo3, "a-new-password").token.empty(), false);
    // The old password has to stop working, not merely the new one start.
    EXPECT_EQ(login({{"email", kDemo3}, {"password", kDemoPassword}}).status, 401);

    // Five misses kill a code, even for the right code afterwards.
    http.post(server.core("/auth/forgot-password"), {{"email", kDemo3}});
    code = outbox_code(kDemo3);
    // Worked out again because the code is new and could equal the earlier wrong guess.
    wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i)
        verify(wrong);
    EXPECT_EQ(verify(code).status, 400);

    http.post(server.core("/auth/forgot-password"), {{"email", kDemo3}});
    code = outbox_code(kDemo3);
    // 15 × 60 × 1000 + 1 = 900,001 ms, just past fifteen minutes. The code was not tried before,
    // so its age alone causes the refusal.
    server.clock().advance_ms(15 * 60 * 1000 + 1);
    EXPECT_EQ(verify(code).status, 400);

    // An unknown address gets the same answer and no mail.
    auto unknown = http.post(server.core("/auth/forgot-password"), {{"email", "nobody@quorvel.test"}});
    EXPECT_EQ(unknown.status, 200);
    EXPECT_TRUE(http.get(server.core("/dev/outbox?to=nobody@quorvel.test")).json_body["messages"].empty());
}

TEST_F(Session, AResetEndsEverySessionAndAChangeAllButTheCallers) {
    // Two sessions of the same user: the one that will change the password and one that must be
    // ended by it.
    SignIn caller = sign_in(http, server, kDemo2);
    SignIn other = sign_in(http, server, kDemo2);
    // Derived from the second session, not the caller's, to show that ending a session reaches the
    // tokens switched from it. If the switch failed, value() would give an empty token.
    std::string switched =
        http.post(server.core("/auth/switch-org"), {{"orgId", *caller.org_id}}, other.token)
            .json_body.value("token", "");
    // Both sockets have to be signed in before the password changes, since the test is about
    // closing connections that are already open.
    auto socket = [&](const std::string& token) {
        auto ws = std::make_unique<WsClient>(server.ws_url());
        ws->authenticate(token);
        return ws;
    };
    auto caller_ws = socket(caller.token);
    auto other_ws = socket(other.token);
    auto me = [&](const std::string& token) { return http.get(server.core("/auth/me"), token).status; };

    ASSERT_EQ(http.post(server.core("/auth/change-password"),
                        {{"currentPassword", kDemoPassword}, {"newPassword", "changed-password"}},
                        caller.token)
                  .status,
              200);
    EXPECT_EQ(me(caller.token), 200) << "the caller stays signed in";
    EXPECT_EQ(me(other.token), 401);
    EXPECT_EQ(me(switched), 401) << "tokens derived from another session end too";
    // Both the refusal and the socket's close say why, so that the client can tell the user.
    EXPECT_EQ(http.get(server.core("/auth/me"), other.token).json_body.value("error", ""), kPasswordChanged);
    ASSERT_TRUE(other_ws->wait_closed());
    EXPECT_EQ(other_ws->close_code(), kCloseSessionInvalid);
    EXPECT_EQ(other_ws->close_reason(), kPasswordChanged);
    // Waits briefly for a close that should not come. This check ends by running out of time, so a
    // longer wait would slow each passing run.
    EXPECT_FALSE(caller_ws->wait_closed(200));
    // The change ends sessions that existed before it. A new sign-in, and a token switched from
    // it, must work, or the user would be locked out by the earlier event.
    SignIn after_change = sign_in(http, server, kDemo2, "changed-password");
    EXPECT_EQ(me(after_change.token), 200);
    auto fresh = http.post(server.core("/auth/switch-org"), {{"orgId", *caller.org_id}}, after_change.token);
    EXPECT_EQ(me(fresh.json_body.value("token", "")), 200);

    // A reset is proved by a mailed code and not by a session, so there is no caller to spare and
    // both remaining tokens must end.
    ASSERT_EQ(http.post(server.core("/auth/forgot-password"), {{"email", kDemo2}}).status, 200);
    ASSERT_EQ(http.post(server.core("/auth/reset-password"),
                        {{"email", kDemo2}, {"code", outbox_code(kDemo2)}, {"newPassword", "reset-password"}})
                  .status,
              200);
    for (const auto& token : {caller.token, after_change.token})
        EXPECT_EQ(me(token), 401);
    // This socket stayed open through the change above and is closed only by the reset.
    ASSERT_TRUE(caller_ws->wait_closed());
    EXPECT_EQ(caller_ws->close_code(), kCloseSessionInvalid);
    EXPECT_EQ(caller_ws->close_reason(), kPasswordChanged);
    // A connection opened after the reset with an ended token gets the same code and reason as the
    // sockets that were open, so a client that reconnects late can still tell the user why.
    WsClient late(server.ws_url());
    late.send({{"type", "auth"}, {"token", caller.token}});
    ASSERT_TRUE(late.wait_closed());
    EXPECT_EQ(late.close_code(), kCloseSessionInvalid);
    EXPECT_EQ(late.close_reason(), kPasswordChanged);
    // Shows that the account itself still works and that the reset password is the one in force.
    EXPECT_EQ(me(sign_in(http, server, kDemo2, "reset-password").token), 200);
}

TEST_F(Session, ChangePasswordNeedsTheCurrentOne) {
    SignIn demo2 = sign_in(http, server, kDemo2);
    // The same token is used for each attempt, so a refused change must leave the caller signed
    // in.
    auto change = [&](const std::string& current, const std::string& next) {
        return http.post(server.core("/auth/change-password"),
                         {{"currentPassword", current}, {"newPassword", next}}, demo2.token);
    };
    auto wrong = change("not-it", "fresh-password");
    // A wrong current password is 400 and not 401: the session is valid and the mistake is in the
    // field, so the client should not treat it as signed out.
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.error(), "Current password is incorrect");
    // The current password is right here, so the refusal is due to the new one, whose five
    // characters are too few.
    EXPECT_EQ(change(kDemoPassword, "12345").status, 400);
    EXPECT_EQ(change(kDemoPassword, "fresh-password").status, 200);
    EXPECT_EQ(login({{"email", kDemo2}, {"password", "fresh-password"}}).status, 200);
    auto mail = http.get(server.core("/dev/outbox?to=" + std::string(kDemo2))).json_body["messages"];
    // Stops the test on an empty list, because the next line reads the first entry.
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail[0]["kind"], "password_changed");
}

} // namespace
} // namespace quorvel::test
