#include "badge_plugin.h"

#include "cpp/glib_ref.h"
#include "host/host_context.h"
#include "host/logger.h"
#include "host/window.h"

#include <gio/gio.h>
#include <optional>

namespace quorvel {

std::string unread_title(std::string_view product_name, std::uint64_t count) {
    if (count == 0)
        return std::string(product_name);
    return "(" + std::to_string(count) + ") " + std::string(product_name);
}

std::string launcher_app_uri(std::string_view identifier) {
    return "application://" + std::string(identifier) + ".desktop";
}

namespace {

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kLauncherPath = "/app/quorvel/desktop/LauncherEntry";

struct Badge {
    std::uint64_t count = 0;
    bool urgent = false;
    bool operator==(const Badge&) const = default;
};

class BadgePlugin : public Plugin {
  public:
    std::string name() const override { return "badge"; }

    Result<void> initialize(HostContext& host) override {
        m_product = host.config().product_name;
        m_app_uri = launcher_app_uri(host.config().identifier);
        // A new page counts afresh; until it reports, nothing is unread.
        host.on_page_reset([this, &host] { show(host, Badge{}); });
        return {};
    }

    std::vector<CommandSpec> commands() override {
        return {{"set_count", Threading::Main, [this](const Invocation& call) { set_count(call); }}};
    }

  private:
    void set_count(const Invocation& call) {
        const Json& count = call.args().value("count", Json());
        const Json& urgent = call.args().value("urgent", Json(false));
        if (!count.is_number_unsigned() && !(count.is_number_integer() && count.get<std::int64_t>() >= 0)) {
            call.reject("argument 'count' must be a whole number of zero or more");
            return;
        }
        if (!urgent.is_boolean()) {
            call.reject("argument 'urgent' must be true or false");
            return;
        }
        show(call.host(), Badge{count.get<std::uint64_t>(), urgent.get<bool>()});
        call.resolve(nullptr);
    }

    void show(HostContext& host, const Badge& badge) {
        if (MainWindow* window = host.window())
            window->set_title(unread_title(m_product, badge.count));
        // The first report always goes out: a dock may still show a count of an earlier run.
        if (m_shown && *m_shown == badge)
            return;
        m_shown = badge;
        announce(badge);
    }

    // Docks listen for the signal from any sender; nobody needs to answer it.
    void announce(const Badge& badge) {
        if (!m_bus) {
            GErrorSlot error;
            m_bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (!m_bus) {
                log_warn("badge", std::string("no session bus for the launcher badge: ") + error.message());
                return;
            }
        }
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "count",
                              g_variant_new_int64(static_cast<gint64>(badge.count)));
        g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(badge.count > 0));
        g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(badge.urgent));
        GErrorSlot error;
        if (!g_dbus_connection_emit_signal(m_bus.get(), nullptr, kLauncherPath, kLauncherInterface, "Update",
                                           g_variant_new("(sa{sv})", m_app_uri.c_str(), &properties),
                                           error.out()))
            log_warn("badge", std::string("could not update the launcher badge: ") + error.message());
    }

    std::string m_product;
    std::string m_app_uri;
    GRef<GDBusConnection> m_bus;
    std::optional<Badge> m_shown;
};

} // namespace

std::unique_ptr<Plugin> make_badge_plugin() {
    return std::make_unique<BadgePlugin>();
}

} // namespace quorvel
