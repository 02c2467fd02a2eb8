// A signed-in user's invitations: the pending list, validation (with and without
// a session) and acceptance, against the real core listener.
#include "core/invitations.h"
#include "support.h"

namespace quorvel::test {
namespace {

// Exercises the invitation routes over HTTP while reaching into the same server to create
// invitations, edit their rows and move its clock. The fixture looks up the seeded invitation and
// its workspace; the tests then put further invitations into expired, used, revoked, replaced or
// inviter-gone states and compare what listing, validating and accepting say about each. Expiry
// depends on the server clock, so a step between two calls changes the results that follow. The
// last test goes through the send route instead, to check which workspace a token may act for and
// which addresses are taken.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

class Invitations : public DemoTest {
  protected:
    // Member initialisers run while the fixture is constructed, before SetUp, so the base
    // constructor must already have signed the demo users in. They also run in declaration order.
    // The index picks the second workspace listed for demo1; the validation test confirms that it
    // is the one the seeded invitation leads to.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    // The seed invites Lee (demo3) to "Side Project".
    std::string seeded = pending(demo3.token).at(0)["token"];

    // Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. A wrong
    // status is therefore recorded with the response body and the caller carries on with whatever
    // list came back.
    json pending(const std::string& token) {
        auto answer = http.get(server.core("/invitations/pending"), token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body["invitations"];
    }
    // Calls create_invitation inside the server instead of posting to the send route, so a test
    // can choose any workspace and inviter and gets back the id and token it needs later. `by` is
    // a user id, not a session token.
    Invitation invite(const std::string& org, const std::string& email, const std::string& by) {
        return server.get<Invitation>(
            [&](App& app) { return create_invitation(app.context(), org, email, by); });
    }
    // A workspace owned by demo1 with demo2 as its admin.
    std::string workspace(const std::string& name) {
        // Both demo1 and demo2 become members, so either can be the inviter. demo3 is left out on
        // purpose: an invitation to demo3 then leads to a workspace they are not in yet.
        return server.get<std::string>([&](App& app) {
            auto& dir = app.context().directory;
            std::string id = dir.create_org(name, demo1.user_id, std::string("hacker"));
            dir.add_member(id, demo1.user_id, "owner");
            dir.add_member(id, demo2.user_id, "admin");
            return id;
        });
    }
    // Reaches the server's own database, which lets a test force a single column into a state
    // without running the side effects of the matching API call.
    void sql(const std::string& statement, const Params& params) {
        server.run([&](App& app) { app.context().db.run(statement, params); });
    }
    // An empty viewer selects the route without a session, so this helper cannot call the /current
    // route unauthenticated; the test that needs that builds its request directly.
    HttpAnswer validate(const std::string& token, const std::string& viewer = "") {
        return viewer.empty() ? http.get(server.core("/invitations/validate/" + token))
                              : http.get(server.core("/invitations/validate/" + token + "/current"), viewer);
    }
    HttpAnswer accept(const std::string& token, const std::string& viewer) {
        return http.post(server.core("/invitations/accept"), {{"token", token}}, viewer);
    }
};

// By the second check eight invitations have been addressed to demo3, and only two may be listed:
// the seeded one and the newer of the pair for the same workspace.
TEST_F(Invitations, PendingListsWhatTheUserCouldAcceptNow) {
    json mine = pending(demo3.token);
    ASSERT_EQ(mine.size(), 1u);
    // Compares the whole object, so an added or missing field fails as well as a wrong value.
    EXPECT_EQ(mine[0], (json{{"token", seeded},
                             {"organizationName", "Side Project"},
                             {"inviterName", "Dana Reyes"},
                             {"expiresInDays", 7}}));
    EXPECT_EQ(pending(demo2.token), json::array());
    EXPECT_EQ(http.get(server.core("/invitations/pending")).status, 401);

    // One invitation per state; only the usable ones to new workspaces are listed.
    std::string replaced_org = workspace("Replaced"), expired_org = workspace("Expired"),
                used_org = workspace("Used"), revoked_org = workspace("Revoked"),
                inviter_left_org = workspace("Inviter left");
    Invitation older = invite(replaced_org, kDemo3, demo1.user_id);
    // The clock does not move by itself, so this step gives the second invitation a later time
    // than the first and makes "newer" well defined.
    server.clock().advance_ms(1);
    // Different capitals and a different inviter: the address must still match demo3, and the
    // invitation must still replace the one demo1 sent.
    Invitation newer = invite(replaced_org, "DEMO3@quorvel.test", demo2.user_id);
    // Sets the expiry to exactly the current time, which tests the boundary: an invitation is
    // already expired at that instant, not one millisecond later.
    sql("UPDATE invitations SET expires_at = ? WHERE id = ?",
        {server.clock().now_ms(), invite(expired_org, kDemo3, demo1.user_id).id});
    // Only the status changes and no membership is added, so it is the status that must keep this
    // invitation off the list.
    sql("UPDATE invitations SET status = 'accepted' WHERE id = ?",
        {invite(used_org, kDemo3, demo1.user_id).id});
    sql("UPDATE invitations SET status = 'revoked' WHERE id = ?",
        {invite(revoked_org, kDemo3, demo1.user_id).id});
    invite(inviter_left_org, kDemo3, demo2.user_id);
    // The inviter's membership goes after the invitation was made. Its own row stays untouched, so
    // the listing has to look at the inviter's present membership.
    sql("DELETE FROM memberships WHERE org_id = ? AND user_id = ?", {inviter_left_org, demo2.user_id});
    invite(main_org, kDemo3, demo1.user_id); // already a member there
    // Addressed to demo2 in the same workspace, so it must neither show up for demo3 nor push out
    // demo3's newer invitation.
    invite(replaced_org, kDemo2, demo1.user_id);

    mine = pending(demo3.token);
    ASSERT_EQ(mine.size(), 2u) << mine.dump();
    EXPECT_EQ(mine[0]["token"], newer.token) << "newest first";
    EXPECT_EQ(mine[0]["inviterName"], "Sam Okafor");
    EXPECT_EQ(mine[1]["token"], seeded);
    EXPECT_EQ(mine.dump().find(older.token), std::string::npos);

    // Days left round up; an expired invitation leaves the list.
    server.clock().advance_ms(6 * kDayMs + kDayMs / 2);
    // Just under half a day of the seeded invitation's seven is left, which rounds up to 1.
    EXPECT_EQ(pending(demo3.token)[1]["expiresInDays"], 1);
    server.clock().advance_ms(kDayMs / 2);
    // The second half day brings `newer` to exactly seven days of age, and it must be gone at that
    // moment too.
    EXPECT_EQ(pending(sign_in(http, server, kDemo3).token), json::array()); // sessions last 7 days too
}

TEST_F(Invitations, ValidationDescribesTheInvitationForTheViewer) {
    std::string replaced_org = workspace("Replaced"), expired_org = workspace("Expired"),
                inviter_left_org = workspace("Inviter left");
    Invitation older = invite(replaced_org, kDemo3, demo1.user_id);
    // Separates the two creation times, so that the first invitation counts as the replaced one.
    server.clock().advance_ms(1);
    Invitation newer = invite(replaced_org, kDemo3, demo1.user_id);
    Invitation expired = invite(expired_org, kDemo3, demo1.user_id);
    sql("UPDATE invitations SET expires_at = ? WHERE id = ?", {server.clock().now_ms(), expired.id});
    Invitation inviter_left = invite(inviter_left_org, kDemo3, demo2.user_id);
    sql("DELETE FROM memberships WHERE org_id = ? AND user_id = ?", {inviter_left_org, demo2.user_id});
    // This address has no account, which gives the one real invitation in the table with
    // userExists false.
    Invitation newcomer = invite(side_org, "newcomer@quorvel.test", demo1.user_id);
    // demo3 already belongs to this workspace. The pending list leaves such an invitation out, but
    // validation still calls it valid and reports the membership separately.
    Invitation to_main = invite(main_org, kDemo3, demo1.user_id);

    struct Case {
        const char* name;
        std::string token;
        std::string viewer; // empty: the variant without a session
        bool valid;
        // nullptr means no reason is expected; the comparison below treats it as an empty string.
        const char* reason;
        // Concerns the invited address, not the viewer: it stays true for demo3's invitation when
        // demo2 or nobody is signed in.
        bool user_exists;
        // Concerns the viewer, so the rows without a session expect false.
        bool already_member;
        bool replaced = false;
    };
    const Case cases[] = {
        {"usable, signed in as the invitee", seeded, demo3.token, true, nullptr, true, false},
        {"usable, without a session", seeded, "", true, nullptr, true, false},
        {"usable, another account signed in", seeded, demo2.token, true, nullptr, true, false},
        {"address without an account", newcomer.token, "", true, nullptr, false, false},
        {"to a workspace the viewer is in", to_main.token, demo3.token, true, nullptr, true, true},
        {"expired", expired.token, demo3.token, false, "expired", true, false},
        {"inviter left the workspace", inviter_left.token, "", false, "inviter_unavailable", true, false},
        {"replaced by a newer one", older.token, demo3.token, false, "replaced_by_newer", true, false, true},
        {"unknown token", "no-such-invitation", demo3.token, false, "not_found", false, false},
        {"unknown token, without a session", "no-such-invitation", "", false, "not_found", false, false},
    };
    for (const auto& c : cases) {
        auto answer = validate(c.token, c.viewer);
        // Expired and unknown tokens answer 200 as well; the verdict is in the body, not in the
        // status.
        ASSERT_EQ(answer.status, 200) << c.name;
        const json& body = answer.json_body;
        EXPECT_EQ(body["valid"], c.valid) << c.name;
        // value() supplies an empty string when the key is absent, so valid answers may omit the
        // reason.
        EXPECT_EQ(body.value("reason", ""), c.reason ? c.reason : "") << c.name;
        EXPECT_EQ(body["userExists"], c.user_exists) << c.name;
        EXPECT_EQ(body["alreadyMember"], c.already_member) << c.name;
        EXPECT_EQ(body["replacedByNewerInvitation"], c.replaced) << c.name;
    }

    json usable = validate(seeded, demo3.token).json_body;
    EXPECT_EQ(usable["email"], kDemo3);
    EXPECT_EQ(usable["organizationName"], "Side Project");
    EXPECT_EQ(usable["organizationId"], side_org);
    EXPECT_EQ(usable["inviterName"], "Dana Reyes");
    EXPECT_FALSE(usable.contains("acceptedAt"));
    // The replacement's token is given without a session too, so an old link can lead on to the
    // new one.
    EXPECT_EQ(validate(older.token).json_body["replacementToken"], newer.token);
    // A bad session token is refused rather than treated as no session.
    EXPECT_EQ(validate(seeded, "not-a-token").status, 401);
    EXPECT_EQ(http.get(server.core("/invitations/validate/" + seeded + "/current")).status, 401);
}

TEST_F(Invitations, AcceptingJoinsTheWorkspaceAndBindsTheNewToken) {
    // Connected before accepting, so that the membership event has somewhere to arrive.
    auto lee = open(demo3.token);
    auto joined = accept(seeded, demo3.token);
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.json_body["orgId"], side_org);
    std::string token = joined.json_body["token"];
    EXPECT_EQ(http.get(server.core("/orgs/" + side_org), token).status, 200) << "bound to the workspace";
    EXPECT_EQ(http.get(server.core("/user/orgs"), token).json_body["orgs"].size(), 2u);
    json changed = lee->expect("workspace-membership-changed");
    EXPECT_EQ(changed["orgId"], side_org);
    EXPECT_EQ(changed["role"], "member");
    EXPECT_EQ(pending(demo3.token), json::array());
    EXPECT_EQ(http.get(server.core("/auth/me"), demo3.token).status, 200) << "the old token stays valid";

    // Opening the used link again leads into the workspace; without a session it is used.
    json again = validate(seeded, token).json_body;
    // Validity depends on the viewer here: a member opening a used link gets a valid answer, while
    // the call without a session further down gets a reason instead.
    EXPECT_EQ(again["valid"], true);
    EXPECT_EQ(again["alreadyMember"], true);
    // The API reports seconds while the clock counts milliseconds. The clock has not moved since
    // the acceptance, so the values match exactly.
    EXPECT_EQ(again["acceptedAt"], server.clock().now_ms() / 1000);
    EXPECT_EQ(validate(seeded).json_body["reason"], "already_used");
}

TEST_F(Invitations, AcceptingRefusesWhatCannotBeUsed) {
    std::string replaced_org = workspace("Replaced");
    Invitation older = invite(replaced_org, kDemo3, demo1.user_id);
    server.clock().advance_ms(1);
    invite(replaced_org, kDemo3, demo1.user_id);
    Invitation expiring = invite(workspace("Expiring"), kDemo3, demo1.user_id);
    sql("UPDATE invitations SET expires_at = ? WHERE id = ?", {server.clock().now_ms(), expiring.id});
    // Uses up the seeded invitation for the "used" case below and gives demo3 a second workspace,
    // which the final count relies on.
    ASSERT_EQ(accept(seeded, demo3.token).status, 200);

    struct Case {
        const char* name;
        // Holds the entire request body, so that one case can leave the token key out; the accept
        // helper would send it regardless.
        json body;
        std::string viewer;
        int status;
        std::string error;
    };
    // The first row sends a used token without a session and expects 401, so the session is
    // checked before the token. The last row expects 403 although demo3 has already joined that
    // workspace: the address mismatch decides.
    const Case cases[] = {
        {"no session", {{"token", seeded}}, "", 401, "Authentication required"},
        {"no invitation token", json::object(), demo3.token, 400, "token is required"},
        {"unknown", {{"token", "no-such-invitation"}}, demo3.token, 400, "Invalid invitation token"},
        {"used", {{"token", seeded}}, demo3.token, 400, invitation_reason_text("already_used")},
        {"expired", {{"token", expiring.token}}, demo3.token, 400, invitation_reason_text("expired")},
        {"replaced", {{"token", older.token}}, demo3.token, 400, invitation_reason_text("replaced_by_newer")},
        {"another account",
         {{"token", invite(side_org, kDemo2, demo1.user_id).token}},
         demo3.token,
         403,
         "This invitation was sent to a different email address"},
    };
    for (const auto& c : cases) {
        auto answer = http.post(server.core("/invitations/accept"), c.body, c.viewer);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // Only the one accepted invitation added a workspace.
    EXPECT_EQ(http.get(server.core("/user/orgs"), demo3.token).json_body["orgs"].size(), 2u);
}

TEST_F(Invitations, SendingActsOnlyInTheTokensWorkspaceAndForWellFormedAddresses) {
    auto send = [&](const std::string& org, const std::vector<std::string>& emails) {
        return http.post(server.core("/invitations/send"), {{"orgId", org}, {"emails", emails}}, demo1.token);
    };
    // Counts rows in the table itself, so a refusal that still stored an invitation would be
    // noticed. COUNT(*) yields one row even when nothing matches, so there is a result to
    // dereference.
    auto invitations_to = [&](const std::string& email) {
        return server.get<std::int64_t>([&](App& app) {
            return app.context()
                .db.one("SELECT COUNT(*) FROM invitations WHERE email = ?", {email})
                ->integer(0);
        });
    };
    // demo1 owns both workspaces, but this token acts in the main one only.
    auto elsewhere = send(side_org, {"guest@example.test"});
    EXPECT_EQ(elsewhere.status, 403);
    EXPECT_EQ(elsewhere.error(), "This session belongs to another workspace");
    EXPECT_EQ(invitations_to("guest@example.test"), 0);

    // One character over the 64 that mail standards allow before the @.
    const std::string local(65, 'l');
    // Some literals are split after a hex escape because C++ reads as many hex digits as follow:
    // in "\x01b" the letter b would become part of the escape.
    const std::vector<std::string> malformed[] = {
        {"a@b@example.test", "<script>@example.test", "x@example.test>", "\"q\"@example.test",
         "a b@example.test", "a,b@example.test", "x@[127.0.0.1]", "(x)@example.test", "x@example.test;y"},
        {"a\x01"
         "b@example.test",
         "a\xE2\x80\xAE"
         "b@example.test",
         "a\xE2\x80\xA8"
         "b@example.test",
         "a\xC2\x85@example.test", local + "@example.test", "a@" + std::string(250, 'd') + ".test", "a@b",
         "@b.test"},
    };
    for (const auto& batch : malformed) {
        auto answer = send(main_org, batch);
        // A batch in which every address fails still answers 200, with one entry per address under
        // "failed".
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json_body["sent"], 0);
        ASSERT_EQ(answer.json_body["failed"].size(), batch.size());
        for (const auto& failed : answer.json_body["failed"])
            EXPECT_EQ(failed["error"], "Invalid email format") << failed["email"];
    }
    // An apostrophe, a dot and a plus sign are accepted before the @. The second result shows that
    // the address is lowercased and that results keep the order of the request.
    auto good = send(main_org, {"o'brien@example.test", "First.Last+team@Example.test"});
    ASSERT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(good.json_body["sent"], 2);
    EXPECT_EQ(good.json_body["results"][1]["email"], "first.last+team@example.test");
}

} // namespace
} // namespace quorvel::test
