#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Ends the process, or ends it and starts the same executable again.
std::unique_ptr<Plugin> make_process_plugin();

} // namespace quorvel
