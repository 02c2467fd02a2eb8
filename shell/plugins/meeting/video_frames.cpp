#include "video_frames.h"

#include "cpp/glib_ref.h"
#include "gst_ref.h"
#include "media_session.h"

#include <gst/app/gstappsink.h>

namespace quorvel {
namespace {

constexpr gint64 kFrameIntervalUs = 250'000; // frames to the page, four a second

struct FrameRef {
    MainLink link;
    MediaSessionEvents* events;
    std::string who;
};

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
    gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, throttle_frames, new gint64(0),
                      [](gpointer data) { delete static_cast<gint64*>(data); });
}

GstFlowReturn on_frame_sample(GstAppSink* sink, gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::string jpeg(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
        ref->link.post(
            [events = ref->events, who = ref->who, jpeg = std::move(jpeg)] { events->frame(who, jpeg); });
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

std::string frames_tail(FrameSource source) {
    if (source == FrameSource::Own)
        return "queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! "
               "videoscale ! video/x-raw,width=320,height=180 ! jpegenc name=self-jpeg quality=70 ! "
               "appsink name=self-frames";
    return "videoconvert ! videoscale ! video/x-raw,width=480,pixel-aspect-ratio=1/1 ! "
           "jpegenc name=jpeg quality=70 ! appsink name=frames";
}

void hand_off_frames(GstBin* bin, FrameSource source, const MainLink& link, MediaSessionEvents& events,
                     const std::string& who) {
    const bool own = source == FrameSource::Own;
    GstRef<GstElement> jpeg(gst_bin_get_by_name(bin, own ? "self-jpeg" : "jpeg"));
    add_throttle(jpeg.get());
    GstRef<GstElement> appsink(gst_bin_get_by_name(bin, own ? "self-frames" : "frames"));
    g_object_set(appsink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_frame_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, new FrameRef{link, &events, who},
                               [](gpointer data) { delete static_cast<FrameRef*>(data); });
}

Json frame_message(const std::string& who, const std::string& jpeg) {
    GCharPtr data(g_base64_encode(reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size()));
    return {{"type", "frame"}, {"who", who}, {"mime", "image/jpeg"}, {"data", data.get()}};
}

} // namespace quorvel
