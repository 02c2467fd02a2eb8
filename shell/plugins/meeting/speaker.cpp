#include "speaker.h"

#include "gst_ref.h"
#include "gst_support.h"

namespace quorvel {
namespace {

struct Swap {
    GstBin* bin;             // a reference of ours
    GstElement* replacement; // a reference of ours, not in a bin yet
};

// On the streaming thread, while the audio before the speaker is held.
GstPadProbeReturn on_blocked(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto* swap = static_cast<Swap*>(data);
    // The speaker of now: an earlier swap may have replaced the one this swap was asked for.
    if (GstRef<GstElement> old(gst_bin_get_by_name(swap->bin, "speaker")); old) {
        GstRef<GstPad> old_sink(gst_element_get_static_pad(old.get(), "sink"));
        gst_pad_unlink(pad, old_sink.get());
        gst_element_set_state(old.get(), GST_STATE_NULL);
        gst_bin_remove(swap->bin, old.get());
    }
    gst_object_set_name(GST_OBJECT(swap->replacement), "speaker");
    gst_bin_add(swap->bin, swap->replacement);
    GstRef<GstPad> sink(gst_element_get_static_pad(swap->replacement, "sink"));
    gst_pad_link(pad, sink.get());
    gst_element_sync_state_with_parent(swap->replacement);
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

void SpeakerChoice::choose(Maker maker) {
    std::lock_guard lock(m_mutex);
    m_maker = std::move(maker);
}

GstElement* SpeakerChoice::make() const {
    {
        std::lock_guard lock(m_mutex);
        if (m_maker)
            if (GstElement* chosen = m_maker())
                return chosen;
    }
    if (m_sources == SourceKind::TestSources) {
        GstElement* sink = make_element("fakesink");
        if (sink)
            g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    }
    return make_element("autoaudiosink");
}

void swap_speaker(GstBin* bin, const SpeakerChoice& choice) {
    GstRef<GstElement> current(gst_bin_get_by_name(bin, "speaker"));
    if (!current)
        return; // no audio from this peer yet: it will play on the choice when it comes
    GstRef<GstPad> sink(gst_element_get_static_pad(current.get(), "sink"));
    GstRef<GstPad> upstream(sink ? gst_pad_get_peer(sink.get()) : nullptr);
    GstElement* replacement = choice.make();
    if (!upstream || !replacement) {
        if (replacement)
            gst_object_unref(gst_object_ref_sink(replacement));
        return;
    }
    auto* swap = new Swap{GST_BIN(gst_object_ref(bin)), GST_ELEMENT(gst_object_ref_sink(replacement))};
    gst_pad_add_probe(upstream.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, on_blocked, swap,
                      [](gpointer data) {
                          auto* done = static_cast<Swap*>(data);
                          gst_object_unref(done->replacement);
                          gst_object_unref(done->bin);
                          delete done;
                      });
}

} // namespace quorvel
