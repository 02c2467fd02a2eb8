#pragma once

#include "cpp/result.h"
#include "host/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace quorvel {

// Where the session's media comes from.
enum class SourceKind {
    Devices,     // the sound server or ALSA and V4L2 cameras
    TestSources, // audiotestsrc and videotestsrc: test builds only
};

// Which local addresses the connections offer.
enum class CandidatePolicy {
    AllHosts,     // every interface's host candidate
    LoopbackOnly, // 127.0.0.1 alone: test rigs on one machine
};

struct MediaOptions {
    bool audio = true;
    bool video = false; // a video call: the session has a video stream
    SourceKind sources = SourceKind::Devices;
    CandidatePolicy candidates = CandidatePolicy::AllHosts;
};

// What the session reports. Every call arrives on the main context.
class MediaSessionEvents {
  public:
    virtual ~MediaSessionEvents() = default;
    // Signalling to relay to that peer ({description} or {candidate}).
    virtual void signal(const std::string& peer_id, const Json& data) = 0;
    virtual void peer_state(const std::string& peer_id, const std::string& state) = 0;
    // Speaking level of a peer or of "self", 0..1.
    virtual void level(const std::string& who, double level) = 0;
    // One JPEG frame of a peer's (or the own) video.
    virtual void frame(const std::string& who, const std::string& jpeg) = 0;
};

struct PeerCounters {
    std::string peer_id;
    std::uint64_t audio_bytes_received = 0;
    std::uint64_t video_bytes_received = 0;
    std::uint64_t bytes_sent = 0;
};

struct CaptureDevice {
    std::string id;
    std::string label;
    std::string kind; // "audioinput", "videoinput", "audiooutput"
};

// One call's media: capture, encoders shared by every connection, and one
// webrtcbin per remote peer (a mesh). Main context only; GStreamer's threads
// hand their results back to it.
class MediaSession {
  public:
    static Result<std::unique_ptr<MediaSession>> start(const MediaOptions& options,
                                                       MediaSessionEvents& events);
    ~MediaSession();
    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    // The initiator sends the offer; the other side waits for it.
    Result<void> connect(const std::string& peer_id, bool initiator);
    Result<void> signal(const std::string& peer_id, const Json& data);
    void disconnect(const std::string& peer_id);
    // Muted audio sends silence and camera-off black frames; the streams stay.
    void set_media(bool audio, bool video);
    Result<void> use_device(const std::string& kind, const std::string& device_id);
    // Bytes per peer from each connection's statistics; `done` runs on the main context.
    void stats(std::function<void(std::vector<PeerCounters>)> done);
    // Ends every connection and the capture: the pipeline goes to NULL.
    void stop();

    const MediaOptions& options() const { return m_options; }
    // Which of the own media have a device (or, in tests, a test source) behind them.
    bool captured_audio() const { return m_captured_audio; }
    bool captured_video() const { return m_captured_video; }
    bool has_peer(const std::string& peer_id) const { return m_peers.contains(peer_id); }

    static std::vector<CaptureDevice> devices();
    // Pipelines that exist right now, for the leak checks of the tests.
    static int live_pipelines();

    struct Peer;
    struct Shared;

  private:
    MediaSession(const MediaOptions& options, MediaSessionEvents& events);
    Result<void> build();
    Result<std::shared_ptr<Peer>> add_peer(const std::string& peer_id, bool initiator, int audio_pt,
                                           int video_pt);
    void remove_peer(Peer& peer);
    Result<void> apply_offer(const std::string& peer_id, const std::string& sdp);
    Result<void> apply_answer(Peer& peer, const std::string& sdp);
    void add_remote_candidate(Peer& peer, const Json& candidate);
    Result<void> swap_source(bool audio, GstElement* element);
    GstElement* camera_element();
    GstElement* device_element(const std::string& kind, const std::string& device_id) const;
    static int on_bus_message(GstBus*, GstMessage* message, void* data);

    MediaOptions m_options;
    MediaSessionEvents& m_events;
    std::shared_ptr<Shared> m_shared;
    GstElement* m_pipeline = nullptr;
    GstElement* m_audio_source = nullptr;
    GstElement* m_video_source = nullptr;
    GstElement* m_volume = nullptr;
    GstElement* m_audio_tee = nullptr;
    GstElement* m_video_tee = nullptr;
    bool m_camera_on = true;
    bool m_captured_audio = false;
    bool m_captured_video = false;
    std::string m_camera_device; // chosen with use_device; empty: the default camera
    std::uint64_t m_generation = 0;
    unsigned m_bus_watch = 0;
    std::map<std::string, std::shared_ptr<Peer>> m_peers;

    friend struct SessionAccess;
};

} // namespace quorvel
