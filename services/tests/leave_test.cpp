// Leaving a workspace: who may, where the session goes next, what the user's
// sockets hear, and the refusals.
#include "chat_support.h"

namespace quorvel::test {
namespace {

class Leave : public ChatTest {
  protected:
    // The second entry in the list of demo1, who belongs to two workspaces; demo1.token itself is
    // bound to the main one.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];

    HttpAnswer leave(const std::string& org, const std::string& token) {
        return http.post(server.core("/orgs/" + org + "/leave"), json::object(), token);
    }
    // Switching answers a new token and leaves the old one working, so a test can hold sessions in
    // both workspaces at once. After a failed switch the result may be empty, and the next request
    // then fails as unauthenticated.
    std::string bound_to(const std::string& org, const std::string& token) {
        auto switched = http.post(server.core("/auth/switch-org"), {{"orgId", org}}, token);
        EXPECT_EQ(switched.status, 200) << switched.body;
        return switched.json_body.value("token", "");
    }
    // Empty when the user is not a member, which is how the tests see that leaving took effect.
    std::optional<std::string> role(const std::string& org, const std::string& user_id) {
        return server.get<std::optional<std::string>>(
            [&](App& app) { return app.context().directory.role_of(user_id, org); });
    }
    // A socket of the side workspace that holds subscriptions to channels of the
    // main one, as a socket could before access ended.
    std::unique_ptr<WsClient> side_socket_holding(const std::string& side_token,
                                                  const std::vector<std::string>& channels) {
        // The socket must be open before the hub is searched, as the loop finds it among the live
        // connections. The search is fixed to demo1 and the side workspace, so a token of another
        // user would gain no subscriptions here.
        auto ws = open(side_token);
        server.run([&](App& app) {
            Hub& hub = app.context().hub;
            for (const Hub::Conn* conn : hub.user_connections(demo1.user_id))
                if (conn->org_id == side_org)
                    for (const auto& id : channels)
                        hub.join(*hub.find(conn->id), id);
        });
        return ws;
    }
    std::string access_reason(const std::string& token) {
        return http.get(server.core("/billing/access"), token).json_body.value("reason", "");
    }
};

TEST_F(Leave, EveryoneButTheLastOwnerMayLeave) {
    // The first member creates the workspace. Members and leaver point at the fixture's sign-ins,
    // which outlive the table.
    struct Case {
        const char* name;
        std::vector<std::pair<const SignIn*, const char*>> members;
        const SignIn* leaver;
        int status;
    };
    const Case cases[] = {
        {"member", {{&demo1, "owner"}, {&demo3, "member"}}, &demo3, 200},
        {"admin", {{&demo1, "owner"}, {&demo2, "admin"}}, &demo2, 200},
        {"one of two owners", {{&demo1, "owner"}, {&demo2, "owner"}}, &demo1, 200},
        {"last owner among others", {{&demo1, "owner"}, {&demo2, "admin"}, {&demo3, "member"}}, &demo1, 409},
        {"last owner alone", {{&demo2, "owner"}}, &demo2, 409},
    };
    for (const auto& c : cases) {
        // A new workspace per case keeps one departure from changing the number of owners in the
        // next.
        std::string org = server.get<std::string>([&](App& app) {
            auto& dir = app.context().directory;
            std::string id = dir.create_org(c.name, c.members.front().first->user_id, std::string("hacker"));
            for (const auto& [who, as] : c.members)
                dir.add_member(id, who->user_id, as);
            return id;
        });
        // Leaving needs a session bound to that very workspace, so the token is switched first;
        // otherwise the answer would be 403 whatever the role.
        auto answer = leave(org, bound_to(org, c.leaver->token));
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        // The membership must survive exactly when leaving is refused: 409 expects a role, 200
        // expects none.
        EXPECT_EQ(role(org, c.leaver->user_id).has_value(), c.status != 200) << c.name;
        if (c.status == 409) {
            EXPECT_EQ(answer.error(),
                      "You are the last owner of this workspace. Transfer ownership before you can leave.");
        }
    }
}

TEST_F(Leave, LeavingTheOnlyWorkspaceAnswersAnUnboundToken) {
    auto lee = open(demo3.token);
    auto answer = leave(main_org, demo3.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // No workspace is left to move to, so the answer names none, but it still carries a token that
    // keeps the user signed in.
    EXPECT_FALSE(answer.json_body.contains("orgId"));
    std::string token = answer.json_body["token"];
    EXPECT_EQ(access_reason(token), "no_workspace");
    EXPECT_EQ(http.get(server.core("/user/orgs"), token).json_body["orgs"], json::array());

    // The frame comes before the close, so the client has the replacement token in hand when the
    // socket goes away.
    json revoked = lee->expect("workspace-access-revoked");
    EXPECT_EQ(revoked["orgId"], main_org);
    EXPECT_EQ(revoked["replacementToken"], token) << "the socket and the answer agree";
    expect_closed(*lee, kCloseAccessRevoked, kReasonAccessRevoked);
    EXPECT_EQ(http.get(server.core("/auth/me"), demo3.token).status, 401) << "the old token is revoked";
    EXPECT_EQ(
        http.get(server.core("/orgs/" + main_org + "/members"), demo2.token).json_body["members"].size(), 2u);
}

TEST_F(Leave, LeavingOneOfTwoWorkspacesMovesTheSessionToTheOther) {
    // demo1 is the sole owner of the main workspace. Without a second owner, leaving would be
    // refused with 409.
    server.run([&](App& app) {
        app.context().db.run("UPDATE memberships SET role = 'owner' WHERE org_id = ? AND user_id = ?",
                             {main_org, demo2.user_id});
    });
    // One socket in each workspace for the same user: the first must be closed and the second left
    // alone.
    auto in_main = open(demo1.token);
    auto in_side = open(bound_to(side_org, demo1.token));
    auto answer = leave(main_org, demo1.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json_body["orgId"], side_org);
    std::string token = answer.json_body["token"];
    EXPECT_EQ(http.get(server.core("/orgs/" + side_org), token).status, 200)
        << "bound to the other workspace";

    json revoked = in_main->expect("workspace-access-revoked");
    EXPECT_EQ(revoked["replacementOrgId"], side_org);
    expect_closed(*in_main, kCloseAccessRevoked, kReasonAccessRevoked);
    // Absence can't be waited for, so the test listens for a fixed time and then checks that the
    // socket is still open.
    for (const auto& frame : in_side->collect(200))
        EXPECT_NE(frame["type"], "workspace-access-revoked");
    EXPECT_FALSE(in_side->wait_closed(200)) << "sockets of the other workspace stay";
    EXPECT_EQ(role(main_org, demo1.user_id), std::nullopt);
    EXPECT_EQ(role(side_org, demo1.user_id), "owner");
}

TEST_F(Leave, NoSocketOfTheUserHearsTheLostWorkspaceAgain) {
    server.run([&](App& app) {
        app.context().db.run("UPDATE memberships SET role = 'owner' WHERE org_id = ? AND user_id = ?",
                             {main_org, demo2.user_id});
    });
    std::string side_general = server.get<std::string>([&](App& app) {
        return app.context().db.one("SELECT id FROM channels WHERE org_id = ?", {side_org})->text(0);
    });
    // Both ways of losing access run through the same steps. Only leaving needs the token; removal
    // acts inside the server and ignores it.
    struct Case {
        const char* name;
        std::function<void(const std::string& main_token)> end_access;
    };
    const Case cases[] = {
        {"leaving",
         [&](const std::string& main_token) { EXPECT_EQ(leave(main_org, main_token).status, 200); }},
        {"removal",
         [&](const std::string&) {
             // The membership goes first, so the revocation deals with a user who is already no
             // longer a member.
             server.run([&](App& app) {
                 app.context().directory.remove_member(main_org, demo1.user_id);
                 revoke_workspace_access(app.context(), demo1.user_id, main_org);
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in anew for each case, because losing access ends the session that was bound to
        // the main workspace.
        SignIn dana = sign_in(http, server, kDemo1);
        std::string main_token = bound_to(main_org, dana.token);
        SignIn dana_side{bound_to(side_org, dana.token), demo1.user_id, side_org};
        auto side = side_socket_holding(dana_side.token, {general, design});
        side->send({{"type", "join"}, {"channelId", side_general}});
        // Waits for the confirmation, so the subscription to the side channel is in place before
        // anything is sent.
        side->expect("joined");
        // Shows that messages from the main workspace do reach this socket. Without that, the
        // silence checked below would prove nothing.
        sent(demo2, design, "<p>before</p>");
        ASSERT_EQ(side->expect("message")["channelId"], design) << "the subscription was live";

        c.end_access(main_token);
        sent(demo2, general, "<p>after</p>");
        sent(demo2, design, "<p>after, in private</p>");
        // Frames that name no channel read as an empty string and pass, so notices about the
        // workspace itself are allowed.
        for (const auto& frame : side->collect(300)) {
            EXPECT_NE(frame.value("channelId", ""), general) << frame.dump();
            EXPECT_NE(frame.value("channelId", ""), design) << frame.dump();
        }
        sent(dana_side, side_general, "<p>still here</p>");
        EXPECT_EQ(side->expect("message")["channelId"], side_general) << "the socket itself stays";
        // The next case begins by switching to the main workspace, so the membership has to be put
        // back.
        server.run([&](App& app) { app.context().directory.add_member(main_org, demo1.user_id, "owner"); });
    }
}

TEST_F(Leave, RefusesWithoutAValidSessionOfThatWorkspace) {
    // demo1 has two workspaces, so a fresh sign-in is bound to neither until one is chosen.
    SignIn unbound = sign_in(http, server, kDemo1);
    // Must come before demo3 leaves; later there would be no workspace for the new session to be
    // bound to.
    SignIn lee_elsewhere = sign_in(http, server, kDemo3); // a second session, bound to the main workspace
    auto left = leave(main_org, demo3.token);
    ASSERT_EQ(left.status, 200) << left.body;
    std::string after = left.json_body["token"];

    struct Case {
        const char* name;
        std::string org;
        std::string token;
        int status;
        const char* error;
    };
    // The three repeats fail at different checks. The old token was revoked, the answered one is
    // valid but bound to nothing, and the other session is still bound to the workspace but its
    // user is no longer a member. The malformed id decodes to "a b" and gets 400, not the 403 for
    // a foreign workspace, so its form is checked first.
    const Case cases[] = {
        {"no token", main_org, "", 401, "Authentication required"},
        {"token of another workspace", side_org, demo1.token, 403,
         "This session belongs to another workspace"},
        {"no workspace chosen", main_org, unbound.token, 403, "Select a workspace first"},
        {"malformed workspace id", "a%20b", demo1.token, 400, "Invalid workspace id"},
        {"twice, with the revoked token", main_org, demo3.token, 401, "Session has ended"},
        {"twice, with the answered token", main_org, after, 403, "Select a workspace first"},
        {"twice, from another session", main_org, lee_elsewhere.token, 403,
         "You are not a member of this workspace"},
    };
    for (const auto& c : cases) {
        auto answer = leave(c.org, c.token);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // A GET must not leave the workspace, even with a session that fits it.
    EXPECT_EQ(http.get(server.core("/orgs/" + main_org + "/leave"), demo1.token).status, 405);
    // None of the refused attempts may have touched the memberships of demo1.
    EXPECT_EQ(role(main_org, demo1.user_id), "owner");
    EXPECT_EQ(role(side_org, demo1.user_id), "owner");
}

} // namespace
} // namespace quorvel::test
