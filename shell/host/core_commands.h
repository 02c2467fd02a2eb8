#pragma once

#include "plugin.h"

#include <memory>
#include <vector>

namespace quorvel {

// The built-in services every window has: application information, paths,
// events, window and web-view state, and resource handles.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

} // namespace quorvel
