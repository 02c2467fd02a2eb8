#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Records the microphone to WAV files in the recordings folder.
std::unique_ptr<Plugin> make_mic_recorder_plugin();

} // namespace quorvel
