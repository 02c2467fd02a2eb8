/*
 * Collects byte counters from several webrtcbins and delivers them together, in the order of the
 * sources. `gather_stats` asks each one for its statistics, and every reply is added up by
 * `tally_stats` into the slot of its peer. The shared Gather lives as long as a promise still
 * refers to it, and the last reply to arrive hands the result over.
 */
#include "peer_stats.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <memory>

namespace quorvel {

// Adds to what `counters` already holds, so pass a fresh one for each reply. Sent bytes are not
// split by kind: an audio stream with 1000 and a video stream with 250 give 1250. Received bytes
// are sorted through `kinds`.
void tally_stats(const GstStructure* reply, const SsrcKinds& kinds, PeerCounters& counters) {
    struct Tally {
        PeerCounters& counters;
        const SsrcKinds& kinds;
    } tally{counters, kinds};
    gst_structure_foreach(
        reply,
        [](GQuark, const GValue* value, gpointer data) -> gboolean {
            auto* into = static_cast<Tally*>(data);
            PeerCounters* target = &into->counters;
            // Returning TRUE only moves on to the next field; FALSE would end the walk and lose
            // the remaining streams.
            if (!GST_VALUE_HOLDS_STRUCTURE(value))
                return TRUE;
            const GstStructure* entry = gst_value_get_structure(value);
            GstWebRTCStatsType type;
            if (!gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                        reinterpret_cast<gint*>(&type)))
                return TRUE;
            guint64 bytes = 0;
            if (type == GST_WEBRTC_STATS_INBOUND_RTP &&
                gst_structure_get_uint64(entry, "bytes-received", &bytes)) {
                guint ssrc = 0;
                gst_structure_get_uint(entry, "ssrc", &ssrc);
                auto known = into->kinds.find(ssrc);
                if (known == into->kinds.end())
                    return TRUE; // not played yet, or not media
                if (known->second == "video")
                    target->video_bytes_received += bytes;
                else if (known->second == "audio")
                    target->audio_bytes_received += bytes;
            } else if (type == GST_WEBRTC_STATS_OUTBOUND_RTP &&
                       gst_structure_get_uint64(entry, "bytes-sent", &bytes)) {
                target->bytes_sent += bytes;
            }
            return TRUE;
        },
        &tally);
}

void gather_stats(std::vector<StatsSource> sources, const MainLink& link,
                  std::function<void(std::vector<PeerCounters>)> done) {
    struct Gather {
        std::vector<PeerCounters> counters;
        size_t waiting = 0;
        std::function<void(std::vector<PeerCounters>)> done;
    };
    auto gather = std::make_shared<Gather>();
    gather->done = std::move(done);
    for (const auto& source : sources) {
        PeerCounters counters;
        counters.peer_id = source.peer_id;
        gather->counters.push_back(counters);
        if (source.webrtc)
            ++gather->waiting;
    }
    // Counted before asking: a reply may come back at once.
    if (gather->waiting == 0) {
        // With nobody to ask, `done` runs before this function returns, so callers must be ready
        // for that.
        gather->done(std::move(gather->counters));
        return;
    }
    for (size_t slot = 0; slot < sources.size(); ++slot) {
        if (!sources[slot].webrtc)
            continue;
        g_signal_emit_by_name(sources[slot].webrtc, "get-stats", nullptr,
                              promise_on_main(link, [gather, slot, kinds = std::move(sources[slot].kinds)](
                                                        const GstStructure* reply) {
                                  if (reply)
                                      tally_stats(reply, kinds, gather->counters[slot]);
                                  // A missing reply counts as well, otherwise one silent peer
                                  // would keep `done` from being called for all the others.
                                  if (--gather->waiting == 0)
                                      gather->done(std::move(gather->counters));
                              }));
    }
}

} // namespace quorvel
