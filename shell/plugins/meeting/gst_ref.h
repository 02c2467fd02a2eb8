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

// Takes a newly made object's floating reference as our own.
template <typename T>
GstRef<T> sink_ref(T* floating) {
    return GstRef<T>(floating ? static_cast<T*>(gst_object_ref_sink(floating)) : nullptr);
}

// An element we take out of NULL ourselves (a capture chain, a connection's bin, the
// pipeline): dropping the reference takes it back to NULL first, which closes its
// device and ends its streaming threads. Only for elements that are in no running bin.
struct GstElementStop {
    void operator()(GstElement* element) const {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};
using GstStartedRef = std::unique_ptr<GstElement, GstElementStop>;

inline GstStartedRef sink_started(GstElement* floating) {
    return GstStartedRef(floating ? GST_ELEMENT(gst_object_ref_sink(floating)) : nullptr);
}

} // namespace quorvel
