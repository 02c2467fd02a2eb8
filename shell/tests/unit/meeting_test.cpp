/*
 * Runs real GStreamer sessions inside one process and checks calls, device switches, camera
 * formats, speaker swaps and the plug-in's commands. Participant records what a session reports
 * and relays its signalling through the main context, SlowDevice holds a device opening until the
 * main loop lets it go, and MeetingCommands calls the plug-in's handlers against a host and a
 * recording page. Answers arrive as callbacks, so the tests pump the main context until a recorded
 * value appears, and they hold that context from their first line. The count of live pipelines is
 * shared by the whole process, so sessions must be stopped or destroyed before a test expects
 * zero.
 */
#include "build_settings.h"
#include "host/config.h"
#include "host/host_context.h"
#include "plugins/meeting/gst_support.h"
#include "plugins/meeting/media_session.h"
#include "plugins/meeting/meeting_plugin.h"
#include "plugins/meeting/speaker.h"
#include "test_support.h"

#include <atomic>
#include <condition_variable>
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace quorvel {
// Declared outside the unnamed namespace: inside it, the same line would name a different
// function, local to this file and without a body.
AssetTable test_asset_table();

namespace {

using namespace std::chrono_literals;

// The shell's main loop owns the main context for its whole run, so work that
// GStreamer's threads hand to it always runs on the main thread. A test that
// pumps the context by hand must own it the same way: between two iterations a
// free context would let such work run on the thread that handed it over.
class OwnMainContext {
  public:
    // A null context means the default one. Ownership is counted per thread, so the iterations run
    // while pumping take and return their own share without setting the context free in between.
    OwnMainContext() { g_main_context_acquire(nullptr); }
    ~OwnMainContext() { g_main_context_release(nullptr); }
    // A copy would release the context once more than it was acquired.
    OwnMainContext(const OwnMainContext&) = delete;
    OwnMainContext& operator=(const OwnMainContext&) = delete;
};

// One participant: its session's events, with signalling handed to the other
// participant's session from an idle callback, as a relay over the network would.
class Participant : public MediaSessionEvents {
  public:
    explicit Participant(std::string name) : id(std::move(name)) {}

    // Keeps a record of each signal, then passes it on if it is meant for the linked participant.
    // Tests with a lone participant have no far side, so there the signal is recorded and goes no
    // further.
    void signal(const std::string& peer_id, const Json& data) override {
        sent.push_back(data);
        if (!far || peer_id != far->id)
            return;
        // The job holds its own copy of the data but only borrows the receiver, which must stay
        // alive until the main context has run the callback.
        auto* job = new std::pair<Participant*, Json>(far, data);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer raw) -> gboolean {
                auto* pair = static_cast<std::pair<Participant*, Json>*>(raw);
                // Looked up on delivery, not when the job was queued, since the receiver's session
                // may come or go in between. Without a session the signal is dropped.
                if (pair->first->session) {
                    // The receiver names the sender by its own far link: a job from alice to bob
                    // calls bob's session with bob.far->id, which is "alice". Both links must
                    // therefore be set before signals flow.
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
    // Keeps the loudest value so far, so a short peak between two looks is not lost. The entry
    // cannot fall by itself: a test that wants a fresh reading sets it to 0 first.
    void level(const std::string& who, double value) override { levels[who] = std::max(levels[who], value); }
    void frame(const std::string& who, const std::shared_ptr<GstSample>& sample) override {
        // Every frame is a whole BGRx picture, no larger than a tile shows.
        const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        int width = 0;
        int height = 0;
        gst_structure_get_int(caps, "width", &width);
        gst_structure_get_int(caps, "height", &height);
        // A picture that breaks a rule is not recorded, so the fault shows as a wait for that name
        // running out. At the full 640 by 360 the buffer needs at least 921600 bytes, and a padded
        // one may be larger.
        if (std::string(gst_structure_get_string(caps, "format")) == "BGRx" && width > 0 && width <= 640 &&
            height > 0 && height <= 360 &&
            gst_buffer_get_size(gst_sample_get_buffer(sample.get())) >= gsize(width) * gsize(height) * 4)
            frames.insert(who);
    }

    // The capture opens on a worker; the session arrives on the main context.
    Result<void> start(bool video, ChainOpener open_chain = {}) {
        MediaOptions options;
        options.video = video;
        options.sources = SourceKind::TestSources;
        options.candidates = CandidatePolicy::LoopbackOnly;
        options.open_chain = std::move(open_chain);
        std::optional<Result<std::unique_ptr<MediaSession>>> started;
        // The handle must stay in scope while waiting, because dropping it calls the start off. It
        // is declared after the slot the callback writes to, so on a timeout it is destroyed
        // first.
        auto pending = MediaSession::start(options, *this, [&](Result<std::unique_ptr<MediaSession>> done) {
            started.emplace(std::move(done));
        });
        if (!testing::pump_until([&] { return started.has_value(); }, 10s))
            return Error{"the media did not start"};
        // Two layers: the optional tells whether an answer came, the Result inside it whether the
        // media opened.
        if (!*started)
            return started->error();
        session = std::move(started->value());
        return {};
    }

    // Waits like start() does. A refusal given by the session is returned unchanged, so a test can
    // compare its text, and a missing answer gets a text of its own.
    Result<void> use_device(const std::string& kind, const std::string& device_id) {
        std::optional<Result<void>> used;
        session->use_device(kind, device_id, [&](Result<void> done) { used.emplace(std::move(done)); });
        if (!testing::pump_until([&] { return used.has_value(); }, 10s))
            return Error{"the device switch never finished"};
        return *used;
    }

    // Asks for the statistics and pumps until they arrive, so a call also dispatches other waiting
    // work such as relayed signals. If no answer comes, the test is marked failed and the caller
    // gets an empty list.
    std::vector<PeerCounters> counters() {
        std::optional<std::vector<PeerCounters>> out;
        session->stats([&](std::vector<PeerCounters> c) { out = std::move(c); });
        EXPECT_TRUE(testing::pump_until([&] { return out.has_value(); }));
        return out.value_or(std::vector<PeerCounters>{});
    }

    std::string id;
    // Borrowed, and null for a participant without a counterpart. Each end of a pair must point to
    // the other.
    Participant* far = nullptr;
    std::unique_ptr<MediaSession> session;
    std::vector<Json> sent;
    std::vector<std::string> signal_errors;
    std::map<std::string, std::string> states;
    // The loudest level since the last reset, by participant, with "self" for the own microphone.
    std::map<std::string, double> levels;
    // Who has delivered at least one valid picture since the last clear.
    std::set<std::string> frames;
};

// Success becomes an empty string, so comparing with "" prints the error's text when the check
// fails.
std::string failure(const Result<void>& result) {
    return result.ok() ? std::string() : result.error().message;
}

// The thresholds ask for more than a first packet or two. With 2500 audio bytes, no video and
// something sent, an audio call passes and a video call does not. Having sent nothing fails both.
bool receives_media(Participant& p, const std::string& from, bool video) {
    for (const auto& c : p.counters()) {
        if (c.peer_id == from && c.audio_bytes_received > 2000 && (!video || c.video_bytes_received > 5000) &&
            c.bytes_sent > 0)
            return true;
    }
    return false;
}

// The condition stays false, so the full span passes. Unlike a sleep, this keeps dispatching
// callbacks, which relays and levels depend on.
void pump_for(std::chrono::milliseconds span) {
    testing::pump_until([] { return false; }, span);
}

// Two sessions in one process, on loopback, with test sources: each side must
// hear and see the other, through the SDP and candidates it relays itself.
TEST(MeetingMedia, TwoPeersExchangeAudioAndVideoOverLoopback) {
    // Declared first, so it is released last, after the participants and their sessions are gone.
    OwnMainContext owner;
    for (bool video : {true, false}) {
        SCOPED_TRACE(video ? "video call" : "audio call");
        Participant alice("alice"), bob("bob");
        // Linked before either session starts, because a signal sent without a far side is
        // recorded but not relayed.
        alice.far = &bob;
        bob.far = &alice;
        ASSERT_EQ(failure(alice.start(video)), "");
        ASSERT_EQ(failure(bob.start(video)), "");
        // The newcomer offers; the one already in the room answers.
        ASSERT_TRUE(bob.session->connect("alice", false).ok());
        // The flag makes alice the one who offers. Her offer crosses in an idle callback, so it is
        // the pumping below that carries it to bob.
        ASSERT_TRUE(alice.session->connect("bob", true).ok());

        ASSERT_TRUE(testing::pump_until(
            [&] { return alice.states["bob"] == "connected" && bob.states["alice"] == "connected"; }, 20s))
            << "alice sees " << alice.states["bob"] << ", bob sees " << bob.states["alice"];
        ASSERT_TRUE(testing::pump_until(
            [&] {
                // Pumping between two looks spaces out the statistics requests and gives media and
                // relayed signals time to move.
                pump_for(300ms);
                return receives_media(alice, "bob", video) && receives_media(bob, "alice", video);
            },
            20s))
            << [&] {
                   // A failed assertion is the only case in which this text is built, so the extra
                   // statistics requests cost a passing run nothing.
                   std::string out;
                   for (auto* p : {&alice, &bob})
                       for (const auto& c : p->counters())
                           out += p->id + " from " + c.peer_id + ": audio " +
                                  std::to_string(c.audio_bytes_received) + ", video " +
                                  std::to_string(c.video_bytes_received) + ", sent " +
                                  std::to_string(c.bytes_sent) + "\n";
                   return out;
               }();
        // Comparing with an empty list, not its size, prints the messages themselves on failure.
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
            // Shows that no candidate went out ahead of the description, and guards the read of
            // the SDP from this same entry further down.
            ASSERT_TRUE(p->sent.front().contains("description"));
            for (const auto& s : p->sent) {
                // A null candidate marks the end of the list and carries no address to check.
                if (s.contains("candidate") && !s["candidate"].is_null()) {
                    const std::string text = s["candidate"]["candidate"];
                    EXPECT_NE(text.find(" 127.0.0.1 "), std::string::npos) << text;
                }
            }
            const std::string sdp = p->sent.front()["description"]["sdp"];
            // BUNDLE puts audio and video on one transport, and rtcp-mux puts the control packets
            // on the same port as the media.
            EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos);
            EXPECT_NE(sdp.find("a=rtcp-mux"), std::string::npos);
            EXPECT_NE(sdp.find("OPUS/48000/2"), std::string::npos);
            // Checks both directions: VP8 must be offered in a video call and must be missing from
            // an audio call.
            EXPECT_EQ(sdp.find("VP8/90000") != std::string::npos, video);
        }

        ASSERT_TRUE(
            testing::pump_until([&] { return bob.levels["alice"] > 0.2 && alice.levels["self"] > 0.2; }, 10s))
            << "bob hears alice at " << bob.levels["alice"] << ", alice herself at " << alice.levels["self"];
        if (video) {
            ASSERT_TRUE(testing::pump_until(
                [&] {
                    return bob.frames.contains("alice") && bob.frames.contains("self") &&
                           alice.frames.contains("bob");
                },
                10s));
        }

        // Another speaker mid-call: alice's voice moves there and keeps playing.
        EXPECT_EQ(failure(bob.use_device("audiooutput", "test:speaker")), "");
        // The map keeps the maximum, so without the reset the sound heard before the switch would
        // satisfy the wait.
        bob.levels["alice"] = 0;
        ASSERT_TRUE(testing::pump_until([&] { return bob.levels["alice"] > 0.2; }, 10s));
        EXPECT_EQ(failure(bob.use_device("audiooutput", "audiooutput:Nowhere")),
                  "No device found with id: audiooutput:Nowhere");

        // Muted: the own level falls to nothing while the stream stays.
        alice.session->set_media(false, video);
        // The first pause lets levels measured before the mute arrive, and the reset then discards
        // them. What the second pause collects belongs to the muted microphone.
        pump_for(500ms);
        alice.levels["self"] = 0;
        pump_for(500ms);
        EXPECT_LT(alice.levels["self"], 0.05);
        if (video) {
            // Camera off sends black frames in the same stream; on again, the camera is back.
            auto video_from_alice = [&] {
                for (const auto& c : bob.counters())
                    if (c.peer_id == "alice")
                        return c.video_bytes_received;
                return std::uint64_t{0};
            };
            const auto before = video_from_alice();
            ASSERT_TRUE(testing::pump_until(
                [&] {
                    pump_for(200ms);
                    return video_from_alice() > before + 1000;
                },
                10s));
            alice.session->set_media(true, true);
            // Both records are emptied so that what was seen and heard before the mute does not
            // count as media being back.
            alice.frames.clear();
            bob.levels["alice"] = 0;
            ASSERT_TRUE(testing::pump_until(
                [&] { return alice.frames.contains("self") && bob.levels["alice"] > 0.2; }, 5s));
        }

        // The checks follow without pumping, so the peer must be gone and "closed" reported by the
        // time disconnect returns. Only bob's side is closed here; alice's goes with her stop.
        bob.session->disconnect("alice");
        EXPECT_FALSE(bob.session->has_peer("alice"));
        EXPECT_EQ(bob.states["alice"], "closed");
        EXPECT_TRUE(bob.counters().empty());

        alice.session->stop();
        bob.session->stop();
        // Read straight after the stops, so stop() has to take its pipeline down before it
        // returns.
        EXPECT_EQ(MediaSession::live_pipelines(), 0);
        pump_for(200ms); // late callbacks of GStreamer's threads find no session
    }
}

TEST(MeetingMedia, RepeatedStartAndStopLeavesNoPipeline) {
    OwnMainContext owner;
    Participant solo("solo");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(failure(solo.start(true)), "");
        // Nobody answers to this name, so each round tears down a peer whose offer is still open.
        ASSERT_TRUE(solo.session->connect("ghost", true).ok());
        pump_for(300ms);
        // No stop() comes first: destroying the session has to be enough to end its pipeline.
        solo.session.reset();
        EXPECT_EQ(MediaSession::live_pipelines(), 0) << "round " << round;
    }
    // The own preview and level ran while the session lived.
    EXPECT_TRUE(solo.frames.contains("self"));
    EXPECT_GT(solo.levels["self"], 0.2);
}

TEST(MeetingMedia, RefusesSignalsItCannotUse) {
    OwnMainContext owner;
    Participant solo("solo");
    ASSERT_EQ(failure(solo.start(false)), "");
    // Sets up the one known peer, with this side as the offering one. The names "other" and
    // "nobody" stay unconnected, which their cases rely on.
    ASSERT_TRUE(solo.session->connect("peer", true).ok());
    struct Case {
        std::string peer;
        Json data;
        std::string error;
    };
    // The cases share one session and run in order, so a refused signal must not change how the
    // next is judged: after the bad offer from "other", an answer from it still finds that no
    // offer was sent.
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
    // The end mark of the candidates is accepted, unlike a candidate object without text.
    EXPECT_TRUE(solo.session->signal("peer", {{"candidate", nullptr}}).ok());
    // The name alone decides: the second connect is refused although it asks for the other role.
    EXPECT_EQ(solo.session->connect("peer", false).error().message, "Already connected to peer");
    EXPECT_EQ(solo.use_device("screen", "x").error().message, "unknown device kind: screen");
    // Speakers are chosen as well, by an id the device list gave.
    EXPECT_EQ(solo.use_device("audiooutput", "x").error().message, "No device found with id: x");
    // The id would suit a test camera, but this session was started without video.
    EXPECT_EQ(solo.use_device("videoinput", "test:video").error().message, "The meeting has no video");
    EXPECT_TRUE(solo.use_device("audioinput", "test:audio").ok());
    EXPECT_EQ(solo.use_device("audioinput", "no such mic").error().message,
              "No device found with id: no such mic");
    solo.session->stop();
    // A stopped session object still exists and can be called, but it takes no new peers.
    EXPECT_EQ(solo.session->connect("late", true).error().message, "The meeting media is not running");
    EXPECT_EQ(MediaSession::live_pipelines(), 0);
}

// A device that takes long to open, held by the test: its opener waits on its worker
// until an idle callback of the main loop lets it go. Each step is written down, so
// the test asserts the order of events, never a duration.
class SlowDevice {
  public:
    ChainOpener opener() const {
        // The opener shares ownership of the state, so a worker still inside it has valid memory
        // even if the SlowDevice is gone.
        return [state = m_state](GstElement* chain) {
            std::unique_lock lock(state->mutex);
            // A wrong thread is written into the log instead of asserted here, so the comparison
            // on the main thread reports it.
            state->log.push_back(std::this_thread::get_id() == state->main ? "opening on the main thread"
                                                                           : "opening");
            state->waiting = true;
            // Bounded only so that a regression fails the test instead of hanging it.
            const bool released = state->released.wait_for(lock, 10s, [&] { return state->open; });
            state->log.push_back(released ? "opened" : "gave up");
            // The real opening may take time, and the main thread needs this lock for waiting()
            // and log(), so it is not held meanwhile.
            lock.unlock();
            const bool opened = open_capture_chain(chain);
            lock.lock();
            // An extra reference keeps the chain around after the session lets go, so its state
            // can still be read. It is listed after the attempt, so a chain in the list has been
            // through its opening.
            state->chains.emplace_back(GST_ELEMENT(gst_object_ref(chain)));
            return opened;
        };
    }
    bool waiting() const {
        std::lock_guard guard(m_state->mutex);
        return m_state->waiting;
    }
    // The next opening waits again, with a fresh log.
    void hold() {
        std::lock_guard guard(m_state->mutex);
        // Both flags go down together: "open" so that the next opener blocks, "waiting" so that
        // waiting() speaks of that opener and not the last one. Call it between openings.
        m_state->open = m_state->waiting = false;
        m_state->log.clear();
    }
    void release_from_main_loop() {
        // The release is queued, not done at once, so the device opens only if the main loop is
        // really running. The callback borrows the state, so the SlowDevice must outlive it.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                std::lock_guard guard(state->mutex);
                // Written under the lock before the opener can wake, so this entry stands ahead of
                // "opened".
                state->log.push_back("main loop dispatched");
                state->open = true;
                state->released.notify_all();
                return G_SOURCE_REMOVE;
            },
            m_state.get());
    }
    void record(const std::string& what) {
        std::lock_guard guard(m_state->mutex);
        m_state->log.push_back(std::this_thread::get_id() == m_state->main ? what
                                                                           : what + " off the main thread");
    }
    std::vector<std::string> log() const {
        std::lock_guard guard(m_state->mutex);
        return m_state->log;
    }
    // Every chain the opener saw is back in NULL: its device is closed.
    bool all_closed() const {
        // Without the first check an empty list would count as closed, since all_of holds for
        // nothing. A test could then pass before the opener had listed its chain.
        std::lock_guard guard(m_state->mutex);
        return !m_state->chains.empty() &&
               std::all_of(m_state->chains.begin(), m_state->chains.end(),
                           [](const GstRef<GstElement>& chain) {
                               GstState current = GST_STATE_VOID_PENDING;
                               // A timeout of zero reads the state as it stands and does not block
                               // the main loop.
                               gst_element_get_state(chain.get(), &current, nullptr, 0);
                               return current == GST_STATE_NULL;
                           });
    }

  private:
    struct State {
        // The thread that builds the SlowDevice, which is the one running the test.
        std::thread::id main = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        // Set when an opening begins and left set when it ends; only hold() clears it.
        bool waiting = false;
        std::vector<std::string> log;
        std::vector<GstRef<GstElement>> chains;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

MediaOptions slow_test_media(const SlowDevice& device, bool video) {
    MediaOptions options;
    options.video = video;
    options.sources = SourceKind::TestSources;
    options.candidates = CandidatePolicy::LoopbackOnly;
    // The same set-up as Participant::start uses, but the tests call MediaSession::start
    // themselves so that they can act while it is pending.
    options.open_chain = device.opener();
    return options;
}

// A microphone or camera that is slow to open must not stall the window: the start
// and a device switch wait for it on a worker while the main loop goes on, and their
// answers arrive on the main context afterwards.
TEST(MeetingMedia, DevicesOpenOnAWorkerWhileTheMainLoopGoesOn) {
    OwnMainContext owner;
    SlowDevice device;
    Participant solo("solo");
    std::optional<Result<std::unique_ptr<MediaSession>>> started;
    auto pending = MediaSession::start(slow_test_media(device, true), solo,
                                       [&](Result<std::unique_ptr<MediaSession>> done) {
                                           device.record("session arrived");
                                           started.emplace(std::move(done));
                                       });
    // The opener must be at its gate before the release is queued, or the main loop's entry could
    // come ahead of "opening" in the log.
    ASSERT_TRUE(testing::pump_until([&] { return device.waiting(); }));
    device.release_from_main_loop();
    ASSERT_TRUE(testing::pump_until([&] { return started.has_value(); }, 15s));
    ASSERT_TRUE(started->ok()) << started->error().message;
    solo.session = std::move(started->value());
    // The microphone waited for the main loop; the camera opened after it.
    EXPECT_EQ(device.log(), (std::vector<std::string>{"opening", "main loop dispatched", "opened", "opening",
                                                      "opened", "session arrived"}));
    EXPECT_TRUE(solo.session->captured_audio());
    EXPECT_TRUE(solo.session->captured_video());

    // Closes the gate and empties the log, so the next comparison holds the switch alone.
    device.hold();
    std::optional<Result<void>> used;
    solo.session->use_device("videoinput", "test:video", [&](Result<void> done) {
        device.record("camera in use");
        used.emplace(std::move(done));
    });
    ASSERT_TRUE(testing::pump_until([&] { return device.waiting(); }));
    device.release_from_main_loop();
    ASSERT_TRUE(testing::pump_until([&] { return used.has_value(); }, 15s));
    EXPECT_EQ(failure(*used), "");
    EXPECT_EQ(device.log(),
              (std::vector<std::string>{"opening", "main loop dispatched", "opened", "camera in use"}));
    // The switched camera still reaches the own preview.
    solo.frames.clear();
    EXPECT_TRUE(testing::pump_until([&] { return solo.frames.contains("self"); }, 5s));
    solo.session->stop();
    EXPECT_EQ(MediaSession::live_pipelines(), 0);
}

// A page that leaves while its microphone is still opening gets no session, and the
// microphone closes again once the worker lets go of it.
TEST(MeetingMedia, ADroppedStartClosesWhatItOpened) {
    OwnMainContext owner;
    SlowDevice device;
    Participant solo("solo");
    bool arrived = false;
    auto pending = MediaSession::start(slow_test_media(device, false), solo,
                                       [&](Result<std::unique_ptr<MediaSession>>) { arrived = true; });
    ASSERT_TRUE(testing::pump_until([&] { return device.waiting(); }));
    // Dropped while the worker is still held in the opener, so there is an unfinished opening to
    // abandon.
    pending.reset();
    device.release_from_main_loop();
    ASSERT_TRUE(testing::pump_until([&] { return device.all_closed(); }, 15s));
    EXPECT_FALSE(arrived);
    EXPECT_EQ(MediaSession::live_pipelines(), 0);
    // The opening runs to its end even though nobody wants the result; it is closed afterwards,
    // not cut short.
    EXPECT_EQ(device.log(), (std::vector<std::string>{"opening", "main loop dispatched", "opened"}));
}

TEST(CameraFormat, RawWhenItHasTheRateElseMjpeg) {
    struct Case {
        const char* offered; // what the device says it gives; null: not known
        // Empty where the device offers nothing usable and an error is expected.
        std::optional<CameraFormat> chosen;
    };
    // Size counts as well as rate: raw 640 by 480 at 30 frames is enough, but the webcam's raw 320
    // by 240 at 30 is not, so its JPEG at 1280 by 720 wins.
    const Case cases[] = {
        {nullptr, CameraFormat::Raw},
        {"ANY", CameraFormat::Raw},
        {"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1", CameraFormat::Raw},
        {"video/x-raw,format=YUY2,width=[160,1920],height=[120,1080],framerate=[5/1,30/1]",
         CameraFormat::Raw},
        // A webcam that gives its full rate only as MJPEG: raw is slow at every useful size.
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1; "
         "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1; "
         "image/jpeg,width=1280,height=720,framerate={ (fraction)30/1, (fraction)15/1 }",
         CameraFormat::Jpeg},
        {"image/jpeg,width=1920,height=1080,framerate=30/1", CameraFormat::Jpeg},
        // Slow raw, no MJPEG: the raw it has.
        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1", CameraFormat::Raw},
        {"video/x-h264,width=1280,height=720,framerate=30/1", std::nullopt},
    };
    // GStreamer must be initialised before caps can be parsed from text.
    ensure_gstreamer();
    for (const auto& c : cases) {
        GstCapsPtr caps(c.offered ? gst_caps_from_string(c.offered) : nullptr);
        auto chosen = choose_camera_format(caps.get());
        EXPECT_EQ(chosen.ok(), c.chosen.has_value()) << (c.offered ? c.offered : "(none)");
        // A mismatch was reported just above, so the values are compared only when both exist.
        if (chosen && c.chosen) {
            EXPECT_EQ(*chosen, *c.chosen) << (c.offered ? c.offered : "(none)");
        }
    }
}

TEST(CameraFormat, AnMjpegOnlyCameraIsDecodedIntoTheCallsFrames) {
    OwnMainContext owner;
    ensure_gstreamer();
    // A stand-in for a webcam that gives nothing but 720p MJPEG.
    GError* error = nullptr;
    // TRUE gives the bin an outer pad for the encoder's open end, so it can be linked like a
    // single element.
    GstElement* camera = gst_parse_bin_from_description(
        "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1 ! jpegenc", TRUE,
        &error);
    ASSERT_NE(camera, nullptr) << take_error_message(error);
    mark_offered_caps(camera,
                      GstCapsPtr(gst_caps_from_string("image/jpeg,width=1280,height=720,framerate=30/1")));
    DeviceMonitor devices(SourceKind::Devices, {});
    auto chain = devices.open(MediaKind::Video, sink_ref(camera));
    ASSERT_TRUE(chain.ok()) << chain.error().message;

    GstStartedRef pipeline = sink_started(gst_pipeline_new(nullptr));
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // Without sync the sink hands frames over as they come instead of waiting for their time on
    // the clock, and without signals they are pulled.
    g_object_set(sink, "emit-signals", FALSE, "sync", FALSE, nullptr);
    GstElement* source = chain->release();
    gst_bin_add_many(GST_BIN(pipeline.get()), source, sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, sink));
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Blocks this thread for up to ten seconds and gives null if nothing came. The frames are made
    // on GStreamer's own threads, so no pumping is needed.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    const GstStructure* got = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    EXPECT_STREQ(gst_structure_get_name(got), "video/x-raw");
    EXPECT_STREQ(gst_structure_get_string(got, "format"), "I420");
    int width = 0;
    int height = 0;
    gst_structure_get_int(got, "width", &width);
    gst_structure_get_int(got, "height", &height);
    // The picture went in at 1280 by 720 and comes out decoded at half that in each direction.
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    gst_sample_unref(sample);
}

TEST(Speaker, ANewChoiceTakesOverThePlayingAudio) {
    OwnMainContext owner;
    ensure_gstreamer();
    GError* error = nullptr;
    GstStartedRef pipeline = sink_started(gst_parse_launch(
        "audiotestsrc is-live=true ! audioconvert name=voice ! fakesink name=speaker sync=false", &error));
    ASSERT_TRUE(pipeline) << take_error_message(error);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // A reference of its own keeps the old sink valid after it has left the pipeline, for the two
    // checks at the end.
    GstRef<GstElement> first(gst_bin_get_by_name(GST_BIN(pipeline.get()), "speaker"));

    // The chosen output counts what reaches it.
    std::atomic<int> heard{0};
    SpeakerChoice choice(SourceKind::TestSources);
    choice.choose([&heard] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // A fakesink emits "handoff" only when this is switched on.
        g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                             ++*static_cast<std::atomic<int>*>(data);
                         }),
                         &heard);
        return sink;
    });
    swap_speaker(GST_BIN(pipeline.get()), choice);
    ASSERT_TRUE(testing::pump_until([&] { return heard > 5; }, 10s));
    // The new sink is found under the old name, so a later swap can look it up in the same way.
    GstRef<GstElement> now(gst_bin_get_by_name(GST_BIN(pipeline.get()), "speaker"));
    EXPECT_NE(now.get(), first.get());
    // No parent means the old sink was taken out of the pipeline, not left beside the new one.
    EXPECT_EQ(GST_OBJECT_PARENT(first.get()), nullptr);
    // Without a choice the rig's default plays.
    GstElement* fallback = SpeakerChoice(SourceKind::TestSources).make();
    ASSERT_NE(fallback, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(fallback), "GstFakeSink");
    // Taking over the floating reference first makes the unref drop a reference the test really
    // owns.
    gst_object_unref(gst_object_ref_sink(fallback));
}

// What the page receives on its channels.
class RecordingPage : public PageSink {
  public:
    // Keeps the inner message and passes over payloads without one. The channel number plays no
    // part in the checks.
    void deliver(std::uint64_t, const Json& payload) override {
        if (payload.contains("message"))
            messages.push_back(payload["message"]);
    }
    bool saw(const std::string& type, const std::string& key, const std::string& value) const {
        return std::any_of(messages.begin(), messages.end(), [&](const Json& m) {
            // A message that lacks a field yields an empty string there and simply does not match.
            return m.value("type", "") == type && m.value(key, "") == value;
        });
    }
    std::vector<Json> messages;
};

// The plug-in's commands as the bridge runs them, against a real host context.
class MeetingCommands : public ::testing::Test {
  protected:
    // The page is attached before the plug-in starts, and the commands are collected once it has.
    void SetUp() override {
        host.attach_page(&page);
        ASSERT_TRUE(plugin->initialize(host).ok());
        for (auto& command : plugin->commands())
            handlers[command.name] = command.handler;
    }
    void TearDown() override {
        plugin->shutdown();
        host.attach_page(nullptr);
        // Makes each test of this fixture also prove that shutdown leaves no pipeline behind.
        EXPECT_EQ(MediaSession::live_pipelines(), 0);
    }

    Result<Json> call(const std::string& name, Json args = Json::object()) {
        std::optional<Result<Json>> out;
        // The invocation lives on this stack, and the pump below keeps it there until the answer
        // is in, whether the handler replies at once or later. An unknown command name throws from
        // at().
        Invocation invocation(std::move(args), &host, [&](Result<Json> r) { out.emplace(std::move(r)); });
        handlers.at(name)(invocation);
        EXPECT_TRUE(testing::pump_until([&] { return out.has_value(); })) << name;
        return out ? std::move(*out) : Result<Json>(Error{"no answer"});
    }
    static std::string error_of(const Result<Json>& result) {
        return result.ok() ? "" : result.error().message;
    }

    // Members are destroyed from the bottom up: the handlers go first, then the plug-in, then the
    // page and the host it was given, and the context is released last.
    OwnMainContext owner;
    AppConfig config = build_app_config(test_asset_table()).value();
    HostContext host{config, AppPaths::for_identifier("app.quorvel.meeting-test"), CommandLine{}};
    RecordingPage page;
    std::unique_ptr<Plugin> plugin = make_meeting_plugin();
    std::map<std::string, std::function<void(const Invocation&)>> handlers;
};

TEST_F(MeetingCommands, RefuseWhatTheyCannotDoAndNameTheArgument) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Errors come in a fixed order: a bad argument is named first, and only complete ones get as
    // far as the missing media or window. The place_video rows show this, each giving more than
    // the one before.
    const std::vector<Case> cases = {
        {"connect", {{"peerId", "p"}, {"initiator", true}}, "The meeting media is not running"},
        {"signal", {{"peerId", "p"}, {"data", {{"candidate", nullptr}}}}, "The meeting media is not running"},
        {"set_media", {{"audio", true}, {"video", true}}, "The meeting media is not running"},
        {"use_device", {{"kind", "audioinput"}, {"deviceId", "x"}}, "The meeting media is not running"},
        {"start", {{"audio", "yes"}}, "argument 'audio' must be a boolean"},
        {"subscribe", {{"channel", "not a channel"}}, "expected a channel argument"},
        {"disconnect", Json::object(), "missing required argument 'peerId'"},
        {"place_video", {{"who", "self"}}, "missing required argument 'view'"},
        {"place_video", {{"view", "v1"}, {"x", 0}}, "argument 'who' must be a participant"},
        // Without a window there is nothing to draw over.
        {"place_video",
         {{"view", "v1"}, {"who", "self"}, {"x", 0}, {"y", 0}, {"width", 64}, {"height", 36}},
         "The window is gone"},
        {"remove_video", Json::object(), "missing required argument 'view'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command;
    // Without a call there is nothing to report or to end.
    EXPECT_EQ(call("stats").value(), Json::array());
    EXPECT_EQ(call("stop").value(), nullptr);
    EXPECT_EQ(call("disconnect", {{"peerId", "p"}}).value(), nullptr);
    EXPECT_EQ(call("remove_video", {{"view", "never-placed"}}).value(), nullptr);
    // No call means an empty object, not an error.
    EXPECT_EQ(call("video_frames").value(), Json::object());
}

TEST_F(MeetingCommands, ReportOnTheChannelAndEndWithThePage) {
#if !QUORVEL_TEST_HOOKS
    // The skip returns from the test body, but TearDown still runs.
    GTEST_SKIP() << "test sources exist only in test builds";
#endif
    ASSERT_EQ(error_of(call("subscribe", {{"channel", "__CHANNEL__:5"}})), "");
    auto started = call("start", {{"audio", true}, {"video", true}, {"testSources", true}});
    ASSERT_EQ(error_of(started), "");
    EXPECT_EQ(started.value(), Json({{"audio", true}, {"video", true}}));
    EXPECT_EQ(error_of(call("connect", {{"peerId", "p1"}, {"initiator", true}})), "");
    EXPECT_EQ(error_of(call("connect", {{"peerId", "p1"}, {"initiator", true}})), "Already connected to p1");
    // The own preview's frames reach the shell's drawing, not the channel.
    auto own_frames = [&] { return call("video_frames").value().value("/self/received"_json_pointer, 0); };
    ASSERT_TRUE(testing::pump_until(
        [&] {
            // Nobody answers p1, so "connecting" is as far as its state is awaited.
            return own_frames() > 0 && page.saw("level", "who", "self") &&
                   page.saw("state", "state", "connecting") && page.saw("signal", "peerId", "p1");
        },
        10s))
        << "frames " << own_frames() << ", level " << page.saw("level", "who", "self") << ", state "
        << page.saw("state", "state", "connecting") << ", signal " << page.saw("signal", "peerId", "p1");
    for (const auto& m : page.messages) {
        EXPECT_NE(m["type"], "frame");
        if (m["type"] == "signal") {
            EXPECT_TRUE(m["data"].contains("description") || m["data"].contains("candidate")) << m.dump();
        }
    }
    ASSERT_EQ(call("stats").value().size(), 1u);

    // A reload takes the call with it: no pipeline, and the old page hears nothing more.
    host.reset_page_state();
    // Checked with no pumping in between, so the reset has to end the call before it returns.
    EXPECT_EQ(MediaSession::live_pipelines(), 0);
    EXPECT_EQ(call("stats").value(), Json::array());
    EXPECT_EQ(call("video_frames").value(), Json::object());
    // Counted after the two calls above, because they pump and could still deliver something.
    const size_t heard = page.messages.size();
    pump_for(300ms);
    EXPECT_EQ(page.messages.size(), heard);
}

} // namespace
} // namespace quorvel
