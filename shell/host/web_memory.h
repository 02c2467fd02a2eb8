#pragma once

#include <webkit2/webkit2.h>

namespace quorvel {

// How the web view keeps its process small over a long session.
//
// Composited layers are drawn through GL. Without a GPU (software GL under a plain X server, a
// virtual machine, a remote session) every layer's tiles, the GL drawing caches and the
// compositor's buffers live in the web process's own memory; they are kept while the page is
// open and no memory-pressure level releases them, so they are most of its growth. The view
// therefore draws without compositing: the page is painted into one backing store the size of
// the window, and what a scroll uncovers is painted again.

// The web process frees caches and collects garbage once it passes a share of this limit,
// instead of growing until the system runs short.
inline constexpr unsigned kWebProcessMemoryLimitMiB = 400;
inline constexpr double kConservativeMemoryShare = 0.5;
inline constexpr double kStrictMemoryShare = 0.7;
// The engine reads its own size this often (its default is 30 s, long enough for a scroll through
// a long history to pass the strict threshold unnoticed).
inline constexpr double kMemoryPollSeconds = 5.0;

// The memory-pressure settings the web processes start with.
WebKitMemoryPressureSettings* new_web_memory_pressure_settings();

// Applies the drawing policy above to the view's settings.
void apply_web_memory_settings(WebKitSettings* settings);

} // namespace quorvel
