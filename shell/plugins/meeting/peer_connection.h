#pragma once

// One connection to a remote peer of the call (a mesh: one per peer).

#include "cpp/glib_ref.h"
#include "cpp/result.h"
#include "gst_ref.h"
#include "host/json.h"
#include "main_link.h"
#include "media_options.h"
#include "peer_stats.h"
#include "speaker.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class MediaPipeline;
class MediaSessionEvents;

enum class Role {
    Offerer,  // sends the offer
    Answerer, // built when the offer arrives, answers it
};

// The payload types a connection sends Opus and VP8 with; by default what Chromium
// offers, so both directions look alike.
struct PayloadTypes {
    int opus = 111;
    int vp8 = 96;
};

// The payload types an offer gives Opus and VP8, so the answer sends what it was offered.
PayloadTypes offered_payload_types(const GstSDPMessage* sdp);

// A description of the far side; without a single m-line it is no use.
Result<GstSdpPtr> parse_sdp(const std::string& text, const char* what);

// Its own bin with the payloaders and a webrtcbin, fed from the pipeline's encoder
// tees; audio from the far side plays, its video becomes frames for the page. Main
// context only: webrtcbin's threads hand their callbacks back through the
// connection's link, which is cut as the connection goes, so a late callback of an
// earlier connection to the same peer finds nothing.
class PeerConnection {
  public:
    struct Setup {
        std::string peer_id;
        Role role = Role::Offerer;
        PayloadTypes payload_types;
        std::shared_ptr<const SpeakerChoice> speaker; // where the far side's audio plays
    };
    // The session's link and events carry the far side's frames.
    static Result<std::unique_ptr<PeerConnection>> create(MediaPipeline& pipeline,
                                                          const MediaOptions& options,
                                                          MediaSessionEvents& events,
                                                          const MainLink& session_link, Setup setup);
    // Releases its tee branches and takes its bin out of the pipeline.
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Once the session holds the connection: it reports "connecting" and the offerer offers.
    void start();
    // An offer, also a new one on the running connection (an ICE restart, say).
    void apply_offer(GstSdpPtr sdp);
    void apply_answer(GstSdpPtr sdp);
    // A candidate of the far side; it waits for the remote description.
    void add_remote_candidate(const Json& candidate);
    void fail() { set_state("failed"); }
    // The far side's audio moves to the speaker chosen now.
    void use_speaker();

    bool contains(GstObject* object) const;
    Role role() const { return m_role; }
    const std::string& state() const { return m_state; }
    StatsSource stats_source() const { return {m_id, m_webrtc, m_ssrc_kinds}; }

  private:
    PeerConnection(MediaPipeline& pipeline, const MediaOptions& options, MediaSessionEvents& events,
                   const MainLink& session_link, Setup setup);
    Result<void> build();
    void negotiate();
    // A promise for webrtcbin's "offer" or "answer": the description goes out once made.
    GstPromise* description_made(const char* type);
    void set_state(const std::string& state);
    void send_local_description(GstWebRTCSessionDescription* description);
    void remote_description_set();
    void add_candidate_now(const Json& candidate);
    void local_candidate(Json candidate);

    friend struct PeerCallbacks;

    MediaPipeline& m_pipeline;
    MediaOptions m_options;
    MediaSessionEvents& m_events;
    MainLink m_session_link;
    MainLink m_link = MainLink::later();
    std::string m_id;
    Role m_role;
    PayloadTypes m_payload_types;
    std::shared_ptr<const SpeakerChoice> m_speaker;

    GstStartedRef m_bin;
    GstElement* m_webrtc = nullptr; // held by m_bin
    bool m_in_pipeline = false;
    GstRef<GstPad> m_audio_branch; // this connection's branches of the encoders' tees
    GstRef<GstPad> m_video_branch;
    std::vector<SignalConnection> m_signals;

    bool m_offered = false;
    bool m_remote_set = false;
    bool m_local_sent = false;
    std::string m_state;
    std::vector<Json> m_remote_candidates; // until the remote description is set
    std::vector<Json> m_local_candidates;  // until the description went out
    SsrcKinds m_ssrc_kinds;
};

} // namespace quorvel
