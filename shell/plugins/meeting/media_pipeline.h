#pragma once

// The shared part of one call's media: capture, mute, the own level, one encoder per
// kind and a tee each connection takes its copy from, and the own preview.

#include "cpp/glib_ref.h"
#include "cpp/result.h"
#include "device_monitor.h"
#include "gst_ref.h"
#include "main_link.h"
#include "media_options.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel {

class MediaSessionEvents;

// What the pipeline's bus reports, on the main context.
class PipelineEvents {
  public:
    virtual ~PipelineEvents() = default;
    // Speaking level of a peer or of "self", 0..1.
    virtual void level(const std::string& who, double level) = 0;
    // An element inside the pipeline failed; `where` is that element.
    virtual void element_failed(GstObject* where) = 0;
};

// The capture a call starts with, opened already.
struct CallSources {
    OpenSource audio;
    std::optional<OpenSource> video; // a video call only
};

// The levels of `who` reach the pipeline's events through its bus.
void tag_level(GstElement* level, const std::string& who);

// Main context only. Without a connection the tees drop what the encoders make.
class MediaPipeline {
  public:
    // Builds the pipeline around the opened capture and starts it. The own preview's
    // frames go to `frames_to` while `frames_link` holds.
    static Result<std::unique_ptr<MediaPipeline>> start(const MediaOptions& options, CallSources sources,
                                                        PipelineEvents& events, const MainLink& frames_link,
                                                        MediaSessionEvents& frames_to);
    ~MediaPipeline();
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    // NULL stops every streaming thread and releases the devices (the camera light goes off).
    void stop();
    void set_muted(bool muted);
    // Puts an opened chain in the place of the capture of that kind; the old one closes.
    Result<void> swap_source(MediaKind kind, GstStartedRef replacement);

    // A connection's bin joins and leaves the pipeline through these.
    void add(GstElement* bin) const;
    void remove(GstElement* bin) const;
    // A new branch of the encoder's tee of that kind, and its release.
    GstRef<GstPad> branch(MediaKind kind) const;
    void release_branch(MediaKind kind, GstPad* pad) const;

    // Pipelines that exist right now, for the leak checks of the tests.
    static int live();

  private:
    explicit MediaPipeline(PipelineEvents& events) : m_events(events) {}
    Result<void> build(const MediaOptions& options, CallSources sources, const MainLink& frames_link,
                       MediaSessionEvents& frames_to);
    static gboolean on_bus_message(GstBus*, GstMessage* message, gpointer data);

    PipelineEvents& m_events;
    GstStartedRef m_pipeline;
    GstRef<GstElement> m_volume;
    GstRef<GstElement> m_audio_tee;
    GstRef<GstElement> m_video_tee;
    // Our own references beside the pipeline's, so a replaced source closes as it goes.
    GstStartedRef m_audio_source;
    GstStartedRef m_video_source;
    GUnique<GSource> m_bus_watch;
};

} // namespace quorvel
