#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// The update service. Its commands are registered and permitted; this build
// has no update feed configured, so each call says so.
std::unique_ptr<Plugin> make_updater_plugin();

} // namespace quorvel
