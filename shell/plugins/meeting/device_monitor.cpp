/*
 * Finds microphones, cameras and speakers through GStreamer's device monitor and wraps a capture
 * source in a bin that converts its output to a fixed format. A source element comes from
 * default_element, find or blank; source_chain builds the bin, and the chain opener takes it to
 * READY, so a busy device fails before a running call depends on it. A camera element carries its
 * offered caps as object data, which tells source_chain whether to put a JPEG decoder in front. No
 * device list is kept: a lookup asks the system again, so an id holds only while that device is
 * still listed.
 */
#include "device_monitor.h"

#include "cpp/glib_ref.h"
#include "gst_support.h"
#include "host/logger.h"

#include <map>

namespace quorvel {
namespace {

// Both tails end in a capsfilter, so a source swapped in during a call delivers the same rate and
// channels, or picture size and frame rate, as the one it replaces.
constexpr const char* kAudioTail =
    "audioconvert ! audioresample ! capsfilter caps=\"audio/x-raw,rate=48000,channels=2\"";
// Whatever the camera gives becomes 640x360 at 30 frames a second; videoscale keeps the
// picture's shape with borders.
constexpr const char* kVideoTail =
    "videoconvert ! videoscale ! videorate ! "
    "capsfilter caps=\"video/x-raw,format=I420,width=640,height=360,framerate=30/1\"";
// A camera that gives its full rate only as MJPEG (most USB webcams above 640x480) is
// decoded; the sizes closest to the call's come first.
constexpr const char* kJpegHead =
    "capsfilter caps=\"image/jpeg,width=640,height=360,framerate=30/1; "
    "image/jpeg,width=640,height=480,framerate=30/1; "
    "image/jpeg,width=[320,1280],height=[180,720],framerate=[24/1,60/1]; image/jpeg\" ! jpegdec ! ";
// What a camera's device offers, kept on its element until the chain around it is built.
constexpr const char* kOfferedCapsKey = "quorvel-offered-caps";

bool is_audio(MediaKind kind) {
    return kind == MediaKind::Audio;
}

const char* device_class(MediaKind kind) {
    return is_audio(kind) ? "Audio/Source" : "Video/Source";
}

// The devices of the given classes the system knows now.
std::vector<GstRef<GstDevice>> find_devices(std::initializer_list<const char*> classes) {
    GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
    // Filters add up: a device is listed when it matches one of the classes, and the null caps
    // leave its formats unrestricted.
    for (const char* klass : classes)
        gst_device_monitor_add_filter(monitor.get(), klass, nullptr);
    gst_device_monitor_start(monitor.get());
    GList* found = gst_device_monitor_get_devices(monitor.get());
    gst_device_monitor_stop(monitor.get());
    std::vector<GstRef<GstDevice>> out;
    for (GList* item = found; item; item = item->next)
        out.emplace_back(GST_DEVICE(item->data)); // the list's reference moves here
    g_list_free(found);
    return out;
}

bool has_device(const char* klass) {
    return !find_devices({klass}).empty();
}

// Pairs each device with the description the page sees. The ids are made here and nowhere else, so
// find and speaker must search this same list for an id from devices() to match.
std::vector<std::pair<GstRef<GstDevice>, CaptureDevice>> list_devices() {
    ensure_gstreamer();
    std::vector<std::pair<GstRef<GstDevice>, CaptureDevice>> out;
    std::map<std::string, int> seen;
    for (auto& device : find_devices({"Audio/Source", "Video/Source", "Audio/Sink"})) {
        GCharPtr klass(gst_device_get_device_class(device.get()));
        GCharPtr name(gst_device_get_display_name(device.get()));
        CaptureDevice entry;
        const std::string k = klass ? klass.get() : "";
        // Whatever is neither an audio nor a video source counts as an output, which fits because
        // the only other class asked for is Audio/Sink.
        entry.kind = k.find("Audio/Source") != std::string::npos   ? "audioinput"
                     : k.find("Video/Source") != std::string::npos ? "videoinput"
                                                                   : "audiooutput";
        entry.label = name ? name.get() : "Device";
        // Two devices of one name are told apart by their order.
        int& count = seen[entry.kind + entry.label];
        // The first device of a name gets no number: two microphones called "USB Mic" become
        // "audioinput:USB Mic" and "audioinput:USB Mic #2". The count is kept per kind and label,
        // so a speaker of that name starts afresh. The number follows the listing order and can
        // move to the other device when one is unplugged.
        entry.id = entry.kind + ":" + entry.label + (count ? " #" + std::to_string(count + 1) : "");
        ++count;
        out.emplace_back(std::move(device), std::move(entry));
    }
    return out;
}

// Gives a tone or colour bars, or silence or black when `blank` is set. The result is null when
// the GStreamer plug-in is missing, which source_chain turns into an error.
GstRef<GstElement> test_source(MediaKind kind, bool blank) {
    const bool audio = is_audio(kind);
    GstRef<GstElement> element = sink_ref(make_element(audio ? "audiotestsrc" : "videotestsrc"));
    if (!element)
        return element;
    // A live source makes its data at the pace of the clock, as a real device does, instead of as
    // fast as the encoder takes it.
    g_object_set(element.get(), "is-live", TRUE, nullptr);
    if (audio)
        gst_util_set_object_arg(G_OBJECT(element.get()), "wave", blank ? "silence" : "sine");
    else
        gst_util_set_object_arg(G_OBJECT(element.get()), "pattern", blank ? "black" : "smpte");
    // Moving bars: a picture a person recognises, and an encoder that keeps sending.
    if (!audio && !blank)
        g_object_set(element.get(), "horizontal-speed", 4, nullptr);
    if (audio && !blank)
        g_object_set(element.get(), "volume", 0.2, nullptr);
    return element;
}

// A camera element made from `device`, carrying what the device offers.
GstRef<GstElement> camera_element(GstDevice* device) {
    GstRef<GstElement> element = sink_ref(gst_device_create_element(device, nullptr));
    if (element)
        mark_offered_caps(element.get(), GstCapsPtr(gst_device_get_caps(device)));
    return element;
}

// The capture element a call starts with: a device, or a test source. Without a
// microphone or camera the call still runs, sending silence or black.
GstRef<GstElement> default_element(MediaKind kind, SourceKind sources, bool& is_device) {
    // Set on every path, since open_default uses it to decide whether the chain has a device to
    // open. It is true even if making the element then fails.
    is_device = false;
    if (sources == SourceKind::TestSources)
        return test_source(kind, false);
    if (!has_device(device_class(kind))) {
        log_warn(kMeetingLog, is_audio(kind) ? "no microphone was found; the call sends silence"
                                             : "no camera was found; the call sends black frames");
        return test_source(kind, true);
    }
    is_device = true;
    if (is_audio(kind))
        return sink_ref(make_element("autoaudiosrc"));
    // The first camera, with what it offers, so that an MJPEG-only one is decoded.
    auto cameras = find_devices({"Video/Source"});
    // The devices are listed a second time here, so the camera seen by has_device may have gone in
    // between; v4l2src then stands in, without offered caps, and is treated as raw.
    return cameras.empty() ? sink_ref(make_element("v4l2src")) : camera_element(cameras.front().get());
}

// A bin of `source` followed by the conversion the encoder needs, with one ghost src pad.
Result<GstStartedRef> source_chain(GstRef<GstElement> source, MediaKind kind) {
    if (!source)
        return Error{"the capture element is missing"};
    std::string description = kAudioTail;
    if (!is_audio(kind)) {
        // Test sources and the plain v4l2src carry no such data; the lookup then gives null and
        // choose_camera_format answers Raw.
        const auto* offered =
            static_cast<const GstCaps*>(g_object_get_data(G_OBJECT(source.get()), kOfferedCapsKey));
        auto format = choose_camera_format(offered);
        if (!format)
            return format.error();
        description = std::string(*format == CameraFormat::Jpeg ? kJpegHead : "") + kVideoTail;
    }
    GError* error = nullptr;
    // TRUE makes ghost pads for the unlinked ends of the description, which gives the tail the
    // sink pad linked below and the "src" pad fetched after it.
    GstRef<GstElement> tail = sink_ref(gst_parse_bin_from_description(description.c_str(), TRUE, &error));
    if (!tail)
        return Error{"cannot build the capture chain: " + take_error_message(error)};
    // Held as a started reference from the beginning, so an early return below also takes the bin,
    // and the source in it, to NULL.
    GstStartedRef chain = sink_started(gst_bin_new(is_audio(kind) ? "audio-source" : "video-source"));
    gst_bin_add_many(GST_BIN(chain.get()), source.get(), tail.get(), nullptr);
    if (!gst_element_link(source.get(), tail.get()))
        return Error{"cannot link the capture source"};
    GstRef<GstPad> src(gst_element_get_static_pad(tail.get(), "src"));
    // The name "src" matters: MediaPipeline::swap_source looks the pad up by it when it replaces
    // one chain with another.
    gst_element_add_pad(chain.get(), gst_ghost_pad_new("src", src.get()));
    return chain;
}

} // namespace

// The element takes over the caps and drops them when it is destroyed or marked again. Null caps
// leave the element unmarked.
void mark_offered_caps(GstElement* camera, GstCapsPtr offered) {
    if (offered)
        g_object_set_data_full(G_OBJECT(camera), kOfferedCapsKey, offered.release(),
                               [](gpointer caps) { gst_caps_unref(static_cast<GstCaps*>(caps)); });
}

// The order of the tests is the preference. A camera with raw 1280x720 at 10 frames a second and
// MJPEG fails the first test on its rate and gets Jpeg; one with only raw 320x240 fails the first
// two and still gets Raw, to be scaled up by the tail.
Result<CameraFormat> choose_camera_format(const GstCaps* offered) {
    if (!offered || gst_caps_is_any(offered))
        return CameraFormat::Raw; // not known: raw, as negotiation finds it
    auto offers = [offered](const char* wanted) {
        GstCapsPtr caps(gst_caps_from_string(wanted));
        return gst_caps_can_intersect(offered, caps.get());
    };
    // 2147483647 is the largest int, so these ranges have a lower bound only. One offered format
    // must meet all three at once; a large size at a low rate and a small size at a high rate do
    // not add up to a match.
    if (offers("video/x-raw,width=[640,2147483647],height=[360,2147483647],framerate=[24/1,2147483647/1]"))
        return CameraFormat::Raw;
    if (offers("image/jpeg"))
        return CameraFormat::Jpeg;
    if (offers("video/x-raw"))
        return CameraFormat::Raw;
    return Error{"the camera gives neither raw nor MJPEG pictures"};
}

bool open_capture_chain(GstElement* chain) {
    if (gst_element_set_state(chain, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
        return true;
    // A failed change can leave some elements of the chain in READY, so the whole chain goes back
    // to NULL to let go of what did open.
    gst_element_set_state(chain, GST_STATE_NULL);
    return false;
}

// An empty opener is replaced here, so m_open_chain can be called without a check.
DeviceMonitor::DeviceMonitor(SourceKind sources, ChainOpener open_chain)
    : m_sources(sources), m_open_chain(open_chain ? std::move(open_chain) : ChainOpener(open_capture_chain)) {
}

std::vector<CaptureDevice> DeviceMonitor::devices() {
    std::vector<CaptureDevice> out;
    for (auto& [device, entry] : list_devices())
        out.push_back(std::move(entry));
    return out;
}

// Tries the default source first and falls back to a blank chain when building or opening it
// fails. An error comes back only if the blank chain cannot be built either.
Result<OpenSource> DeviceMonitor::open_default(MediaKind kind) const {
    bool is_device = false;
    GstRef<GstElement> element = default_element(kind, m_sources, is_device);
    // Silence and black open nothing; devices and test sources open before they join.
    const bool captured = is_device || m_sources == SourceKind::TestSources;
    auto chain = source_chain(std::move(element), kind);
    // A blank source skips the opener and is returned still in NULL; it starts when the pipeline
    // does. With test sources `captured` is true, so they pass through the opener like devices.
    if (chain && (!captured || m_open_chain(chain->get())))
        return OpenSource{std::move(*chain), captured};
    if (chain)
        log_warn(kMeetingLog, is_audio(kind) ? "the microphone could not be opened; the call sends silence"
                                             : "the camera could not be opened; the call sends black frames");
    auto blank_chain = source_chain(blank(kind), kind);
    if (!blank_chain)
        return blank_chain.error();
    return OpenSource{std::move(*blank_chain), false};
}

// The id must belong to a device of the asked kind, so a speaker's or camera's id is not accepted
// for a microphone. A device that is listed but gives no element ends in the same error as an
// unknown id.
Result<GstRef<GstElement>> DeviceMonitor::find(MediaKind kind, const std::string& device_id) const {
    if (m_sources == SourceKind::TestSources && device_id.rfind("test:", 0) == 0)
        return test_source(kind, false);
    const std::string wanted = is_audio(kind) ? "audioinput" : "videoinput";
    for (auto& [device, entry] : list_devices()) {
        if (entry.kind == wanted && entry.id == device_id) {
            if (auto element = is_audio(kind) ? sink_ref(gst_device_create_element(device.get(), nullptr))
                                              : camera_element(device.get()))
                return element;
            break;
        }
    }
    return Error{"No device found with id: " + device_id};
}

Result<SpeakerChoice::Maker> DeviceMonitor::speaker(const std::string& device_id) const {
    // This sink throws the sound away, and with sync off it does not wait for the clock.
    if (m_sources == SourceKind::TestSources && device_id == "test:speaker")
        return SpeakerChoice::Maker([] {
            GstElement* sink = make_element("fakesink");
            if (sink)
                g_object_set(sink, "sync", FALSE, nullptr);
            return sink;
        });
    for (auto& [device, entry] : list_devices()) {
        if (entry.kind == "audiooutput" && entry.id == device_id) {
            // The maker may be called many times and std::function must be copyable, so the device
            // moves from its unique reference into a shared one that lives as long as some copy of
            // the maker.
            std::shared_ptr<GstDevice> output(device.release(), gst_object_unref);
            return SpeakerChoice::Maker(
                [output] { return gst_device_create_element(output.get(), nullptr); });
        }
    }
    return Error{"No device found with id: " + device_id};
}

// Returns an element that is not opened yet; the caller passes it on to open. An empty `chosen`
// means the default camera, and with no camera present that is a black test source.
Result<GstRef<GstElement>> DeviceMonitor::camera(const std::string& chosen) const {
    if (!chosen.empty()) {
        if (auto element = find(MediaKind::Video, chosen))
            return std::move(*element);
        log_warn(kMeetingLog, "the chosen camera is gone; using the default one");
    }
    bool is_device = false;
    GstRef<GstElement> element = default_element(MediaKind::Video, m_sources, is_device);
    if (!element)
        return Error{"the camera could not be opened again"};
    return element;
}

GstRef<GstElement> DeviceMonitor::blank(MediaKind kind) const {
    return test_source(kind, true);
}

Result<GstStartedRef> DeviceMonitor::open(MediaKind kind, GstRef<GstElement> source) const {
    auto chain = source_chain(std::move(source), kind);
    if (!chain)
        return chain.error();
    // On failure the local chain is dropped, which takes it to NULL and releases the source inside
    // it.
    if (!m_open_chain(chain->get()))
        return Error{"The device could not be opened"};
    return chain;
}

} // namespace quorvel
