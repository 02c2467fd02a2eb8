// The frames actions cause: who gets them, and that a client applying them ends
// where a fresh bootstrap starts.
#include "chat_support.h"

#include <map>

namespace quorvel::test {
namespace {

using Realtime = ChatTest;

// A client's copy of one channel, kept the way the client's dispatcher keeps it.
struct ChannelModel {
    // Keyed by id, so visible() lists messages in id order however the frames arrived, and two
    // models can be compared directly.
    std::map<std::int64_t, json> messages;
    std::vector<json> pins; // newest first

    // Starts the copy from two HTTP answers. Pins keep just id and message_id, the two fields
    // apply() can also fill from a frame, so pins from either source compare equal.
    void load(const json& boot, const json& pin_list) {
        for (const auto& m : boot["messages"])
            messages[m["id"].get<std::int64_t>()] = m;
        for (const auto& p : pin_list)
            pins.push_back({{"id", p["id"]}, {"message_id", p["message_id"]}});
    }
    // Picks the change by the frame's type; a type without a branch leaves the model as it is.
    // Branches that edit a message use operator[], which creates a null entry for an unknown id,
    // so load() has to come first.
    void apply(const json& frame) {
        std::string type = frame.value("type", "");
        if (type == "message") {
            const json& m = frame["message"];
            // emplace keeps an entry that is already there, so a message that came in the
            // bootstrap and again as a frame is held once.
            messages.emplace(m["id"].get<std::int64_t>(), m);
        } else if (type == "message-edited") {
            json& stored = messages[frame["message"]["id"].get<std::int64_t>()];
            stored["text"] = frame["message"]["text"];
            stored["edited"] = true;
        } else if (type == "message-deleted") {
            messages.erase(frame["messageId"].get<std::int64_t>());
        } else if (type == "reaction-toggled" && frame["messageId"].is_number()) {
            // The frame carries the whole reaction list, so it replaces the old one and applying
            // it twice changes nothing.
            messages[frame["messageId"].get<std::int64_t>()]["reactions_agg"] = frame["reactions"];
        } else if (type == "thread-added") {
            const json& t = frame["thread"];
            // This id comes as a string, while the map is keyed by number.
            json& parent = messages[std::stoll(t["parent_message_id"].get<std::string>())];
            // Adds one per frame, so unlike a reaction frame this one must be applied exactly
            // once.
            parent["thread_count"] = parent["thread_count"].get<int>() + 1;
            json& ids = parent["thread_participant_ids"];
            // A user who replies again is not added twice, and the ids stay in the order of first
            // reply.
            if (std::find(ids.begin(), ids.end(), t["user_id"]) == ids.end())
                ids.push_back(t["user_id"]);
        } else if (type == "message-pinned") {
            // The frame spells the key messageId and the pin list message_id; the model stores the
            // list's spelling.
            pins.insert(pins.begin(),
                        json{{"id", frame["pin"]["id"]}, {"message_id", frame["pin"]["messageId"]}});
        } else if (type == "message-unpinned") {
            std::erase_if(pins, [&](const json& p) { return p["message_id"] == frame["messageId"]; });
        }
    }
    // What a reader sees: a deleted message shows no content either way.
    json visible() const {
        // Copies out chosen fields, so other fields that a bootstrap message may carry cannot
        // upset the comparison.
        json out = json::array();
        for (const auto& [id, m] : messages)
            if (!m.value("deleted", false))
                out.push_back({{"id", id},
                               {"text", m["text"]},
                               {"user_id", m["user_id"]},
                               {"edited", m["edited"]},
                               {"reactions", m["reactions_agg"]},
                               {"thread_count", m["thread_count"]},
                               {"participants", m["thread_participant_ids"]}});
        return out;
    }
};

TEST_F(Realtime, AClientApplyingTheFramesHoldsWhatAFreshBootstrapShows) {
    auto pins_of = [&] {
        return http.get(server.chat("/channels/" + general + "/pins"), demo3.token).json_body["pins"];
    };
    ChannelModel client;
    // The join comes before the bootstrap: a message sent between the two would otherwise be in
    // neither the answer nor the frames.
    auto ws = joined(demo3, general);
    client.load(bootstrap(demo3, general), pins_of());

    std::int64_t a = sent(demo2, general, "<p>first</p>");
    std::int64_t b = sent(demo1, general, "<p>second</p>");
    std::int64_t c = sent(demo3, general, "<p>mine</p>");
    std::string base = "/channels/" + general;
    http.post(server.chat(base + "/messages/" + std::to_string(a) + "/edit"),
              {{"text", "<p>first, edited</p>"}}, demo2.token);
    // Message a gets 👍 from two users and 🎉 from demo3, which the next request takes back, so both
    // directions of the toggle are covered.
    for (const auto& [who, emoji] : {std::pair{&demo1, "👍"}, {&demo3, "👍"}, {&demo3, "🎉"}})
        http.post(server.chat(base + "/reactions"), {{"messageId", a}, {"emoji", emoji}, {"op", "add"}},
                  who->token);
    http.post(server.chat(base + "/reactions"), {{"messageId", a}, {"emoji", "🎉"}, {"op", "remove"}},
              demo3.token);
    // Two replies by different users: b's thread_count should grow by two, with demo2 and demo3
    // among its participants.
    http.post(server.chat(base + "/threads"), {{"parentMessageId", b}, {"text", "<p>reply</p>"}},
              demo2.token);
    http.post(server.chat(base + "/threads"), {{"parentMessageId", b}, {"text", "<p>reply 2</p>"}},
              demo3.token);
    http.post(server.chat(base + "/pins"), {{"messageId", b}}, demo1.token);
    // a is pinned after b and so goes in front; unpinning b then leaves a ahead of the pins loaded
    // at the start.
    http.post(server.chat(base + "/pins"), {{"messageId", a}}, demo1.token);
    http.del(server.chat(base + "/pins/" + std::to_string(b)), demo1.token);
    http.del(server.chat(base + "/messages/" + std::to_string(c)), demo3.token);
    // A marker message: once it arrives, every earlier frame has too.
    std::int64_t last = sent(demo2, general, "<p>done</p>");
    for (;;) {
        // A wait that ends without a frame fails the test here instead of looping on.
        auto frame = ws->next(3000);
        ASSERT_TRUE(frame) << "frames stopped before the marker";
        // The marker is applied before the loop ends, because the fresh bootstrap holds it too.
        client.apply(*frame);
        if (frame->value("type", "") == "message" && (*frame)["message"]["id"] == last)
            break;
    }

    ChannelModel fresh;
    fresh.load(bootstrap(demo3, general), pins_of());
    EXPECT_EQ(client.visible(), fresh.visible());
    EXPECT_EQ(client.pins, fresh.pins);
    // The client erased c, but the bootstrap still lists it, flagged as deleted and with its text
    // emptied. visible() hides that difference, so the raw entry is checked here.
    EXPECT_EQ(fresh.messages.at(c)["deleted"], true);
    EXPECT_EQ(fresh.messages.at(c)["text"], "");
}

TEST_F(Realtime, MessagesReachJoinedSocketsAndUnreadUpdatesTheOthers) {
    auto sam = joined(demo2, random);
    auto dana = joined(demo1, random);
    auto lee = open(demo3.token); // has not opened #random
    auto dana_elsewhere = joined(demo1, general);
    // Taken before the send, so the check below holds whatever number of unread messages demo3
    // starts with.
    std::int64_t before = server.get<std::int64_t>(
        [&](App& app) { return app.chat().channels.unread_count(random, demo3.user_id); });

    std::string text = "<p>Anyone up for coffee?</p>";
    std::int64_t id = sent(demo2, random, text);
    // The sender's own socket gets the message too, exactly as sent.
    for (auto* ws : {sam.get(), dana.get()}) {
        json echo = ws->expect("message");
        EXPECT_EQ(echo["channelId"], random);
        EXPECT_EQ(echo["message"]["id"], id);
        EXPECT_EQ(echo["message"]["text"], text);
        EXPECT_EQ(echo["message"]["user_id"], demo2.user_id);
    }
    json update = lee->expect("unread-count-update");
    EXPECT_EQ(update["channelId"], random);
    EXPECT_EQ(update["unreadCount"], before + 1);
    // The message id doubles as the sequence number, here and in lastReadSeq below.
    EXPECT_EQ(update["lastMessageSeq"], id);
    // An absent frame cannot be waited for, so this gathers what arrives in a short while and
    // checks that no message is among it.
    for (const auto& frame : lee->collect(100))
        EXPECT_NE(frame["type"], "message") << "Lee did not join #random";
    // Dana's socket joined another channel: she learns of #random only by the unread update.
    EXPECT_EQ(dana_elsewhere->expect("unread-count-update")["channelId"], random);
    for (const auto& frame : sam->collect(100))
        EXPECT_NE(frame["type"], "unread-count-update") << "own messages never count";

    lee->send({{"type", "mark-read"},
               {"channelId", random},
               {"timestamp", server.clock().now_ms()},
               {"lastReadSeq", id}});
    json ack = lee->expect("mark-read-ack");
    EXPECT_EQ(ack["unreadCount"], 0);
    EXPECT_EQ(ack["lastReadSeq"], id);
    // Stays null if the channel is not in the list, and the checks below then fail. Asking over
    // HTTP shows that the read mark reached the channel list as well as the acknowledgement.
    json listed;
    json channels = http.get(server.chat("/channels"), demo3.token).json_body["channels"];
    for (const auto& c : channels)
        if (c["id"] == random)
            listed = c;
    EXPECT_EQ(listed["unread_count"], 0);
    EXPECT_EQ(listed["last_read_seq"], id);
    EXPECT_EQ(listed["last_message_id"], id);
    EXPECT_TRUE(listed["last_read_at"].is_string());
}

} // namespace
} // namespace quorvel::test
