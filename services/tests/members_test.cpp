// Administering a workspace: the role table, removal ending the member's
// sessions there, invitations and access requests, and the unauthenticated
// requests that must not tell what exists.
#include "chat_support.h"
#include "common/ids.h"
#include "core/invitations.h"

#include <fstream>
#include <map>

namespace quorvel::test {
namespace {

// Checks over HTTP and over sockets who may do what in a workspace and who hears of it. Tests
// about roles write a fresh workspace straight into the directory, switch a session to it and send
// the request with the token from that switch. The expected results come from a JSON table, so the
// requests here and the action names in that file have to agree. Sockets are opened before the
// change under test, since they report what happens while they are open. Mail is read back through
// the development outbox.
class Members : public ChatTest {
  protected:
    // A session token belongs to one workspace, so switching yields another token. The one passed
    // in stays usable, and the tests switch from it again and again.
    std::string bound_to(const std::string& org, const std::string& token) {
        auto switched = http.post(server.core("/auth/switch-org"), {{"orgId", org}}, token);
        EXPECT_EQ(switched.status, 200) << switched.body;
        return switched.json_body.value("token", "");
    }
    // The list must not be empty, because its first user is named as the creator. Roles come from
    // the add_member calls, so combinations without an owner are possible too, such as a member
    // acting on a member.
    std::string org_with(const std::vector<std::pair<const SignIn*, std::string>>& members) {
        return server.get<std::string>([&](App& app) {
            auto& dir = app.context().directory;
            std::string id =
                dir.create_org("Table " + random_id(), members.front().first->user_id, std::nullopt);
            for (const auto& [who, as] : members)
                dir.add_member(id, who->user_id, as);
            return id;
        });
    }
    // Reads the directory directly, so a test sees the stored role and not what an answer claims.
    // The result is empty for a user who is not in the workspace.
    std::optional<std::string> role(const std::string& org, const std::string& user_id) {
        return server.get<std::optional<std::string>>(
            [&](App& app) { return app.context().directory.role_of(user_id, org); });
    }
    // Works only on a server with the demo seed, since the outbox is missing otherwise. The
    // address goes into the query as it is, so it must not contain characters that need escaping.
    json mails_to(const std::string& email) {
        return http.get(server.core("/dev/outbox?to=" + email)).json_body["messages"];
    }
};

// The role table the members tab reads too (tests/fixtures/member-roles.json).
json role_table() {
    std::ifstream in(QUORVEL_MEMBER_ROLES_JSON);
    // Parsing without exceptions turns a missing or broken file into a discarded value, which is
    // no object. The check below then fails and names the path.
    json table = json::parse(in, nullptr, false);
    EXPECT_TRUE(table.is_object()) << "cannot read " << QUORVEL_MEMBER_ROLES_JSON;
    return table;
}

bool listed(const json& list, const std::string& action) {
    return std::find(list.begin(), list.end(), action) != list.end();
}

TEST_F(Members, EveryActionFollowsTheRoleTable) {
    using Act = std::function<HttpAnswer(const std::string& org, const std::string& target,
                                         const std::string& target_role, const std::string& token)>;
    // The keys must be the names used in the table's rowActions. A name in the table without a
    // request here fails the test instead of being skipped.
    const std::map<std::string, Act> row_actions = {
        {"changeRole",
         [&](const std::string& org, const std::string& target, const std::string& target_role,
             const std::string& token) {
             // Asks for a role the target does not have: an admin becomes a member, and a member
             // or owner becomes an admin. An allowed request is thus a real change and not a
             // repeat of the present role.
             return http.patch(server.core("/orgs/" + org + "/memberships/" + target + "/role"),
                               {{"role", target_role == "admin" ? "member" : "admin"}}, token);
         }},
        {"transfer",
         [&](const std::string& org, const std::string& target, const std::string&,
             const std::string& token) {
             return http.post(server.core("/orgs/" + org + "/transfer-ownership"), {{"memberId", target}},
                              token);
         }},
        {"remove",
         [&](const std::string& org, const std::string& target, const std::string&,
             const std::string& token) {
             return http.del(server.core("/orgs/" + org + "/memberships/" + target), token);
         }},
    };
    const json table = role_table();
    // Three roles acting on three roles make nine rows. Without this check a shortened table would
    // quietly test less.
    ASSERT_EQ(table["rows"].size(), 9u) << "every acting role on every target role";
    for (const std::string action : table["rowActions"]) {
        ASSERT_TRUE(row_actions.count(action)) << action;
        for (const auto& row : table["rows"]) {
            const std::string actor = row["actor"], target = row["target"];
            SCOPED_TRACE(action + ": " + actor + " on " + target);
            // A new workspace for each row and action, because an allowed action changes or
            // removes a membership and would spoil the next row.
            std::string org = org_with({{&demo1, actor}, {&demo2, target}});
            std::string token = bound_to(org, demo1.token);
            auto answer = row_actions.at(action)(org, demo2.user_id, target, token);
            bool allowed = listed(row["allowed"], action);
            EXPECT_EQ(answer.status, allowed ? 200 : 403) << answer.body;
            if (!allowed) {
                EXPECT_FALSE(answer.error().empty());
                EXPECT_EQ(role(org, demo2.user_id), target) << "a refusal changes nothing";
            }
            // Nobody acts on their own row.
            auto own = row_actions.at(action)(org, demo1.user_id, actor, token);
            // The action before may already have changed the actor's role: an owner who has just
            // transferred ownership is an admin by now. The refusal must hold in both situations.
            EXPECT_EQ(own.status, 403) << own.body;
        }
    }
    // Workspace-wide actions.
    using WorkspaceAct = std::function<HttpAnswer(const std::string& org, const std::string& token)>;
    const std::map<std::string, WorkspaceAct> workspace_actions = {
        {"rename",
         [&](const std::string& org, const std::string& token) {
             return http.patch(server.core("/orgs/" + org), {{"name", "  Renamed   team "}}, token);
         }},
        {"listInvitations",
         [&](const std::string&, const std::string& token) {
             // The request names no workspace, so the one bound to the token decides. This is why
             // the session has to be switched first.
             return http.get(server.core("/invitations"), token);
         }},
        {"listAccessRequests",
         [&](const std::string& org, const std::string& token) {
             return http.get(server.core("/orgs/" + org + "/workspace-access-requests"), token);
         }},
        {"sendInvitations",
         [&](const std::string& org, const std::string& token) {
             // The inner braces around a single address make a JSON array with one entry, not a
             // plain string.
             return http.post(server.core("/invitations/send"),
                              {{"orgId", org}, {"emails", {"x@example.test"}}}, token);
         }},
    };
    for (const auto& row : table["workspace"]) {
        const std::string actor = row["actor"];
        // The second user is always the owner, whatever the actor is. One workspace serves all the
        // actions of a row, since none of them changes a role.
        std::string org = org_with({{&demo1, actor}, {&demo2, "owner"}});
        std::string token = bound_to(org, demo1.token);
        for (const std::string action : table["workspaceActions"]) {
            SCOPED_TRACE(action + ": " + actor);
            ASSERT_TRUE(workspace_actions.count(action)) << action;
            EXPECT_EQ(workspace_actions.at(action)(org, token).status,
                      listed(row["allowed"], action) ? 200 : 403);
        }
    }
}

TEST_F(Members, TransferSwapsRolesAndRenameNormalises) {
    std::string org = org_with({{&demo1, "owner"}, {&demo2, "member"}});
    std::string token = bound_to(org, demo1.token);
    ASSERT_EQ(
        http.post(server.core("/orgs/" + org + "/transfer-ownership"), {{"memberId", demo2.user_id}}, token)
            .status,
        200);
    EXPECT_EQ(role(org, demo2.user_id), "owner");
    // The former owner drops to admin and not to member, and stays in the workspace.
    EXPECT_EQ(role(org, demo1.user_id), "admin");
    auto renamed = http.patch(server.core("/orgs/" + org), {{"name", "  Renamed \t  team "}}, token);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // The ends are trimmed, and the inner run of space, tab and two spaces shrinks to one space.
    EXPECT_EQ(renamed.json_body["org"]["name"], "Renamed team");
    EXPECT_EQ(http.patch(server.core("/orgs/" + org), {{"name", std::string(81, 'a')}}, token).status, 400);
    // Only spaces, so nothing is left after trimming and the name is refused.
    EXPECT_EQ(http.patch(server.core("/orgs/" + org), {{"name", "   "}}, token).status, 400);
}

TEST_F(Members, EveryMemberHearsTheirOwnRoleAfterATransfer) {
    std::string org = org_with({{&demo1, "owner"}, {&demo2, "member"}});
    std::string token = bound_to(org, demo1.token);
    // Has to be open before the transfer, because the test waits for a frame pushed at that
    // moment.
    auto old_owner = open(token);
    // The new owner's window shows another workspace: it still reloads its workspace list.
    auto new_owner = open(demo2.token);
    ASSERT_EQ(
        http.post(server.core("/orgs/" + org + "/transfer-ownership"), {{"memberId", demo2.user_id}}, token)
            .status,
        200);
    json to_old = old_owner->expect("workspace-membership-changed");
    EXPECT_EQ(to_old["orgId"], org);
    // Both users get the same type of frame, but the role in it is the receiver's own: admin here,
    // owner for the other.
    EXPECT_EQ(to_old["role"], "admin");
    json to_new = new_owner->expect("workspace-membership-changed");
    EXPECT_EQ(to_new["orgId"], org);
    EXPECT_EQ(to_new["role"], "owner");
}

TEST_F(Members, ANewNameReachesTheWorkspacesOfTheUserOnly) {
    // demo3 in a workspace of their own, away from demo1: that socket hears nothing.
    std::string elsewhere = org_with({{&demo3, "owner"}});
    auto stranger = open(bound_to(elsewhere, demo3.token));
    auto colleague = open(demo2.token);
    auto own = open(demo1.token);
    auto saved =
        http.put(server.core("/profile"), {{"firstName", " Dana "}, {"lastName", "Renamed"}}, demo1.token);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The user's own window hears of the change as well, with the name already trimmed.
    for (WsClient* ws : {colleague.get(), own.get()}) {
        json frame = ws->expect("user-profile-updated");
        EXPECT_EQ(frame["orgId"], main_org);
        EXPECT_EQ(frame["user"]["id"], demo1.user_id);
        EXPECT_EQ(frame["user"]["first_name"], "Dana");
        EXPECT_EQ(frame["user"]["last_name"], "Renamed");
        // The frame goes to other members, so it must carry a reduced user record and not the
        // stored one.
        EXPECT_FALSE(frame["user"].contains("password_hash"));
    }
    // Listens for 300 ms and looks only at the type, because unrelated frames may arrive
    // meanwhile.
    for (const json& frame : stranger->collect(300))
        EXPECT_NE(frame.value("type", ""), "user-profile-updated") << frame;
    // A refused change tells nobody.
    EXPECT_EQ(http.put(server.core("/profile"), {{"firstName", ""}, {"lastName", "X"}}, demo1.token).status,
              400);
    // The frame of the accepted change was read above, so another one of this type could come only
    // from the refused request.
    for (const json& frame : colleague->collect(300))
        EXPECT_NE(frame.value("type", ""), "user-profile-updated") << frame;
}

TEST_F(Members, ARemovedMembersWindowsLeaveAtOnceAndOthersHear) {
    auto lee = open(demo3.token);
    auto admin = open(demo2.token);
    auto answer = http.del(server.core("/orgs/" + main_org + "/memberships/" + demo3.user_id), demo1.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The window is told which workspace was lost before its socket is closed, so the frame has to
    // come first.
    json revoked = lee->expect("workspace-access-revoked");
    EXPECT_EQ(revoked["orgId"], main_org);
    expect_closed(*lee, kCloseAccessRevoked, kReasonAccessRevoked);
    json changed = admin->expect("workspace-membership-changed");
    EXPECT_EQ(changed["orgId"], main_org);
    EXPECT_EQ(changed["role"], "admin") << "each member hears their own role";
    // The membership itself is gone, not just the open windows.
    EXPECT_EQ(role(main_org, demo3.user_id), std::nullopt);
}

TEST_F(Members, AccessRequestsReachTheAdminsAndApprovalMailsAnInvitation) {
    const std::string who = "newcomer@example.test";
    std::string slug =
        server.get<std::string>([&](App& app) { return app.context().directory.org(main_org)->slug; });
    // The workspace is given as a full address ending in its slug, so the service has to find the
    // slug in it.
    auto asked = http.post(server.core("/workspace-access/request"),
                           {{"email", who}, {"workspaceIdentifier", "https://quorvel.example/" + slug}});
    ASSERT_EQ(asked.status, 200) << asked.body;
    auto unknown = http.post(server.core("/workspace-access/request"),
                             {{"email", who}, {"workspaceIdentifier", "no-such-workspace"}});
    // Compares the whole body, because even a small difference in wording would give the workspace
    // away.
    EXPECT_EQ(unknown.body, asked.body) << "the answer does not tell whether the workspace exists";
    EXPECT_FALSE(mails_to(kDemo2).empty()) << "admins are told";

    auto list = http.get(server.core("/orgs/" + main_org + "/workspace-access-requests"), demo2.token);
    json requests = list.json_body["requests"];
    auto mine = std::find_if(requests.begin(), requests.end(),
                             [&](const json& r) { return r["requester_email"] == who; });
    // Must stop the test here, since the iterator is dereferenced below to get the id.
    ASSERT_NE(mine, requests.end()) << list.body;
    EXPECT_EQ(requests.size(), 2u) << "the demo's waiting request and this one";
    std::string id = (*mine)["id"];
    auto approved =
        http.post(server.core("/orgs/" + main_org + "/workspace-access-requests/" + id + "/approve"),
                  json::object(), demo2.token);
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_FALSE(approved.json_body.value("message", "").empty());
    json mails = mails_to(who);
    // The same address asked twice, for a real and for an unknown workspace, yet has one mail:
    // only the approval writes to the requester.
    ASSERT_EQ(mails.size(), 1u);
    // The mail links to the client's "/" with the token and the accept flow.
    std::string token = mails[0]["data"].value("inviteToken", "");
    ASSERT_FALSE(token.empty()) << mails[0];
    // Put together without escaping, so it matches only while tokens consist of characters that
    // may stand in a query as they are.
    std::string url = "quorvel://localhost/?inviteToken=" + token + "&flow=acceptInvite";
    EXPECT_EQ(mails[0]["data"]["inviteUrl"], url);
    EXPECT_NE(mails[0]["body"].get<std::string>().find(url), std::string::npos) << mails[0];
    EXPECT_EQ(http.get(server.core("/orgs/" + main_org + "/workspace-access-requests"), demo2.token)
                  .json_body["requests"]
                  .size(),
              1u)
        << "only the demo's request is left";
    // The new invitation is listed and can be revoked; its link then stops working.
    auto invitations = http.get(server.core("/invitations"), demo1.token).json_body["invitations"];
    ASSERT_FALSE(invitations.empty());
    EXPECT_EQ(
        http.del(server.core("/invitations/" + invitations[0]["id"].get<std::string>()), demo1.token).status,
        200);
    // Revoking changes the status and keeps the entry, so the list is read again at the same
    // place.
    EXPECT_EQ(http.get(server.core("/invitations"), demo1.token).json_body["invitations"][0]["status"],
              "revoked");
}

TEST(InvitationLink, PointsAtTheClientsAddressWithTheTokenEscaped) {
    Config config;
    // Two slashes at the end must become one in the link. In the token a plus turns into %2B, a
    // slash into %2F and a space into %20; an unescaped plus could be read back as a space.
    config.app_url = "http://127.0.0.1:4490//";
    EXPECT_EQ(invitation_url(config, "a+b/c d"),
              "http://127.0.0.1:4490/?inviteToken=a%2Bb%2Fc%20d&flow=acceptInvite");
}

TEST_F(Members, RecoveryAndAccessRequestsAnswerAlikeAndAreLimited) {
    struct Case {
        const char* path;
        std::function<json(const std::string& email)> body;
    };
    const Case cases[] = {
        {"/invitations/recover",
         [](const std::string& email) {
             return json{{"email", email}};
         }},
        {"/workspace-access/request",
         [](const std::string& email) {
             return json{{"email", email}, {"workspaceIdentifier", "Nowhere"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto known = http.post(server.core(c.path), c.body(kDemo3));
        auto unknown = http.post(server.core(c.path), c.body("nobody@example.test"));
        EXPECT_EQ(known.status, 200);
        // An address with an account and one without must get the same body, or the answer would
        // tell who is registered.
        EXPECT_EQ(known.body, unknown.body);
        int status = 200;
        // Leaves the exact limit open: 429 has to come within ten requests. Another status than
        // 200 also ends the loop and then fails the check.
        for (int i = 0; i < 10 && status == 200; ++i)
            status = http.post(server.core(c.path), c.body("limited@example.test")).status;
        EXPECT_EQ(status, 429);
    }
}

TEST_F(Members, AnInvitationWithoutAnAddressIsRefusedToEveryAccount) {
    std::string token = server.get<std::string>([&](App& app) {
        auto& ctx = app.context();
        std::string org = ctx.directory.create_org("Addressless", demo1.user_id, std::nullopt);
        ctx.directory.add_member(org, demo1.user_id, "owner");
        // Created inside the server and not over HTTP. The token is a genuine one, so the 403 is
        // about the invitation and not about an unknown token.
        return create_invitation(ctx, org, "", demo1.user_id).token;
    });
    auto answer = http.post(server.core("/invitations/accept"), {{"token", token}}, demo3.token);
    EXPECT_EQ(answer.status, 403) << answer.body;
}

} // namespace
} // namespace quorvel::test
