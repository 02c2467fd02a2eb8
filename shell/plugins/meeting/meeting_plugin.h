#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Call media in the shell: the page drives a native WebRTC session (webrtcbin)
// through these commands and hears back on a progress channel.
std::unique_ptr<Plugin> make_meeting_plugin();

} // namespace quorvel
