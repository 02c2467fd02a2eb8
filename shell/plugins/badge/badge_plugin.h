#pragma once

#include "host/plugin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// The unread badge: the page reports its unread count (and whether something asks for the
// user, a mention say); the window title carries the count and the launcher shows it through
// the com.canonical.Unity.LauncherEntry signal, which GNOME docks and KDE's task manager read.
std::unique_ptr<Plugin> make_badge_plugin();

// "Quorvel" without unread messages, "(3) Quorvel" with three.
std::string unread_title(std::string_view product_name, std::uint64_t count);

// The launcher entry's name for the application: its desktop entry.
std::string launcher_app_uri(std::string_view identifier);

} // namespace quorvel
