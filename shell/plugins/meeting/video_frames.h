#pragma once

// How video reaches the page: small JPEG frames, four a second, handed to the
// session's events on the main context and sent over the page's channel. Kept in one
// piece so that the way frames travel can change without touching the rest.

#include "host/json.h"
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

// Throttles the encoder of the tail found in `bin` to four frames a second and hands
// each frame to `events` as `who`'s, on the main context while `link` holds.
void hand_off_frames(GstBin* bin, FrameSource source, const MainLink& link, MediaSessionEvents& events,
                     const std::string& who);

// The channel message that carries one frame.
Json frame_message(const std::string& who, const std::string& jpeg);

} // namespace quorvel
