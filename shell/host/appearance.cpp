/*
 * Carries the desktop's colour scheme from the D-Bus settings portal into GTK's dark-theme
 * property. The constructor subscribes to changes and then asks for the current value; both
 * callbacks unwrap the variant, map the number to a `ColorScheme` and end in `apply`, which
 * overrides GTK's setting or gives it back. Without a bus or a portal answer nothing is applied,
 * so GTK's own setting stands. Both callbacks hold a raw `this`, which the destructor has to
 * account for.
 */
#include "appearance.h"

#include "logger.h"

#include <gtk/gtk.h>
#include <string>

namespace quorvel {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The value as the portal sends it: a uint32, once or twice wrapped in a variant.
std::optional<std::uint32_t> unwrap_scheme(GVariant* value) {
    // Takes a reference of its own because each `reset` below releases what `held` had; the
    // caller's reference is untouched.
    GVariantPtr held(g_variant_ref(value));
    while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
        held.reset(g_variant_get_variant(held.get()));
    // Another type counts as no value, which the callers turn into `NoPreference`.
    if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(held.get());
}

} // namespace

ColorScheme color_scheme_from_portal(std::optional<std::uint32_t> value) {
    if (value == 1u)
        return ColorScheme::Dark;
    if (value == 2u)
        return ColorScheme::Light;
    return ColorScheme::NoPreference;
}

bool prefers_dark(ColorScheme portal, bool gtk_prefers_dark) {
    switch (portal) {
    case ColorScheme::Dark:
        return true;
    case ColorScheme::Light:
        return false;
    case ColorScheme::NoPreference:
        break;
    }
    // Reached only for `NoPreference`: with GTK at true the answer is true, while a portal `Light`
    // would have given false.
    return gtk_prefers_dark;
}

DesktopAppearance::DesktopAppearance() : m_cancellable(GRef<GCancellable>::adopt(g_cancellable_new())) {
    GErrorSlot error;
    m_bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!m_bus) {
        log_debug("appearance", std::string("no session bus; following GTK's setting: ") + error.message());
        return;
    }
    // Subscribing comes before the read below, so a change made between the two is not missed. The
    // last string filters on the signal's first argument, the settings group; the key still has to
    // be checked in the callback.
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) {
            const char* group = nullptr;
            const char* key = nullptr;
            GVariant* raw = nullptr;
            // `&s` borrows the strings from `parameters`, while `v` returns a new reference that
            // `value` must release.
            g_variant_get(parameters, "(&s&sv)", &group, &key, &raw);
            GVariantPtr value(raw);
            if (std::string(key) == kColorScheme)
                static_cast<DesktopAppearance*>(data)->apply(
                    color_scheme_from_portal(unwrap_scheme(value.get())));
        },
        this, nullptr);
    // Asked without waiting: the answer usually lands before the page's first script runs,
    // and a late one is followed like any later change.
    g_dbus_connection_call(
        m_bus.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GErrorSlot failure;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
            // A cancelled call also ends here, possibly after the object is gone, so `data` must
            // not be touched before this return.
            if (!reply) {
                if (!g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    log_debug("appearance", std::string("no appearance portal; following GTK's setting: ") +
                                                failure.message());
                return;
            }
            GVariant* raw = nullptr;
            g_variant_get(reply.get(), "(v)", &raw);
            GVariantPtr value(raw);
            static_cast<DesktopAppearance*>(data)->apply(
                color_scheme_from_portal(unwrap_scheme(value.get())));
        },
        this);
}

DesktopAppearance::~DesktopAppearance() {
    // Cancelling makes the pending read finish without a reply, which keeps its callback away from
    // this object.
    g_cancellable_cancel(m_cancellable.get());
    if (m_bus && m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DesktopAppearance::apply(ColorScheme portal) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // Resets only what an earlier call set. Portal value 1 sets the property and the flag; a later
    // 0 resets both, but a 0 at start changes nothing.
    if (portal == ColorScheme::NoPreference) {
        // Back to what GTK's own configuration says.
        if (m_overridden)
            gtk_settings_reset_property(settings, kPreferDark);
        m_overridden = false;
    } else {
        // The portal has stated a preference in this branch, so the `false` passed for GTK's side
        // is never consulted.
        g_object_set(settings, kPreferDark, prefers_dark(portal, false) ? TRUE : FALSE, nullptr);
        m_overridden = true;
    }
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    log_debug("appearance",
              dark ? "the desktop prefers a dark scheme" : "the desktop prefers no dark scheme");
}

} // namespace quorvel
