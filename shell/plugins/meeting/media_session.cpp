/*
 * Runs the audio and video of a meeting on one GStreamer pipeline: microphone and camera are
 * captured and encoded once, and tees hand the encoded streams to a bin with a webrtcbin for each
 * connection. connect() and signal() drive the exchange of offer, answer and candidates, and
 * results go back through MediaSessionEvents. Callbacks on GStreamer's own threads post a task to
 * the main context for whatever touches the session; the task finds the session through Shared and
 * the peer by id and generation. stop() cuts that link first, then takes the pipeline down.
 */
#include "media_session.h"

#include "cpp/glib_ref.h"
#include "gst_ref.h"
#include "host/logger.h"
#include "host/main_thread.h"

#include <agent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <mutex>

namespace quorvel {

// What GStreamer's threads share with the session. Only the main context reads
// or clears `session`.
struct MediaSession::Shared {
    // The constructor sets it and stop() clears it before the teardown. Callbacks own Shared, not
    // the session, so a task still queued by then finds null and does nothing instead of using a
    // destroyed session.
    MediaSession* session = nullptr;
};

// One connection: its own bin with the payloaders and the webrtcbin.
struct MediaSession::Peer {
    std::string id;
    std::uint64_t generation = 0; // late callbacks of an earlier connection to the same id are dropped
    bool initiator = false;
    // Null while a peer waits for its offer and again after remove_peer(). Once built, the
    // pipeline owns the bin and the bin owns the webrtcbin, so both pointers are borrowed.
    GstElement* bin = nullptr;
    GstElement* webrtc = nullptr;
    GstRef<GstPad> audio_tee_pad; // this connection's branches of the encoders' tees
    GstRef<GstPad> video_tee_pad;
    // Set before create-offer, so the signal from webrtcbin and the direct call in add_peer()
    // yield one offer between them.
    bool offered = false;
    // False until webrtcbin has replied to set-remote-description, and again while a new offer is
    // applied; the far side's candidates queue up meanwhile.
    bool remote_set = false;
    bool local_sent = false;
    // The last state told to the events object; set_state() compares with it to drop repeats.
    std::string state;
    std::vector<Json> remote_candidates; // until the remote description is set
    std::vector<Json> local_candidates;  // until the description went out
    // What each incoming SSRC carries; webrtcbin's statistics name every
    // stream of a bundle after its first m-line.
    std::map<guint, std::string> ssrc_kinds;
};

// The callbacks in this file reach the session's private parts through here.
struct SessionAccess {
    static MediaSessionEvents& events(MediaSession& session) { return session.m_events; }
    static const std::shared_ptr<MediaSession::Shared>& shared(MediaSession& session) {
        return session.m_shared;
    }
    static std::shared_ptr<MediaSession::Peer> peer(MediaSession& session, const std::string& id,
                                                    std::uint64_t expected);
    static void set_state(MediaSession& session, MediaSession::Peer& peer, const std::string& state);
    static void send_local_description(MediaSession& session, MediaSession::Peer& peer,
                                       GstWebRTCSessionDescription* description);
    static void remote_description_set(MediaSession& session, MediaSession::Peer& peer);
};

namespace {

constexpr const char* kTarget = "meeting";
constexpr int kDefaultOpusPt = 111; // what Chromium offers, so both directions look alike
constexpr int kDefaultVp8Pt = 96;
constexpr gint64 kFrameIntervalUs = 250'000; // frames to the page, four a second
// Key for the name that tag_level() hangs on a level element and on_bus_message() reads back:
// "self" or a peer id.
constexpr const char* kWhoKey = "quorvel-who";

// Counts pipelines that are not finalised yet, not sessions: build() adds one and a weak reference
// takes it off when the pipeline is freed, so a leaked reference keeps the count up. Atomic
// because the last unref may come from another thread.
std::atomic<int> g_live_pipelines{0};

// Both start() and the device listing can be the first to need GStreamer; the flag lets them come
// in any order, with gst_init() run once.
void ensure_gstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// What a GStreamer callback needs to reach its peer from another thread.
struct PeerRef {
    std::shared_ptr<MediaSession::Shared> shared;
    std::string peer_id;
    std::uint64_t generation = 0; // which connection of that peer id
    GstElement* bin = nullptr;    // the peer's bin, alive while its webrtcbin is
    SourceKind sources = SourceKind::Devices;
};

// Each handler owns its own PeerRef; GLib calls this when the handler's closure goes, at the
// latest with the webrtcbin.
void free_peer_ref(gpointer data, GClosure*) {
    delete static_cast<PeerRef*>(data);
}

// Belongs to the appsink's callbacks and is deleted by the notify given in wire_frames().
struct FrameRef {
    std::shared_ptr<MediaSession::Shared> shared;
    std::string who;
};

// Runs `task` on the main context with the session, unless it ended meanwhile.
template <typename Task>
void post(const std::shared_ptr<MediaSession::Shared>& shared, Task task) {
    // The pointer is tested inside the task, not when it is queued, since the session may stop in
    // between. Test and clearing both happen on the main context, so no lock is needed.
    run_on_main([shared, task = std::move(task)]() mutable {
        if (shared->session)
            task(*shared->session);
    });
}

// Returns a floating reference: a bin takes it over when the element is added, and an element that
// reaches no bin must go to discard(). Null has already been logged.
GstElement* make(const char* factory, const char* name = nullptr) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        log_error(kTarget, std::string("the GStreamer element ") + factory + " is missing");
    return element;
}

// Takes the error over and frees it, so the caller must not touch it afterwards.
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// A bin of `source` followed by the conversion the encoder needs, with one ghost src pad.
Result<GstElement*> source_bin(GstElement* source, const char* tail_description, const char* name) {
    // A null source is accepted, so callers can pass the result of make() or test_source()
    // unchecked. From here on the function owns `source`: a failure frees it, and success puts it
    // in the returned bin, which is itself still floating.
    if (!source)
        return Error{"the capture element is missing"};
    GError* error = nullptr;
    // TRUE gives the tail ghost pads for its two open ends, named sink and src, which the link and
    // the lookup below rely on.
    GstElement* tail = gst_parse_bin_from_description(tail_description, TRUE, &error);
    if (!tail) {
        discard(source);
        return Error{"cannot build the capture chain: " + error_text(error)};
    }
    GstElement* bin = gst_bin_new(name);
    gst_bin_add_many(GST_BIN(bin), source, tail, nullptr);
    if (!gst_element_link(source, tail)) {
        // Source and tail already belong to the bin, so dropping the bin frees all three.
        discard(bin);
        return Error{"cannot link the capture source"};
    }
    GstRef<GstPad> src(gst_element_get_static_pad(tail, "src"));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src.get()));
    return bin;
}

// Both tails end in one fixed format whatever the source delivers. That lets swap_source() put a
// device or test source in place of another without the encoder behind it seeing new caps.
constexpr const char* kAudioTail =
    "audioconvert ! audioresample ! capsfilter caps=\"audio/x-raw,rate=48000,channels=2\"";
// Cameras are asked for raw frames (UVC cameras offer YUYV); videoscale keeps the
// picture's shape with borders.
constexpr const char* kVideoTail =
    "videoconvert ! videoscale ! videorate ! "
    "capsfilter caps=\"video/x-raw,format=I420,width=640,height=360,framerate=15/1\"";

// The devices of the given classes the system knows now.
std::vector<GstRef<GstDevice>> find_devices(std::initializer_list<const char*> classes) {
    // Filters add up, so a device of any given class is listed. Each call asks the system afresh,
    // which is how a newly plugged device shows up.
    GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
    for (const char* klass : classes)
        gst_device_monitor_add_filter(monitor.get(), klass, nullptr);
    gst_device_monitor_start(monitor.get());
    GList* found = gst_device_monitor_get_devices(monitor.get());
    gst_device_monitor_stop(monitor.get());
    std::vector<GstRef<GstDevice>> out;
    for (GList* item = found; item; item = item->next)
        out.emplace_back(GST_DEVICE(item->data)); // the list's reference moves here
    // Frees the list cells only; the devices now belong to `out`.
    g_list_free(found);
    return out;
}

bool has_device(const char* klass) {
    return !find_devices({klass}).empty();
}

// With `blank` the element sends silence or black in place of a device, otherwise a tone or moving
// bars.
GstElement* test_source(bool audio, bool blank) {
    GstElement* element = make(audio ? "audiotestsrc" : "videotestsrc");
    if (!element)
        return nullptr;
    // A live source paces its buffers by the clock as a device does; without that it would produce
    // as fast as the pipeline takes them.
    g_object_set(element, "is-live", TRUE, nullptr);
    if (audio)
        gst_util_set_object_arg(G_OBJECT(element), "wave", blank ? "silence" : "sine");
    else
        gst_util_set_object_arg(G_OBJECT(element), "pattern", blank ? "black" : "smpte");
    // Moving bars: a picture a person recognises, and an encoder that keeps sending.
    if (!audio && !blank)
        g_object_set(element, "horizontal-speed", 4, nullptr);
    if (audio && !blank)
        g_object_set(element, "volume", 0.2, nullptr);
    return element;
}

// The capture element for the options: a device, or a test source. Without a
// microphone or camera the call still runs, sending silence or black.
GstElement* capture_element(bool audio, SourceKind sources, bool& is_device) {
    // Cleared first so the early returns report no device; only a real capture element needs the
    // trial in opens().
    is_device = false;
    if (sources == SourceKind::TestSources)
        return test_source(audio, false);
    if (!has_device(audio ? "Audio/Source" : "Video/Source")) {
        log_warn(kTarget, audio ? "no microphone was found; the call sends silence"
                                : "no camera was found; the call sends black frames");
        return test_source(audio, true);
    }
    is_device = true;
    return make(audio ? "autoaudiosrc" : "v4l2src");
}

// Opening happens on the way to READY; a device that is busy or gone fails there,
// before it is part of the running pipeline.
bool opens(GstElement* bin) {
    // On success the bin stays in READY with the device held, and the pipeline raises it later. On
    // failure it goes back to NULL, since an element must be in that state when it is freed.
    if (gst_element_set_state(bin, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
        return true;
    gst_element_set_state(bin, GST_STATE_NULL);
    return false;
}

// The capture chain of one kind; a device that cannot be opened leaves silence or
// black in its place, so the call goes on. `captured` says whether media stands behind it.
Result<GstElement*> capture_bin(bool audio, SourceKind sources, bool& captured) {
    const char* tail = audio ? kAudioTail : kVideoTail;
    const char* name = audio ? "audio-source" : "video-source";
    bool is_device = false;
    GstElement* element = capture_element(audio, sources, is_device);
    // True for test sources too, as a tone or bars count as media. A blank source chosen because
    // no device was found does not.
    captured = is_device || sources == SourceKind::TestSources;
    auto bin = source_bin(element, tail, name);
    // Test and blank sources pass without a trial, and a device passes if it opens. For a busy
    // camera is_device is true and opens() fails, so the bin is discarded, `captured` turns false
    // and black is sent. A capture element that could not be made gives an error from source_bin()
    // and ends the same way.
    if (bin && (!is_device || opens(*bin)))
        return bin;
    if (bin) {
        log_warn(kTarget, audio ? "the microphone could not be opened; the call sends silence"
                                : "the camera could not be opened; the call sends black frames");
        discard(*bin);
    }
    captured = false;
    return source_bin(test_source(audio, true), tail, name);
}

// Pairs each device with its public entry. devices() keeps the entries alone, while
// device_element() matches an id and needs the device itself, so both must get their ids from
// here.
std::vector<std::pair<GstRef<GstDevice>, CaptureDevice>> list_devices() {
    ensure_gstreamer();
    std::vector<std::pair<GstRef<GstDevice>, CaptureDevice>> out;
    std::map<std::string, int> seen;
    for (auto& device : find_devices({"Audio/Source", "Video/Source", "Audio/Sink"})) {
        GCharPtr klass(gst_device_get_device_class(device.get()));
        GCharPtr name(gst_device_get_display_name(device.get()));
        CaptureDevice entry;
        const std::string k = klass ? klass.get() : "";
        // The class is searched for, not compared as a whole. The filters above leave audio sinks
        // as the remaining case.
        entry.kind = k.find("Audio/Source") != std::string::npos   ? "audioinput"
                     : k.find("Video/Source") != std::string::npos ? "videoinput"
                                                                   : "audiooutput";
        entry.label = name ? name.get() : "Device";
        // Two devices of one name are told apart by their order.
        int& count = seen[entry.kind + entry.label];
        // With two microphones labelled USB Mic, the first finds count 0 and becomes
        // "audioinput:USB Mic"; the second finds 1 and becomes "audioinput:USB Mic #2". The kind
        // is part of the key, so a speaker of that name starts at 0 again. The number follows the
        // listing order and can change when devices come and go.
        entry.id = entry.kind + ":" + entry.label + (count ? " #" + std::to_string(count + 1) : "");
        ++count;
        out.emplace_back(std::move(device), std::move(entry));
    }
    return out;
}

// Runs on the streaming thread for each buffer and remembers when it last let one through. With
// frames about 67 ms apart, the one at 0 ms passes, those at 67, 133 and 200 ms are dropped, and
// the one at 267 ms passes.
GstPadProbeReturn throttle_frames(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* last = static_cast<gint64*>(data);
    const gint64 now = g_get_monotonic_time();
    if (now - *last < kFrameIntervalUs)
        return GST_PAD_PROBE_DROP;
    *last = now;
    return GST_PAD_PROBE_OK;
}

void add_throttle(GstElement* element) {
    GstRef<GstPad> sink(gst_element_get_static_pad(element, "sink"));
    // The probe sits on the JPEG encoder's sink pad, so dropped frames cost no encoding. Its time
    // stamp lives on the heap and is deleted with the probe.
    gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, throttle_frames, new gint64(0),
                      [](gpointer data) { delete static_cast<gint64*>(data); });
}

// Called on a streaming thread. The JPEG is copied out because the mapped memory ends with the
// sample, while the task that delivers it runs later on the main context.
GstFlowReturn on_frame_sample(GstAppSink* sink, gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    // The buffer belongs to the sample and gets no unref of its own.
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::string jpeg(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
        post(ref->shared, [who = ref->who, jpeg = std::move(jpeg)](MediaSession& session) {
            SessionAccess::events(session).frame(who, jpeg);
        });
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Frames of `who` leave through this sink to the page.
void wire_frames(GstElement* appsink, const std::shared_ptr<MediaSession::Shared>& shared,
                 const std::string& who) {
    // One buffer with drop keeps the newest frame instead of holding up the stream. With sync off,
    // frames are handed over at once, and with async off the pipeline reaches PLAYING without
    // waiting for a first frame at this sink.
    g_object_set(appsink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_frame_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new FrameRef{shared, who},
                               [](gpointer data) { delete static_cast<FrameRef*>(data); });
}

void tag_level(GstElement* level, const std::string& who) {
    // A message goes to the bus every 200 ms, five a second. The cast matters: the property is 64
    // bits wide and g_object_set reads it from variable arguments, so the argument must have that
    // width.
    g_object_set(level, "interval", static_cast<guint64>(200 * GST_MSECOND), "post-messages", TRUE, nullptr);
    // The name is copied and freed with the element, so `who` need not outlive the call.
    g_object_set_data_full(G_OBJECT(level), kWhoKey, g_strdup(who.c_str()), g_free);
}

// The indicator reads 0..1 as the page's own meter does: four times the RMS amplitude.
double level_of(const GstStructure* structure) {
    const GValue* rms = gst_structure_get_value(structure, "rms");
    // Values are decibels, one per channel, and the loudest channel wins. -20 dB is amplitude 0.1
    // and reads 0.4; -6 dB is about 0.5, and four times that is clamped to 1. Silence can be minus
    // infinity; starting at -200 keeps the result finite and practically 0.
    double loudest = -200;
    // The level element reports its values in a GValueArray, a type GLib has deprecated, hence the
    // silenced warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!rms || !G_VALUE_HOLDS(rms, g_value_array_get_type()))
        return 0;
    auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
    for (guint i = 0; values && i < values->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(values, i)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::clamp(4.0 * std::pow(10.0, loudest / 20.0), 0.0, 1.0);
}

// The payload types the offer gives Opus and VP8, so the answer sends what it was offered.
std::pair<int, int> offered_payload_types(const GstSDPMessage* sdp) {
    // The defaults stand for a kind the offer does not name.
    int opus = kDefaultOpusPt;
    int vp8 = kDefaultVp8Pt;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
        // The first match ends the search of this m-line, so a codec listed under several numbers
        // keeps its first one.
        bool found = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media) && !found; ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (!attribute->key || std::strcmp(attribute->key, "rtpmap") != 0 || !attribute->value)
                continue;
            // A value reads like "111 opus/48000/2". std::atoi stops at the space and gives 111,
            // and the lower-case copy makes the codec search ignore case. The space in the search
            // text ties the match to the start of the codec name.
            std::string value = attribute->value;
            std::string lower = value;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            const int pt = std::atoi(value.c_str());
            if (lower.find(" opus/48000") != std::string::npos) {
                opus = pt;
                found = true;
            } else if (lower.find(" vp8/90000") != std::string::npos) {
                vp8 = pt;
                found = true;
            }
        }
    }
    return {opus, vp8};
}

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

// New, connecting and disconnected all read as connecting: a disconnected link may still recover,
// so only FAILED is reported as a failure.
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

// A promise whose reply reaches `then` on the main context, with the session still there.
using PromiseThen = std::function<void(MediaSession&, const GstStructure*)>;
struct PromiseJob {
    std::shared_ptr<MediaSession::Shared> shared;
    PromiseThen then;
};

// Hand the result to one webrtcbin action signal and do not unref it: the change function drops
// that reference once the promise is settled. `then` gets null when there is no reply, and is not
// called at all if the session has stopped.
GstPromise* promise(const std::shared_ptr<MediaSession::Shared>& shared, PromiseThen then) {
    auto* job = new PromiseJob{shared, std::move(then)};
    return gst_promise_new_with_change_func(
        [](GstPromise* done, gpointer data) {
            auto* pending = static_cast<PromiseJob*>(data);
            // The promise is already settled here, so the wait returns at once. The reply belongs
            // to the promise, which is released below, so the task needs its own copy.
            const GstStructure* reply =
                gst_promise_wait(done) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(done) : nullptr;
            // Freed with the task, whether it runs or the session ended first.
            std::shared_ptr<GstStructure> copy(reply ? gst_structure_copy(reply) : nullptr,
                                               [](GstStructure* s) {
                                                   if (s)
                                                       gst_structure_free(s);
                                               });
            post(pending->shared,
                 [then = pending->then, copy](MediaSession& session) { then(session, copy.get()); });
            gst_promise_unref(done);
        },
        job, [](gpointer data) { delete static_cast<PromiseJob*>(data); });
}

std::string sdp_text(const GstWebRTCSessionDescription* description) {
    GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return text ? std::string(text.get()) : std::string();
}

} // namespace

// The lookup that tasks about one connection make first. A peer removed and connected again under
// the same id has a new generation, so a callback holding 4 finds the peer at 5 and gets null. The
// returned pointer keeps the Peer alive while the task uses it.
std::shared_ptr<MediaSession::Peer> SessionAccess::peer(MediaSession& session, const std::string& id,
                                                        std::uint64_t expected) {
    auto it = session.m_peers.find(id);
    if (it == session.m_peers.end() || it->second->generation != expected)
        return nullptr;
    return it->second;
}

// Repeats are dropped per Peer object, not per id. A waiting peer that is replaced when its offer
// arrives starts with an empty state, so "connecting" is reported a second time then.
void SessionAccess::set_state(MediaSession& session, MediaSession::Peer& peer, const std::string& state) {
    if (peer.state == state)
        return;
    peer.state = state;
    log_info(kTarget, "peer " + peer.id + " is " + state);
    session.m_events.peer_state(peer.id, state);
}

void SessionAccess::send_local_description(MediaSession& session, MediaSession::Peer& peer,
                                           GstWebRTCSessionDescription* description) {
    const char* type = description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer";
    // The description goes out before gathering starts, so the far side never
    // gets a candidate ahead of it.
    session.m_events.signal(peer.id, Json{{"description", {{"type", type}, {"sdp", sdp_text(description)}}}});
    // Raised before gathering can start: candidates found from now on are signalled directly, and
    // those queued earlier follow the description in the order they were found.
    peer.local_sent = true;
    g_signal_emit_by_name(peer.webrtc, "set-local-description", description, nullptr);
    for (auto& candidate : peer.local_candidates)
        session.m_events.signal(peer.id, candidate);
    peer.local_candidates.clear();
}

void SessionAccess::remote_description_set(MediaSession& session, MediaSession::Peer& peer) {
    // The flag goes up and the queue is moved out first, so each queued candidate is applied once
    // and later ones go straight to webrtcbin.
    peer.remote_set = true;
    auto pending = std::move(peer.remote_candidates);
    peer.remote_candidates.clear();
    for (auto& candidate : pending)
        session.add_remote_candidate(peer, candidate);
}

namespace {

// Called through webrtcbin's signal and directly by add_peer(). It copies what it needs from the
// reference before posting, so the stack object add_peer() passes need not outlive the call. The
// answering side returns early and leaves its part to apply_offer().
void on_negotiation_needed(GstElement*, gpointer data) {
    auto* ref = static_cast<PeerRef*>(data);
    post(ref->shared, [id = ref->peer_id, expected = ref->generation](MediaSession& session) {
        auto peer = SessionAccess::peer(session, id, expected);
        if (!peer || !peer->initiator || peer->offered)
            return;
        peer->offered = true;
        GstPromise* offered = promise(
            SessionAccess::shared(session), [id, expected](MediaSession& current, const GstStructure* reply) {
                auto target = SessionAccess::peer(current, id, expected);
                GstWebRTCSessionDescription* offer = nullptr;
                // No peer means it was removed meanwhile, and nothing is reported. A peer that is
                // still there but got no offer is failed, since no negotiation can follow.
                if (!target || !reply ||
                    !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                                       nullptr)) {
                    if (target) {
                        log_error(kTarget, "webrtcbin made no offer for " + id);
                        SessionAccess::set_state(current, *target, "failed");
                    }
                    return;
                }
                // gst_structure_get handed out a copy of the description, which is freed at the
                // end of this scope.
                GstDescriptionPtr owned(offer);
                SessionAccess::send_local_description(current, *target, owned.get());
            });
        g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, offered);
    });
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* ref = static_cast<PeerRef*>(data);
    if (!candidate || !*candidate)
        return;
    // The text is copied because the argument is valid only during the signal. local_sent and the
    // queue belong to the main context, so the choice between sending and queueing is made there.
    post(ref->shared, [id = ref->peer_id, expected = ref->generation, mline,
                       text = std::string(candidate)](MediaSession& session) {
        auto peer = SessionAccess::peer(session, id, expected);
        if (!peer)
            return;
        Json found = {
            {"candidate",
             {{"candidate", text}, {"sdpMid", mid_of(peer->webrtc, mline)}, {"sdpMLineIndex", mline}}}};
        if (peer->local_sent)
            SessionAccess::events(session).signal(id, found);
        else
            peer->local_candidates.push_back(std::move(found));
    });
}

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* ref = static_cast<PeerRef*>(data);
    GstWebRTCICEGatheringState state;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // Completion becomes a null candidate, the end marker that signal() accepts too. It takes the
    // same queue as the candidates, so it goes out behind those already waiting.
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    post(ref->shared, [id = ref->peer_id, expected = ref->generation](MediaSession& session) {
        auto peer = SessionAccess::peer(session, id, expected);
        if (!peer)
            return;
        Json done = {{"candidate", nullptr}};
        if (peer->local_sent)
            SessionAccess::events(session).signal(id, done);
        else
            peer->local_candidates.push_back(std::move(done));
    });
}

// The state is read on the notifying thread and travels with the task by value, so the task
// reports what was seen at that moment.
void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* ref = static_cast<PeerRef*>(data);
    GstWebRTCPeerConnectionState state;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    post(ref->shared,
         [id = ref->peer_id, expected = ref->generation, name = state_name(state)](MediaSession& session) {
             if (auto peer = SessionAccess::peer(session, id, expected))
                 SessionAccess::set_state(session, *peer, name);
         });
}

// Media from the far side: audio plays, video becomes frames for the page.
void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* ref = static_cast<PeerRef*>(data);
    // The sink pads requested in add_peer() raise pad-added as well; only source pads carry media
    // from the far side.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // A pad may have no current caps yet; the query then tells what it can deliver.
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* structure =
        caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const gchar* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    const std::string kind = media ? media : "";
    guint ssrc = 0;
    // stats() uses this map to split received bytes into audio and video. It belongs to the main
    // context, hence the posted task.
    if (structure && gst_structure_get_uint(structure, "ssrc", &ssrc)) {
        post(ref->shared, [id = ref->peer_id, expected = ref->generation, ssrc, kind](MediaSession& session) {
            if (auto peer = SessionAccess::peer(session, id, expected))
                peer->ssrc_kinds[ssrc] = kind;
        });
    }

    std::string description;
    if (kind == "audio") {
        // Test rigs have no sound card; the bytes still arrive and are decoded.
        description =
            std::string("rtpopusdepay ! opusdec ! audioconvert ! level name=level ! audioresample ! ") +
            (ref->sources == SourceKind::TestSources ? "fakesink sync=false" : "autoaudiosink");
    } else if (kind == "video") {
        // A width of 480 with square pixels lets videoscale derive the height, so a 640x360
        // picture becomes 480x270. The names jpeg and frames are looked up below to attach the
        // throttle and the callbacks.
        description = "rtpvp8depay ! vp8dec ! videoconvert ! videoscale ! "
                      "video/x-raw,width=480,pixel-aspect-ratio=1/1 ! jpegenc name=jpeg quality=70 ! "
                      "appsink name=frames";
    } else {
        // Other media is still linked to something, since pushing into an unlinked pad is an error
        // that would stop the stream.
        description = "fakesink";
    }
    GError* error = nullptr;
    GstElement* chain = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!chain) {
        log_error(kTarget, "cannot play the media of " + ref->peer_id + ": " + error_text(error));
        return;
    }
    // Names, throttle and callbacks go on before the chain starts, or its first messages and
    // frames would have no owner.
    if (kind == "audio") {
        GstRef<GstElement> level(gst_bin_get_by_name(GST_BIN(chain), "level"));
        tag_level(level.get(), ref->peer_id);
    } else if (kind == "video") {
        GstRef<GstElement> jpeg(gst_bin_get_by_name(GST_BIN(chain), "jpeg"));
        add_throttle(jpeg.get());
        GstRef<GstElement> frames(gst_bin_get_by_name(GST_BIN(chain), "frames"));
        wire_frames(frames.get(), ref->shared, ref->peer_id);
    }
    // This runs on a GStreamer thread, which is why the bin comes from PeerRef and not from the
    // Peer. The chain is brought to its parent's state before the link, because a pad that is not
    // active yet refuses data.
    gst_bin_add(GST_BIN(ref->bin), chain);
    gst_element_sync_state_with_parent(chain);
    GstRef<GstPad> sink(gst_element_get_static_pad(chain, "sink"));
    if (gst_pad_link(pad, sink.get()) != GST_PAD_LINK_OK)
        log_error(kTarget, "cannot link the " + kind + " of " + ref->peer_id);
}

template <typename Callback>
void connect_peer_signal(GstElement* webrtc, const char* signal, Callback callback, const PeerRef& ref) {
    g_signal_connect_data(webrtc, signal, G_CALLBACK(callback), new PeerRef(ref), free_peer_ref,
                          GConnectFlags(0));
}

} // namespace

MediaSession::MediaSession(const MediaOptions& options, MediaSessionEvents& events)
    : m_options(options), m_events(events), m_shared(std::make_shared<Shared>()) {
    m_shared->session = this;
    // A session with video starts with the camera on; set_media() compares against this.
    m_camera_on = options.video;
}

// The constructor starts nothing; build() does the work that can fail. On failure the half-built
// session is destroyed here, and its destructor stops and frees what the pipeline already holds.
Result<std::unique_ptr<MediaSession>> MediaSession::start(const MediaOptions& options,
                                                          MediaSessionEvents& events) {
    ensure_gstreamer();
    std::unique_ptr<MediaSession> session(new MediaSession(options, events));
    if (auto built = session->build(); !built)
        return built.error();
    return session;
}

MediaSession::~MediaSession() {
    stop();
}

int MediaSession::live_pipelines() {
    return g_live_pipelines.load();
}

std::vector<CaptureDevice> MediaSession::devices() {
    std::vector<CaptureDevice> out;
    for (auto& [device, entry] : list_devices())
        out.push_back(std::move(entry));
    return out;
}

Result<void> MediaSession::build() {
    // The shared chain: capture, mute, the own level, one encoder per kind and a
    // tee each connection takes its copy from. Without a connection the tees drop.
    std::string description =
        "volume name=mute ! level name=self-level ! audioconvert ! opusenc bitrate=32000 ! "
        "tee name=audio-tee allow-not-linked=true";
    // raw-tee splits the camera picture into the encoder branch and a small self view of 320x180.
    // Each branch starts with a leaky queue, which gives it its own thread and throws old frames
    // away when the branch is slow. A busy encoder therefore costs frames instead of delay and
    // does not stall the camera.
    if (m_options.video)
        description +=
            " tee name=raw-tee allow-not-linked=true ! queue leaky=downstream max-size-buffers=2 "
            "max-size-bytes=0 max-size-time=0 ! vp8enc deadline=1 cpu-used=8 target-bitrate=600000 "
            "keyframe-max-dist=30 ! tee name=video-tee allow-not-linked=true "
            "raw-tee. ! queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! "
            "videoscale ! video/x-raw,width=320,height=180 ! jpegenc name=self-jpeg quality=70 ! "
            "appsink name=self-frames";
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(description.c_str(), &error);
    if (!parsed)
        return Error{"cannot build the media pipeline: " + error_text(error)};
    // The parsed pipeline comes floating; sinking it gives the session the one reference that
    // stop() releases.
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(parsed));
    ++g_live_pipelines;
    g_object_weak_ref(
        G_OBJECT(m_pipeline), [](gpointer, GObject*) { --g_live_pipelines; }, nullptr);

    // gst_bin_get_by_name adds a reference. Giving it back at once leaves borrowed pointers that
    // hold as long as the element is in the pipeline, so stop() nulls them and does not unref
    // them.
    auto by_name = [this](const char* name) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
        if (element)
            gst_object_unref(element); // the pipeline keeps it
        return element;
    };
    m_volume = by_name("mute");
    m_audio_tee = by_name("audio-tee");
    // The mute element sits ahead of self-level, so a muted microphone also reads silent on the
    // own indicator, while the encoder keeps getting silence and the stream stays up.
    g_object_set(m_volume, "mute", !m_options.audio, nullptr);
    tag_level(by_name("self-level"), "self");

    // Sources are added after parsing because they are chosen at run time and swap_source() later
    // replaces just this bin. capture_bin() has already tried the device, so a busy microphone
    // does not fail the session.
    auto audio = capture_bin(true, m_options.sources, m_captured_audio);
    if (!audio)
        return audio.error();
    m_audio_source = *audio;
    gst_bin_add(GST_BIN(m_pipeline), m_audio_source);
    if (!gst_element_link(m_audio_source, m_volume))
        return Error{"cannot link the microphone"};

    if (m_options.video) {
        m_video_tee = by_name("video-tee");
        GstElement* raw = by_name("raw-tee");
        // Done before the pipeline starts, so the very first frame is already throttled and
        // delivered as "self".
        add_throttle(by_name("self-jpeg"));
        wire_frames(by_name("self-frames"), m_shared, "self");
        auto video = capture_bin(false, m_options.sources, m_captured_video);
        if (!video)
            return video.error();
        m_video_source = *video;
        gst_bin_add(GST_BIN(m_pipeline), m_video_source);
        if (!gst_element_link(m_video_source, raw))
            return Error{"cannot link the camera"};
    }

    GstRef<GstBus> bus(gst_element_get_bus(m_pipeline));
    // The watch calls on_bus_message() from the main loop with a bare `this`, so stop() must
    // remove it before the session goes. It is added before PLAYING to catch errors raised while
    // starting.
    m_bus_watch = gst_bus_add_watch(bus.get(), on_bus_message, this);

    // Only an immediate failure is returned; trouble that shows up later arrives as an error
    // message on the bus.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Error{"the microphone or camera could not be started"};
    log_info(kTarget, std::string("media started (") + (m_options.video ? "audio and video" : "audio") +
                          (m_options.sources == SourceKind::TestSources ? ", test sources)" : ")"));
    return {};
}

// Runs on the main context through the bus watch, so it may use the session and m_peers directly,
// unlike the callbacks on streaming threads.
int MediaSession::on_bus_message(GstBus*, GstMessage* message, void* data) {
    auto* self = static_cast<MediaSession*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure* structure = gst_message_get_structure(message);
        if (structure && gst_structure_has_name(structure, "level")) {
            auto* who =
                static_cast<const char*>(g_object_get_data(G_OBJECT(GST_MESSAGE_SRC(message)), kWhoKey));
            if (who)
                self->m_events.level(who, level_of(structure));
        }
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* details = nullptr;
        gst_message_parse_error(message, &error, &details);
        GCharPtr debug(details);
        GCharPtr path(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
        log_error(kTarget, std::string(path ? path.get() : "?") + ": " + error_text(error) +
                               (debug ? std::string(" (") + debug.get() + ")" : ""));
        // An error inside one connection fails that peer; the others go on.
        for (auto& [id, peer] : self->m_peers) {
            // An error in the shared part of the pipeline lies in no peer's bin and is only
            // logged. Waiting peers have no bin and are skipped.
            if (peer->bin && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(peer->bin)))
                SessionAccess::set_state(*self, *peer, "failed");
        }
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        log_warn(kTarget, error_text(error));
        break;
    }
    default:
        break;
    }
    // Any other value would remove the watch while m_bus_watch still names it.
    return G_SOURCE_CONTINUE;
}

// Builds a connection in a fixed order: elements and handlers, senders, the bin into the pipeline,
// the tee branches, then the entry in m_peers. An error returns before that entry is made. The
// payload types are the defaults when offering and the offer's own numbers when answering.
Result<std::shared_ptr<MediaSession::Peer>> MediaSession::add_peer(const std::string& peer_id, bool initiator,
                                                                   int audio_pt, int video_pt) {
    auto peer = std::make_shared<Peer>();
    peer->id = peer_id;
    peer->generation = ++m_generation;
    peer->initiator = initiator;
    peer->bin = gst_bin_new(nullptr);
    peer->webrtc = make("webrtcbin", "webrtc");
    GstElement* audio_queue = make("queue");
    GstElement* audio_pay = make("rtpopuspay");
    if (!peer->webrtc || !audio_queue || !audio_pay) {
        // None of these elements is in a bin yet, so each is dropped by itself; discard() ignores
        // those that could not be made.
        for (GstElement* made : {peer->bin, peer->webrtc, audio_queue, audio_pay})
            discard(made);
        return Error{"GStreamer's WebRTC elements are not installed"};
    }
    gst_util_set_object_arg(G_OBJECT(peer->webrtc), "bundle-policy", "max-bundle");
    // The same number goes into the payloader and the caps below, or the packets would not match
    // the description.
    g_object_set(audio_pay, "pt", audio_pt, nullptr);
    gst_bin_add_many(GST_BIN(peer->bin), peer->webrtc, audio_queue, audio_pay, nullptr);
    // Handlers are connected before the bin joins the pipeline, so webrtcbin's first signals are
    // not missed.
    PeerRef ref{m_shared, peer_id, peer->generation, peer->bin, m_options.sources};
    connect_peer_signal(peer->webrtc, "on-negotiation-needed", on_negotiation_needed, ref);
    connect_peer_signal(peer->webrtc, "on-ice-candidate", on_ice_candidate, ref);
    connect_peer_signal(peer->webrtc, "notify::ice-gathering-state", on_gathering_state, ref);
    connect_peer_signal(peer->webrtc, "notify::connection-state", on_connection_state, ref);
    connect_peer_signal(peer->webrtc, "pad-added", on_incoming_pad, ref);

    if (m_options.candidates == CandidatePolicy::LoopbackOnly) {
        // With a local address given, libnice gathers on that one alone.
        GstWebRTCICE* held_ice = nullptr;
        g_object_get(peer->webrtc, "ice-agent", &held_ice, nullptr);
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

    // Connects one queue and payloader to webrtcbin and exposes the queue to the tee outside.
    // Requesting the sink pad makes webrtcbin create the transceiver, so direction and codec can
    // be set only after that, and must be set before an offer or answer is made.
    auto link_sender = [&](GstElement* queue, GstElement* pay, const std::string& caps_text,
                           const char* ghost) -> bool {
        if (!gst_element_link(queue, pay))
            return false;
        GstRef<GstPad> sink(gst_element_request_pad_simple(peer->webrtc, "sink_%u"));
        GstRef<GstPad> pay_src(gst_element_get_static_pad(pay, "src"));
        const bool linked = gst_pad_link(pay_src.get(), sink.get()) == GST_PAD_LINK_OK;
        GstWebRTCRTPTransceiver* held = nullptr;
        g_object_get(sink.get(), "transceiver", &held, nullptr);
        GstRef<GstWebRTCRTPTransceiver> transceiver(held);
        if (transceiver) {
            GstCapsPtr caps(gst_caps_from_string(caps_text.c_str()));
            // Sending and receiving share one transceiver, so each kind needs a single m-line.
            g_object_set(transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                         "codec-preferences", caps.get(), nullptr);
        }
        GstRef<GstPad> queue_sink(gst_element_get_static_pad(queue, "sink"));
        gst_element_add_pad(peer->bin, gst_ghost_pad_new(ghost, queue_sink.get()));
        return linked;
    };
    bool linked = link_sender(audio_queue, audio_pay,
                              "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                              "encoding-params=(string)2,payload=" +
                                  std::to_string(audio_pt),
                              "audio");
    if (m_options.video) {
        GstElement* video_queue = make("queue");
        GstElement* video_pay = make("rtpvp8pay");
        if (!video_queue || !video_pay) {
            for (GstElement* made : {peer->bin, video_queue, video_pay})
                discard(made);
            return Error{"GStreamer's VP8 elements are not installed"};
        }
        g_object_set(video_pay, "pt", video_pt, nullptr);
        gst_util_set_object_arg(G_OBJECT(video_pay), "picture-id-mode", "15-bit");
        gst_bin_add_many(GST_BIN(peer->bin), video_queue, video_pay, nullptr);
        linked = linked && link_sender(video_queue, video_pay,
                                       "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
                                       "rtcp-fb-nack-pli=(boolean)true,payload=" +
                                           std::to_string(video_pt),
                                       "video");
    }
    if (!linked) {
        // The bin is still floating and owns its elements, so dropping it frees the whole
        // connection.
        discard(peer->bin);
        return Error{"cannot link the connection to " + peer_id};
    }

    gst_bin_add(GST_BIN(m_pipeline), peer->bin);
    // The pipeline is already running, and a bin added to it stays stopped until told to follow.
    gst_element_sync_state_with_parent(peer->bin);
    // Linked once the connection runs, so the tees never push into a flushing pad.
    auto tee_to = [&](GstElement* tee, const char* ghost) {
        // Each connection takes another copy of the same encoded stream, so a further peer costs
        // no further encoding. The pad is kept because remove_peer() must release it.
        GstRef<GstPad> tee_pad(gst_element_request_pad_simple(tee, "src_%u"));
        GstRef<GstPad> sink(gst_element_get_static_pad(peer->bin, ghost));
        gst_pad_link(tee_pad.get(), sink.get());
        return tee_pad;
    };
    peer->audio_tee_pad = tee_to(m_audio_tee, "audio");
    if (m_options.video)
        peer->video_tee_pad = tee_to(m_video_tee, "video");
    // Tasks posted by the handlers look the peer up here, so the entry must exist before they run.
    m_peers[peer_id] = peer;
    SessionAccess::set_state(*this, *peer, "connecting");
    // webrtcbin may have asked for negotiation before it was running; the offer
    // is made once either way.
    if (initiator)
        on_negotiation_needed(peer->webrtc, &ref);
    return peer;
}

void MediaSession::remove_peer(Peer& peer) {
    // A waiting peer has nothing to take down, and the pointers cleared at the end let a second
    // call return here.
    if (!peer.bin)
        return;
    // The branches come off the shared tees while the bin still runs. If it were stopped first it
    // would refuse data, and the tee would pass that refusal up to the encoder that also feeds the
    // other connections.
    if (m_audio_tee && peer.audio_tee_pad)
        gst_element_release_request_pad(m_audio_tee, peer.audio_tee_pad.get());
    if (m_video_tee && peer.video_tee_pad)
        gst_element_release_request_pad(m_video_tee, peer.video_tee_pad.get());
    peer.audio_tee_pad.reset();
    peer.video_tee_pad.reset();
    gst_element_set_state(peer.bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), peer.bin);
    peer.bin = peer.webrtc = nullptr;
}

// The initiator builds its connection now and offers; the other side only records that it waits.
// An id already present is refused whatever its state, so disconnect() must come before a new
// attempt.
Result<void> MediaSession::connect(const std::string& peer_id, bool initiator) {
    if (!m_pipeline)
        return Error{"The meeting media is not running"};
    if (m_peers.contains(peer_id))
        return Error{"Already connected to " + peer_id};
    if (initiator) {
        auto made = add_peer(peer_id, true, kDefaultOpusPt, kDefaultVp8Pt);
        if (!made)
            return made.error();
        return {};
    }
    // The connection is built when the offer arrives, with the payload types it names.
    auto waiting = std::make_shared<Peer>();
    // This Peer has no bin. As remote_set is false it collects early candidates, until
    // apply_offer() replaces it with a full one.
    waiting->id = peer_id;
    waiting->generation = ++m_generation;
    m_peers[peer_id] = waiting;
    SessionAccess::set_state(*this, *waiting, "connecting");
    return {};
}

// Takes one message of the exchange: a description with type and sdp, or a candidate. A message
// with both is read as a description. An offer works even for an id that connect() has not seen,
// since apply_offer() then builds the peer.
Result<void> MediaSession::signal(const std::string& peer_id, const Json& data) {
    if (!m_pipeline)
        return Error{"The meeting media is not running"};
    if (!data.is_object())
        return Error{"argument 'data' must be an object"};
    if (auto description = data.find("description"); description != data.end()) {
        if (!description->is_object() || !description->value("sdp", Json()).is_string())
            return Error{"the description has no SDP"};
        const std::string type = description->value("type", "");
        const std::string sdp = (*description)["sdp"].get<std::string>();
        if (type == "offer")
            return apply_offer(peer_id, sdp);
        if (type == "answer") {
            auto it = m_peers.find(peer_id);
            // An answer fits only a connection built here as initiator; a waiting peer has no
            // webrtcbin to give it to.
            if (it == m_peers.end() || !it->second->webrtc || !it->second->initiator)
                return Error{"No offer was sent to " + peer_id};
            return apply_answer(*it->second, sdp);
        }
        return Error{"unknown description type: " + type};
    }
    if (auto candidate = data.find("candidate"); candidate != data.end()) {
        auto it = m_peers.find(peer_id);
        if (it == m_peers.end())
            return Error{"Not connected to " + peer_id};
        // Null marks the end of the far side's candidates. It is accepted without error, and
        // nothing is passed on.
        if (candidate->is_null())
            return {};
        if (!candidate->is_object() || !candidate->value("candidate", Json()).is_string())
            return Error{"the candidate has no text"};
        Peer& peer = *it->second;
        // Candidates may arrive ahead of the description; remote_description_set() applies them
        // later.
        if (!peer.remote_set)
            peer.remote_candidates.push_back(*candidate);
        else
            add_remote_candidate(peer, *candidate);
        return {};
    }
    return Error{"the signal holds neither a description nor a candidate"};
}

void MediaSession::add_remote_candidate(Peer& peer, const Json& candidate) {
    // signal() has checked that this is a string before passing the candidate on or queueing it.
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
    g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", mline, text.c_str());
}

namespace {
// A description of the far side; without a single m-line it is no use.
Result<GstSdpPtr> parse_sdp(const std::string& text, const char* what) {
    GstSDPMessage* parsed = nullptr;
    const bool ok = gst_sdp_message_new_from_text(text.c_str(), &parsed) == GST_SDP_OK;
    // Takes the message over even when parsing failed, so the error path frees it too.
    GstSdpPtr sdp(parsed);
    if (!ok || !sdp || gst_sdp_message_medias_len(sdp.get()) == 0)
        return Error{std::string("the ") + what + " is not valid SDP"};
    return sdp;
}
} // namespace

// Answering goes in steps that each wait for webrtcbin: set the remote description, apply queued
// candidates, create the answer, send it. The returned result covers only what happens before the
// first wait; a missing answer shows up later as the state "failed".
Result<void> MediaSession::apply_offer(const std::string& peer_id, const std::string& sdp_text_in) {
    auto sdp = parse_sdp(sdp_text_in, "offer");
    if (!sdp)
        return sdp.error();
    auto existing = m_peers.find(peer_id);
    std::shared_ptr<Peer> peer;
    if (existing != m_peers.end() && existing->second->webrtc) {
        // A new offer on a running connection (an ICE restart, say) is answered by
        // the same webrtcbin; its candidates wait for the new description.
        peer = existing->second;
        peer->remote_set = false;
    } else {
        std::vector<Json> early;
        if (existing != m_peers.end()) {
            // The waiting entry gives way to a new Peer built with the offer's payload types. Its
            // candidates are carried over, or those that came before the offer would be lost.
            early = std::move(existing->second->remote_candidates);
            m_peers.erase(existing);
        }
        auto [opus, vp8] = offered_payload_types(sdp->get());
        auto made = add_peer(peer_id, false, opus, vp8);
        if (!made)
            return made.error();
        peer = *made;
        peer->remote_candidates = std::move(early);
    }
    // The description takes the SDP message over, hence release().
    GstDescriptionPtr offer(gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp->release()));
    // The tasks below carry id and generation instead of a pointer, because the peer may be
    // disconnected between two steps.
    const std::uint64_t expected = peer->generation;
    GstPromise* remote_set =
        promise(m_shared, [peer_id, expected](MediaSession& session, const GstStructure*) {
            auto target = SessionAccess::peer(session, peer_id, expected);
            if (!target)
                return;
            SessionAccess::remote_description_set(session, *target);
            // An answer can only be made for a remote description that is in place, so it is asked
            // for in the reply to setting it.
            GstPromise* answered =
                promise(SessionAccess::shared(session),
                        [peer_id, expected](MediaSession& current, const GstStructure* reply) {
                            auto answering = SessionAccess::peer(current, peer_id, expected);
                            GstWebRTCSessionDescription* answer = nullptr;
                            if (!answering || !reply ||
                                !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                                   &answer, nullptr)) {
                                if (answering) {
                                    log_error(kTarget, "webrtcbin made no answer for " + peer_id);
                                    SessionAccess::set_state(current, *answering, "failed");
                                }
                                return;
                            }
                            GstDescriptionPtr owned(answer);
                            SessionAccess::send_local_description(current, *answering, owned.get());
                        });
            g_signal_emit_by_name(target->webrtc, "create-answer", nullptr, answered);
        });
    g_signal_emit_by_name(peer->webrtc, "set-remote-description", offer.get(), remote_set);
    return {};
}

// The last step of an offer made here. Queued candidates are applied once webrtcbin has replied,
// and the outcome arrives through on_connection_state().
Result<void> MediaSession::apply_answer(Peer& peer, const std::string& sdp_text_in) {
    auto sdp = parse_sdp(sdp_text_in, "answer");
    if (!sdp)
        return sdp.error();
    GstDescriptionPtr answer(gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp->release()));
    const std::string id = peer.id;
    const std::uint64_t expected = peer.generation;
    g_signal_emit_by_name(peer.webrtc, "set-remote-description", answer.get(),
                          promise(m_shared, [id, expected](MediaSession& session, const GstStructure*) {
                              if (auto target = SessionAccess::peer(session, id, expected))
                                  SessionAccess::remote_description_set(session, *target);
                          }));
    return {};
}

void MediaSession::disconnect(const std::string& peer_id) {
    auto it = m_peers.find(peer_id);
    if (it == m_peers.end())
        return;
    auto peer = it->second;
    // The entry goes first, so tasks still queued for this connection find no peer, while the
    // local pointer keeps it alive for the teardown. The event comes last, when the id is free
    // again, and is left out if "closed" was already reported.
    m_peers.erase(it);
    remove_peer(*peer);
    if (peer->state != "closed")
        m_events.peer_state(peer_id, "closed");
}

void MediaSession::set_media(bool audio, bool video) {
    if (!m_pipeline)
        return;
    // Audio is only muted and the microphone stays open, whereas video below changes its source.
    g_object_set(m_volume, "mute", !audio, nullptr);
    if (!m_options.video || video == m_camera_on)
        return;
    // Camera off releases the camera (its light goes off) and sends black frames;
    // the stream and its m-line stay.
    m_camera_on = video;
    // Turning the camera on can still give black frames, as capture_element() falls back to them
    // when no camera is found.
    GstElement* element = video ? camera_element() : test_source(false, true);
    if (!element) {
        log_error(kTarget, "the camera could not be opened again");
        return;
    }
    if (auto swapped = swap_source(false, element); !swapped) {
        log_error(kTarget, "switching the camera failed: " + swapped.error().message);
        if (video)
            m_captured_video = false;
    }
}

GstElement* MediaSession::camera_element() {
    // The id chosen in use_device() is looked up again each time, because the device may have been
    // unplugged while the camera was off.
    if (!m_camera_device.empty()) {
        if (GstElement* chosen = device_element("videoinput", m_camera_device))
            return chosen;
        log_warn(kTarget, "the chosen camera is gone; using the default one");
    }
    bool is_device = false;
    return capture_element(false, m_options.sources, is_device);
}

GstElement* MediaSession::device_element(const std::string& kind, const std::string& device_id) const {
    // With test sources, an id starting with "test:" gives a tone or bars without any device.
    if (m_options.sources == SourceKind::TestSources && device_id.rfind("test:", 0) == 0)
        return test_source(kind == "audioinput", false);
    GstElement* element = nullptr;
    // Ids are rebuilt on each call, so "#2" means the second device of that label at this moment.
    // Null is returned when no entry has both the kind and the id.
    for (auto& [device, entry] : list_devices()) {
        if (!element && entry.kind == kind && entry.id == device_id)
            element = gst_device_create_element(device.get(), nullptr);
    }
    return element;
}

Result<void> MediaSession::swap_source(bool audio, GstElement* element) {
    // A reference to the member, so the assignment below also updates what later calls see.
    GstElement*& current = audio ? m_audio_source : m_video_source;
    if (!current)
        return Error{audio ? "The meeting has no audio" : "The meeting has no video"};
    auto replacement =
        source_bin(element, audio ? kAudioTail : kVideoTail, audio ? "audio-source" : "video-source");
    if (!replacement)
        return replacement.error();
    // The device in use stays until the new one has opened.
    if (!opens(*replacement)) {
        discard(*replacement);
        return Error{"The device could not be opened"};
    }
    GstRef<GstPad> old_src(gst_element_get_static_pad(current, "src"));
    // The pad behind the source has to be found now, since removing the old bin breaks the link.
    GstRef<GstPad> next(gst_pad_get_peer(old_src.get()));
    gst_element_set_state(current, GST_STATE_NULL);
    // The old bin leaves before the new one enters: both have the same name, and a bin refuses two
    // children of one name. The encoder, tees and connections stay as they are, so nothing has to
    // be negotiated again.
    gst_bin_remove(GST_BIN(m_pipeline), current);
    current = *replacement;
    gst_bin_add(GST_BIN(m_pipeline), current);
    GstRef<GstPad> new_src(gst_element_get_static_pad(current, "src"));
    const bool linked = next && gst_pad_link(new_src.get(), next.get()) == GST_PAD_LINK_OK;
    // opens() left the new bin in READY; it is raised to the pipeline's state after the link, so
    // its first buffer has somewhere to go.
    if (!linked || !gst_element_sync_state_with_parent(current))
        return Error{"the device could not be started"};
    return {};
}

Result<void> MediaSession::use_device(const std::string& kind, const std::string& device_id) {
    if (!m_pipeline)
        return Error{"The meeting media is not running"};
    if (kind != "audioinput" && kind != "videoinput")
        return Error{"unknown device kind: " + kind};
    const bool audio = kind == "audioinput";
    if (!audio && !m_options.video)
        return Error{"The meeting has no video"};
    GstElement* element = device_element(kind, device_id);
    if (!element)
        return Error{"No device found with id: " + device_id};
    if (!audio) {
        // Stored before the camera-off check, so camera_element() finds the choice when
        // set_media() turns the camera on.
        m_camera_device = device_id;
        // With the camera off the choice waits for the camera to come back on.
        if (!m_camera_on) {
            discard(element);
            return {};
        }
    }
    auto swapped = swap_source(audio, element);
    // A chosen source now feeds this kind, even if the session began with silence or black.
    if (swapped)
        (audio ? m_captured_audio : m_captured_video) = true;
    return swapped;
}

// Asks each built connection for its statistics and calls `done` once, with all peers, when the
// last has replied. With none built, `done` runs before this returns. If the session stops first,
// the replies are dropped and `done` is not called.
void MediaSession::stats(std::function<void(std::vector<PeerCounters>)> done) {
    // Shared by the pending replies. counters and kinds run in parallel, one slot per peer,
    // waiting peers included.
    struct Gather {
        std::vector<PeerCounters> counters;
        std::vector<std::map<guint, std::string>> kinds;
        size_t waiting = 0;
        std::function<void(std::vector<PeerCounters>)> done;
    };
    auto gather = std::make_shared<Gather>();
    gather->done = std::move(done);
    std::vector<std::shared_ptr<Peer>> connected;
    for (auto& [id, peer] : m_peers) {
        PeerCounters counters;
        counters.peer_id = id;
        gather->counters.push_back(counters);
        gather->kinds.push_back(peer->ssrc_kinds);
        if (peer->webrtc)
            connected.push_back(peer);
    }
    // Set in full before the first request, so an early reply cannot bring the count to 0 too
    // soon.
    gather->waiting = connected.size();
    if (connected.empty()) {
        gather->done(std::move(gather->counters));
        return;
    }
    for (auto& peer : connected) {
        // The position in `connected` will not do, since waiting peers have a slot but no request.
        // With a waiting peer A and a connected peer B, B is first in `connected` but its slot is
        // 1.
        const size_t slot =
            static_cast<size_t>(std::find_if(gather->counters.begin(), gather->counters.end(),
                                             [&](const PeerCounters& c) { return c.peer_id == peer->id; }) -
                                gather->counters.begin());
        g_signal_emit_by_name(
            peer->webrtc, "get-stats", nullptr,
            promise(m_shared, [gather, slot](MediaSession&, const GstStructure* reply) {
                // gst_structure_foreach takes a plain function and one pointer, so the slot's
                // counters and kinds travel together.
                struct Tally {
                    PeerCounters& counters;
                    const std::map<guint, std::string>& kinds;
                } tally{gather->counters[slot], gather->kinds[slot]};
                if (reply) {
                    gst_structure_foreach(
                        reply,
                        [](GQuark, const GValue* value, gpointer data) -> gboolean {
                            auto* into = static_cast<Tally*>(data);
                            PeerCounters* target = &into->counters;
                            // Each statistic is a structure nested as a field. TRUE goes on to the
                            // next field; FALSE would end the walk and lose the rest.
                            if (!GST_VALUE_HOLDS_STRUCTURE(value))
                                return TRUE;
                            const GstStructure* entry = gst_value_get_structure(value);
                            GstWebRTCStatsType type;
                            if (!gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                                        reinterpret_cast<gint*>(&type)))
                                return TRUE;
                            guint64 bytes = 0;
                            if (type == GST_WEBRTC_STATS_INBOUND_RTP &&
                                gst_structure_get_uint64(entry, "bytes-received", &bytes)) {
                                guint ssrc = 0;
                                gst_structure_get_uint(entry, "ssrc", &ssrc);
                                // The SSRC decides the kind: with 10 recorded as audio and 20 as
                                // video, 100 bytes on 10 and 900 on 20 give audio 100 and video
                                // 900. An entry without an SSRC is looked up as 0.
                                auto known = into->kinds.find(ssrc);
                                if (known == into->kinds.end())
                                    return TRUE; // not played yet, or not media
                                if (known->second == "video")
                                    target->video_bytes_received += bytes;
                                else if (known->second == "audio")
                                    target->audio_bytes_received += bytes;
                            } else if (type == GST_WEBRTC_STATS_OUTBOUND_RTP &&
                                       gst_structure_get_uint64(entry, "bytes-sent", &bytes)) {
                                // Sent bytes are summed over audio and video alike.
                                target->bytes_sent += bytes;
                            }
                            return TRUE;
                        },
                        &tally);
                }
                // Empty replies count as well, so one connection without statistics does not hold
                // back the rest. The tasks run on the main context, so a plain counter is enough.
                if (--gather->waiting == 0)
                    gather->done(std::move(gather->counters));
            }));
    }
}

// Does nothing when called again, as the destructor does after an explicit stop(). The session
// cannot be restarted: connect(), signal() and use_device() then return an error.
void MediaSession::stop() {
    if (!m_pipeline)
        return;
    m_shared->session = nullptr;
    // NULL stops every streaming thread and releases the devices (the camera light goes off).
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_bus_watch)
        g_source_remove(m_bus_watch);
    m_bus_watch = 0;
    // Drops the peers and their tee pad references; the bins go with the pipeline below.
    m_peers.clear();
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    // These were borrowed from the pipeline and would dangle from here on.
    m_audio_source = m_video_source = m_volume = m_audio_tee = m_video_tee = nullptr;
    log_info(kTarget, "media stopped");
}

} // namespace quorvel
