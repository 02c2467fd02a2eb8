#pragma once

// What every part of the meeting plug-in needs from GStreamer.

#include <gst/gst.h>

namespace quorvel {

// The log target of the plug-in.
constexpr const char* kMeetingLog = "meeting";

// GStreamer is set up once, by whichever part needs it first: a worker that
// probes devices, or the main context.
void ensure_gstreamer();

// A new (floating) element of `factory`; a missing plug-in is logged and gives null.
GstElement* make_element(const char* factory, const char* name = nullptr);

} // namespace quorvel
