#pragma once

// Ownership of GStreamer references in the meeting plug-in, in the style of cpp/glib_ref.h.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <memory>

namespace quorvel {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
// One reference to a GstObject (an element, a pad, a bus, a device...).
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

struct GstCapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

struct GstStructureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;

struct GstSdpFree {
    void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
using GstSdpPtr = std::unique_ptr<GstSDPMessage, GstSdpFree>;

struct GstDescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const {
        gst_webrtc_session_description_free(description);
    }
};
using GstDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, GstDescriptionFree>;

// An element that was made but never given to a bin: its floating reference is dropped.
inline void discard(GstElement* element) {
    if (element)
        gst_object_unref(gst_object_ref_sink(element));
}

} // namespace quorvel
