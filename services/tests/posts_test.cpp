// Posts and their comments: the routes, their bodies, and who may change what.
#include "support.h"

namespace quorvel::test {
namespace {

class Posts : public DemoTest {
  protected:
    // Uses EXPECT because gtest's ASSERT macros return without a value and so only work in void
    // functions. After a failed create the test goes on, and reading the id from the answer is
    // what breaks next.
    std::string create(const SignIn& who, const std::string& title = "Plan",
                       const std::string& content = "<h1>Plan</h1><ul><li><p>one</p></li></ul>") {
        auto answer = http.post(server.core("/posts"), {{"title", title}, {"content", content}}, who.token);
        EXPECT_EQ(answer.status, 201);
        return answer.json_body["post"]["id"];
    }
    std::string comment(const SignIn& who, const std::string& post, const std::string& text) {
        auto answer = http.post(server.core("/posts/" + post + "/comments"), {{"content", text}}, who.token);
        EXPECT_EQ(answer.status, 201);
        return answer.json_body["comment"]["id"];
    }
};

TEST_F(Posts, ListCreateAndCommentCarryAuthorsCountsAndCommenters) {
    auto seeded = http.get(server.core("/posts"), demo3.token);
    ASSERT_EQ(seeded.status, 200);
    // The seeded workspace already holds one post with two comments, which is why the list further
    // down has two entries after a single create.
    ASSERT_EQ(seeded.json_body["posts"].size(), 1u);
    EXPECT_EQ(seeded.json_body["posts"][0]["comment_count"], 2);

    std::string id = create(demo3, "Launch notes", "<h2>Launch</h2><p>Soon &amp; fast</p>");
    auto fresh = http.get(server.core("/posts/" + id), demo2.token).json_body["post"];
    EXPECT_EQ(fresh["title"], "Launch notes");
    // The HTML must come back exactly as sent: `&amp;` is neither decoded nor escaped a second
    // time.
    EXPECT_EQ(fresh["content"], "<h2>Launch</h2><p>Soon &amp; fast</p>");
    EXPECT_EQ(fresh["author_id"], demo3.user_id);
    EXPECT_EQ(fresh["author_first_name"], "Lee");
    EXPECT_EQ(fresh["author_last_name"], "Chen");
    // Equal timestamps are how a post that was never edited looks.
    EXPECT_EQ(fresh["created_at"], fresh["updated_at"]);
    EXPECT_EQ(fresh["comment_count"], 0);
    EXPECT_EQ(fresh["recent_commenters"], json::array());

    // demo1 writes the first and the third comment, so the post ends up with three comments but
    // two commenters.
    comment(demo1, id, "First");
    comment(demo2, id, "Second");
    comment(demo1, id, "Third");
    auto listed = http.get(server.core("/posts"), demo1.token).json_body["posts"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], id) << "newest first";
    EXPECT_EQ(listed[0]["comment_count"], 3);
    ASSERT_EQ(listed[0]["recent_commenters"].size(), 2u) << "each commenter once";
    EXPECT_EQ(listed[0]["recent_commenters"][0]["first_name"], "Dana");

    auto comments = http.get(server.core("/posts/" + id + "/comments"), demo3.token).json_body["comments"];
    ASSERT_EQ(comments.size(), 3u);
    // Comments are listed newest first too, so index 2 is "First", written by demo1, whose first
    // name is Dana.
    EXPECT_EQ(comments[0]["content"], "Third");
    EXPECT_EQ(comments[2]["author_first_name"], "Dana");
}

// demo1 is the workspace owner, demo2 an admin and demo3 a plain member. Editing belongs to the
// author alone, whatever the role; deleting is also open to an admin. The refusals run first, so
// the later successes also show that a refused request left the rows in place.
TEST_F(Posts, OnlyTheAuthorEditsAndTheAuthorOrAnAdminDeletes) {
    std::string post = create(demo3); // a member's post
    std::string theirs = comment(demo3, post, "mine");
    const json edit = {{"title", "New"}, {"content", "<p>new</p>"}};
    EXPECT_EQ(http.put(server.core("/posts/" + post), edit, demo1.token).status, 403) << "owner edits";
    EXPECT_EQ(http.put(server.core("/comments/" + theirs), {{"content", "x"}}, demo2.token).status, 403)
        << "admin edits a comment";
    const SignIn& member = demo3;
    std::string owners = create(demo1);
    std::string owner_comment = comment(demo1, owners, "owner's");
    // These are 403, not 404: the member can see the owner's post and comment but may not delete
    // them.
    EXPECT_EQ(http.del(server.core("/posts/" + owners), member.token).status, 403) << "member deletes";
    EXPECT_EQ(http.del(server.core("/comments/" + owner_comment), member.token).status, 403);

    auto edited = http.put(server.core("/posts/" + post), edit, demo3.token);
    ASSERT_EQ(edited.status, 200);
    EXPECT_EQ(edited.json_body["post"]["title"], "New");
    auto changed = http.put(server.core("/comments/" + theirs), {{"content", "better"}}, demo3.token);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(changed.json_body["comment"]["content"], "better");

    EXPECT_EQ(http.del(server.core("/comments/" + owner_comment), demo2.token).status, 200) << "admin";
    // Has to follow the edits above, since it removes both `post` and the comment `theirs` under
    // it.
    EXPECT_EQ(http.del(server.core("/posts/" + post), demo2.token).status, 200) << "admin deletes any post";
    EXPECT_EQ(http.get(server.core("/posts/" + post), demo3.token).status, 404);
    EXPECT_EQ(http.get(server.core("/posts/" + post + "/comments"), demo3.token).status, 404);
    // demo3 wrote this comment and could edit it a moment ago, so the 404 can only come from the
    // deletion of its post.
    EXPECT_EQ(http.put(server.core("/comments/" + theirs), {{"content", "x"}}, demo3.token).status, 404)
        << "its comments went with it";
    EXPECT_EQ(http.del(server.core("/posts/" + owners), demo1.token).status, 200) << "author";
}

TEST_F(Posts, PostsStayInTheirWorkspaceAndBodiesAreChecked) {
    std::string post = create(demo2);
    std::string note = comment(demo2, post, "hello");
    // demo1 signed in to another of their workspaces sees none of this one's posts.
    std::string side = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    // A separate sign-in for the same user, so the fixture's own demo1 session stays bound to the
    // first workspace. Only the token is replaced after the switch; if the switch failed, it would
    // become empty and the requests below would be refused.
    SignIn elsewhere = sign_in(http, server, kDemo1);
    elsewhere.token = http.post(server.core("/auth/switch-org"), {{"orgId", side}}, elsewhere.token)
                          .json_body.value("token", "");
    EXPECT_EQ(http.get(server.core("/posts"), elsewhere.token).json_body["posts"], json::array());
    struct Case {
        const char* name;
        int status;
        int want;
    };
    // The requests are sent while this array is being filled, in the order written, and the loop
    // only compares the statuses. Anything in another workspace answers 404, the same as an id
    // that does not exist, and not the 403 given inside one's own workspace. `a%27b` decodes to a
    // quote inside the id, which is refused as malformed with 400 before it could count as not
    // found.
    const Case cases[] = {
        {"read elsewhere", http.get(server.core("/posts/" + post), elsewhere.token).status, 404},
        {"comment elsewhere",
         http.post(server.core("/posts/" + post + "/comments"), {{"content", "x"}}, elsewhere.token).status,
         404},
        {"delete comment elsewhere", http.del(server.core("/comments/" + note), elsewhere.token).status, 404},
        {"no token", http.get(server.core("/posts"), "").status, 401},
        {"blank title",
         http.post(server.core("/posts"), {{"title", " "}, {"content", "<p>x</p>"}}, demo2.token).status,
         400},
        {"no content", http.post(server.core("/posts"), {{"title", "t"}}, demo2.token).status, 400},
        {"blank comment",
         http.post(server.core("/posts/" + post + "/comments"), {{"content", ""}}, demo2.token).status, 400},
        {"malformed id", http.get(server.core("/posts/a%27b"), demo2.token).status, 400},
        {"title too long",
         http.post(server.core("/posts"), {{"title", std::string(201, 't')}, {"content", "c"}}, demo2.token)
             .status,
         400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, c.want) << c.name;
}

} // namespace
} // namespace quorvel::test
