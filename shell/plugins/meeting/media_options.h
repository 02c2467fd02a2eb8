#pragma once

// What a call's media is made of, chosen when it starts.

#include <functional>

typedef struct _GstElement GstElement;

namespace quorvel {

// Where the session's media comes from.
enum class SourceKind {
    Devices,     // the sound server or ALSA and V4L2 cameras
    TestSources, // audiotestsrc and videotestsrc: test builds only
};

// Which local addresses the connections offer.
enum class CandidatePolicy {
    AllHosts,     // every interface's host candidate
    LoopbackOnly, // 127.0.0.1 alone: test rigs on one machine
};

enum class MediaKind { Audio, Video };

// Takes a capture chain to READY, which opens its device, and says whether it
// opened. It runs on a worker thread and may block while the device answers.
using ChainOpener = std::function<bool(GstElement* chain)>;

struct MediaOptions {
    bool audio = true;
    bool video = false; // a video call: the session has a video stream
    SourceKind sources = SourceKind::Devices;
    CandidatePolicy candidates = CandidatePolicy::AllHosts;
    // How capture chains are opened; empty: the system's way. Tests make it slow.
    ChainOpener open_chain;
};

} // namespace quorvel
