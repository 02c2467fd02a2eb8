#pragma once

#include "host/plugin.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// Desktop notifications through org.freedesktop.Notifications on the session
// bus, shown under the application's name and desktop entry.
std::unique_ptr<Plugin> make_notification_plugin();

// A notification body as freedesktop body markup: the text shown as written,
// never as tags or entities.
std::string escape_notification_markup(std::string_view text);

} // namespace quorvel
