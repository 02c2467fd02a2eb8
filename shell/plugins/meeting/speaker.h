#pragma once

// Where the far side's voices play. The choice is shared by the session and by every
// connection's streaming threads, which build their playback around it when a peer's
// audio arrives; a new choice also moves the playback that runs already.

#include "media_options.h"

#include <functional>
#include <mutex>

typedef struct _GstBin GstBin;
typedef struct _GstElement GstElement;

namespace quorvel {

class SpeakerChoice {
  public:
    // Makes a new (floating) sink for one peer's audio.
    using Maker = std::function<GstElement*()>;

    explicit SpeakerChoice(SourceKind sources) : m_sources(sources) {}

    // Any thread.
    void choose(Maker maker);
    // A new sink: the chosen output, else the system's default (test rigs have no sound card).
    GstElement* make() const;

  private:
    SourceKind m_sources;
    mutable std::mutex m_mutex;
    Maker m_maker;
};

// Puts a sink made by `choice` in the place of the element named "speaker" in `bin` as soon
// as the next audio reaches it, without stopping the playback around it. Main context.
void swap_speaker(GstBin* bin, const SpeakerChoice& choice);

} // namespace quorvel
