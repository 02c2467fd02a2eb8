#pragma once

#include "cpp/result.h"
#include "device_monitor.h"
#include "host/json.h"
#include "main_link.h"
#include "media_options.h"
#include "media_pipeline.h"
#include "off_main.h"
#include "peer_stats.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class PeerConnection;

// What the session reports. Every call arrives on the main context.
class MediaSessionEvents {
  public:
    virtual ~MediaSessionEvents() = default;
    // Signalling to relay to that peer ({description} or {candidate}).
    virtual void signal(const std::string& peer_id, const Json& data) = 0;
    virtual void peer_state(const std::string& peer_id, const std::string& state) = 0;
    // Speaking level of a peer or of "self", 0..1.
    virtual void level(const std::string& who, double level) = 0;
    // One frame of a peer's (or the own) video, in BGRx.
    virtual void frame(const std::string& who, const std::shared_ptr<GstSample>& sample) = 0;
};

class MediaStart;

// One call's media: the pipeline (capture and the encoders every connection shares)
// and one connection per remote peer (a mesh). Main context only: probing and opening
// devices happen on worker threads, and GStreamer's threads hand their results back.
class MediaSession : private PipelineEvents {
  public:
    using Started = std::function<void(Result<std::unique_ptr<MediaSession>>)>;

    // Opens the capture on a worker thread, then builds the pipeline and hands the
    // running session to `done`, both on the main context; the main loop never waits
    // for a device. Dropping the returned start first cancels it.
    static std::unique_ptr<MediaStart> start(const MediaOptions& options, MediaSessionEvents& events,
                                             Started done);
    ~MediaSession() override;
    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    // The initiator sends the offer; the other side waits for it.
    Result<void> connect(const std::string& peer_id, bool initiator);
    Result<void> signal(const std::string& peer_id, const Json& data);
    void disconnect(const std::string& peer_id);
    // Muted audio sends silence and camera-off black frames; the streams stay.
    void set_media(bool audio, bool video);
    // The device opens on a worker; `done` runs on the main context once it is in use. An
    // "audiooutput" is where the far side's voices play.
    void use_device(const std::string& kind, const std::string& device_id,
                    std::function<void(Result<void>)> done);
    // Bytes per peer from each connection's statistics; `done` runs on the main context.
    void stats(std::function<void(std::vector<PeerCounters>)> done);
    // Ends every connection and the capture: the pipeline goes to NULL.
    void stop();

    const MediaOptions& options() const { return m_options; }
    // Which of the own media have a device (or, in tests, a test source) behind them.
    bool captured_audio() const { return m_captured_audio; }
    bool captured_video() const { return m_captured_video; }
    bool has_peer(const std::string& peer_id) const { return m_peers.contains(peer_id); }

    // Pipelines that exist right now, for the leak checks of the tests.
    static int live_pipelines();

  private:
    friend class MediaStart;

    // A peer either waits for its offer (holding the candidates that came early) or
    // is connected through its webrtcbin.
    struct Peer {
        std::unique_ptr<PeerConnection> connection;
        std::vector<Json> early_candidates;
    };

    MediaSession(const MediaOptions& options, MediaSessionEvents& events);
    Result<void> build(CallSources sources);
    Result<void> apply_offer(const std::string& peer_id, GstSdpPtr sdp);
    void switch_camera(bool on, std::function<void()> next);
    void use_speaker(const std::string& device_id, std::function<void(Result<void>)> done);
    // Runs `work` on a worker and `then` on the main context, unless the session stopped meanwhile.
    template <typename T>
    void off_main(std::function<T()> work, std::function<void(T)> then);

    void level(const std::string& who, double level) override;
    void element_failed(GstObject* where) override;

    MediaOptions m_options;
    MediaSessionEvents& m_events;
    DeviceMonitor m_devices;
    MainLink m_link;
    std::unique_ptr<MediaPipeline> m_pipeline;
    std::map<std::string, Peer> m_peers;
    // Device switches and the camera going off and on, in the order they were asked.
    StepQueue m_source_steps;
    bool m_camera_on = true;
    bool m_captured_audio = false;
    bool m_captured_video = false;
    std::string m_camera_device;              // chosen with use_device; empty: the default camera
    std::shared_ptr<SpeakerChoice> m_speaker; // shared with every connection's streaming threads
};

// A session on its way: its capture opens on a worker thread. Dropping this before
// the session arrived cancels the start: what was opened closes again and `done`
// never runs.
class MediaStart {
  public:
    ~MediaStart() { m_link.cut(); }
    MediaStart(const MediaStart&) = delete;
    MediaStart& operator=(const MediaStart&) = delete;

  private:
    friend class MediaSession;
    MediaStart(const MediaOptions& options, MediaSessionEvents& events, MediaSession::Started done)
        : m_options(options), m_events(events), m_done(std::move(done)) {}
    void finish(Result<CallSources> sources);

    MediaOptions m_options;
    MediaSessionEvents& m_events;
    MediaSession::Started m_done;
    MainLink m_link;
};

} // namespace quorvel
