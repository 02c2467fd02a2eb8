// Channels, direct messages and timelines of the chat service.
#include "chat/html_text.h"
#include "chat_support.h"

#include <algorithm>
#include <limits>
#include <set>

namespace quorvel::test {
namespace {

using Channels = ChatTest;
using Messages = ChatTest;

// Keeps the order of the reply, so comparing the result with a vector checks the order of the
// channels as well as which ones are there.
std::vector<std::string> names_of(const json& channels) {
    std::vector<std::string> out;
    for (const auto& c : channels)
        out.push_back(c["name"]);
    return out;
}

// Reads the list as two people with different memberships and compares it with the seeded data.
// Nothing is sent first, because the unread count and last message of general are checked against
// what the seed leaves behind.
TEST_F(Channels, ListShowsWhatEachMemberMaySeeWithTheirReadState) {
    auto dana = http.get(server.chat("/channels"), demo1.token);
    ASSERT_EQ(dana.status, 200);
    const json& channels = dana.json_body["channels"];
    EXPECT_EQ(channels.size(), 4u); // general, random, design, the DM with Sam
    for (const auto& c : channels) {
        for (const char* field : {"id", "name", "org_id", "created_at"})
            EXPECT_TRUE(c[field].is_string()) << field;
        for (const char* field : {"is_public", "is_dm"})
            EXPECT_TRUE(c[field].is_boolean()) << field;
        EXPECT_TRUE(c["unread_count"].is_number_integer());
        EXPECT_TRUE(c["last_read_seq"].is_number_integer());
        EXPECT_EQ(c["org_id"], main_org);
        // The other side of a direct message is worked out for the caller: demo1 asks, so demo2's
        // address and name must come back. The stored name is just a generated one with a DM-
        // prefix.
        if (c["is_dm"] == true) {
            EXPECT_EQ(c["dm_other_user_email"], kDemo2);
            EXPECT_EQ(c["dm_other_user_name"], "Sam Okafor");
            EXPECT_TRUE(c["name"].get<std::string>().starts_with("DM-"));
        }
        if (c["name"] == "general") {
            EXPECT_EQ(c["unread_count"], 2); // the seed leaves two unread
            EXPECT_EQ(c["last_message_text"], "<p>Build is tagged ✅</p>");
            EXPECT_EQ(c["last_message_id"], c["last_message_seq"]);
        }
    }
    // Lee sees only the public channels.
    auto lee = http.get(server.chat("/channels"), demo3.token).json_body["channels"];
    // Compares whole lists, so design and the DM with Sam must be absent, and general must come
    // before random.
    EXPECT_EQ(names_of(lee), (std::vector<std::string>{"general", "random"}));
    // No workspace chosen, or another workspace's token: refused as "no access".
    EXPECT_EQ(http.get(server.chat("/channels"), sign_in(http, server, kDemo1).token).status, 403);
    // With no token at all the answer is 401, unlike the 403 above for a valid sign-in that has
    // not chosen a workspace.
    EXPECT_EQ(http.get(server.chat("/channels")).status, 401);
}

// Follows one channel from creation to deletion, with Lee as its creator and demo2 acting on a
// channel that someone else made. The steps build on each other: later requests use the id and
// name left by earlier ones.
TEST_F(Channels, CreateRenameDescribeAndDeleteFollowTheRoles) {
    // Opened before the channel is created so that the membership and deletion events can both be
    // awaited on this one connection.
    auto lee_ws = open(demo3.token);
    auto created = http.post(
        server.chat("/channels"),
        {{"name", " launch "}, {"description", " "}, {"isPublic", true}, {"orgId", main_org}}, demo3.token);
    ASSERT_EQ(created.status, 201) << created.body;
    json channel = created.json_body["channel"];
    // The name was sent as " launch " and must come back trimmed. The description was a lone
    // space, which is stored as null rather than as an empty string.
    EXPECT_EQ(channel["name"], "launch");
    EXPECT_TRUE(channel["description"].is_null());
    std::string id = channel["id"];
    // The creator is told of the new membership too, through the same event that an invited person
    // gets.
    EXPECT_EQ(lee_ws->expect("channel-membership-added")["channelId"], id);

    struct Case {
        const char* name;
        json body;
        int status;
    };
    // The first row needs the channel created above to be called "launch" still, so this table has
    // to run before the rename. "LAUNCH" then clashes with it, which shows that names are compared
    // without regard to case. A name of only spaces counts as missing, and 81 characters is too
    // long.
    const Case creates[] = {
        {"same name", {{"name", "LAUNCH"}, {"isPublic", true}, {"orgId", main_org}}, 409},
        {"no name", {{"name", " "}, {"isPublic", true}, {"orgId", main_org}}, 400},
        {"name too long", {{"name", std::string(81, 'x')}, {"orgId", main_org}}, 400},
        {"another workspace", {{"name", "x"}, {"orgId", "other-org"}}, 403},
        {"isPublic not a boolean", {{"name", "x"}, {"isPublic", "yes"}, {"orgId", main_org}}, 400},
    };
    for (const auto& c : creates)
        EXPECT_EQ(http.post(server.chat("/channels"), c.body, demo3.token).status, c.status) << c.name;

    std::string url = server.chat("/channels/" + id);
    // The creator renames; a plain member cannot touch someone else's channel; admins can.
    EXPECT_EQ(http.patch(url, {{"name", "launch-day"}}, demo3.token).status, 200);
    // Lee can see random, yet seeing a channel gives no right to rename it, so the answer is 403.
    EXPECT_EQ(http.patch(server.chat("/channels/" + random), {{"name", "chat"}}, demo3.token).status, 403);
    // Sends only a description. The name checked below must still be "launch-day", because a patch
    // leaves the fields it does not mention as they were.
    auto described = http.patch(url, {{"description", "Release coordination"}}, demo2.token);
    ASSERT_EQ(described.status, 200);
    EXPECT_EQ(described.json_body["channel"]["description"], "Release coordination");
    EXPECT_EQ(described.json_body["channel"]["name"], "launch-day");
    // An explicit null clears the description, so null and an absent field mean different things
    // in a patch.
    EXPECT_TRUE(http.patch(url, {{"description", nullptr}}, demo2.token)
                    .json_body["channel"]["description"]
                    .is_null());
    // A patch that names no field is refused instead of passing as a change that does nothing.
    EXPECT_EQ(http.patch(url, json::object(), demo2.token).status, 400);

    // The answer is 400 and not 403: the refusal is tied to general itself, while Lee's attempt on
    // random in the next line fails for lack of rights.
    EXPECT_EQ(http.del(server.chat("/channels/" + general), demo1.token).status, 400) << "general must stay";
    EXPECT_EQ(http.del(server.chat("/channels/" + random), demo3.token).status, 403);
    auto deleted = http.del(url, demo3.token);
    ASSERT_EQ(deleted.status, 200);
    EXPECT_TRUE(deleted.json_body.is_object()) << "the client needs a JSON body here";
    EXPECT_EQ(lee_ws->expect("channel-deleted")["channelId"], id);
    // Once deleted, the channel answers 404 even to its creator, who could open it before.
    EXPECT_EQ(http.get(server.chat("/channels/" + id + "/bootstrap"), demo3.token).status, 404);
}

TEST_F(Channels, PrivateChannelsAndDirectMessagesStayWithTheirMembers) {
    // Reads the id straight from the database, since the test needs a channel from outside
    // main_org. The seed must hold a second workspace with a channel named general for this query
    // to find a row.
    std::string side_general = server.get<std::string>([&](App& app) {
        return app.context()
            .db.one("SELECT id FROM channels WHERE org_id <> ? AND name = 'general'", {main_org})
            ->text(0);
    });
    struct Case {
        const char* name;
        std::string path;
        // A reference, not a copy, so the sign-ins named in the table must outlive it.
        const SignIn& who;
        int status;
    };
    // The two refusals differ on purpose. A channel of another workspace answers 404, as if it did
    // not exist, while a private channel in the caller's own workspace answers 403. The last id
    // decodes to "bad id", whose space makes it malformed, so it gets 400 instead of a 404.
    const Case cases[] = {
        {"another workspace's channel", "/channels/" + side_general + "/bootstrap", demo1, 404},
        {"private channel, not a member", "/channels/" + design + "/bootstrap", demo3, 403},
        {"private channel members, not a member", "/channels/" + design + "/members", demo3, 403},
        {"private channel, member", "/channels/" + design + "/bootstrap", demo2, 200},
        {"malformed id", "/channels/bad%20id/bootstrap", demo2, 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http.get(server.chat(c.path), c.who.token).status, c.status) << c.name;

    // Must be counted before the invitation below, which adds Lee as a third member of design.
    auto members =
        http.get(server.chat("/channels/" + design + "/members"), demo2.token).json_body["members"];
    EXPECT_EQ(members.size(), 2u);
    EXPECT_EQ(
        http.get(server.chat("/channels/" + general + "/members"), demo3.token).json_body["members"].size(),
        3u);

    // Adding to a private channel: Lee is told, then sees it.
    auto lee = open(demo3.token);
    // An invitation to general is refused with 400 although the user exists. The next request has
    // a valid private channel but an unknown user, which gives 404.
    EXPECT_EQ(
        http.post(server.chat("/channels/" + general + "/invite"), {{"userId", demo3.user_id}}, demo2.token)
            .status,
        400);
    EXPECT_EQ(
        http.post(server.chat("/channels/" + design + "/invite"), {{"userId", "nobody"}}, demo2.token).status,
        404);
    // Asserted, because the event and the access checked next both depend on this invitation
    // having worked.
    ASSERT_EQ(
        http.post(server.chat("/channels/" + design + "/invite"), {{"userId", demo3.user_id}}, demo2.token)
            .status,
        200);
    EXPECT_EQ(lee->expect("channel-membership-added")["channelId"], design);
    // The same request by Lee gave 403 in the table above, so the change can only come from the
    // new membership.
    EXPECT_EQ(http.get(server.chat("/channels/" + design + "/bootstrap"), demo3.token).status, 200);
}

// Opens the same conversation from both ends. The request works as find-or-create, and the answer
// is 200 even for the first call.
TEST_F(Channels, DirectMessagesAreCreatedOnceAndNamedForEachSide) {
    auto first =
        http.post(server.chat("/dms"), {{"orgId", main_org}, {"otherUserId", demo1.user_id}}, demo3.token);
    ASSERT_EQ(first.status, 200) << first.body;
    json dm = first.json_body["channel"];
    EXPECT_EQ(dm["is_dm"], true);
    EXPECT_EQ(dm["is_public"], false);
    EXPECT_EQ(dm["dm_other_user_email"], kDemo1);
    // Here demo1 asks for demo3, the reverse of the first call. The pair has no direction, so the
    // id must be the same, while the other user's address now shows demo3.
    auto again =
        http.post(server.chat("/dms"), {{"orgId", main_org}, {"otherUserId", demo3.user_id}}, demo1.token);
    EXPECT_EQ(again.json_body["channel"]["id"], dm["id"]);
    EXPECT_EQ(again.json_body["channel"]["dm_other_user_email"], kDemo3);
    // Sam is not in it.
    EXPECT_EQ(
        http.get(server.chat("/channels/" + dm["id"].get<std::string>() + "/bootstrap"), demo2.token).status,
        403);
    EXPECT_EQ(http.post(server.chat("/dms"), {{"orgId", main_org}, {"otherUserId", "stranger"}}, demo3.token)
                  .status,
              404);
    // Even a participant cannot rename a direct message. The status is 400, not 403, since the
    // kind of channel is what rules it out.
    EXPECT_EQ(
        http.patch(server.chat("/channels/" + dm["id"].get<std::string>()), {{"name", "x"}}, demo3.token)
            .status,
        400);
}

// Sends more messages than fit in two pages, then walks back from the newest and checks that the
// pieces join up. After that it tries the cursors and limits one by one.
TEST_F(Messages, BootstrapAndPagingCoverTheWholeTimelineWithoutGaps) {
    // Taken before anything is sent, as the totals below add it to the 120 new messages. Bootstrap
    // returns a limited page, 50 messages further down, so the count is right only while the seed
    // keeps random within one page.
    std::size_t seeded = bootstrap(demo2, random)["messages"].size();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 120; ++i)
        ids.push_back(sent(demo2, random, "<p>message " + std::to_string(i) + "</p>"));
    // Asserted, because the checks below use positions in ids as positions in the timeline. That
    // works only if each id is greater than the one before.
    for (std::size_t i = 1; i < ids.size(); ++i)
        ASSERT_GT(ids[i], ids[i - 1]);

    json boot = bootstrap(demo2, random);
    ASSERT_EQ(boot["messages"].size(), 50u);
    EXPECT_EQ(boot["hasMore"], true);
    EXPECT_EQ(boot["latestSeq"], ids.back());
    EXPECT_EQ(boot["oldestSeq"], boot["messages"][0]["id"]);
    EXPECT_EQ(boot["messages"].back()["id"], ids.back());

    std::vector<std::int64_t> seen;
    for (const auto& m : boot["messages"])
        seen.push_back(m["id"]);
    json page = boot;
    // Each request asks for what lies before the oldest message already held. Bootstrap covers
    // ids[70] to ids[119], the next page ids[20] to ids[69], and the one after that starts with
    // the first twenty sent and goes on into the seeded messages.
    while (page["hasMore"] == true) {
        std::string query =
            "?beforeSeq=" + std::to_string(page["oldestSeq"].get<std::int64_t>()) + "&limit=50";
        page = http.get(server.chat("/channels/" + random + "/messages/paginated" + query), demo2.token)
                   .json_body;
        std::vector<std::int64_t> older;
        for (const auto& m : page["messages"])
            older.push_back(m["id"]);
        // A page is in ascending order and older than everything gathered so far, so it goes in
        // front as a block.
        seen.insert(seen.begin(), older.begin(), older.end());
    }
    // A message skipped at a page border makes this total too small, and one returned twice makes
    // it too large. The sort check then covers the order across the borders.
    EXPECT_EQ(seen.size(), seeded + 120);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    auto page_of = [&](const std::string& query) {
        return http.get(server.chat("/channels/" + random + "/messages/paginated" + query), demo2.token);
    };
    // The cursor itself is left out: after ids[100] come ids[101] to ids[119], which is 19
    // messages. That is below the limit of 100, so nothing more remains.
    auto newer = page_of("?afterSeq=" + std::to_string(ids[100]) + "&limit=100").json_body;
    EXPECT_EQ(newer["messages"].size(), 19u);
    EXPECT_EQ(newer["messages"][0]["id"], ids[101]);
    EXPECT_EQ(newer["hasMore"], false);
    EXPECT_EQ(page_of("?afterSeq=" + std::to_string(ids[0]) + "&limit=5").json_body["hasMore"], true);
    // A limit takes the messages nearest the cursor, not the oldest ones. Three before ids[10] are
    // ids[7] to ids[9], so the last of the page is ids[9].
    EXPECT_EQ(page_of("?beforeId=" + std::to_string(ids[10]) + "&limit=3").json_body["messages"].back()["id"],
              ids[9]);
    // A very large limit is accepted, not refused. Everything before ids[119] is the seeded
    // messages plus 119 of the new ones.
    EXPECT_EQ(page_of("?beforeSeq=" + std::to_string(ids[119]) + "&limit=1000").json_body["messages"].size(),
              seeded + 119);
    // Numbers are read strictly: letters, a minus sign and exponent notation are each refused
    // rather than read in part or replaced by a default.
    for (const char* bad : {"?beforeSeq=abc", "?afterSeq=-4", "?limit=1e3"})
        EXPECT_EQ(page_of(bad).status, 400) << bad;
}

TEST_F(Messages, SendStoresTheTextExactlyAndOnlyTheAuthorChangesIt) {
    // The leading spaces, nested tags and entities are there to show any trimming, reformatting or
    // decoding on the way into storage.
    std::string text = "  <p>Hello <strong>team</strong> &amp; friends</p><pre><code>x &lt; y</code></pre>";
    auto answer = send(demo2, general, text);
    ASSERT_EQ(answer.status, 201);
    const json& record = answer.json_body["message"];
    EXPECT_EQ(record["text"], text);
    EXPECT_EQ(record["user_id"], demo2.user_id);
    EXPECT_EQ(record["edited"], false);
    EXPECT_EQ(record["reactions_agg"], json::array());
    EXPECT_EQ(record["thread_count"], 0);
    std::int64_t id = record["id"];
    std::string base = "/channels/" + general + "/messages/" + std::to_string(id);

    struct Case {
        const char* name;
        json body;
        int status;
    };
    const Case sends[] = {{"blank", {{"text", "  "}}, 400},
                          {"no text", json::object(), 400},
                          {"unknown attachment", {{"text", "x"}, {"attachmentIds", {"file-1"}}}, 400},
                          {"text not a string", {{"text", 5}}, 400}};
    for (const auto& c : sends)
        EXPECT_EQ(http.post(server.chat("/channels/" + general + "/messages"), c.body, demo2.token).status,
                  c.status)
            << c.name;

    // Lee's attempts come while the message still exists, so the 403 is about authorship. After
    // the deletion even the author's edit gives 404.
    EXPECT_EQ(http.post(server.chat(base + "/edit"), {{"text", "<p>mine now</p>"}}, demo3.token).status, 403);
    EXPECT_EQ(http.del(server.chat(base), demo3.token).status, 403);
    EXPECT_EQ(http.post(server.chat(base + "/edit"), {{"text", "<p>Hello all</p>"}}, demo2.token).status,
              200);
    EXPECT_EQ(http.del(server.chat(base), demo2.token).status, 204);
    EXPECT_EQ(http.post(server.chat(base + "/edit"), {{"text", "<p>again</p>"}}, demo2.token).status, 404);
    EXPECT_EQ(http.del(server.chat("/channels/" + general + "/messages/abc"), demo2.token).status, 400);
    EXPECT_EQ(
        http.del(server.chat("/channels/" + random + "/messages/" + std::to_string(id)), demo2.token).status,
        404);

    // Deleting leaves an entry in the timeline with its id, a deleted flag and empty text, and
    // another member sees it too. It is still the last one because every send in the table was
    // refused and the edit did not move it.
    json last = bootstrap(demo3, general)["messages"].back();
    EXPECT_EQ(last["id"], id);
    EXPECT_EQ(last["deleted"], true);
    EXPECT_EQ(last["text"], "");
}

TEST_F(Messages, SearchMatchesWordsOfTheTextNotTheMarkup) {
    sent(demo2, general, "<p>The <strong>quarterly</strong> report is ready</p>");
    sent(demo2, general, "<p>Another note about the report</p>");
    // The query goes into the URL as it stands, so the cases are written already encoded: + is a
    // space and %25 is a percent sign.
    auto search = [&](const std::string& q) {
        return http.get(server.chat("/channels/" + general + "/messages/search?q=" + q), demo3.token);
    };
    struct Case {
        const char* query;
        std::size_t hits;
    };
    // Case does not matter, and several words must all occur in the same message: "ready" and
    // "note" are in different ones, so together they find nothing. "strong" appears only as a tag.
    // The percent sign is searched for literally; as a wildcard it would match everything.
    const Case cases[] = {{"report", 2}, {"QUARTERLY", 1}, {"quarterly+report", 1}, {"strong", 0},
                          {"%25", 0},    {"ready", 1},     {"ready+note", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(search(c.query).json_body["messages"].size(), c.hits) << c.query;
    EXPECT_EQ(search("").status, 400);
}

// Puts the same rare word in a public and a private channel, then compares exactly which messages
// each person gets back.
TEST_F(Messages, WorkspaceSearchNeverReturnsAMessageFromAChannelTheCallerCannotSee) {
    std::int64_t open_hit = sent(demo2, general, "<p>zebra crossing in general</p>");
    std::int64_t private_hit = sent(demo2, design, "<p>zebra launch plans, private</p>");
    auto found = [&](const SignIn& who, const std::string& q) {
        auto answer = http.get(server.chat("/messages/search?q=" + q), who.token);
        EXPECT_EQ(answer.status, 200) << q;
        std::set<std::int64_t> ids;
        for (const auto& m : answer.json_body["messages"]) {
            ids.insert(m["id"].get<std::int64_t>());
            EXPECT_TRUE(m.contains("channel_id"));
        }
        return ids;
    };
    struct Case {
        const char* name;
        const SignIn& who;
        const char* query;
        std::set<std::int64_t> ids;
    };
    // In the third row Lee can see a message with "zebra", but not one that also has "launch". The
    // result must be empty, with neither a partial match nor a hint of the private message.
    const Case cases[] = {
        {"a member of the private channel finds both", demo2, "zebra", {open_hit, private_hit}},
        {"someone outside it finds only the public one", demo3, "zebra", {open_hit}},
        {"words only in the private channel find nothing outside it", demo3, "zebra+launch", {}},
        {"the private channel's member finds them", demo1, "zebra+launch", {private_hit}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.who, c.query), c.ids) << c.name;
    EXPECT_EQ(http.get(server.chat("/messages/search?q="), demo3.token).status, 400);
    EXPECT_EQ(http.get(server.chat("/messages/search?q=zebra"), "").status, 401);
    // Searching inside a forbidden channel is refused outright, while the workspace search answers
    // 200 and leaves that channel's messages out.
    EXPECT_EQ(http.get(server.chat("/channels/" + design + "/messages/search?q=zebra"), demo3.token).status,
              403);
}

// Builds a root with a reply, a message in another channel, and a reply under a root that is then
// deleted. The expected sets leave out both the deleted root and its reply, though their texts
// contain "otter".
TEST_F(Messages, SearchFindsThreadRepliesAndNarrowsByChannelAndAuthor) {
    std::int64_t root = sent(demo2, general, "<p>otter release plan</p>");
    auto reply_to = [&](std::int64_t parent, const char* text) {
        return http.post(server.chat("/channels/" + general + "/threads"),
                         {{"parentMessageId", std::to_string(parent)}, {"text", text}}, demo1.token);
    };
    auto replied = reply_to(root, "<p>otter build is green</p>");
    ASSERT_EQ(replied.status, 201) << replied.body;
    std::string reply = replied.json_body["id"];
    std::int64_t elsewhere = sent(demo2, random, "<p>otter in random</p>");
    std::int64_t gone = sent(demo2, general, "<p>otter root to delete</p>");
    // The reply has to be posted while its root still exists; the deletion comes after it.
    ASSERT_EQ(reply_to(gone, "<p>otter under a deleted root</p>").status, 201);
    ASSERT_EQ(http.del(server.chat("/channels/" + general + "/messages/" + std::to_string(gone)), demo2.token)
                  .status,
              204);

    // Ids as text: a reply's id is "thread-<n>", a message's a number. Two sends may share a
    // millisecond, so the order is checked by the timestamps.
    auto found = [&](const std::string& url) {
        auto answer = http.get(server.chat(url), demo3.token);
        EXPECT_EQ(answer.status, 200) << url << " " << answer.body;
        std::set<std::string> ids;
        // Starts at the largest value so that the first hit passes. Each later timestamp may be
        // equal to the one before but not greater, which means newest first.
        std::int64_t last = std::numeric_limits<std::int64_t>::max();
        for (const auto& m : answer.json_body["messages"]) {
            EXPECT_LE(m["timestamp"].get<std::int64_t>(), last) << url;
            last = m["timestamp"].get<std::int64_t>();
            ids.insert(m["id"].is_string() ? m["id"].get<std::string>()
                                           : std::to_string(m["id"].get<std::int64_t>()));
            // Only replies carry the parent fields. Every reply found must belong to the first
            // root, so one from under the deleted root would fail here as well as in the
            // comparison of ids.
            if (m.contains("parent_message_id")) {
                EXPECT_EQ(m["parent_message_id"], std::to_string(root)) << url;
                EXPECT_EQ(m["parent_message_text"], "<p>otter release plan</p>") << url;
            }
        }
        return ids;
    };
    const std::string r = std::to_string(root), e = std::to_string(elsewhere);
    struct Case {
        const char* name;
        std::string url;
        std::set<std::string> ids;
    };
    // A channelId the caller cannot see gives a 200 with no hits, because found also checks the
    // status. "otter green" leaves the root out, as it has only the first word. The last row
    // expects the same set as the third, through the channel's own address.
    const Case cases[] = {
        {"a reply comes beside messages", "/messages/search?q=otter", {e, reply, r}},
        {"words of the reply only", "/messages/search?q=otter+green", {reply}},
        {"one channel's", "/messages/search?q=otter&channelId=" + general, {reply, r}},
        {"one author's", "/messages/search?q=otter&userId=" + demo1.user_id, {reply}},
        {"a channel the caller cannot see", "/messages/search?q=otter&channelId=" + design, {}},
        {"the channel's own search", "/channels/" + general + "/messages/search?q=otter", {reply, r}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.url), c.ids) << c.name;
    // A filter without words: everything of that author there, the reply among it.
    auto theirs = http.get(server.chat("/messages/search?userId=" + demo1.user_id + "&channelId=" + general),
                           demo3.token);
    ASSERT_EQ(theirs.status, 200);
    bool has_reply = false;
    for (const auto& m : theirs.json_body["messages"]) {
        EXPECT_EQ(m["user_id"], demo1.user_id);
        EXPECT_EQ(m["channel_id"], general);
        has_reply = has_reply || m["id"] == reply;
    }
    EXPECT_TRUE(has_reply);
    // The + decodes to a space and the channelId is empty, so neither counts as a condition and
    // the search is refused.
    EXPECT_EQ(http.get(server.chat("/messages/search?q=+&channelId="), demo3.token).status, 400);
    // An author filter without words is accepted by the workspace search above, but the channel's
    // own search still requires words.
    EXPECT_EQ(http.get(server.chat("/channels/" + general + "/messages/search?userId=" + demo1.user_id),
                       demo3.token)
                  .status,
              400);
}

TEST_F(Messages, TheDemoHistoryHoldsAThreadReactionsAPinAndAPoll) {
    json messages = bootstrap(demo1, general)["messages"];
    // Each flag may be set by a different message; what matters is that the history as a whole
    // shows every feature.
    bool thread = false, reactions = false, poll = false, mentions = false;
    for (const auto& m : messages) {
        thread = thread || m["thread_count"].get<int>() > 0;
        reactions = reactions || !m["reactions_agg"].empty();
        poll = poll || (m["poll_data"].is_object() && m["blocks"].is_array());
        mentions =
            mentions || m["text"].get<std::string>().find("data-type=\"mention\"") != std::string::npos;
    }
    EXPECT_TRUE(thread && reactions && poll && mentions);
    EXPECT_FALSE(
        http.get(server.chat("/channels/" + general + "/pins"), demo1.token).json_body["pins"].empty());
    EXPECT_FALSE(http.get(server.chat("/activity"), demo3.token).json_body["activity"].empty());

    // Each page and the pages after it are newest first, as they would be had the seed's
    // story happened live.
    for (const SignIn* who : {&demo1, &demo2, &demo3}) {
        std::vector<std::int64_t> times;
        // A small page makes the feed more likely to span several requests, so that the order is
        // also tested across page borders.
        std::string query = "/activity?limit=3";
        // The query becomes empty when the server reports no more pages. The cap of 50 ends the
        // loop even if a cursor kept leading to further pages.
        for (int page = 0; page < 50 && !query.empty(); ++page) {
            json answer = http.get(server.chat(query), who->token).json_body;
            for (const auto& item : answer["activity"])
                times.push_back(item["occurredAt"].get<std::int64_t>());
            query = answer["has_more"] == true
                        ? "/activity?limit=3&before=" + answer["next_cursor"].get<std::string>()
                        : "";
        }
        // Needed because an empty list counts as sorted and would pass the next check.
        EXPECT_FALSE(times.empty());
        // Reading the times from back to front must give ascending order, which is the same as
        // newest first. Equal times are allowed.
        EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend())) << "feed of " << who->user_id;
    }
}

// Calls the parser directly, without the chat fixture, and checks the mention ids and the plain
// text taken from the same HTML.
TEST(MessageHtml, MentionsComeFromMentionSpansOnly) {
    struct Case {
        const char* html;
        std::vector<std::string> ids;
        const char* text;
    };
    // Attributes may use either kind of quote. Tags inside an attribute value or written as
    // entities give no mention, but decoded entities do appear in the text. Blocks are joined by a
    // single newline with none at the end. A person mentioned twice is listed once in the ids,
    // while the text keeps both: "dup @A@A". An unclosed tag loses no text.
    const Case cases[] = {
        {"<p>Hi <span data-type=\"mention\" data-id=\"u1\" data-label=\"Ann\">@Ann</span> and "
         "<span data-type='mention' data-id='broadcast:here'>@here</span></p>",
         {"u1", "broadcast:here"},
         "Hi @Ann and @here"},
        // Markup inside text or attributes is not markup.
        {"<p title='<span data-type=\"mention\" data-id=\"u2\">'>x</p><code>&lt;span data-type=\"mention\" "
         "data-id=\"u3\"&gt;</code>",
         {},
         "x\n<span data-type=\"mention\" data-id=\"u3\">"},
        {"<p><span data-id=\"u4\">@not a mention</span></p>", {}, "@not a mention"},
        {"<p>a</p><p>b</p><ul><li><p>c</p></li></ul>", {}, "a\nb\nc"},
        {"<p>dup <span data-type=\"mention\" data-id=\"u1\">@A</span><span data-type=\"mention\" "
         "data-id=\"u1\">@A</span></p>",
         {"u1"},
         "dup @A@A"},
        {"<p>unclosed <b>bold", {}, "unclosed bold"},
    };
    for (const auto& c : cases) {
        MessageContent content = read_message_html(c.html);
        EXPECT_EQ(content.mention_ids, c.ids) << c.html;
        EXPECT_EQ(content.plain_text, c.text) << c.html;
    }
}

} // namespace
} // namespace quorvel::test
