#pragma once

// How video reaches the screen: every picture in BGRx, handed to the session's events on
// the main context, which draw it over the page's tile (video_surfaces.h). Kept in one
// piece so that the way frames travel can change without touching the rest.

#include "main_link.h"

#include <string>

typedef struct _GstBin GstBin;

namespace quorvel {

class MediaSessionEvents;

enum class FrameSource {
    Own,    // the own camera, after its raw tee
    Remote, // a peer's video, after its decoder
};

// The end of a video chain that turns pictures into frames for the page.
std::string frames_tail(FrameSource source);

// Hands each frame of the tail found in `bin` to `events` as `who`'s, on the main
// context while `link` holds.
void hand_off_frames(GstBin* bin, FrameSource source, const MainLink& link, MediaSessionEvents& events,
                     const std::string& who);

} // namespace quorvel
