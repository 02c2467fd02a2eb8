#pragma once

// Bytes per peer, from each connection's webrtcbin statistics.

#include "main_link.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace quorvel {

struct PeerCounters {
    std::string peer_id;
    std::uint64_t audio_bytes_received = 0;
    std::uint64_t video_bytes_received = 0;
    std::uint64_t bytes_sent = 0;
};

// What each incoming SSRC carries ("audio" or "video"); webrtcbin's statistics name
// every stream of a bundle after its first m-line.
using SsrcKinds = std::map<std::uint32_t, std::string>;

// One peer to report on; a peer still waiting for its offer has no webrtcbin yet.
struct StatsSource {
    std::string peer_id;
    GstElement* webrtc = nullptr;
    SsrcKinds kinds;
};

// Adds one statistics reply of webrtcbin to `counters`.
void tally_stats(const GstStructure* reply, const SsrcKinds& kinds, PeerCounters& counters);

// Asks every connection for its statistics and hands `done` the counters of each
// peer, in the order given, once all have answered: on the main context while `link`
// holds. Without a connection `done` runs at once.
void gather_stats(std::vector<StatsSource> sources, const MainLink& link,
                  std::function<void(std::vector<PeerCounters>)> done);

} // namespace quorvel
