// Sends that carry a client-made id: a repeat (a retry after a lost answer, or the
// browser repeating a request on its own) finds what the first one stored.
#include "chat_support.h"

#include <future>
#include <set>

namespace quorvel::test {
namespace {

using IdempotentSend = ChatTest;

// Counts rows in the database itself, so a duplicate shows up even when the HTTP answers look
// right. The table name is joined into the SQL because a placeholder can only stand for a value;
// the tests pass fixed names.
std::int64_t rows_with_text(TestServer& server, const std::string& table, const std::string& text) {
    return server.get<std::int64_t>([&](App& app) {
        return app.context().db.one("SELECT COUNT(*) FROM " + table + " WHERE text = ?", {text})->integer(0);
    });
}

// Reading the type with a default keeps a frame that has none from throwing; it just does not
// match.
int frames_of(const std::vector<json>& frames, const std::string& type) {
    return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                          [&](const json& f) { return f.value("type", "") == type; }));
}

TEST_F(IdempotentSend, ARepeatedMessageIsStoredAndSentOnce) {
    // The watcher has to join before the first send, or the frame counted at the end could go out
    // with nobody listening.
    auto watcher = joined(demo3, general);
    std::string url = server.chat("/channels/" + general + "/messages");
    json body = {{"text", "<p>only once</p>"}, {"clientMessageId", "c-1f2e"}};

    auto first = http.post(url, body, demo2.token);
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.json_body["message"]["client_message_id"], "c-1f2e");
    auto again = http.post(url, body, demo2.token);
    // The status tells the two outcomes apart: 201 for a message just stored, 200 for one found by
    // its id. The body must carry the same message either way, so a retrying client can treat both
    // alike.
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json_body["message"]["id"], first.json_body["message"]["id"]);

    EXPECT_EQ(rows_with_text(server, "messages", "<p>only once</p>"), 1);
    EXPECT_EQ(frames_of(watcher->collect(300), "message"), 1);
}

TEST_F(IdempotentSend, ConcurrentRepeatsStoreOneMessage) {
    std::string url = server.chat("/channels/" + general + "/messages");
    json body = {{"text", "<p>raced</p>"}, {"clientMessageId", "race-7"}};
    // Declared after url and body, which the tasks hold by reference. If an assertion returns
    // early, the futures are destroyed first, and their destructors wait for the running tasks.
    std::vector<std::future<HttpAnswer>> sends;
    // std::launch::async forces a thread per request. Under the default policy the calls could be
    // put off until get() and run one after another, with no race left to test.
    for (int i = 0; i < 4; ++i)
        sends.push_back(
            std::async(std::launch::async, [&] { return HttpClient().post(url, body, demo1.token); }));
    std::set<std::int64_t> ids;
    for (auto& send : sends) {
        auto answer = send.get();
        // Which request stores the message is open, so either status is accepted from each of
        // them. Four equal ids shrink to one entry in the set.
        ASSERT_TRUE(answer.status == 200 || answer.status == 201) << answer.body;
        ids.insert(answer.json_body["message"]["id"].get<std::int64_t>());
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(rows_with_text(server, "messages", "<p>raced</p>"), 1);
}

TEST_F(IdempotentSend, TheIdBelongsToItsSender) {
    std::string url = server.chat("/channels/" + general + "/messages");
    auto mine = http.post(url, {{"text", "<p>mine</p>"}, {"clientMessageId", "shared-id"}}, demo1.token);
    auto theirs = http.post(url, {{"text", "<p>theirs</p>"}, {"clientMessageId", "shared-id"}}, demo2.token);
    ASSERT_EQ(mine.status, 201);
    ASSERT_EQ(theirs.status, 201) << theirs.body;
    // A lookup by id alone would have handed demo2 the message of demo1 with a 200.
    EXPECT_NE(theirs.json_body["message"]["id"], mine.json_body["message"]["id"]);
    EXPECT_EQ(theirs.json_body["message"]["text"], "<p>theirs</p>");

    // The same sender reusing an id elsewhere is a client fault, not a repeat.
    auto elsewhere = http.post(server.chat("/channels/" + random + "/messages"),
                               {{"text", "<p>mine</p>"}, {"clientMessageId", "shared-id"}}, demo1.token);
    // Sender, id and text all match the first send and just the channel differs, so the conflict
    // comes from the channel.
    EXPECT_EQ(elsewhere.status, 409);
    EXPECT_FALSE(elsewhere.error().empty());
}

TEST_F(IdempotentSend, MalformedIdsAreRefused) {
    std::string url = server.chat("/channels/" + general + "/messages");
    // Empty, with a space, 129 characters long, and a number where a string belongs.
    for (const json& id : {json(""), json("has space"), json(std::string(129, 'x')), json(42)}) {
        auto answer = http.post(url, {{"text", "<p>x</p>"}, {"clientMessageId", id}}, demo1.token);
        EXPECT_EQ(answer.status, 400) << id.dump();
        EXPECT_FALSE(answer.error().empty());
    }
    // Without the field a send is what it always was: every request a new message.
    EXPECT_EQ(send(demo1, general, "<p>plain</p>").status, 201);
    EXPECT_EQ(send(demo1, general, "<p>plain</p>").status, 201);
    // Equal text from the same sender in the same channel is not enough to make a repeat.
    EXPECT_EQ(rows_with_text(server, "messages", "<p>plain</p>"), 2);
}

TEST_F(IdempotentSend, ARepeatedThreadReplyIsStoredAndSentOnce) {
    std::int64_t parent = sent(demo1, general, "<p>parent</p>");
    auto watcher = joined(demo3, general);
    std::string url = server.chat("/channels/" + general + "/threads");
    json body = {{"parentMessageId", parent}, {"text", "<p>reply once</p>"}, {"clientMessageId", "r-1"}};
    auto first = http.post(url, body, demo2.token);
    auto again = http.post(url, body, demo2.token);
    ASSERT_EQ(first.status, 201) << first.body;
    ASSERT_EQ(again.status, 200) << again.body;
    // A reply is answered at the top level of the body, not under "message" as a channel message
    // is.
    EXPECT_EQ(again.json_body["id"], first.json_body["id"]);
    EXPECT_EQ(first.json_body["client_message_id"], "r-1");
    EXPECT_EQ(rows_with_text(server, "thread_replies", "<p>reply once</p>"), 1);
    EXPECT_EQ(frames_of(watcher->collect(300), "thread-added"), 1);
}

} // namespace
} // namespace quorvel::test
