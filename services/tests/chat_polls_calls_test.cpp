// Polls and calls.
#include "chat_support.h"

namespace quorvel::test {
namespace {

using Polls = ChatTest;
using Calls = ChatTest;

// Drives polls and calls through the chat routes and checks that HTTP answers, socket frames and a
// later read of the channel agree. The poll test sends a run of votes to one poll, so each tally
// rests on the votes before it. The call tests take calls from ringing to live and ended, to
// missed, or to cancelled, moving the server's clock instead of waiting. Sockets are opened before
// the requests whose frames they expect. The block lookup gives an empty string when no id
// matches, which then fails the comparison.
std::string option_text(const json& blocks, const std::string& option_id) {
    for (const auto& block : blocks)
        if (block.value("block_id", "") == "poll_option_" + option_id)
            return block["text"]["text"];
    return "";
}

// The expected tallies hold only in this order of votes. The message that is no poll is sent last,
// because the stored poll is read back as the channel's newest message.
TEST_F(Polls, CreationChecksTheOptionsAndVotesMoveTheTallies) {
    std::string url = server.chat("/channels/" + general + "/polls");
    struct Case {
        const char* name;
        json body;
    };
    // A text of spaces counts as empty, for the question as well as for an option.
    const Case refused[] = {
        {"one option", {{"question", "Lunch?"}, {"options", {"Pizza"}}}},
        {"eleven options", {{"question", "Lunch?"}, {"options", std::vector<std::string>(11, "x")}}},
        {"empty option", {{"question", "Lunch?"}, {"options", {"Pizza", "  "}}}},
        {"no question", {{"question", " "}, {"options", {"a", "b"}}}},
        {"options not a list", {{"question", "Lunch?"}, {"options", "a,b"}}},
    };
    for (const auto& c : refused)
        EXPECT_EQ(http.post(url, c.body, demo2.token).status, 400) << c.name;

    auto watcher = joined(demo3, general);
    auto created =
        http.post(url, {{"question", "Lunch?"}, {"options", {" Pizza ", "Noodles", "Salad"}}}, demo2.token);
    ASSERT_EQ(created.status, 201) << created.body;
    json message = watcher->expect("message")["message"];
    std::int64_t id = message["id"];
    ASSERT_TRUE(message["blocks"].is_array());
    EXPECT_EQ(message["blocks"][0]["type"], "header");
    // The option was sent with spaces around it and comes back trimmed. Ids count from 1 and block
    // 0 is the header, so option 1 sits in block 1. With no votes the total is zero, and the share
    // must still read 0%.
    EXPECT_EQ(option_text(message["blocks"], "1"), "Pizza\n░░░░░░░░░░ 0% (0 votes)");
    const json& accessory = message["blocks"][1]["accessory"];
    EXPECT_EQ(accessory["action_id"], "poll_vote_1");
    EXPECT_EQ(accessory["type"], "button");
    EXPECT_EQ(message["poll_data"]["options"].size(), 3u);

    auto vote = [&](const SignIn& who, const std::string& option) {
        return http.post(server.chat("/polls/vote"),
                         {{"messageId", id}, {"actionId", "poll_vote_" + option}, {"value", option}},
                         who.token);
    };
    auto first = vote(demo1, "2");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(option_text(first.json_body["blocks"], "2"), "Noodles\n▓▓▓▓▓▓▓▓▓▓ 100% (1 vote)");
    json updated = watcher->expect("message_updated");
    EXPECT_EQ(updated["payload"]["messageId"], id);
    // The voter's answer and the broadcast carry the same blocks, so a client may draw from
    // either.
    EXPECT_EQ(updated["payload"]["blocks"], first.json_body["blocks"]);
    vote(demo2, "2");
    vote(demo3, "1");
    auto tally = vote(demo2, "3"); // Sam changes his mind
    // Each account holds one vote, so choosing 3 takes the second account's vote off 2. That
    // leaves one vote on each of three options: 1 of 3 is 33%, drawn as 3 of 10 cells.
    EXPECT_EQ(option_text(tally.json_body["blocks"], "1"), "Pizza\n▓▓▓░░░░░░░ 33% (1 vote)");
    EXPECT_EQ(option_text(tally.json_body["blocks"], "2"), "Noodles\n▓▓▓░░░░░░░ 33% (1 vote)");
    // Index 1 is option 2, as the list counts from 0 while the ids count from 1.
    const json& noodles = tally.json_body["pollData"]["options"][1];
    EXPECT_EQ(noodles["votes"], json::array({demo1.user_id}));
    EXPECT_EQ(noodles["voters"][0]["firstName"], "Dana");
    auto undone = vote(demo1, "2"); // the same option again takes the vote back
    EXPECT_EQ(option_text(undone.json_body["blocks"], "2"), "Noodles\n░░░░░░░░░░ 0% (0 votes)");
    // Reading the channel again shows that the withdrawal was stored, not just sent in the answer.
    EXPECT_EQ(bootstrap(demo1, general)["messages"].back()["blocks"], undone.json_body["blocks"]);

    EXPECT_EQ(vote(demo1, "9").status, 400);
    // The action and the value name different options, and the vote is refused rather than one of
    // them being picked.
    EXPECT_EQ(http.post(server.chat("/polls/vote"),
                        {{"messageId", id}, {"actionId", "poll_vote_1"}, {"value", "2"}}, demo1.token)
                  .status,
              400);
    std::int64_t plain = sent(demo1, general, "<p>not a poll</p>");
    EXPECT_EQ(http.post(server.chat("/polls/vote"), {{"messageId", plain}, {"actionId", "poll_vote_1"}},
                        demo1.token)
                  .status,
              404);
}

// Only the call's creator may end it here, while another member's leaving keeps it live.
TEST_F(Calls, OneCallPerChannelThatRingsGoesLiveAndEndsWithAChip) {
    auto lee = open(demo3.token);
    std::string url = server.chat("/channels/" + general + "/calls");
    auto started = http.post(url, {{"kind", "video"}}, demo2.token);
    ASSERT_EQ(started.status, 201) << started.body;
    json call = started.json_body["call"];
    std::string id = call["id"];
    EXPECT_EQ(call["status"], "ringing");
    EXPECT_EQ(call["createdBy"], demo2.user_id);
    // A ring lasts 45 seconds, in milliseconds like the clock.
    EXPECT_EQ(call["ringExpiresAt"].get<std::int64_t>() - call["startedAt"].get<std::int64_t>(), 45'000);
    EXPECT_TRUE(call["endedAt"].is_null());
    EXPECT_EQ(lee->expect("call-started")["call"]["id"], id);
    EXPECT_EQ(lee->expect("notification")["title"], "Sam Okafor is calling");
    std::string token = started.json_body["authToken"];
    // The token is bound to its purpose: it verifies for "meeting" with the call and user in its
    // claims, but the session route refuses it.
    EXPECT_EQ(http.get(server.core("/auth/me"), token).status, 401) << "a meeting token is no session";
    auto claims =
        server.get<json>([&](App& app) { return app.context().tokens.verify_for("meeting", token).value(); });
    EXPECT_EQ(claims["callId"], id);
    EXPECT_EQ(claims["sub"], demo2.user_id);

    auto second = http.post(url, {{"kind", "audio"}}, demo1.token);
    EXPECT_EQ(second.status, 409);
    // The conflict answer carries the running call, so a client that lost the race can join that
    // one.
    EXPECT_EQ(second.json_body["call"]["id"], id);
    // With a call already running this still gives 400 and not 409, so the kind is checked before
    // the conflict.
    EXPECT_EQ(http.post(url, {{"kind", "hologram"}}, demo1.token).status, 400);
    EXPECT_EQ(
        http.get(server.chat("/channels/" + general + "/calls/active"), demo1.token).json_body["call"]["id"],
        id);

    auto joined = http.post(server.chat("/calls/" + id + "/join"), json::object(), demo3.token);
    ASSERT_EQ(joined.status, 200);
    EXPECT_EQ(joined.json_body["call"]["status"], "live");
    EXPECT_TRUE(joined.json_body["authToken"].is_string());
    json stopped = lee->expect("call-ringing-stopped");
    EXPECT_EQ(stopped["reason"], "answered");
    // Once answered, the call has stopped ringing and there is nothing left to decline.
    EXPECT_EQ(http.post(server.chat("/calls/" + id + "/decline"), json::object(), demo3.token).status, 409);
    EXPECT_EQ(http.post(server.chat("/calls/" + id + "/end"), json::object(), demo3.token).status, 403);
    auto left = http.post(server.chat("/calls/" + id + "/leave"), json::object(), demo3.token);
    EXPECT_EQ(left.json_body["call"]["status"], "live") << "the caller is still in it";
    // The clock moves only here in this test, so 65,000 ms is the whole length of the call and
    // gives the "1m 5s" in the closing message.
    server.clock().advance_ms(65'000);
    auto ended = http.post(server.chat("/calls/" + id + "/end"), json::object(), demo2.token);
    ASSERT_EQ(ended.status, 200);
    EXPECT_EQ(ended.json_body["call"]["status"], "ended");
    EXPECT_TRUE(ended.json_body["call"]["endedAt"].is_number_integer());
    EXPECT_EQ(lee->expect("call-ended")["call"]["id"], id);
    EXPECT_TRUE(http.get(server.chat("/channels/" + general + "/calls/active"), demo1.token)
                    .json_body["call"]
                    .is_null());
    EXPECT_EQ(http.post(server.chat("/calls/" + id + "/join"), json::object(), demo3.token).status, 409);

    // Dana was rung and never came: she missed it, though it was answered; Lee, who joined, did not.
    json dana_feed = http.get(server.chat("/activity"), demo1.token).json_body["activity"];
    ASSERT_FALSE(dana_feed.empty());
    EXPECT_EQ(dana_feed[0]["kind"], "missed_call");
    EXPECT_EQ(dana_feed[0]["previewText"], "<p>Video call</p>");
    // Kept: the range-for would otherwise walk a member of an answer already destroyed.
    json lee_feed = http.get(server.chat("/activity"), demo3.token).json_body["activity"];
    for (const auto& item : lee_feed)
        EXPECT_NE(item["kind"], "missed_call");

    // The channel shows a start and an end the chip can pair.
    json messages = bootstrap(demo1, general)["messages"];
    // The size is unsigned, so with fewer than two messages the index size() - 2 would wrap round.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2]["text"], "<p>Started a video call</p>");
    EXPECT_EQ(messages.back()["text"], "<p>Call ended · 1m 5s</p>");
}

TEST_F(Calls, UnansweredRingsAreMissedAndDeclinedDirectMessagesCancelled) {
    auto lee = open(demo3.token);
    auto started =
        http.post(server.chat("/channels/" + general + "/calls"), {{"kind", "audio"}}, demo2.token);
    std::string id = started.json_body["call"]["id"];
    // One second short of the 45-second limit, a tick must leave the call ringing.
    server.clock().advance_ms(44'000);
    server.tick();
    EXPECT_EQ(http.get(server.chat("/calls/" + id), demo3.token).json_body["call"]["status"], "ringing");
    // Now exactly 45,000 ms have passed, so a ring expires on reaching its limit, not only after
    // it.
    server.clock().advance_ms(1'000);
    server.tick();
    EXPECT_EQ(lee->expect("call-ringing-stopped")["reason"], "missed");
    json missed = lee->expect("call-missed")["call"];
    EXPECT_EQ(missed["status"], "missed");
    // The caller took part and so has "left"; those who were rung and did not answer are "missed".
    for (const auto& p : missed["participants"])
        EXPECT_EQ(p["status"], p["userId"] == demo2.user_id ? "left" : "missed");
    json closing = bootstrap(demo3, general)["messages"].back();
    EXPECT_EQ(closing["text"], "<p>Call missed</p>");
    // Each member rung is told, and finds the call in the activity feed; the caller is not.
    json told = lee->expect("notification");
    EXPECT_EQ(told["title"], "Missed call from Sam in #general");
    EXPECT_EQ(told["body"], "Audio call");
    auto feed = [&](const SignIn& who) {
        return http.get(server.chat("/activity"), who.token).json_body["activity"];
    };
    for (const SignIn* rung : {&demo1, &demo3}) {
        json item = feed(*rung)[0];
        EXPECT_EQ(item["kind"], "missed_call");
        EXPECT_EQ(item["sourceType"], "call");
        EXPECT_EQ(item["sourceId"], id);
        EXPECT_EQ(item["channelId"], general);
        EXPECT_EQ(item["channelName"], "general");
        EXPECT_EQ(item["isDm"], false);
        // The feed gives the message id as a string, while the channel's message has it as a
        // number.
        EXPECT_EQ(item["messageId"], std::to_string(closing["id"].get<std::int64_t>()));
        EXPECT_EQ(item["actorUserId"], demo2.user_id);
        EXPECT_EQ(item["actorName"], "Sam Okafor");
        EXPECT_EQ(item["previewText"], "<p>Audio call</p>");
        EXPECT_EQ(item["unread"], true);
    }
    for (const auto& item : feed(demo2))
        EXPECT_NE(item["kind"], "missed_call");
    // Kept as the baseline for the declined call below, which must add nothing to this feed.
    const std::size_t lees_items = feed(demo3).size();

    json dm =
        http.post(server.chat("/dms"), {{"orgId", main_org}, {"otherUserId", demo3.user_id}}, demo2.token)
            .json_body["channel"];
    std::string dm_id = dm["id"];
    auto ring = http.post(server.chat("/channels/" + dm_id + "/calls"), {{"kind", "audio"}}, demo2.token);
    std::string call_id = ring.json_body["call"]["id"];
    // The caller cannot decline their own call. The refusal leaves it ringing, or the other
    // member's decline just below would not succeed.
    EXPECT_EQ(http.post(server.chat("/calls/" + call_id + "/decline"), json::object(), demo2.token).status,
              409);
    auto declined = http.post(server.chat("/calls/" + call_id + "/decline"), json::object(), demo3.token);
    ASSERT_EQ(declined.status, 200);
    // In a direct message the one other member's refusal leaves nobody to answer, so it closes the
    // call at once.
    EXPECT_EQ(declined.json_body["call"]["status"], "cancelled");
    EXPECT_EQ(bootstrap(demo3, dm_id)["messages"].back()["text"], "<p>Call cancelled</p>");
    // Declining is no missed call.
    EXPECT_EQ(feed(demo3).size(), lees_items);
    // Outsiders cannot see a direct message's call.
    EXPECT_EQ(http.get(server.chat("/calls/" + call_id), demo1.token).status, 403);
}

} // namespace
} // namespace quorvel::test
