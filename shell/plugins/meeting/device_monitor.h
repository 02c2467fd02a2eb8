#pragma once

// Capture devices: finding them and opening their chains. Both may block while the
// sound server or a camera answers, so everything here runs on a worker thread,
// never on the main context.

#include "cpp/result.h"
#include "gst_ref.h"
#include "media_options.h"
#include "speaker.h"

#include <string>
#include <vector>

namespace quorvel {

struct CaptureDevice {
    std::string id;
    std::string label;
    std::string kind; // "audioinput", "videoinput", "audiooutput"
};

// A capture chain that is ready for the pipeline: its device is open (the chain is
// READY), or it sends silence or black. Dropped, it closes its device.
struct OpenSource {
    GstStartedRef chain;
    bool captured = false; // a device (or, in tests, a test source) stands behind it
};

// How a camera's pictures reach the call: raw, or MJPEG decoded (jpegdec). Raw when the
// camera gives it at 640x360 or more at 24 frames a second or more; else MJPEG when it
// offers that (webcams that give their full rate only as MJPEG); else whatever raw it has.
enum class CameraFormat { Raw, Jpeg };
Result<CameraFormat> choose_camera_format(const GstCaps* offered);
// What a camera element's device offers; the chain built around the element follows it.
void mark_offered_caps(GstElement* camera, GstCapsPtr offered);

// The system's way to open a chain: READY opens its device, and a device that is
// busy or gone fails there, before it is part of the running pipeline.
bool open_capture_chain(GstElement* chain);

class DeviceMonitor {
  public:
    DeviceMonitor(SourceKind sources, ChainOpener open_chain);

    // Every capture device and output the system knows now.
    static std::vector<CaptureDevice> devices();

    // What a call starts with: the default device. Without one, or when it does not
    // open, silence or black take its place and the call goes on.
    Result<OpenSource> open_default(MediaKind kind) const;
    // The source element of a device chosen by its id, not opened yet.
    Result<GstRef<GstElement>> find(MediaKind kind, const std::string& device_id) const;
    // How to make sinks for the output chosen by its id.
    Result<SpeakerChoice::Maker> speaker(const std::string& device_id) const;
    // The camera again after it was off: the chosen one while it is there, else the default.
    Result<GstRef<GstElement>> camera(const std::string& chosen) const;
    // Silence or black frames.
    GstRef<GstElement> blank(MediaKind kind) const;
    // The chain around `source`, opened.
    Result<GstStartedRef> open(MediaKind kind, GstRef<GstElement> source) const;

  private:
    SourceKind m_sources;
    ChainOpener m_open_chain;
};

} // namespace quorvel
