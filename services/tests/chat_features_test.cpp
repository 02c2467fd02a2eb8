// Reactions, threads, pins, bookmarks, activity, keywords and presence.
#include "chat_support.h"

namespace quorvel::test {
namespace {

using Features = ChatTest;

// Every change to a reaction is broadcast with the complete per-emoji list, not a difference. The
// test builds a known state, removes one reaction, then checks that the frame, the channel
// bootstrap and the reactions endpoint agree on the result. The same route is then used for a
// thread reply.
TEST_F(Features, ReactionsSendTheWholeListForMessagesAndReplies) {
    std::int64_t id = sent(demo3, general, "<p>Lunch?</p>");
    auto watcher = joined(demo1, general);
    // The id is a json value so that one helper can send a number, a number as text, a reply id or
    // nonsense.
    auto react = [&](const SignIn& who, const json& message_id, const std::string& emoji,
                     const std::string& op) {
        return http.post(server.chat("/channels/" + general + "/reactions"),
                         {{"messageId", message_id}, {"emoji", emoji}, {"op", op}}, who.token);
    };
    EXPECT_EQ(react(demo1, id, "👍", "add").status, 204);
    EXPECT_EQ(react(demo2, std::to_string(id), "👍", "add").status, 204); // ids may come as text
    EXPECT_EQ(react(demo2, id, "🎉", "add").status, 204);
    EXPECT_EQ(react(demo2, id, "👍", "add").status, 204); // twice changes nothing
    // The additions above also reach the watcher. Their frames have to be taken off first, or the
    // expect below could match one of them instead of the removal.
    watcher->collect(100);
    EXPECT_EQ(react(demo1, id, "👍", "remove").status, 204);
    json frame = watcher->expect("reaction-toggled");
    EXPECT_EQ(frame["messageId"], id);
    // The thumbs-up had demo1 and demo2, and demo1 withdrew, so demo2 is left with a count of 1.
    // Had demo2's repeated add been counted, this would read 2. The user ids are spliced in
    // because they are known only at run time.
    EXPECT_EQ(frame["reactions"],
              json::parse(R"([{"emoji":"👍","count":1,"userIds":[")" + demo2.user_id +
                          R"("]},{"emoji":"🎉","count":1,"userIds":[")" + demo2.user_id + R"("]}])"));
    // The last message is the one under test only while nothing else has been posted to the
    // channel, so this check comes before further sends.
    EXPECT_EQ(bootstrap(demo3, general)["messages"].back()["reactions_agg"], frame["reactions"]);
    EXPECT_EQ(http.get(server.chat("/channels/" + general + "/messages/" + std::to_string(id) + "/reactions"),
                       demo3.token)
                  .json_body["reactions"],
              frame["reactions"]);

    auto reply = http.post(server.chat("/channels/" + general + "/threads"),
                           {{"parentMessageId", id}, {"text", "<p>Yes!</p>"}}, demo1.token);
    std::string reply_id = reply.json_body["id"];
    // Replies have text ids and share the reaction route with messages, so the id alone tells the
    // server which of the two is meant.
    EXPECT_EQ(react(demo3, reply_id, "❤️", "add").status, 204);
    json on_reply = watcher->expect("reaction-toggled");
    EXPECT_EQ(on_reply["messageId"], reply_id);
    EXPECT_EQ(on_reply["reactions"][0]["emoji"], "❤️");

    // The id is json here as well, since the rows mix numbers and text.
    struct Case {
        const char* name;
        json message_id;
        const char* emoji;
        const char* op;
        int status;
    };
    // Malformed input gives 400, while a well-formed id that matches nothing gives 404. A blank
    // emoji counts as none, and "toggle" is refused although the broadcast is called
    // reaction-toggled.
    const Case refused[] = {{"bad op", id, "👍", "toggle", 400},
                            {"no emoji", id, " ", "add", 400},
                            {"unknown message", 999999, "👍", "add", 404},
                            {"unknown reply", "thread-999999", "👍", "add", 404},
                            {"not an id", "abc", "👍", "add", 400}};
    for (const auto& c : refused)
        EXPECT_EQ(react(demo1, c.message_id, c.emoji, c.op).status, c.status) << c.name;
}

// Three replies by two people are added, then one is edited and deleted. The parent's summary has
// to follow each step, and a refused edit or deletion must leave the reply usable by its author.
TEST_F(Features, ThreadRepliesKeepTheParentCountAndOnlyAuthorsChangeThem) {
    std::int64_t parent = sent(demo1, general, "<p>Retro notes?</p>");
    auto watcher = joined(demo3, general);
    auto add = [&](const SignIn& who, const std::string& text) {
        return http.post(server.chat("/channels/" + general + "/threads"),
                         {{"parentMessageId", parent}, {"text", text}}, who.token);
    };
    auto first = add(demo2, "<p>Went well</p>");
    // A failed request has no record to read, so the test stops here and prints the body.
    ASSERT_EQ(first.status, 201) << first.body;
    const json& record = first.json_body;
    std::string reply_id = record["id"];
    EXPECT_TRUE(reply_id.starts_with("thread-"));
    // The parent id was sent as a number but comes back as text in the reply record.
    EXPECT_EQ(record["parent_message_id"], std::to_string(parent));
    EXPECT_EQ(record["author"]["fullName"], "Sam Okafor");
    EXPECT_TRUE(record["timestamp"].is_number_integer());
    EXPECT_EQ(watcher->expect("thread-added")["thread"]["id"], reply_id);
    add(demo3, "<p>Agreed</p>");
    add(demo2, "<p>One more</p>");

    json parent_record = bootstrap(demo3, general)["messages"].back();
    EXPECT_EQ(parent_record["thread_count"], 3);
    // Participants are distinct and stand in order of their first reply: demo2, demo3, demo2 gives
    // two entries for a count of 3. The author of the parent is not among them without a reply.
    EXPECT_EQ(parent_record["thread_participant_ids"], json::array({demo2.user_id, demo3.user_id}));

    std::string base = "/channels/" + general + "/threads/" + reply_id;
    // demo3 has replied in this thread and demo1 wrote its parent, yet neither may touch demo2's
    // reply.
    EXPECT_EQ(http.post(server.chat(base + "/edit"), {{"text", "<p>hijacked</p>"}}, demo3.token).status, 403);
    EXPECT_EQ(http.del(server.chat(base), demo1.token).status, 403);
    EXPECT_EQ(http.post(server.chat(base + "/edit"), {{"text", "<p>Went very well</p>"}}, demo2.token).status,
              200);
    EXPECT_EQ(watcher->expect("thread-edited")["thread"]["text"], "<p>Went very well</p>");
    EXPECT_EQ(http.del(server.chat(base), demo2.token).status, 204);
    EXPECT_EQ(watcher->expect("thread-deleted")["threadId"], reply_id);

    auto threads =
        http.get(server.chat("/channels/" + general + "/messages/" + std::to_string(parent) + "/threads"),
                 demo3.token);
    ASSERT_EQ(threads.status, 200);
    // One of the three replies was deleted, so two remain both in this list and in the parent's
    // stored count.
    EXPECT_EQ(threads.json_body["threads"].size(), 2u);
    EXPECT_EQ(bootstrap(demo3, general)["messages"].back()["thread_count"], 2);

    EXPECT_EQ(http.post(server.chat("/channels/" + general + "/threads"),
                        {{"parentMessageId", 999999}, {"text", "x"}}, demo2.token)
                  .status,
              404);
    // Text of spaces alone is refused as empty.
    EXPECT_EQ(add(demo2, " ").status, 400);
    // demo1 wrote the parent but no reply, and the thread still appears in their own list. The
    // parent id is a number here, unlike in the reply record.
    auto mine = http.get(server.chat("/threads?limit=10"), demo1.token);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(mine.json_body["threads"][0]["parentMessageId"], parent);
}

// A pin is followed from its broadcast through the channel list and the workspace list until it is
// removed. The broadcast uses camelCase keys, while the lists use snake_case ones.
TEST_F(Features, PinsAnnounceTheirCamelCaseRecordAndListEverywhere) {
    auto count = [&](const std::string& path, const SignIn& who) {
        return http.get(server.chat(path), who.token).json_body["pins"].size();
    };
    // Counts are taken before anything is pinned, so the later checks are relative and do not
    // depend on pins that already exist.
    std::size_t in_general = count("/channels/" + general + "/pins", demo1);
    std::size_t for_lee = count("/pins", demo3);
    std::size_t for_dana = count("/pins", demo1);
    std::int64_t id = sent(demo2, general, "<p>Office hours: 10-12</p>");
    auto watcher = joined(demo3, general);
    // demo3 pins a message written by demo2, so pinning is not limited to the author.
    ASSERT_EQ(
        http.post(server.chat("/channels/" + general + "/pins"), {{"messageId", id}}, demo3.token).status,
        204);
    json pinned = watcher->expect("message-pinned");
    EXPECT_EQ(pinned["pin"]["messageId"], id);
    EXPECT_EQ(pinned["pin"]["pinnedBy"], demo3.user_id);
    EXPECT_TRUE(pinned["pin"]["pinnedAt"].is_number_integer());

    json pins = http.get(server.chat("/channels/" + general + "/pins"), demo1.token).json_body["pins"];
    ASSERT_EQ(pins.size(), in_general + 1);
    EXPECT_EQ(pins[0]["message_id"], id) << "newest pin first";
    EXPECT_EQ(pins[0]["message_text"], "<p>Office hours: 10-12</p>");
    EXPECT_EQ(pins[0]["message_user_id"], demo2.user_id);
    EXPECT_EQ(pins[0]["message_deleted"], false);
    json all = http.get(server.chat("/pins"), demo1.token).json_body["pins"];
    ASSERT_EQ(all.size(), for_dana + 1);
    EXPECT_EQ(all[0]["channel_name"], "general");
    // The same pin id is called "pin_id" in the workspace list and "id" in the channel list.
    EXPECT_EQ(all[0]["pin_id"], pins[0]["id"]);
    // A pin in a private channel is not listed for outsiders.
    std::int64_t secret = sent(demo1, design, "<p>secret plan</p>");
    http.post(server.chat("/channels/" + design + "/pins"), {{"messageId", secret}}, demo1.token);
    // demo3 gains only the pin in the general channel, while demo1 gains that one and the private
    // one, hence 1 against 2.
    EXPECT_EQ(count("/pins", demo3), for_lee + 1);
    EXPECT_EQ(count("/pins", demo1), for_dana + 2);

    // A pin is removed by the id of its message, not by its own id, and demo1 may remove what
    // demo3 pinned.
    EXPECT_EQ(
        http.del(server.chat("/channels/" + general + "/pins/" + std::to_string(id)), demo1.token).status,
        204);
    EXPECT_EQ(watcher->expect("message-unpinned")["messageId"], id);
    // The pin in the design channel does not count here, so the number is back at its starting
    // value.
    EXPECT_EQ(count("/channels/" + general + "/pins", demo1), in_general);
    EXPECT_EQ(
        http.post(server.chat("/channels/" + general + "/pins"), {{"messageId", 999999}}, demo3.token).status,
        404);
}

// Bookmarks are private: another user neither sees nor deletes them. The exact sizes checked here
// need demo3 and demo2 to start without any.
TEST_F(Features, BookmarksBelongToTheirOwner) {
    std::int64_t id = sent(demo2, general, "<p>Read later</p>");
    auto added =
        http.post(server.chat("/bookmarks"), {{"channelId", general}, {"messageId", id}}, demo3.token);
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_TRUE(added.json_body.is_object());
    // Bookmarking the same message again answers 200 instead of 201 and adds no second record,
    // which the size of 1 below confirms.
    EXPECT_EQ(
        http.post(server.chat("/bookmarks"), {{"channelId", general}, {"messageId", id}}, demo3.token).status,
        200);
    EXPECT_EQ(
        http.get(server.chat("/channels/" + general + "/bookmarks"), demo3.token).json_body["messageIds"],
        json::array({id}));
    auto all = http.get(server.chat("/bookmarks"), demo3.token).json_body["bookmarks"];
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["message_text"], "<p>Read later</p>");
    EXPECT_EQ(all[0]["channel_name"], "general");
    std::string bookmark_id = all[0]["bookmark_id"];
    EXPECT_TRUE(http.get(server.chat("/bookmarks"), demo2.token).json_body["bookmarks"].empty());
    // Someone else's bookmark answers 404, just as a missing one would, so its existence is not
    // given away.
    EXPECT_EQ(http.del(server.chat("/bookmarks/" + bookmark_id), demo2.token).status, 404);
    // The message itself is in a channel demo3 can read. The refusal comes from the channel named
    // in the request, which demo3 cannot see.
    EXPECT_EQ(
        http.post(server.chat("/bookmarks"), {{"channelId", design}, {"messageId", id}}, demo3.token).status,
        403);
    EXPECT_EQ(http.del(server.chat("/bookmarks/" + bookmark_id), demo3.token).status, 204);
    EXPECT_TRUE(http.get(server.chat("/bookmarks"), demo3.token).json_body["bookmarks"].empty());
}

// Each kind of event is raised once, then the resulting feed is checked for content, order,
// paging, read state and withdrawal. The steps build on each other, so a new event in the middle
// would shift the indexes used further down.
TEST_F(Features, MentionsRepliesAndReactionsBecomeActivityAndNotifications) {
    // The sizes are compared before and after, which works only while a feed holds fewer items
    // than this limit.
    auto feed_of = [&](const SignIn& who, const std::string& query = "?limit=100") {
        return http.get(server.chat("/activity" + query), who.token).json_body["activity"];
    };
    std::size_t lee_before = feed_of(demo3).size();
    std::size_t dana_before = feed_of(demo1).size();
    auto lee = open(demo3.token);
    auto dana = open(demo1.token);
    // This heartbeat makes demo1 count as present. demo3 opens a connection too but sends none,
    // and so is passed over by the broadcast mention below.
    dana->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    std::int64_t mentioned =
        sent(demo2, general, "<p>Hey " + mention(demo3.user_id, "Lee Chen") + " see <em>this</em></p>");
    json note = lee->expect("notification");
    EXPECT_EQ(note["title"], "Sam Okafor mentioned you in #general");
    // The mention markup turns into "@" and the name, and the other tags are dropped while their
    // text stays.
    EXPECT_EQ(note["body"], "Hey @Lee Chen see this") << "plain text, no markup";

    sent(demo2, random, "<p>" + mention("broadcast:here", "here") + " standup in 5</p>");
    EXPECT_EQ(dana->expect("notification")["title"], "Sam Okafor mentioned everyone here in #random");
    // demo3 needs a message of their own, because the reply and the reaction are reported to the
    // author of the message they concern.
    std::int64_t lees = sent(demo3, general, "<p>My draft</p>");
    std::string reactions = server.chat("/channels/" + general + "/reactions");
    http.post(server.chat("/channels/" + general + "/threads"),
              {{"parentMessageId", lees}, {"text", "<p>Nice</p>"}}, demo2.token);
    http.post(reactions, {{"messageId", lees}, {"emoji", "🔥"}, {"op", "add"}}, demo1.token);
    // Own reactions make no activity.
    http.post(reactions, {{"messageId", lees}, {"emoji", "🔥"}, {"op", "add"}}, demo3.token);

    json items = feed_of(demo3);
    // One mention, one reply and one reaction by somebody else make three.
    ASSERT_EQ(items.size(), lee_before + 3);
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < 3; ++i)
        kinds.push_back(items[i]["kind"]);
    // Newest first; Lee was offline, so @here did not concern him.
    EXPECT_EQ(kinds, (std::vector<std::string>{"reaction", "thread_reply", "mention"}));
    EXPECT_EQ(items[0]["emoji"], "🔥");
    EXPECT_EQ(items[0]["actorName"], "Dana Reyes");
    EXPECT_EQ(items[1]["sourceType"], "thread_reply");
    EXPECT_TRUE(items[1]["threadId"].get<std::string>().starts_with("thread-"));
    // Activity items carry message ids as text, so the number is converted before comparing.
    EXPECT_EQ(items[2]["messageId"], std::to_string(mentioned));
    EXPECT_EQ(items[2]["channelName"], "general");
    EXPECT_EQ(items[2]["actorEmail"], kDemo2);
    EXPECT_TRUE(items[2]["occurredAt"].is_number_integer());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(items[i]["unread"], true);
    json dana_feed = feed_of(demo1);
    // Only the broadcast mention concerned demo1, and it has a kind of its own, apart from a
    // direct mention.
    ASSERT_EQ(dana_feed.size(), dana_before + 1);
    EXPECT_EQ(dana_feed[0]["kind"], "here_mention");

    // Paging and marking read.
    json first = http.get(server.chat("/activity?limit=2"), demo3.token).json_body;
    // There are at least three items and the page holds two, so a cursor has to be given.
    EXPECT_EQ(first["has_more"], true);
    ASSERT_TRUE(first["next_cursor"].is_string());
    EXPECT_EQ(first["activity"][1]["id"], items[1]["id"]);
    // The cursor excludes the page already read: the next one starts at the third item, and no
    // item is repeated or lost.
    json rest = feed_of(demo3, "?limit=100&before=" + first["next_cursor"].get<std::string>());
    ASSERT_EQ(rest.size(), items.size() - 2);
    EXPECT_EQ(rest[0]["id"], items[2]["id"]);
    // The limit equals the number of items exactly. A full page alone must not be taken as a sign
    // that more follows.
    json whole =
        http.get(server.chat("/activity?limit=" + std::to_string(items.size())), demo3.token).json_body;
    EXPECT_EQ(whole["has_more"], false);
    EXPECT_TRUE(whole["next_cursor"].is_null());
    // The blank id is skipped without failing the request, but an empty list, tried below, is an
    // error.
    EXPECT_EQ(http.post(server.chat("/activity/read"), {{"ids", {items[0]["id"], " "}}}, demo3.token).status,
              204);
    EXPECT_EQ(feed_of(demo3)[0]["unread"], false);
    // Marking one item read leaves its neighbour unread.
    EXPECT_EQ(feed_of(demo3)[1]["unread"], true);
    EXPECT_EQ(http.post(server.chat("/activity/read"), {{"ids", json::array()}}, demo3.token).status, 400);
    json mentions = http.get(server.chat("/mentions"), demo3.token).json_body["mentions"];
    ASSERT_FALSE(mentions.empty());
    EXPECT_EQ(mentions[0]["messageId"], std::to_string(mentioned));
    // This list holds direct mentions only, so the reply and the reaction must not turn up in it.
    for (const auto& m : mentions)
        EXPECT_EQ(m["kind"], "mention");

    // Removing the reaction takes its item back; deleting the message takes its mention.
    http.post(reactions, {{"messageId", lees}, {"emoji", "🔥"}, {"op", "remove"}}, demo1.token);
    http.del(server.chat("/channels/" + general + "/messages/" + std::to_string(mentioned)), demo2.token);
    json after = feed_of(demo3);
    // Of the three new items the reaction and the mention are gone, which leaves the reply.
    ASSERT_EQ(after.size(), lee_before + 1);
    EXPECT_EQ(after[0]["kind"], "thread_reply");
}

// A keyword is stored trimmed and matched against later messages, but only in channels its owner
// can see.
TEST_F(Features, KeywordsMatchTheTextOfMessagesInTheWorkspace) {
    std::size_t before = http.get(server.chat("/activity"), demo3.token).json_body["activity"].size();
    auto created = http.post(server.chat("/activity/keywords"), {{"keyword", " Deploy "}}, demo3.token);
    ASSERT_EQ(created.status, 201);
    std::string id = created.json_body["keyword"]["id"];
    // Without its spaces the first keyword is the same as this one, so the existing entry is
    // answered with 200 and the list keeps a single row.
    EXPECT_EQ(http.post(server.chat("/activity/keywords"), {{"keyword", "Deploy"}}, demo3.token).status, 200);
    EXPECT_EQ(http.post(server.chat("/activity/keywords"), {{"keyword", ""}}, demo3.token).status, 400);
    json listed = http.get(server.chat("/activity/keywords"), demo3.token).json_body["keywords"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["keyword"], "Deploy");

    // The match ignores case, "Deploy" against "deploy", and finds the word inside markup.
    sent(demo2, general, "<p>We <strong>deploy</strong> at noon</p>");
    sent(demo2, design, "<p>deploy the private mock-ups</p>"); // Lee cannot see #design
    json feed = http.get(server.chat("/activity"), demo3.token).json_body["activity"];
    // Two messages contain the word, but only the one in the general channel may add an item.
    ASSERT_EQ(feed.size(), before + 1);
    EXPECT_EQ(feed[0]["kind"], "keyword");
    EXPECT_EQ(http.del(server.chat("/activity/keywords/" + id), demo2.token).status, 404);
    EXPECT_EQ(http.del(server.chat("/activity/keywords/" + id), demo3.token).status, 204);
}

// Owning a record is not enough to change it: the token must also be bound to the workspace the
// record belongs to. One user tries the same three requests with three different tokens.
TEST_F(Features, OwnRecordsAreReachedOnlyThroughTheTokensWorkspace) {
    // The second entry has to be a workspace other than the one the records are made in.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    std::string in_side =
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"];
    // A fresh sign-in yields a token not yet bound to a workspace, which is a different case from
    // one bound elsewhere.
    std::string unbound = sign_in(http, server, kDemo1).token;
    std::int64_t id = sent(demo2, general, "<p>Ping " + mention(demo1.user_id, "Dana Reyes") + "</p>");
    std::string bookmark =
        http.post(server.chat("/bookmarks"), {{"channelId", general}, {"messageId", id}}, demo1.token)
            .json_body["bookmark"]["bookmark_id"];
    std::string keyword = http.post(server.chat("/activity/keywords"), {{"keyword", "ping"}}, demo1.token)
                              .json_body["keyword"]["id"];
    // The mention sent above is the newest item, so a limit of 1 returns it.
    std::string item = http.get(server.chat("/activity?limit=1"), demo1.token).json_body["activity"][0]["id"];
    // This reads with demo1's main token whatever token is being tried, so it shows the real state
    // of the item.
    auto unread = [&] {
        return http.get(server.chat("/activity?limit=1"), demo1.token).json_body["activity"][0]["unread"];
    };

    struct Case {
        const char* name;
        std::string token;
        int status; // of each deletion
        bool marks_read;
    };
    // Dana's own records, all of the main workspace.
    const Case cases[] = {
        {"token of another workspace", in_side, 404, false},
        {"token without a workspace", unbound, 403, false},
        {"token of that workspace", demo1.token, 204, true},
    };
    // The order of the cases matters. The refused tokens come first, because the last one deletes
    // the records, and its 204 also shows that they survived the earlier attempts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http.del(server.chat("/bookmarks/" + bookmark), c.token).status, c.status);
        EXPECT_EQ(http.del(server.chat("/activity/keywords/" + keyword), c.token).status, c.status);
        int read = http.post(server.chat("/activity/read"), {{"ids", {item}}}, c.token).status;
        // Marking read with the other workspace's token answers 204 where deletion answers 404,
        // yet the item stays unread, as the next check shows.
        EXPECT_EQ(read, c.status == 403 ? 403 : 204);
        EXPECT_EQ(unread(), !c.marks_read);
    }
}

// The answer covers known colleagues only and drops other ids without failing the request.
TEST_F(Features, PresenceQueryAnswersForColleaguesOnly) {
    auto sam = open(demo2.token);
    sam->send({{"type", "presence-heartbeat"}, {"state", "away"}});
    // The heartbeat gets no answer that the test could wait for. The join sent after it on the
    // same connection does, so the state is set before the query.
    sam->send({{"type", "join"}, {"channelId", general}});
    sam->expect("joined");
    // The list holds a repeat with spaces around it, a user who is not connected, an unknown id
    // and a malformed one.
    std::vector<std::string> asked = {demo2.user_id, " " + demo2.user_id + " ", demo3.user_id, "stranger",
                                      "../x"};
    auto answer = http.post(server.chat("/presence/query"), {{"userIds", asked}}, demo1.token);
    ASSERT_EQ(answer.status, 200);
    // Five ids give two entries: the repeat is merged after trimming, and the last two are left
    // out.
    EXPECT_EQ(answer.json_body["users"],
              json::parse(R"([{"userId":")" + demo2.user_id + R"(","presence":"away"},{"userId":")" +
                          demo3.user_id + R"(","presence":"offline"}])"));
    EXPECT_EQ(http.post(server.chat("/presence/query"), {{"userIds", "all"}}, demo1.token).status, 400);
}

} // namespace
} // namespace quorvel::test
