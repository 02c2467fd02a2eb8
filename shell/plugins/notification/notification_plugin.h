#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Desktop notifications through org.freedesktop.Notifications on the session
// bus, shown under the application's name and desktop entry.
std::unique_ptr<Plugin> make_notification_plugin();

} // namespace quorvel
