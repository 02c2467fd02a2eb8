/*
 * Builds one webrtcbin per remote peer, feeds it from the shared encoder tees and carries offer,
 * answer and ICE candidates between it and the session's events. `create` builds the bin and
 * `start` opens the link; from then on webrtcbin's signals and promises act on the connection in
 * the main context. Incoming media is different: its playback chain is put together directly in
 * the pad callback, from copies held in PeerCallbacks. Candidates are held back in both
 * directions, local ones until our description has gone out, remote ones until the far side's
 * description is set.
 */
#include "peer_connection.h"

#include "gst_support.h"
#include "host/logger.h"
#include "media_pipeline.h"
#include "media_session.h"
#include "video_frames.h"

#include <agent.h>
#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

std::string mid_of(GstElement* webrtc, guint mline) {
    GstWebRTCSessionDescription* held = nullptr;
    g_object_get(webrtc, "local-description", &held, nullptr);
    GstDescriptionPtr local(held);
    std::string mid;
    if (local && mline < gst_sdp_message_medias_len(local->sdp)) {
        const gchar* value =
            gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(local->sdp, mline), "mid");
        if (value)
            mid = value;
    }
    return mid.empty() ? std::to_string(mline) : mid;
}

// Only three states have a name of their own. New and disconnected fall under the default too, so
// a connection that drops for a moment is reported as "connecting" again, not as "failed".
std::string state_name(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return "closed";
    default:
        return "connecting";
    }
}

std::string sdp_text(const GstWebRTCSessionDescription* description) {
    GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return text ? std::string(text.get()) : std::string();
}

} // namespace

// Takes the first Opus or VP8 rtpmap of each media section and then moves on to the next section.
// A codec the offer does not name keeps its default from PayloadTypes, and if two sections name
// the same codec, the later one wins.
PayloadTypes offered_payload_types(const GstSDPMessage* sdp) {
    PayloadTypes types;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
        bool found = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media) && !found; ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (!attribute->key || std::strcmp(attribute->key, "rtpmap") != 0 || !attribute->value)
                continue;
            std::string value = attribute->value;
            std::string lower = value;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            // An rtpmap value starts with the payload type: for "111 opus/48000/2" atoi stops at
            // the space and gives 111. The space in the search text makes the codec name match
            // from its beginning, and the lowered copy accepts "VP8" as well as "vp8".
            const int pt = std::atoi(value.c_str());
            if (lower.find(" opus/48000") != std::string::npos) {
                types.opus = pt;
                found = true;
            } else if (lower.find(" vp8/90000") != std::string::npos) {
                types.vp8 = pt;
                found = true;
            }
        }
    }
    return types;
}

Result<GstSdpPtr> parse_sdp(const std::string& text, const char* what) {
    GstSDPMessage* parsed = nullptr;
    const bool ok = gst_sdp_message_new_from_text(text.c_str(), &parsed) == GST_SDP_OK;
    // Owned before the checks, so a message that was allocated but turns out unusable is freed on
    // the error path too.
    GstSdpPtr sdp(parsed);
    if (!ok || !sdp || gst_sdp_message_medias_len(sdp.get()) == 0)
        return Error{std::string("the ") + what + " is not valid SDP"};
    return sdp;
}

// What a webrtcbin callback needs, on whichever thread it runs.
struct PeerCallbacks {
    MainLink link;        // the connection's
    PeerConnection* peer; // reached only through `link`, on the main context
    std::string peer_id;
    GstElement* bin; // the connection's bin, alive while its webrtcbin is
    std::shared_ptr<const SpeakerChoice> speaker;
    MainLink session_link; // the far side's frames
    MediaSessionEvents* events;

    static void free(gpointer data, GClosure*) { delete static_cast<PeerCallbacks*>(data); }

    template <typename Callback>
    SignalConnection connect(GstElement* webrtc, const char* signal, Callback callback) const {
        // Each handler gets its own heap copy of the struct, which GLib frees through `free` when
        // the closure goes. The callbacks therefore never read the local that `build` connects
        // them from.
        const gulong id = g_signal_connect_data(webrtc, signal, G_CALLBACK(callback),
                                                new PeerCallbacks(*this), free, GConnectFlags(0));
        return SignalConnection(webrtc, id);
    }

    static void on_negotiation_needed(GstElement*, gpointer data) {
        auto* ref = static_cast<PeerCallbacks*>(data);
        ref->link.post([peer = ref->peer] { peer->negotiate(); });
    }

    static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* ref = static_cast<PeerCallbacks*>(data);
        if (!candidate || !*candidate)
            return;
        // The candidate string belongs to the signal emission, so it is copied before the hop. The
        // mid is looked up only once the posted call runs, on the main context.
        ref->link.post([peer = ref->peer, mline, text = std::string(candidate)] {
            peer->local_candidate({{"candidate",
                                    {{"candidate", text},
                                     {"sdpMid", mid_of(peer->m_webrtc, mline)},
                                     {"sdpMLineIndex", mline}}}});
        });
    }

    static void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
        auto* ref = static_cast<PeerCallbacks*>(data);
        GstWebRTCICEGatheringState state;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            return;
        // A null candidate tells the page that gathering is over. It takes the same route as real
        // candidates, so it too is held until the description has gone out.
        ref->link.post([peer = ref->peer] { peer->local_candidate({{"candidate", nullptr}}); });
    }

    static void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
        auto* ref = static_cast<PeerCallbacks*>(data);
        GstWebRTCPeerConnectionState state;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        ref->link.post([peer = ref->peer, name = state_name(state)] { peer->set_state(name); });
    }

    // Media from the far side: audio plays, video becomes frames for the page.
    static void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
        auto* ref = static_cast<PeerCallbacks*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // The pad may not have negotiated caps yet; the query then gives what it could carry. If
        // neither yields a structure, `kind` stays empty and the media ends in the fakesink.
        GstCapsPtr caps(gst_pad_get_current_caps(pad));
        if (!caps)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        const GstStructure* structure =
            caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        const gchar* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
        const std::string kind = media ? media : "";
        guint ssrc = 0;
        // Statistics name a stream only by its SSRC. This map lets `tally_stats` tell audio bytes
        // from video bytes, and it is filled on the main context because `stats_source` copies it
        // there.
        if (structure && gst_structure_get_uint(structure, "ssrc", &ssrc))
            ref->link.post([peer = ref->peer, ssrc, kind] { peer->m_ssrc_kinds[ssrc] = kind; });

        std::string description;
        GstElement* speaker = nullptr;
        if (kind == "audio") {
            // The speaker sits beside the chain, where a new choice can take its place.
            description = "rtpopusdepay ! opusdec ! audioconvert ! level name=level ! audioresample";
            speaker = ref->speaker->make();
            if (!speaker) {
                log_error(kMeetingLog, "no sink plays the audio of " + ref->peer_id);
                return;
            }
            gst_object_set_name(GST_OBJECT(speaker), "speaker");
        } else if (kind == "video") {
            description = "rtpvp8depay ! vp8dec ! " + frames_tail(FrameSource::Remote);
        } else {
            description = "fakesink";
        }
        GError* error = nullptr;
        // TRUE turns the unlinked ends of the chain into ghost pads. Each chain gets a "sink" pad
        // for webrtcbin this way, and the audio chain also a source pad that links to the speaker.
        GstElement* chain = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (!chain) {
            log_error(kMeetingLog,
                      "cannot play the media of " + ref->peer_id + ": " + take_error_message(error));
            return;
        }
        if (kind == "audio") {
            GstRef<GstElement> level(gst_bin_get_by_name(GST_BIN(chain), "level"));
            tag_level(level.get(), ref->peer_id);
        } else if (kind == "video") {
            hand_off_frames(GST_BIN(chain), FrameSource::Remote, ref->session_link, *ref->events,
                            ref->peer_id);
        }
        // The chain is assembled from the far end back: speaker first, then the chain, and the
        // incoming pad last. Elements added to a running bin do not follow its state by
        // themselves, and a buffer reaching one that is not yet started would be refused as
        // flushing.
        gst_bin_add(GST_BIN(ref->bin), chain);
        if (speaker) {
            gst_bin_add(GST_BIN(ref->bin), speaker);
            if (!gst_element_link(chain, speaker))
                log_error(kMeetingLog, "cannot link the speaker for " + ref->peer_id);
            gst_element_sync_state_with_parent(speaker);
        }
        gst_element_sync_state_with_parent(chain);
        GstRef<GstPad> sink(gst_element_get_static_pad(chain, "sink"));
        if (gst_pad_link(pad, sink.get()) != GST_PAD_LINK_OK)
            log_error(kMeetingLog, "cannot link the " + kind + " of " + ref->peer_id);
    }
};

// `m_link` begins as a link that is not yet live, and `start` makes it so. Without a speaker in
// the setup, the connection makes a choice of its own from the options.
PeerConnection::PeerConnection(MediaPipeline& pipeline, const MediaOptions& options,
                               MediaSessionEvents& events, const MainLink& session_link, Setup setup)
    : m_pipeline(pipeline), m_options(options), m_events(events), m_session_link(session_link),
      m_id(std::move(setup.peer_id)), m_role(setup.role), m_payload_types(setup.payload_types),
      m_speaker(setup.speaker ? std::move(setup.speaker) : std::make_shared<SpeakerChoice>(options.sources)) {
}

// Construction cannot report an error, so the parts that can fail sit in `build`. When that fails,
// the half-built peer is destroyed here; its destructor sees that the bin never joined the
// pipeline and leaves the pipeline alone.
Result<std::unique_ptr<PeerConnection>> PeerConnection::create(MediaPipeline& pipeline,
                                                               const MediaOptions& options,
                                                               MediaSessionEvents& events,
                                                               const MainLink& session_link, Setup setup) {
    std::unique_ptr<PeerConnection> peer(new PeerConnection(pipeline, options, events, session_link, setup));
    if (auto built = peer->build(); !built)
        return built.error();
    return peer;
}

Result<void> PeerConnection::build() {
    m_bin = sink_started(gst_bin_new(nullptr));
    GstRef<GstElement> webrtc = sink_ref(make_element("webrtcbin", "webrtc"));
    GstRef<GstElement> audio_queue = sink_ref(make_element("queue"));
    GstRef<GstElement> audio_pay = sink_ref(make_element("rtpopuspay"));
    if (!webrtc || !audio_queue || !audio_pay)
        return Error{"GStreamer's WebRTC elements are not installed"};
    // A plain pointer is enough because the bin takes its own reference below, and `m_bin` lives
    // as long as the connection. "max-bundle" puts all media on a single transport.
    m_webrtc = webrtc.get();
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    g_object_set(audio_pay.get(), "pt", m_payload_types.opus, nullptr);
    gst_bin_add_many(GST_BIN(m_bin.get()), m_webrtc, audio_queue.get(), audio_pay.get(), nullptr);

    // The link holds from `start` on: what webrtcbin reports while it is being built is dropped.
    const PeerCallbacks ref{m_link, this, m_id, m_bin.get(), m_speaker, m_session_link, &m_events};
    m_signals.push_back(ref.connect(m_webrtc, "on-negotiation-needed", PeerCallbacks::on_negotiation_needed));
    m_signals.push_back(ref.connect(m_webrtc, "on-ice-candidate", PeerCallbacks::on_ice_candidate));
    m_signals.push_back(
        ref.connect(m_webrtc, "notify::ice-gathering-state", PeerCallbacks::on_gathering_state));
    m_signals.push_back(
        ref.connect(m_webrtc, "notify::connection-state", PeerCallbacks::on_connection_state));
    m_signals.push_back(ref.connect(m_webrtc, "pad-added", PeerCallbacks::on_incoming_pad));

    if (m_options.candidates == CandidatePolicy::LoopbackOnly) {
        // With a local address given, libnice gathers on that one alone.
        GstWebRTCICE* held_ice = nullptr;
        // Both property reads hand over a reference, so each result is put in an owning pointer
        // straight away.
        g_object_get(m_webrtc, "ice-agent", &held_ice, nullptr);
        GstRef<GstWebRTCICE> ice(held_ice);
        NiceAgent* held_agent = nullptr;
        if (ice)
            g_object_get(ice.get(), "agent", &held_agent, nullptr);
        GRef<NiceAgent> agent = GRef<NiceAgent>::adopt(held_agent);
        if (agent) {
            NiceAddress loopback;
            nice_address_init(&loopback);
            nice_address_set_from_string(&loopback, "127.0.0.1");
            nice_agent_add_local_address(agent.get(), &loopback);
        }
    }

    // Links queue to payloader to webrtcbin and exposes the queue's sink on the connection's bin
    // under the name `ghost`, where a tee branch attaches later. The payload type in `caps_text`
    // must equal the payloader's "pt", or the description would announce a different number than
    // the packets carry.
    auto link_sender = [&](GstElement* queue, GstElement* pay, const std::string& caps_text,
                           const char* ghost) -> bool {
        if (!gst_element_link(queue, pay))
            return false;
        // Requesting the sink pad is what makes webrtcbin set up a transceiver, so direction and
        // codec can only be set after it. Send-and-receive lets one m-line carry this side's media
        // and the far side's.
        GstRef<GstPad> sink(gst_element_request_pad_simple(m_webrtc, "sink_%u"));
        GstRef<GstPad> pay_src(gst_element_get_static_pad(pay, "src"));
        const bool linked = gst_pad_link(pay_src.get(), sink.get()) == GST_PAD_LINK_OK;
        GstWebRTCRTPTransceiver* held = nullptr;
        g_object_get(sink.get(), "transceiver", &held, nullptr);
        GstRef<GstWebRTCRTPTransceiver> transceiver(held);
        if (transceiver) {
            GstCapsPtr caps(gst_caps_from_string(caps_text.c_str()));
            g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                         "codec-preferences", caps.get(), nullptr);
        }
        GstRef<GstPad> queue_sink(gst_element_get_static_pad(queue, "sink"));
        gst_element_add_pad(m_bin.get(), gst_ghost_pad_new(ghost, queue_sink.get()));
        return linked;
    };
    bool linked = link_sender(audio_queue.get(), audio_pay.get(),
                              "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                              "encoding-params=(string)2,payload=" +
                                  std::to_string(m_payload_types.opus),
                              "audio");
    if (m_options.video) {
        GstRef<GstElement> video_queue = sink_ref(make_element("queue"));
        GstRef<GstElement> video_pay = sink_ref(make_element("rtpvp8pay"));
        if (!video_queue || !video_pay)
            return Error{"GStreamer's VP8 elements are not installed"};
        g_object_set(video_pay.get(), "pt", m_payload_types.vp8, nullptr);
        gst_util_set_object_arg(G_OBJECT(video_pay.get()), "picture-id-mode", "15-bit");
        gst_bin_add_many(GST_BIN(m_bin.get()), video_queue.get(), video_pay.get(), nullptr);
        // The video sender is not tried once audio failed to link. The nack-pli entry offers the
        // far side a way to ask for a fresh key frame after losing a picture.
        linked = linked && link_sender(video_queue.get(), video_pay.get(),
                                       "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
                                       "rtcp-fb-nack-pli=(boolean)true,payload=" +
                                           std::to_string(m_payload_types.vp8),
                                       "video");
    }
    if (!linked)
        return Error{"cannot link the connection to " + m_id};

    m_pipeline.add(m_bin.get());
    // From here on the destructor has something to undo. Every failing return of `build` lies
    // above this point, so an error never leaves a bin or a tee branch behind in the pipeline.
    m_in_pipeline = true;
    gst_element_sync_state_with_parent(m_bin.get());
    // Linked once the connection runs, so the tees never push into a flushing pad.
    auto tee_to = [&](MediaKind kind, const char* ghost) {
        GstRef<GstPad> branch = m_pipeline.branch(kind);
        GstRef<GstPad> sink(gst_element_get_static_pad(m_bin.get(), ghost));
        gst_pad_link(branch.get(), sink.get());
        return branch;
    };
    m_audio_branch = tee_to(MediaKind::Audio, "audio");
    if (m_options.video)
        m_video_branch = tee_to(MediaKind::Video, "video");
    return {};
}

// Order matters here. The link is cut first, so callbacks already posted no longer reach this
// object. The branches go next, so the encoders stop feeding the bin before it shuts down, and the
// bin must reach NULL before its last reference is dropped.
PeerConnection::~PeerConnection() {
    m_link.cut();
    if (!m_in_pipeline)
        return;
    m_pipeline.release_branch(MediaKind::Audio, m_audio_branch.get());
    m_pipeline.release_branch(MediaKind::Video, m_video_branch.get());
    m_audio_branch.reset();
    m_video_branch.reset();
    gst_element_set_state(m_bin.get(), GST_STATE_NULL);
    m_signals.clear();
    m_pipeline.remove(m_bin.get());
}

void PeerConnection::start() {
    // The link has to be live before `negotiate`, since the promise for the offer comes back
    // through it.
    m_link.link();
    set_state("connecting");
    // webrtcbin may have asked for negotiation before it was running; the offer
    // is made once either way.
    negotiate();
}

// Reports changes only. New and connecting both map to "connecting", for instance, so passing from
// one to the other gives no second event, and neither does the report that follows `start`. The
// state is empty at first, so the first one always goes out.
void PeerConnection::set_state(const std::string& state) {
    if (m_state == state)
        return;
    m_state = state;
    log_info(kMeetingLog, "peer " + m_id + " is " + state);
    m_events.peer_state(m_id, state);
}

// Reached from `start` and from webrtcbin's own request, whichever comes first; `m_offered` is set
// before the emission so the other one does nothing. It is never reset, so this connection makes
// at most one offer, and an answerer makes none.
void PeerConnection::negotiate() {
    if (m_role != Role::Offerer || m_offered)
        return;
    m_offered = true;
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, description_made("offer"));
}

// `type` is both the field to read from the reply and the word in the log. The promise keeps the
// bare pointer, so pass a string literal. A missing reply or field puts the connection in
// "failed".
GstPromise* PeerConnection::description_made(const char* type) {
    return promise_on_main(m_link, [this, type](const GstStructure* reply) {
        GstWebRTCSessionDescription* made = nullptr;
        if (!reply || !gst_structure_get(reply, type, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr)) {
            log_error(kMeetingLog, std::string("webrtcbin made no ") + type + " for " + m_id);
            set_state("failed");
            return;
        }
        GstDescriptionPtr owned(made);
        send_local_description(owned.get());
    });
}

void PeerConnection::send_local_description(GstWebRTCSessionDescription* description) {
    const char* type = description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer";
    // The description goes out before gathering starts, so the far side never
    // gets a candidate ahead of it.
    m_events.signal(m_id, Json{{"description", {{"type", type}, {"sdp", sdp_text(description)}}}});
    // Set before webrtcbin gets the description, since that starts gathering. It stays true, so
    // when a later offer is answered, new candidates go out directly instead of being queued.
    m_local_sent = true;
    g_signal_emit_by_name(m_webrtc, "set-local-description", description, nullptr);
    for (auto& candidate : m_local_candidates)
        m_events.signal(m_id, candidate);
    m_local_candidates.clear();
}

// Candidates keep their order: those queued before the description are sent by
// `send_local_description`, right after it, and later ones go straight out.
void PeerConnection::local_candidate(Json candidate) {
    if (m_local_sent)
        m_events.signal(m_id, candidate);
    else
        m_local_candidates.push_back(std::move(candidate));
}

void PeerConnection::apply_offer(GstSdpPtr sdp) {
    // A new offer on a running connection is answered by the same webrtcbin; its
    // candidates wait for the new description.
    m_remote_set = false;
    // `release` is needed because the session description takes over the SDP message and frees it
    // with itself.
    GstDescriptionPtr offer(gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp.release()));
    // The answer is asked for only once webrtcbin has dealt with the offer, as it is made from
    // that offer. Waiting candidates are handed over first.
    GstPromise* remote_set = promise_on_main(m_link, [this](const GstStructure*) {
        remote_description_set();
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, description_made("answer"));
    });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", offer.get(), remote_set);
}

// The last step of the offerer's exchange: nothing is created in return, and candidates that came
// ahead of the answer are released once it is set.
void PeerConnection::apply_answer(GstSdpPtr sdp) {
    GstDescriptionPtr answer(gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp.release()));
    g_signal_emit_by_name(m_webrtc, "set-remote-description", answer.get(),
                          promise_on_main(m_link, [this](const GstStructure*) { remote_description_set(); }));
}

void PeerConnection::remote_description_set() {
    m_remote_set = true;
    // The list is moved out before the loop, and `clear` gives the moved-from vector a known empty
    // state, ready for the next offer that makes candidates wait.
    auto pending = std::move(m_remote_candidates);
    m_remote_candidates.clear();
    for (auto& candidate : pending)
        add_candidate_now(candidate);
}

void PeerConnection::add_remote_candidate(const Json& candidate) {
    if (!m_remote_set)
        m_remote_candidates.push_back(candidate);
    else
        add_candidate_now(candidate);
}

void PeerConnection::add_candidate_now(const Json& candidate) {
    std::string text = candidate["candidate"].get<std::string>();
    if (text.empty())
        return; // an end-of-candidates marker
    // A loopback rig checks only loopback addresses, so no packet is meant for another host.
    if (m_options.candidates == CandidatePolicy::LoopbackOnly &&
        text.find(" 127.0.0.1 ") == std::string::npos && text.find(" ::1 ") == std::string::npos)
        return;
    guint mline = 0;
    if (auto index = candidate.find("sdpMLineIndex"); index != candidate.end() && index->is_number_unsigned())
        mline = index->get<guint>();
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", mline, text.c_str());
}

// Audio that arrives later gets its sink from this same SpeakerChoice in `on_incoming_pad`, so
// present and future playback follow one object.
void PeerConnection::use_speaker() {
    if (m_bin)
        swap_speaker(GST_BIN(m_bin.get()), *m_speaker);
}

// Looks through ancestors at any depth, so elements inside webrtcbin or inside a playback chain
// count as this connection's too.
bool PeerConnection::contains(GstObject* object) const {
    return m_bin && gst_object_has_as_ancestor(object, GST_OBJECT(m_bin.get()));
}

} // namespace quorvel
