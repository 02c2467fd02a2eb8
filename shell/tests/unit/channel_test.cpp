/*
 * Exercises the path from a page's channel argument to the messages its sink receives, and the
 * handles of a resource table. A channel is parsed from a string and a sink; what is sent through
 * it reaches the sink as an id and a JSON payload. The sink only records, so a test sends first,
 * iterates the default main context, and then inspects what arrived.
 */
#include "host/channel.h"
#include "host/resources.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

struct RecordingSink : PageSink {
    std::vector<std::pair<std::uint64_t, Json>> delivered;
    void deliver(std::uint64_t callback_id, const Json& payload) override {
        delivered.emplace_back(callback_id, payload);
    }
};

TEST(ChannelArgument, ParsesOnlyWellFormedIds) {
    auto sink = std::make_shared<RecordingSink>();
    struct Case {
        Json argument;
        bool ok;
    };
    // The last case is 2^64, one more than a std::uint64_t can hold, so it must be refused and not
    // wrap round to 0. The bare number 42 is refused too, because only the prefixed string form
    // counts.
    const Case cases[] = {
        {"__CHANNEL__:42", true},  {"__CHANNEL__:", false},
        {"__CHANNEL__:-1", false}, {"__CHANNEL__:4x", false},
        {"CHANNEL:42", false},     {42, false},
        {nullptr, false},          {"__CHANNEL__:18446744073709551616", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Channel::from_argument(c.argument, sink).ok(), c.ok) << c.argument.dump();
    EXPECT_EQ(Channel::from_argument("__CHANNEL__:42", sink)->id(), 42u);
}

TEST(Channel, NumbersMessagesFromAnyThreadAndStopsAfterTheEnd) {
    auto sink = std::make_shared<RecordingSink>();
    auto channel = Channel::from_argument("__CHANNEL__:9", sink);
    ASSERT_TRUE(channel.ok());
    std::vector<std::thread> senders;
    // The counter is captured by value because the loop goes on changing it while the threads
    // start.
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&, i] { channel->send(Json{{"n", i}}); });
    for (auto& t : senders)
        t.join();
    channel->end();
    channel->send("after the end");
    // Five deliveries are the four thread messages plus the end; the string sent after the end
    // must not become a sixth.
    ASSERT_TRUE(testing::pump_until([&] { return sink->delivered.size() == 5; }));
    // The wait above stops as soon as five have arrived, so these extra iterations give a wrongly
    // queued sixth one time to show up.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(sink->delivered.size(), 5u);

    std::vector<std::uint64_t> indexes;
    for (const auto& [id, payload] : sink->delivered) {
        EXPECT_EQ(id, 9u);
        indexes.push_back(payload["index"].get<std::uint64_t>());
        if (payload.contains("end")) {
            // The end is sent after all four joins, so it takes the index after 0 to 3.
            EXPECT_EQ(payload["index"], 4);
        } else {
            EXPECT_TRUE(payload.contains("message"));
        }
    }
    // The threads race, so the indexes are sorted before checking that there is neither a gap nor
    // a duplicate.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(Channel, DropsMessagesOnceThePageIsGone) {
    auto sink = std::make_shared<RecordingSink>();
    auto channel = Channel::from_argument("__CHANNEL__:1", sink);
    std::weak_ptr<RecordingSink> weak = sink;
    sink.reset();
    channel->send("late");
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(nullptr, FALSE);
    // With the test's own pointer reset, the sink can only be gone if the channel does not keep it
    // alive.
    EXPECT_TRUE(weak.expired());
}

struct Download : Resource {
    int bytes = 3;
};

TEST(ResourceTable, AReleasedHandleIsGone) {
    ResourceTable table;
    auto rid = table.add(std::make_shared<Download>());
    ASSERT_NE(table.get<Download>(rid), nullptr);
    EXPECT_EQ(table.get<Download>(rid)->bytes, 3);
    EXPECT_TRUE(table.close(rid));
    EXPECT_EQ(table.get<Download>(rid), nullptr);
    EXPECT_FALSE(table.close(rid));
    EXPECT_NE(table.add(std::make_shared<Download>()), rid) << "handles are never reused";
}

} // namespace
} // namespace quorvel
