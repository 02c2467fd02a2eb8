// Workspaces, members, user records, the profile and the access check.
#include "support.h"

namespace quorvel::test {
namespace {

class Workspace : public DemoTest {
  protected:
    // Runs after the DemoTest part is built, so the server and demo1's token are already there. It
    // relies on the order of the list, where the second workspace is the side project;
    // UserOrgsListsEachWorkspaceWithTheRole pins that order down.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];

    // A user in a workspace of their own, sharing nothing with the demo users.
    SignIn stranger() {
        // Writes straight to the directory on the server's side instead of going through HTTP. The
        // membership is added on its own, after the workspace has been created with this user's
        // id.
        server.run([](App& app) {
            auto& dir = app.context().directory;
            std::string id = dir.create_user("stranger@quorvel.test",
                                             *app.context().passwords.hash(kDemoPassword), "Sol", "Tary");
            dir.add_member(dir.create_org("Elsewhere", id, std::string("hacker")), id, "owner");
        });
        return sign_in(http, server, "stranger@quorvel.test");
    }
};

TEST_F(Workspace, UserOrgsListsEachWorkspaceWithTheRole) {
    auto mine = http.get(server.core("/user/orgs"), demo1.token);
    ASSERT_EQ(mine.status, 200);
    // Compares the complete list, so a changed order, an extra field or a missing workspace fails
    // here.
    EXPECT_EQ(mine.json_body["orgs"],
              json::parse(R"([{"id":")" + main_org + R"(","name":"Quorvel Demo","role":"owner"},{"id":")" +
                          side_org + R"(","name":"Side Project","role":"owner"}])"));
    // Must be an empty list, not null and not left out.
    EXPECT_EQ(mine.json_body["repairNeededOrganizations"], json::array());
    EXPECT_EQ(http.get(server.core("/user/orgs"), demo3.token).json_body["orgs"][0]["role"], "member");
}

TEST_F(Workspace, DetailsAndMembersNeedATokenOfThatWorkspace) {
    auto details = http.get(server.core("/orgs/" + main_org), demo2.token);
    ASSERT_EQ(details.status, 200);
    EXPECT_EQ(details.json_body["org"]["name"], "Quorvel Demo");
    auto members = http.get(server.core("/orgs/" + main_org + "/members"), demo2.token);
    ASSERT_EQ(members.status, 200);
    // An ASSERT, as the loop below would prove nothing on an empty list.
    ASSERT_EQ(members.json_body["members"].size(), 3u);
    for (const auto& m : members.json_body["members"])
        for (const char* field : {"id", "email", "first_name", "last_name"})
            EXPECT_TRUE(m[field].is_string()) << field;

    // A fresh sign-in that never switches to a workspace, so its token is bound to none, although
    // the user owns this one.
    SignIn unbound = sign_in(http, server, kDemo1);
    SignIn outsider = stranger();
    struct Case {
        const char* name;
        std::string path;
        std::string token;
        int status;
    };
    // Membership alone is not enough: demo1 owns the side project, yet gets 403 there because the
    // token is bound to the main workspace. The malformed id, which decodes to "a b", gets 400,
    // and a request without a token gets 401.
    const Case cases[] = {
        {"workspace of another member", "/orgs/" + side_org, demo2.token, 403},
        {"member, token bound elsewhere", "/orgs/" + side_org + "/members", demo1.token, 403},
        {"no workspace chosen", "/orgs/" + main_org, unbound.token, 403},
        {"outsider", "/orgs/" + main_org + "/members", outsider.token, 403},
        {"malformed id", "/orgs/a%20b", demo2.token, 400},
        {"no token", "/orgs/" + main_org, "", 401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http.get(server.core(c.path), c.token).status, c.status) << c.name;
}

TEST_F(Workspace, UserRecordsAreVisibleOnlyToColleagues) {
    auto record = http.get(server.core("/users/" + demo1.user_id), demo3.token);
    ASSERT_EQ(record.status, 200);
    const json& user = record.json_body["user"];
    EXPECT_EQ(user["firstName"], "Dana");
    EXPECT_EQ(user["fullName"], "Dana Reyes");
    EXPECT_EQ(user["timezone"], "Europe/Berlin");
    EXPECT_TRUE(user["createdAt"].is_string());
    EXPECT_TRUE(user["workspaceStatus"].is_object());
    EXPECT_TRUE(user["workspaceStatus"].contains("pauseNotifications"));

    SignIn outsider = stranger();
    // The outsider gets the same 404 as for an id that does not exist, so the answer does not tell
    // whether the user is there. The next line shows that their own record stays readable.
    EXPECT_EQ(http.get(server.core("/users/" + demo1.user_id), outsider.token).status, 404);
    EXPECT_EQ(http.get(server.core("/users/" + outsider.user_id), outsider.token).status, 200);
    EXPECT_EQ(http.get(server.core("/users/no-such-user"), demo3.token).status, 404);
    // The %27 is an apostrophe, which is refused as a malformed id with 400 and not looked up as
    // an unknown user.
    EXPECT_EQ(http.get(server.core("/users/bad%27id"), demo3.token).status, 400);
}

TEST_F(Workspace, FormerMembersKeepTheirNameForTheWorkspace) {
    // Taken before the removal, because both the reduced record and the restored one are measured
    // against it further down.
    auto before = http.get(server.core("/users/" + demo3.user_id), demo2.token);
    ASSERT_EQ(before.status, 200);
    ASSERT_EQ(
        http.del(server.core("/orgs/" + main_org + "/memberships/" + demo3.user_id), demo1.token).status,
        200);

    // A member of the workspace they left sees the name and nothing private.
    auto former = http.get(server.core("/users/" + demo3.user_id), demo2.token);
    ASSERT_EQ(former.status, 200) << former.body;
    // Compares the whole object, so any further field, such as the email, makes this fail.
    EXPECT_EQ(former.json_body["user"], (json{{"id", demo3.user_id},
                                              {"firstName", before.json_body["user"]["firstName"]},
                                              {"lastName", before.json_body["user"]["lastName"]},
                                              {"fullName", before.json_body["user"]["fullName"]}}));

    struct Case {
        const char* name;
        std::string user;
        std::string token;
        int status;
    };
    SignIn outsider = stranger();
    // All three use tokens issued before or apart from the removal, so the access follows the
    // current membership and not what held when demo3 signed in.
    const Case cases[] = {
        {"an outsider still finds nobody", demo3.user_id, outsider.token, 404},
        {"the former member no longer finds the members", demo2.user_id, demo3.token, 404},
        {"the former member sees their own record", demo3.user_id, demo3.token, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http.get(server.core("/users/" + c.user), c.token).status, c.status) << c.name;
    // Their own record is the full one; the reduced form is only for others.
    EXPECT_TRUE(
        http.get(server.core("/users/" + demo3.user_id), demo3.token).json_body["user"].contains("email"));

    // Back in the workspace, the whole record again.
    server.run([&](App& app) { app.context().directory.add_member(main_org, demo3.user_id, "member"); });
    // Equal to the first reading in every field, so leaving and coming back must not alter the
    // record.
    EXPECT_EQ(http.get(server.core("/users/" + demo3.user_id), demo2.token).json_body["user"],
              before.json_body["user"]);
}

TEST_F(Workspace, ProfileUpdateAnswersTheAccountRecord) {
    auto updated =
        http.put(server.core("/profile"), {{"firstName", " Leona "}, {"lastName", "Chen-Wu"}}, demo3.token);
    ASSERT_EQ(updated.status, 200) << updated.body;
    // The request uses firstName and the reply first_name. The spaces around the name are trimmed
    // before it is stored.
    EXPECT_EQ(updated.json_body["user"]["first_name"], "Leona");
    EXPECT_EQ(updated.json_body["user"]["last_name"], "Chen-Wu");
    EXPECT_EQ(updated.json_body["user"]["email"], kDemo3);
    // Read again through another address, which shows that the change was stored and not just
    // echoed.
    EXPECT_EQ(http.get(server.core("/auth/me"), demo3.token).json_body["user"]["first_name"], "Leona");

    // In turn: a name that is empty once trimmed, a missing last name, a first name of 101
    // characters, and a number where text is needed.
    const json refused[] = {{{"firstName", " "}, {"lastName", "X"}},
                            {{"firstName", "X"}},
                            {{"firstName", std::string(101, 'a')}, {"lastName", "X"}},
                            {{"firstName", 7}, {"lastName", "X"}}};
    for (const auto& body : refused)
        EXPECT_EQ(http.put(server.core("/profile"), body, demo3.token).status, 400) << body.dump();
    // Still the earlier name, so none of the refused bodies was stored even in part.
    EXPECT_EQ(http.get(server.core("/auth/me"), demo3.token).json_body["user"]["first_name"], "Leona");
    EXPECT_EQ(http.put(server.core("/profile"), {{"firstName", "A"}, {"lastName", "B"}}).status, 401);
}

TEST_F(Workspace, AccessCheckAnswersWithoutEverRefusing) {
    std::string planless_org;
    std::string member_id = demo3.user_id;
    server.run([&](App& app) {
        auto& dir = app.context().directory;
        // The nullopt leaves the workspace without a plan. The owner has to be added as a member
        // as well, like anyone else.
        planless_org = dir.create_org("Unpaid", demo2.user_id, std::nullopt);
        dir.add_member(planless_org, demo2.user_id, "owner");
        dir.add_member(planless_org, member_id, "member");
    });
    // Switching gives a new token bound to that workspace, while the one passed in remains in use
    // for the main workspace. A reply without a token yields an empty string.
    auto bound_to = [&](const SignIn& who, const std::string& org) {
        return http.post(server.core("/auth/switch-org"), {{"orgId", org}}, who.token)
            .json_body.value("token", "");
    };
    std::string demo3_unpaid = bound_to(demo3, planless_org);
    std::string demo2_unpaid = bound_to(demo2, planless_org);
    struct Case {
        const char* name;
        std::string token;
        bool allowed;
        bool requires_plan;
    };
    // Without a plan the role decides: the owner is allowed in and told to choose one, while a
    // member is kept out with the same flag. A token bound to no workspace is not allowed either,
    // but no plan is asked for.
    const Case cases[] = {
        {"workspace with a plan", demo2.token, true, false},
        {"owner without a plan", demo2_unpaid, true, true},
        {"member without a plan", demo3_unpaid, false, true},
        {"no workspace chosen", sign_in(http, server, kDemo1).token, false, false},
    };
    for (const auto& c : cases) {
        auto answer = http.get(server.core("/billing/access"), c.token);
        ASSERT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.json_body["allowed"], c.allowed) << c.name;
        EXPECT_EQ(answer.json_body["requiresPlanSelection"], c.requires_plan) << c.name;
        EXPECT_TRUE(answer.json_body["reason"].is_string());
    }
    // Removed from the workspace: still an answer, never 403 (that would sign the user out).
    server.run([&](App& app) {
        // Takes the row out of the database directly, so the token demo3 already holds stays bound
        // to a workspace they no longer belong to.
        app.context().db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?",
                             {planless_org, member_id});
    });
    auto removed = http.get(server.core("/billing/access"), demo3_unpaid);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json_body["allowed"], false);
}

} // namespace
} // namespace quorvel::test
