#pragma once

#include "cpp/glib_ref.h"

#include <cstdint>
#include <gio/gio.h>
#include <optional>

namespace quorvel {

// What the desktop asks of the colour scheme.
enum class ColorScheme { NoPreference, Dark, Light };

// The freedesktop appearance portal's `color-scheme`: 1 prefers dark, 2 prefers light;
// 0, an unknown value or no portal at all state no preference.
ColorScheme color_scheme_from_portal(std::optional<std::uint32_t> value);

// Whether the page should see a dark preference: the portal's when it states one, else
// GTK's own `gtk-application-prefer-dark-theme`.
bool prefers_dark(ColorScheme portal, bool gtk_prefers_dark);

// Follows the desktop's colour scheme for this process: the portal's preference goes into
// GTK's setting, which WebKit reports to the page as `prefers-color-scheme` and follows live.
// The page's theme module decides what to do with it (a theme the user picked wins).
class DesktopAppearance {
  public:
    DesktopAppearance();
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

  private:
    void apply(ColorScheme portal);

    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancellable;
    guint m_subscription = 0;
    bool m_overridden = false;
};

} // namespace quorvel
