/*
 * Runs the media of one call on the main context, with slow device work sent to worker threads. A
 * start opens the capture on a worker, builds the shared pipeline around it and hands out a
 * running session; offers, answers and candidates then create and feed one connection per peer id.
 * Changes of microphone and camera pass through one step queue, so each sees the state its
 * predecessor left. Worker results come back through a link that is cut when the session stops,
 * after which they are dropped. A null pipeline means the session is not running, and the entry
 * points test for that first.
 */
#include "media_session.h"

#include "gst_support.h"
#include "host/logger.h"
#include "peer_connection.h"

namespace quorvel {
namespace {

constexpr const char* kNotRunning = "The meeting media is not running";

} // namespace

// The path is worker, then `finish`, then `done`. The worker gets copies of the device monitor and
// the video flag, since `options` is a reference that need not outlive this call.
std::unique_ptr<MediaStart> MediaSession::start(const MediaOptions& options, MediaSessionEvents& events,
                                                Started done) {
    // Plain `new` because the constructor is private: only the friend class reaches it,
    // `std::make_unique` could not.
    std::unique_ptr<MediaStart> pending(new MediaStart(options, events, std::move(done)));
    const DeviceMonitor devices(options.sources, options.open_chain);
    run_off_main<Result<CallSources>>(
        [devices, video = options.video]() -> Result<CallSources> {
            ensure_gstreamer();
            // The audio source opens for every call, whatever `options.audio` says; only the
            // camera depends on an option. An error from either ends the whole start.
            auto audio = devices.open_default(MediaKind::Audio);
            if (!audio)
                return audio.error();
            CallSources sources{std::move(*audio), std::nullopt};
            if (video) {
                auto camera = devices.open_default(MediaKind::Video);
                if (!camera)
                    return camera.error();
                sources.video = std::move(*camera);
            }
            return sources;
        },
        // A cancelled start drops what was opened here, which closes it.
        [link = pending->m_link, target = pending.get()](Result<CallSources> sources) {
            // `target` is a raw pointer to the pending start. Its destructor cuts the link, so the
            // copy held here tells whether the pointer may still be used.
            if (link.linked())
                target->finish(std::move(sources));
        });
    return pending;
}

// Ends a start in one of three ways, each calling `done` once: the capture's error, the pipeline's
// error, or the running session.
void MediaStart::finish(Result<CallSources> sources) {
    // `done` may drop this start; nothing of it is used after the call.
    auto done = std::move(m_done);
    // Has to come before `done`, which may already have destroyed this object and its link.
    m_link.cut();
    if (!sources) {
        done(sources.error());
        return;
    }
    // Owned locally until the pipeline runs. If `build` fails the session dies here, and its
    // destructor finds no pipeline to stop.
    std::unique_ptr<MediaSession> session(new MediaSession(m_options, m_events));
    if (auto built = session->build(std::move(*sources)); !built) {
        done(built.error());
        return;
    }
    done(std::move(session));
}

// The camera state starts out as the call's video option, so a first `set_media` asking for the
// same state switches nothing.
MediaSession::MediaSession(const MediaOptions& options, MediaSessionEvents& events)
    : m_options(options), m_events(events), m_devices(options.sources, options.open_chain),
      m_camera_on(options.video), m_speaker(std::make_shared<SpeakerChoice>(options.sources)) {}

MediaSession::~MediaSession() {
    stop();
}

int MediaSession::live_pipelines() {
    return MediaPipeline::live();
}

// Passes the session itself as the receiver of pipeline events, which is how `level` and
// `element_failed` get called. On failure `m_pipeline` stays null and the session counts as not
// running.
Result<void> MediaSession::build(CallSources sources) {
    // Both flags are read before `sources` is moved into the pipeline. An audio call has no video
    // source, which leaves the second one false.
    m_captured_audio = sources.audio.captured;
    m_captured_video = sources.video && sources.video->captured;
    auto pipeline = MediaPipeline::start(m_options, std::move(sources), *this, m_link, m_events);
    if (!pipeline)
        return pipeline.error();
    m_pipeline = std::move(*pipeline);
    return {};
}

template <typename T>
void MediaSession::off_main(std::function<T()> work, std::function<void(T)> then) {
    // The link is copied into the callback and tested before `then` runs, so `then` may capture
    // `this`. After `stop()` it is destroyed uncalled, along with any caller's `done` inside it.
    run_off_main<T>(std::move(work), [link = m_link, then = std::move(then)](T result) {
        if (link.linked())
            then(std::move(result));
    });
}

void MediaSession::level(const std::string& who, double value) {
    m_events.level(who, value);
}

// The bus names only an element, so each connection is asked whether it contains it. An element of
// the shared part belongs to none and leaves the peers as they are.
void MediaSession::element_failed(GstObject* where) {
    // An error inside one connection fails that peer; the others go on.
    for (auto& [id, peer] : m_peers) {
        if (peer.connection && peer.connection->contains(where))
            peer.connection->fail();
    }
}

Result<void> MediaSession::connect(const std::string& peer_id, bool initiator) {
    if (!m_pipeline)
        return Error{kNotRunning};
    // An entry counts whether it waits for an offer or has a connection. An offer from an unknown
    // peer creates one too, so a later `connect` for that peer ends here.
    if (m_peers.contains(peer_id))
        return Error{"Already connected to " + peer_id};
    if (initiator) {
        // Made before the map is touched, so a failure leaves no entry behind and `connect` can be
        // tried again. The payload types are empty because this side writes the offer.
        auto made = PeerConnection::create(*m_pipeline, m_options, m_events, m_link,
                                           {peer_id, Role::Offerer, {}, m_speaker});
        if (!made)
            return made.error();
        // The connection is in the map before `start()` runs, so `has_peer` is already true for
        // events that follow from it.
        PeerConnection& peer = *(m_peers[peer_id].connection = std::move(*made));
        peer.start();
        return {};
    }
    // The connection is built when the offer arrives, with the payload types it names.
    m_peers[peer_id] = Peer{};
    log_info(kMeetingLog, "peer " + peer_id + " is connecting");
    // No connection exists yet that could report this state, so the session does it.
    m_events.peer_state(peer_id, "connecting");
    return {};
}

// Takes one message relayed from a peer. A description wins: when `data` holds both, the candidate
// is not looked at.
Result<void> MediaSession::signal(const std::string& peer_id, const Json& data) {
    if (!m_pipeline)
        return Error{kNotRunning};
    if (!data.is_object())
        return Error{"argument 'data' must be an object"};
    if (auto description = data.find("description"); description != data.end()) {
        // The null default makes a missing `sdp` and one of the wrong type fail the same test.
        if (!description->is_object() || !description->value("sdp", Json()).is_string())
            return Error{"the description has no SDP"};
        const std::string type = description->value("type", "");
        const std::string text = (*description)["sdp"].get<std::string>();
        if (type == "offer") {
            auto sdp = parse_sdp(text, "offer");
            if (!sdp)
                return sdp.error();
            return apply_offer(peer_id, std::move(*sdp));
        }
        if (type == "answer") {
            auto it = m_peers.find(peer_id);
            // An answer fits only a connection that made the offer. A peer still waiting has no
            // connection and an answering one has the other role; both are refused before the text
            // is parsed.
            if (it == m_peers.end() || !it->second.connection ||
                it->second.connection->role() != Role::Offerer)
                return Error{"No offer was sent to " + peer_id};
            auto sdp = parse_sdp(text, "answer");
            if (!sdp)
                return sdp.error();
            it->second.connection->apply_answer(std::move(*sdp));
            return {};
        }
        return Error{"unknown description type: " + type};
    }
    if (auto candidate = data.find("candidate"); candidate != data.end()) {
        auto it = m_peers.find(peer_id);
        if (it == m_peers.end())
            return Error{"Not connected to " + peer_id};
        // A null candidate from a known peer is accepted and carries nothing to add.
        if (candidate->is_null())
            return {};
        if (!candidate->is_object() || !candidate->value("candidate", Json()).is_string())
            return Error{"the candidate has no text"};
        // Candidates can overtake the offer. Without a connection they are kept in arrival order
        // until `apply_offer` builds one.
        Peer& peer = it->second;
        if (peer.connection)
            peer.connection->add_remote_candidate(*candidate);
        else
            peer.early_candidates.push_back(*candidate);
        return {};
    }
    return Error{"the signal holds neither a description nor a candidate"};
}

Result<void> MediaSession::apply_offer(const std::string& peer_id, GstSdpPtr sdp) {
    auto existing = m_peers.find(peer_id);
    // A further offer from a connected peer goes to its existing connection; nothing is rebuilt.
    if (existing != m_peers.end() && existing->second.connection) {
        existing->second.connection->apply_offer(std::move(sdp));
        return {};
    }
    // The waiting entry is taken apart before the new connection is attempted. If creating it
    // fails, the peer is unknown again rather than stuck waiting.
    std::vector<Json> early;
    if (existing != m_peers.end()) {
        early = std::move(existing->second.early_candidates);
        m_peers.erase(existing);
    }
    // The payload types are read while `sdp` is still owned here; it is moved away only in the
    // last step.
    auto made =
        PeerConnection::create(*m_pipeline, m_options, m_events, m_link,
                               {peer_id, Role::Answerer, offered_payload_types(sdp.get()), m_speaker});
    if (!made)
        return made.error();
    PeerConnection& peer = *(m_peers[peer_id].connection = std::move(*made));
    peer.start();
    // Early candidates go in ahead of the offer, so `add_remote_candidate` is called here before
    // the connection has been given a remote description.
    for (const auto& candidate : early)
        peer.add_remote_candidate(candidate);
    peer.apply_offer(std::move(sdp));
    return {};
}

// The entry leaves the map before the connection is destroyed, so `has_peer` is false by the time
// "closed" is reported. An unknown peer is ignored.
void MediaSession::disconnect(const std::string& peer_id) {
    auto it = m_peers.find(peer_id);
    if (it == m_peers.end())
        return;
    Peer peer = std::move(it->second);
    m_peers.erase(it);
    // Read before the reset, as the connection holds it. A connection already in "closed" gets no
    // second report.
    const std::string state = peer.connection ? peer.connection->state() : "connecting";
    peer.connection.reset();
    if (state != "closed")
        m_events.peer_state(peer_id, "closed");
}

void MediaSession::set_media(bool audio, bool video) {
    if (!m_pipeline)
        return;
    m_pipeline->set_muted(!audio);
    // The comparison waits for the step's turn. With the camera on, a quick off and on gives two
    // steps: the first sets `m_camera_on` to false, the second compares true with false and opens
    // the camera again. Every path has to reach `next`, which lets the following step run.
    m_source_steps.push([this, video](std::function<void()> next) {
        if (!m_options.video || video == m_camera_on)
            return next();
        switch_camera(video, std::move(next));
    });
}

// Camera off releases the camera (its light goes off) and sends black frames; the
// stream and its m-line stay. On again, the chosen camera comes back.
void MediaSession::switch_camera(bool on, std::function<void()> next) {
    m_camera_on = on;
    // The worker works on copies of the monitor and the chosen device; only the swap, back on the
    // main context, touches the session.
    off_main<Result<GstStartedRef>>(
        [devices = m_devices, on, chosen = m_camera_device]() -> Result<GstStartedRef> {
            if (!on)
                return devices.open(MediaKind::Video, devices.blank(MediaKind::Video));
            auto camera = devices.camera(chosen);
            if (!camera)
                return camera.error();
            return devices.open(MediaKind::Video, std::move(*camera));
        },
        [this, on, next = std::move(next)](Result<GstStartedRef> opened) {
            Result<void> swapped = opened ? m_pipeline->swap_source(MediaKind::Video, std::move(*opened))
                                          : Result<void>(opened.error());
            if (!swapped) {
                log_error(kMeetingLog, "switching the camera failed: " + swapped.error().message);
                // If the camera fails to come back no device stands behind the video, so the flag
                // is cleared. A failed switch-off leaves it alone.
                if (on)
                    m_captured_video = false;
            }
            next();
        });
}

// Bad requests are answered at once. Speakers skip the step queue because they replace no capture
// source.
void MediaSession::use_device(const std::string& kind, const std::string& device_id,
                              std::function<void(Result<void>)> done) {
    if (!m_pipeline)
        return done(Error{kNotRunning});
    if (kind == "audiooutput")
        return use_speaker(device_id, std::move(done));
    if (kind != "audioinput" && kind != "videoinput")
        return done(Error{"unknown device kind: " + kind});
    const MediaKind media = kind == "audioinput" ? MediaKind::Audio : MediaKind::Video;
    if (media == MediaKind::Video && !m_options.video)
        return done(Error{"The meeting has no video"});
    m_source_steps.push([this, media, device_id, done = std::move(done)](std::function<void()> next) {
        // With the camera off the choice waits for the camera to come back on: the
        // device is only looked for.
        struct Chosen {
            bool found = false;
            // Starts as an error, so a default `Chosen` is a failed one. `found` is separate
            // because a device can be found and still fail to open.
            Result<GstStartedRef> chain = Error{};
        };
        // Read when the step runs, so an earlier queued camera switch is already counted.
        const bool open = media == MediaKind::Audio || m_camera_on;
        off_main<Chosen>(
            [devices = m_devices, media, device_id, open]() -> Chosen {
                auto element = devices.find(media, device_id);
                if (!element)
                    return {false, element.error()};
                if (!open)
                    return {true, GstStartedRef()};
                return {true, devices.open(media, std::move(*element))};
            },
            [this, media, device_id, open, done, next = std::move(next)](Chosen chosen) {
                Result<void> result;
                // A found camera is remembered even if opening it failed or the camera is off;
                // `switch_camera` asks for it next time.
                if (chosen.found && media == MediaKind::Video)
                    m_camera_device = device_id;
                if (!chosen.chain)
                    result = chosen.chain.error();
                else if (open)
                    result = m_pipeline->swap_source(media, std::move(*chosen.chain));
                // With the camera off nothing was opened, so the capture flags keep their values.
                if (result && open)
                    (media == MediaKind::Audio ? m_captured_audio : m_captured_video) = true;
                done(result);
                next();
            });
    });
}

// Voices already playing move to the new output; peers whose audio comes later play there.
void MediaSession::use_speaker(const std::string& device_id, std::function<void(Result<void>)> done) {
    off_main<Result<SpeakerChoice::Maker>>(
        [devices = m_devices, device_id] { return devices.speaker(device_id); },
        [this, done = std::move(done)](Result<SpeakerChoice::Maker> maker) {
            if (!maker)
                return done(maker.error());
            // The choice is stored first: `use_speaker()` on a connection takes no argument and
            // relies on the shared `m_speaker` it was created with.
            m_speaker->choose(std::move(*maker));
            for (auto& [id, peer] : m_peers)
                if (peer.connection)
                    peer.connection->use_speaker();
            done({});
        });
}

void MediaSession::stats(std::function<void(std::vector<PeerCounters>)> done) {
    std::vector<StatsSource> sources;
    // A peer still waiting for its offer is listed with a null element, so it is not left out of
    // what `gather_stats` receives.
    for (const auto& [id, peer] : m_peers)
        sources.push_back(peer.connection ? peer.connection->stats_source() : StatsSource{id, nullptr, {}});
    gather_stats(std::move(sources), m_link, std::move(done));
}

// Idempotent: a second call, such as the destructor's after an explicit stop, finds no pipeline
// and returns.
void MediaSession::stop() {
    if (!m_pipeline)
        return;
    // The order matters. Cutting the link drops late worker results, clearing the queue drops
    // steps not yet begun, and the pipeline halts its streaming threads before connections are
    // taken apart. The connections were created with a reference to the pipeline, so it is freed
    // last.
    m_link.cut();
    m_source_steps.clear();
    m_pipeline->stop();
    m_peers.clear();
    m_pipeline.reset();
    log_info(kMeetingLog, "media stopped");
}

} // namespace quorvel
