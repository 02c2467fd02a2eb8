/*
 * Starts GStreamer once and makes its elements; a thread calling ensure_gstreamer while another is
 * inside gst_init waits until that has finished.
 */
#include "gst_support.h"

#include "host/logger.h"

#include <mutex>
#include <string>

namespace quorvel {

void ensure_gstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstElement* make_element(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        log_error(kMeetingLog, std::string("the GStreamer element ") + factory + " is missing");
    return element;
}

} // namespace quorvel
