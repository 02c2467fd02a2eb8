/*
 * Runs one GStreamer pipeline that encodes the user's sound, and picture if there is one, a single
 * time and shares the result through tees. start builds it around capture chains that are already
 * prepared, attaches the bus watch and sets it playing; later calls mute it, swap a source, or add
 * bins and request tee branches for them. Levels and errors arrive as bus messages and go on to
 * PipelineEvents from the default main context. Sources can be replaced without touching the
 * encoders or the branches behind them.
 */
#include "media_pipeline.h"

#include "gst_support.h"
#include "host/logger.h"
#include "video_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorvel {
namespace {

constexpr const char* kWhoKey = "quorvel-who";

std::atomic<int> g_live_pipelines{0};

// The indicator reads 0..1 as the page's own meter does: four times the RMS amplitude.
double level_of(const GstStructure* structure) {
    const GValue* rms = gst_structure_get_value(structure, "rms");
    double loudest = -200;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!rms || !G_VALUE_HOLDS(rms, g_value_array_get_type()))
        return 0;
    auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
    for (guint i = 0; values && i < values->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(values, i)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return std::clamp(4.0 * std::pow(10.0, loudest / 20.0), 0.0, 1.0);
}

} // namespace

// Makes the element post a reading every 200 ms and stores `who` on it. on_bus_message reads that
// key to tell whose level arrived, so a level element without it is ignored. The element owns the
// copied string.
void tag_level(GstElement* level, const std::string& who) {
    g_object_set(level, "interval", static_cast<guint64>(200 * GST_MSECOND), "post-messages", TRUE, nullptr);
    g_object_set_data_full(G_OBJECT(level), kWhoKey, g_strdup(who.c_str()), g_free);
}

Result<std::unique_ptr<MediaPipeline>> MediaPipeline::start(const MediaOptions& options, CallSources sources,
                                                            PipelineEvents& events,
                                                            const MainLink& frames_link,
                                                            MediaSessionEvents& frames_to) {
    ensure_gstreamer();
    // The object lives on the heap before build runs, because build hands its address to the bus
    // watch. If build fails, the destructor removes the watch and stops whatever was made.
    std::unique_ptr<MediaPipeline> pipeline(new MediaPipeline(events));
    if (auto built = pipeline->build(options, std::move(sources), frames_link, frames_to); !built)
        return built.error();
    return pipeline;
}

Result<void> MediaPipeline::build(const MediaOptions& options, CallSources sources,
                                  const MainLink& frames_link, MediaSessionEvents& frames_to) {
    // The tees accept having no branch linked, so encoding goes on while nobody is connected. The
    // leaky queue holds two raw frames and drops the older ones when the encoder falls behind,
    // which keeps delay from growing. At 30 frames a second, a key frame comes at least once a
    // second.
    std::string description =
        "volume name=mute ! level name=self-level ! audioconvert ! opusenc bitrate=32000 ! "
        "tee name=audio-tee allow-not-linked=true";
    if (options.video)
        description +=
            " tee name=raw-tee allow-not-linked=true ! queue leaky=downstream max-size-buffers=2 "
            "max-size-bytes=0 max-size-time=0 ! vp8enc deadline=1 cpu-used=8 target-bitrate=600000 "
            "keyframe-max-dist=30 ! tee name=video-tee allow-not-linked=true "
            "raw-tee. ! " +
            frames_tail(FrameSource::Own);
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(description.c_str(), &error);
    if (!parsed)
        return Error{"cannot build the media pipeline: " + take_error_message(error)};
    // The parser can return a pipeline and still report a recoverable error; the pipeline is used
    // and the error only freed.
    if (error)
        g_error_free(error);
    m_pipeline = sink_started(parsed);
    ++g_live_pipelines;
    // The count falls when the pipeline object itself is destroyed, not when this class lets go of
    // it, so live() still counts a pipeline that something else holds.
    g_object_weak_ref(
        G_OBJECT(m_pipeline.get()), [](gpointer, GObject*) { --g_live_pipelines; }, nullptr);

    auto by_name = [this](const char* name) {
        return GstRef<GstElement>(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), name));
    };
    m_volume = by_name("mute");
    m_audio_tee = by_name("audio-tee");
    // A call without audio has the same sound path, only muted, so set_muted can turn the
    // microphone on later without rebuilding.
    g_object_set(m_volume.get(), "mute", !options.audio, nullptr);
    tag_level(by_name("self-level").get(), "self");

    m_audio_source = std::move(sources.audio.chain);
    gst_bin_add(GST_BIN(m_pipeline.get()), m_audio_source.get());
    if (!gst_element_link(m_audio_source.get(), m_volume.get()))
        return Error{"cannot link the microphone"};

    if (options.video) {
        m_video_tee = by_name("video-tee");
        GstRef<GstElement> raw = by_name("raw-tee");
        hand_off_frames(GST_BIN(m_pipeline.get()), FrameSource::Own, frames_link, frames_to, "self");
        if (!sources.video)
            return Error{"the camera chain is missing"};
        m_video_source = std::move(sources.video->chain);
        gst_bin_add(GST_BIN(m_pipeline.get()), m_video_source.get());
        if (!gst_element_link(m_video_source.get(), raw.get()))
            return Error{"cannot link the camera"};
    }

    GstRef<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    m_bus_watch.reset(gst_bus_create_watch(bus.get()));
    // The callback gets a bare pointer to this object, so the watch must not outlive it. Attaching
    // to null means the default main context.
    g_source_set_callback(m_bus_watch.get(), G_SOURCE_FUNC(on_bus_message), this, nullptr);
    g_source_attach(m_bus_watch.get(), nullptr);

    // Only an immediate failure shows up here; one that comes later on a streaming thread arrives
    // as an error message on the bus.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Error{"the microphone or camera could not be started"};
    log_info(kMeetingLog, std::string("media started (") + (options.video ? "audio and video" : "audio") +
                              (options.sources == SourceKind::TestSources ? ", test sources)" : ")"));
    return {};
}

MediaPipeline::~MediaPipeline() {
    // The watch goes first, so no message is delivered to an object that is being taken down. stop
    // then copes with a pipeline that was never built.
    m_bus_watch.reset();
    stop();
}

void MediaPipeline::stop() {
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

int MediaPipeline::live() {
    return g_live_pipelines.load();
}

gboolean MediaPipeline::on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<MediaPipeline*>(data);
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
        log_error(kMeetingLog, std::string(path ? path.get() : "?") + ": " + take_error_message(error) +
                                   (debug ? std::string(" (") + debug.get() + ")" : ""));
        // The failing object is passed on as it is, so the receiver can work out which part of the
        // call it belongs to; the pipeline itself is not stopped here.
        self->m_events.element_failed(GST_MESSAGE_SRC(message));
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        log_warn(kMeetingLog, take_error_message(error));
        break;
    }
    default:
        break;
    }
    // Any other return value would remove the watch, and levels and errors would stop arriving.
    return G_SOURCE_CONTINUE;
}

void MediaPipeline::set_muted(bool muted) {
    g_object_set(m_volume.get(), "mute", muted, nullptr);
}

// Expects a replacement that is already opened, as DeviceMonitor::open returns it. The old chain
// is closed before the new one is linked, so after an error the old source is gone and the
// replacement sits in its place.
Result<void> MediaPipeline::swap_source(MediaKind kind, GstStartedRef replacement) {
    GstStartedRef& current = kind == MediaKind::Audio ? m_audio_source : m_video_source;
    if (!current)
        return Error{kind == MediaKind::Audio ? "The meeting has no audio" : "The meeting has no video"};
    GstRef<GstPad> old_src(gst_element_get_static_pad(current.get(), "src"));
    // The peer, the volume's sink pad for sound or the raw tee's for video, must be fetched now:
    // removing the chain from the bin unlinks its pads and the way to it is lost.
    GstRef<GstPad> next(gst_pad_get_peer(old_src.get()));
    gst_element_set_state(current.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline.get()), current.get());
    current = std::move(replacement);
    gst_bin_add(GST_BIN(m_pipeline.get()), current.get());
    GstRef<GstPad> new_src(gst_element_get_static_pad(current.get(), "src"));
    const bool linked = next && gst_pad_link(new_src.get(), next.get()) == GST_PAD_LINK_OK;
    // A chain added to a playing pipeline keeps its own state, so it has to be brought up to the
    // pipeline's or it would send nothing.
    if (!linked || !gst_element_sync_state_with_parent(current.get()))
        return Error{"the device could not be started"};
    return {};
}

// The bin joins in the state it has; nothing here starts it.
void MediaPipeline::add(GstElement* bin) const {
    gst_bin_add(GST_BIN(m_pipeline.get()), bin);
}

// Drops the pipeline's reference and leaves the bin's state alone, so a caller that still has to
// stop the bin needs a reference of its own.
void MediaPipeline::remove(GstElement* bin) const {
    gst_bin_remove(GST_BIN(m_pipeline.get()), bin);
}

// Asks the tee for a new output pad, or gives null for video in a call without it. Dropping the
// returned reference does not take the pad off the tee; release_branch does, and it needs the same
// kind to find the right tee.
GstRef<GstPad> MediaPipeline::branch(MediaKind kind) const {
    GstElement* tee = kind == MediaKind::Audio ? m_audio_tee.get() : m_video_tee.get();
    return GstRef<GstPad>(tee ? gst_element_request_pad_simple(tee, "src_%u") : nullptr);
}

void MediaPipeline::release_branch(MediaKind kind, GstPad* pad) const {
    GstElement* tee = kind == MediaKind::Audio ? m_audio_tee.get() : m_video_tee.get();
    if (tee && pad)
        gst_element_release_request_pad(tee, pad);
}

} // namespace quorvel
