#include "plugins/meeting/media_session.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// One participant: its session's events, with signalling handed to the other
// participant's session from an idle callback, as a relay over the network would.
class Participant : public MediaSessionEvents {
  public:
    explicit Participant(std::string name) : id(std::move(name)) {}

    void signal(const std::string& peer_id, const Json& data) override {
        sent.push_back(data);
        if (!far || peer_id != far->id)
            return;
        auto* job = new std::pair<Participant*, Json>(far, data);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer raw) -> gboolean {
                auto* pair = static_cast<std::pair<Participant*, Json>*>(raw);
                if (pair->first->session) {
                    auto applied = pair->first->session->signal(pair->first->far->id, pair->second);
                    if (!applied)
                        pair->first->signal_errors.push_back(applied.error().message);
                }
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer raw) { delete static_cast<std::pair<Participant*, Json>*>(raw); });
    }
    void peer_state(const std::string& peer_id, const std::string& state) override {
        states[peer_id] = state;
    }
    void level(const std::string& who, double value) override { levels[who] = std::max(levels[who], value); }
    void frame(const std::string& who, const std::string& jpeg) override {
        // Every frame is a whole JPEG: SOI first, EOI last.
        if (jpeg.size() > 4 && jpeg.compare(0, 2, "\xFF\xD8") == 0 &&
            jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9") == 0)
            frames.insert(who);
    }

    Result<void> start(bool video) {
        MediaOptions options;
        options.video = video;
        options.sources = SourceKind::TestSources;
        options.candidates = CandidatePolicy::LoopbackOnly;
        auto started = MediaSession::start(options, *this);
        if (!started)
            return started.error();
        session = std::move(*started);
        return {};
    }

    std::vector<PeerCounters> counters() {
        std::optional<std::vector<PeerCounters>> out;
        session->stats([&](std::vector<PeerCounters> c) { out = std::move(c); });
        EXPECT_TRUE(testing::pump_until([&] { return out.has_value(); }));
        return out.value_or(std::vector<PeerCounters>{});
    }

    std::string id;
    Participant* far = nullptr;
    std::unique_ptr<MediaSession> session;
    std::vector<Json> sent;
    std::vector<std::string> signal_errors;
    std::map<std::string, std::string> states;
    std::map<std::string, double> levels;
    std::set<std::string> frames;
};

std::string failure(const Result<void>& result) {
    return result.ok() ? std::string() : result.error().message;
}

bool receives_media(Participant& p, const std::string& from, bool video) {
    for (const auto& c : p.counters()) {
        if (c.peer_id == from && c.audio_bytes_received > 2000 && (!video || c.video_bytes_received > 5000) &&
            c.bytes_sent > 0)
            return true;
    }
    return false;
}

void pump_for(std::chrono::milliseconds span) {
    testing::pump_until([] { return false; }, span);
}

// Two sessions in one process, on loopback, with test sources: each side must
// hear and see the other, through the SDP and candidates it relays itself.
TEST(MeetingMedia, TwoPeersExchangeAudioAndVideoOverLoopback) {
    for (bool video : {true, false}) {
        SCOPED_TRACE(video ? "video call" : "audio call");
        Participant alice("alice"), bob("bob");
        alice.far = &bob;
        bob.far = &alice;
        ASSERT_EQ(failure(alice.start(video)), "");
        ASSERT_EQ(failure(bob.start(video)), "");
        // The newcomer offers; the one already in the room answers.
        ASSERT_TRUE(bob.session->connect("alice", false).ok());
        ASSERT_TRUE(alice.session->connect("bob", true).ok());

        ASSERT_TRUE(testing::pump_until(
            [&] { return alice.states["bob"] == "connected" && bob.states["alice"] == "connected"; }, 20s))
            << "alice sees " << alice.states["bob"] << ", bob sees " << bob.states["alice"];
        ASSERT_TRUE(testing::pump_until(
            [&] {
                pump_for(300ms);
                return receives_media(alice, "bob", video) && receives_media(bob, "alice", video);
            },
            20s))
            << [&] {
                   std::string out;
                   for (auto* p : {&alice, &bob})
                       for (const auto& c : p->counters())
                           out += p->id + " from " + c.peer_id + ": audio " +
                                  std::to_string(c.audio_bytes_received) + ", video " +
                                  std::to_string(c.video_bytes_received) + ", sent " +
                                  std::to_string(c.bytes_sent) + "\n";
                   return out;
               }();
        EXPECT_EQ(alice.signal_errors, std::vector<std::string>{});
        EXPECT_EQ(bob.signal_errors, std::vector<std::string>{});

        // Offer from alice, answer from bob; candidates only after each description, loopback only.
        auto first_description = [](const Participant& p) {
            for (const auto& s : p.sent)
                if (s.contains("description"))
                    return s["description"]["type"].get<std::string>();
            return std::string();
        };
        EXPECT_EQ(first_description(alice), "offer");
        EXPECT_EQ(first_description(bob), "answer");
        for (const Participant* p : {&alice, &bob}) {
            ASSERT_TRUE(p->sent.front().contains("description"));
            for (const auto& s : p->sent) {
                if (s.contains("candidate") && !s["candidate"].is_null()) {
                    const std::string text = s["candidate"]["candidate"];
                    EXPECT_NE(text.find(" 127.0.0.1 "), std::string::npos) << text;
                }
            }
            const std::string sdp = p->sent.front()["description"]["sdp"];
            EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos);
            EXPECT_NE(sdp.find("a=rtcp-mux"), std::string::npos);
            EXPECT_NE(sdp.find("OPUS/48000/2"), std::string::npos);
            EXPECT_EQ(sdp.find("VP8/90000") != std::string::npos, video);
        }

        ASSERT_TRUE(testing::pump_until(
            [&] { return bob.levels["alice"] > 0.2 && alice.levels["self"] > 0.2; }, 10s));
        if (video) {
            ASSERT_TRUE(testing::pump_until(
                [&] {
                    return bob.frames.contains("alice") && bob.frames.contains("self") &&
                           alice.frames.contains("bob");
                },
                10s));
        }

        // Muted: the own level falls to nothing while the stream stays.
        alice.session->set_media(false, video);
        pump_for(500ms);
        alice.levels["self"] = 0;
        pump_for(500ms);
        EXPECT_LT(alice.levels["self"], 0.05);

        bob.session->disconnect("alice");
        EXPECT_FALSE(bob.session->has_peer("alice"));
        EXPECT_EQ(bob.states["alice"], "closed");
        EXPECT_TRUE(bob.counters().empty());

        alice.session->stop();
        bob.session->stop();
        EXPECT_EQ(MediaSession::live_pipelines(), 0);
        pump_for(200ms); // late callbacks of GStreamer's threads find no session
    }
}

TEST(MeetingMedia, RepeatedStartAndStopLeavesNoPipeline) {
    Participant solo("solo");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(failure(solo.start(true)), "");
        ASSERT_TRUE(solo.session->connect("ghost", true).ok());
        pump_for(300ms);
        solo.session.reset();
        EXPECT_EQ(MediaSession::live_pipelines(), 0) << "round " << round;
    }
    // The own preview and level ran while the session lived.
    EXPECT_TRUE(solo.frames.contains("self"));
    EXPECT_GT(solo.levels["self"], 0.2);
}

TEST(MeetingMedia, RefusesSignalsItCannotUse) {
    Participant solo("solo");
    ASSERT_EQ(failure(solo.start(false)), "");
    ASSERT_TRUE(solo.session->connect("peer", true).ok());
    struct Case {
        std::string peer;
        Json data;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"peer", Json::array(), "argument 'data' must be an object"},
        {"peer", Json::object(), "the signal holds neither a description nor a candidate"},
        {"other", {{"description", {{"type", "offer"}, {"sdp", "not sdp"}}}}, "the offer is not valid SDP"},
        {"other", {{"description", {{"type", "answer"}, {"sdp", "v=0\r\n"}}}}, "No offer was sent to other"},
        {"peer",
         {{"description", {{"type", "pranswer"}, {"sdp", "v=0\r\n"}}}},
         "unknown description type: pranswer"},
        {"peer", {{"description", {{"type", "offer"}}}}, "the description has no SDP"},
        {"nobody",
         {{"candidate", {{"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}}}},
         "Not connected to nobody"},
        {"peer", {{"candidate", {{"sdpMid", "0"}}}}, "the candidate has no text"},
    };
    for (const auto& c : cases) {
        auto result = solo.session->signal(c.peer, c.data);
        ASSERT_FALSE(result.ok()) << c.data.dump();
        EXPECT_EQ(result.error().message, c.error) << c.data.dump();
    }
    EXPECT_TRUE(solo.session->signal("peer", {{"candidate", nullptr}}).ok());
    EXPECT_EQ(solo.session->connect("peer", false).error().message, "Already connected to peer");
    EXPECT_EQ(solo.session->use_device("audiooutput", "x").error().message,
              "unknown device kind: audiooutput");
    EXPECT_EQ(solo.session->use_device("videoinput", "test:video").error().message,
              "The meeting has no video");
    EXPECT_TRUE(solo.session->use_device("audioinput", "test:audio").ok());
    EXPECT_EQ(solo.session->use_device("audioinput", "no such mic").error().message,
              "No device found with id: no such mic");
    solo.session->stop();
    EXPECT_EQ(solo.session->connect("late", true).error().message, "The meeting media is not running");
    EXPECT_EQ(MediaSession::live_pipelines(), 0);
}

} // namespace
} // namespace quorvel
