/*
 * Exposes the call media to the page as commands and relays what the media reports back. Each
 * command checks its arguments, acts on the single current session or on the video surfaces, and
 * answers its invocation, at once or from a callback when a device has to open first. Session
 * events travel the other way: signalling, states and levels go out as messages on the subscribed
 * channel, while video frames go straight to the surfaces the shell draws. Starting a call,
 * leaving it, a page reload and shutdown all end the session through the same helper.
 */
#include "meeting_plugin.h"

#include "build_settings.h"
#include "host/host_context.h"
#include "host/logger.h"
#include "host/window.h"
#include "media_session.h"
#include "video_surfaces.h"

#include <cstdlib>
#include <glib.h>
#include <optional>

namespace quorvel {
namespace {

constexpr const char* kNotRunning = "The meeting media is not running";
// A missing key and an explicit null are treated alike: the fallback if there is one, otherwise an
// error. A value of the wrong type is an error even with a fallback. For `start`, no `video` gives
// false and `audio: null` gives true, while `video: "yes"` is refused.
Result<bool> bool_arg(const Json& args, const char* key, std::optional<bool> fallback = std::nullopt) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        if (fallback)
            return *fallback;
        return Error{std::string("missing required argument '") + key + "'"};
    }
    if (!it->is_boolean())
        return Error{std::string("argument '") + key + "' must be a boolean"};
    return it->get<bool>();
}

// Test builds may run the media on GStreamer's test sources over loopback only;
// the rig sets QUORVEL_TEST_MEDIA=1, a page may ask with `testSources`.
bool test_media_requested(const Json& args) {
#if QUORVEL_TEST_HOOKS
    // Only the exact value "1" counts; with anything else the page's argument decides.
    const char* flag = std::getenv("QUORVEL_TEST_MEDIA");
    if (flag && std::string(flag) == "1")
        return true;
    // A `testSources` that is not a boolean reads as false and raises no error.
    auto it = args.find("testSources");
    return it != args.end() && it->is_boolean() && it->get<bool>();
#else
    if (args.contains("testSources"))
        log_debug("meeting", "ignored testSources: release builds capture the real devices");
    return false;
#endif
}

// Holds at most one call, either still starting or running. It is itself the receiver of the
// session's events, so it has to outlive the session.
class MeetingPlugin : public Plugin, public MediaSessionEvents {
  public:
    std::string name() const override { return "meeting"; }

    Result<void> initialize(HostContext& host) override {
        // A reloaded page has lost its call: the camera and microphone go off with it.
        host.on_page_reset([this] {
            // The session ends first, while the surfaces and the channel its events use still
            // exist. Without a channel, later messages are dropped until the new page subscribes.
            end_session("the page was reloaded");
            m_video.clear();
            m_channel.reset();
        });
        return {};
    }

    void shutdown() override {
        // Ending the session first stops the source of frames before the surfaces are cleared.
        end_session("the shell is closing");
        m_video.clear();
    }

    // Handlers that touch the session, the channel or the surfaces run on the main thread, because
    // none of that state is locked. The one worker command captures no `this`.
    std::vector<CommandSpec> commands() override {
        return {
            {"subscribe", Threading::Main, [this](const Invocation& call) { subscribe(call); }},
            {"start", Threading::Main, [this](const Invocation& call) { start(call); }},
            {"connect", Threading::Main,
             [this](const Invocation& call) {
                 // The body runs before `with_session` returns, so capturing `call` by reference
                 // is enough here. Callbacks that answer later take a copy instead.
                 with_session(call, [&](MediaSession& session) -> Result<Json> {
                     auto peer = string_arg(call.args(), "peerId");
                     if (!peer)
                         return peer.error();
                     auto initiator = bool_arg(call.args(), "initiator");
                     if (!initiator)
                         return initiator.error();
                     if (auto done = session.connect(*peer, *initiator); !done)
                         return done.error();
                     return Json(nullptr);
                 });
             }},
            {"signal", Threading::Main,
             [this](const Invocation& call) {
                 with_session(call, [&](MediaSession& session) -> Result<Json> {
                     auto peer = string_arg(call.args(), "peerId");
                     if (!peer)
                         return peer.error();
                     // Missing `data` becomes null, which the session refuses as not being an
                     // object, so it needs no check here.
                     if (auto done = session.signal(*peer, call.args().value("data", Json())); !done)
                         return done.error();
                     return Json(nullptr);
                 });
             }},
            {"disconnect", Threading::Main,
             [this](const Invocation& call) {
                 // Does not use `with_session`, which would reject when no call runs. The peer id
                 // is still required.
                 auto peer = string_arg(call.args(), "peerId");
                 if (!peer) {
                     call.reject(peer.error().message);
                     return;
                 }
                 // Leaving a peer that is already gone is not a failure.
                 if (m_session)
                     m_session->disconnect(*peer);
                 call.resolve(nullptr);
             }},
            {"set_media", Threading::Main,
             [this](const Invocation& call) {
                 with_session(call, [&](MediaSession& session) -> Result<Json> {
                     // Both values are read before either is applied, so one bad argument changes
                     // nothing. If both are bad, the audio error is reported.
                     auto audio = bool_arg(call.args(), "audio");
                     auto video = bool_arg(call.args(), "video");
                     if (!audio || !video)
                         return audio ? video.error() : audio.error();
                     session.set_media(*audio, *video);
                     return Json(nullptr);
                 });
             }},
            // Device monitors may block while the sound server answers.
            {"devices", Threading::Worker,
             [](const Invocation& call) {
                 // Runs beside the main thread, so it works only on the call's arguments and the
                 // static device list.
                 Json list = Json::array();
                 // Test media offers its own sources to choose, beside whatever the machine has.
                 if (test_media_requested(call.args())) {
                     list.push_back(
                         {{"deviceId", "test:audio"}, {"label", "Test tone"}, {"kind", "audioinput"}});
                     list.push_back(
                         {{"deviceId", "test:video"}, {"label", "Test pattern"}, {"kind", "videoinput"}});
                     list.push_back(
                         {{"deviceId", "test:speaker"}, {"label", "Test speaker"}, {"kind", "audiooutput"}});
                 }
                 for (const auto& device : DeviceMonitor::devices())
                     list.push_back(
                         {{"deviceId", device.id}, {"label", device.label}, {"kind", device.kind}});
                 call.resolve(std::move(list));
             }},
            {"use_device", Threading::Main,
             [this](const Invocation& call) {
                 // `with_session` answers as soon as its body returns; this answer has to wait for
                 // the device, so the session is checked by hand.
                 if (!m_session) {
                     call.reject(kNotRunning);
                     return;
                 }
                 auto kind = string_arg(call.args(), "kind");
                 auto device = string_arg(call.args(), "deviceId");
                 if (!kind || !device) {
                     call.reject(kind ? device.error().message : kind.error().message);
                     return;
                 }
                 // The device opens on a worker; the answer comes once it is in use.
                 m_session->use_device(*kind, *device, [call](Result<void> done) {
                     if (done)
                         call.resolve(nullptr);
                     else
                         call.reject(done.error().message);
                 });
             }},
            {"stats", Threading::Main,
             [this](const Invocation& call) {
                 if (!m_session) {
                     // No call means no peers: the page gets an empty list, not a rejection.
                     call.resolve(Json::array());
                     return;
                 }
                 m_session->stats([call](std::vector<PeerCounters> counters) {
                     Json list = Json::array();
                     for (const auto& c : counters)
                         list.push_back({{"peerId", c.peer_id},
                                         {"audioBytesReceived", c.audio_bytes_received},
                                         {"videoBytesReceived", c.video_bytes_received},
                                         {"bytesSent", c.bytes_sent}});
                     call.resolve(std::move(list));
                 });
             }},
            // The page's tiles say where their video goes; the shell draws it there.
            {"place_video", Threading::Main,
             [this](const Invocation& call) {
                 // Needs no session, so a tile can be placed before the call's media runs.
                 auto view = string_arg(call.args(), "view");
                 if (!view) {
                     call.reject(view.error().message);
                     return;
                 }
                 // The placement is parsed in full before any surface is touched; a bad one leaves
                 // the view where it was.
                 auto placement = parse_placement(call.args());
                 if (!placement) {
                     call.reject(placement.error().message);
                     return;
                 }
                 MainWindow* window = call.host().window();
                 // Either the window or its overlay can be absent, and drawing needs both.
                 if (!window || !window->overlay()) {
                     call.reject("The window is gone");
                     return;
                 }
                 m_video.place(window->overlay(), *view, std::move(*placement));
                 call.resolve(nullptr);
             }},
            {"remove_video", Threading::Main,
             [this](const Invocation& call) {
                 auto view = string_arg(call.args(), "view");
                 if (!view) {
                     call.reject(view.error().message);
                     return;
                 }
                 // Works without a running call, so tiles can be taken down after it has ended.
                 m_video.remove(*view);
                 call.resolve(nullptr);
             }},
            // How many frames of each participant arrived and were drawn.
            {"video_frames", Threading::Main,
             [this](const Invocation& call) { call.resolve(m_video.counts()); }},
            {"stop", Threading::Main,
             [this](const Invocation& call) {
                 // Also cancels a call that is still opening its devices, and resolves when there
                 // was nothing to end.
                 end_session("the page left the call");
                 call.resolve(nullptr);
             }},
        };
    }

    // Events of the session, relayed to the page's channel.
    void signal(const std::string& peer_id, const Json& data) override {
        send({{"type", "signal"}, {"peerId", peer_id}, {"data", data}});
    }
    void peer_state(const std::string& peer_id, const std::string& state) override {
        // The peer's video is forgotten before the page hears of the state, so the page's reaction
        // meets surfaces that are already up to date.
        if (state == "closed")
            m_video.forget(peer_id);
        send({{"type", "state"}, {"peerId", peer_id}, {"state", state}});
    }
    void level(const std::string& who, double value) override {
        send({{"type", "level"}, {"who", who}, {"level", value}});
    }
    void frame(const std::string& who, const std::shared_ptr<GstSample>& sample) override {
        // Frames do not pass through the channel; the page only says where they are drawn.
        m_video.frame(who, sample);
    }

  private:
    void send(Json message) {
        // Events that come before a page has subscribed, or after a reload, are dropped and not
        // queued.
        if (m_channel)
            m_channel->send(std::move(message));
    }

    void subscribe(const Invocation& call) {
        // The new channel is looked up before the old one is ended, so a bad argument leaves the
        // current subscription working.
        auto channel = call.host().channel(call.args().value("channel", Json()));
        if (!channel) {
            call.reject(channel.error().message);
            return;
        }
        // One subscriber at a time: the latest replaces the one before it.
        if (m_channel)
            m_channel->end();
        m_channel = *channel;
        call.resolve(nullptr);
    }

    void start(const Invocation& call) {
        // Checked before anything is ended, so a malformed request does not cost the page its
        // running call. Without arguments this is an audio call with no video.
        auto audio = bool_arg(call.args(), "audio", true);
        auto video = bool_arg(call.args(), "video", false);
        if (!audio || !video) {
            call.reject(audio ? video.error().message : audio.error().message);
            return;
        }
        // The old call has to let go of its devices before the new one starts opening them; a
        // start still pending is cancelled here too.
        end_session("a new call started");
        MediaOptions options;
        options.audio = *audio;
        options.video = *video;
        if (test_media_requested(call.args())) {
            // Set as a pair: test sources come with loopback candidates, so a test call stays on
            // this machine.
            options.sources = SourceKind::TestSources;
            options.candidates = CandidatePolicy::LoopbackOnly;
        }
        // The devices open on a worker; the answer comes once the media runs.
        m_starting =
            MediaSession::start(options, *this, [this, call](Result<std::unique_ptr<MediaSession>> session) {
                // This destroys the `MediaStart` that is calling this very function. It works
                // because `finish` moved the callback into a local first and touches no member
                // afterwards.
                m_starting.reset();
                if (!session) {
                    log_warn("meeting", "media did not start: " + session.error().message);
                    call.reject(session.error().message);
                    return;
                }
                // The session is stored before the page is answered, so a command sent in response
                // finds it.
                m_session = std::move(*session);
                // What has a device behind it; a microphone or camera that could not be opened sends silence
                // or black.
                call.resolve(
                    {{"audio", m_session->captured_audio()}, {"video", m_session->captured_video()}});
            });
    }

    // For commands that need a running call and know their answer at once. Without a session the
    // call is rejected and `body` never runs; otherwise its result or error becomes the answer.
    template <typename Body>
    void with_session(const Invocation& call, Body body) {
        if (!m_session) {
            call.reject(kNotRunning);
            return;
        }
        call.finish(body(*m_session));
    }

    // A start still opening its devices is cancelled: its page promise rejects.
    void end_session(const char* why) {
        // Callers need not check whether a call exists: with nothing starting or running this
        // returns without logging.
        if (!m_session && !m_starting)
            return;
        log_info("meeting", std::string("ending the call media: ") + why);
        // Destroying a pending start cuts its link, so its callback can no longer store a session
        // afterwards.
        m_starting.reset();
        m_session.reset();
        // Comes after the session is gone, because until then new frames could still arrive.
        m_video.drop_frames();
    }

    // Declared ahead of the session and therefore destroyed after it, as the session's frames are
    // delivered here.
    VideoSurfaces m_video;
    // Never set together with `m_session`: `start` ends both before filling this one, and its
    // callback empties this one before storing the session.
    std::unique_ptr<MediaStart> m_starting;
    std::unique_ptr<MediaSession> m_session;
    // Empty until the page subscribes and again after a reload; it is kept from one call to the
    // next.
    std::optional<Channel> m_channel;
};

} // namespace

// The class is local to this source, so the shell gets it only as a `Plugin`.
std::unique_ptr<Plugin> make_meeting_plugin() {
    return std::make_unique<MeetingPlugin>();
}

} // namespace quorvel
