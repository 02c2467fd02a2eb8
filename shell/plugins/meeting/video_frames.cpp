#include "video_frames.h"

#include "gst_ref.h"
#include "media_session.h"

#include <gst/app/gstappsink.h>
#include <memory>

namespace quorvel {
namespace {

struct FrameRef {
    MainLink link;
    MediaSessionEvents* events;
    std::string who;
};

GstFlowReturn on_frame_sample(GstAppSink* sink, gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    // The picture itself travels, not a copy: the sample stays until a newer one is drawn.
    std::shared_ptr<GstSample> held(sample, gst_sample_unref);
    ref->link.post(
        [events = ref->events, who = ref->who, held = std::move(held)] { events->frame(who, held); });
    return GST_FLOW_OK;
}

} // namespace

// Whole pictures at their own size, only made smaller when they are larger than a tile
// shows; the tile letterboxes them. A leaky queue lets the drawing fall behind without
// holding up the connection.
std::string frames_tail(FrameSource source) {
    const std::string name = source == FrameSource::Own ? "self-frames" : "frames";
    return "queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! videoconvert ! "
           "videoscale ! video/x-raw,format=BGRx,width=[1,640],height=[1,360],pixel-aspect-ratio=1/1 ! "
           "appsink name=" +
           name;
}

void hand_off_frames(GstBin* bin, FrameSource source, const MainLink& link, MediaSessionEvents& events,
                     const std::string& who) {
    GstRef<GstElement> appsink(
        gst_bin_get_by_name(bin, source == FrameSource::Own ? "self-frames" : "frames"));
    g_object_set(appsink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_frame_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, new FrameRef{link, &events, who},
                               [](gpointer data) { delete static_cast<FrameRef*>(data); });
}

} // namespace quorvel
