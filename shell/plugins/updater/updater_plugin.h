#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// The update service: asks the feed, downloads and verifies a signed build and
// puts it in place of the running executable. The page cannot choose the feed,
// the target or an older build.
std::unique_ptr<Plugin> make_updater_plugin();

} // namespace quorvel
