// One frame to many sockets: the writer threads share out every socket exactly once,
// and hundreds of real sockets get each frame whole and in order.
#include "common/fanout_writers.h"
#include "support.h"

#include <atomic>
#include <vector>

namespace quorvel::test {
namespace {

TEST(FanoutWriters, WritesEverySocketOnceWhateverTheCount) {
    FanoutWriters writers(3);
    // Around the chunk size, and large: every index once, and run returns only after all.
    for (std::size_t count : {0, 1, 31, 32, 33, 100, 1000, 10007}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> calls(count);
        writers.run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
        std::size_t wrong = 0;
        for (auto& c : calls)
            wrong += c.load() != 1;
        EXPECT_EQ(wrong, 0u);
    }
}

using Fanout = DemoTest;

TEST_F(Fanout, HundredsOfSocketsGetEveryFrameWholeAndInOrder) {
    std::string general = channel("general");
    // Past the size from which the writer threads take part.
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (int i = 0; i < 300; ++i) {
        sockets.push_back(open(demo2.token));
        sockets.back()->send({{"type", "join"}, {"channelId", general}});
        sockets.back()->expect("joined");
    }
    // Each length form of the frame header: 7 bits, 16 bits and 64 bits.
    const std::vector<std::size_t> sizes = {10, 300, 20'000, 70'000, 5};
    server.run([&](App& app) {
        for (std::size_t seq = 0; seq < sizes.size(); ++seq)
            app.context().hub.to_channel(
                general, {{"type", "probe"}, {"seq", seq}, {"fill", std::string(sizes[seq], 'a' + seq)}});
    });
    std::size_t wrong = 0;
    for (auto& ws : sockets) {
        for (std::size_t seq = 0; seq < sizes.size(); ++seq) {
            json frame = ws->expect("probe");
            bool whole = frame.value("seq", -1) == static_cast<int>(seq) &&
                         frame.value("fill", "") == std::string(sizes[seq], 'a' + seq);
            wrong += !whole;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace quorvel::test
