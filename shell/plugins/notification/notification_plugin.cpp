/*
 * Sends desktop notifications over the session bus for page commands and tracks which ones are
 * still open. A show request goes through `notify`, which gets a connection from `bus`, escapes
 * the body if the server renders markup, and sends an asynchronous call whose reply fills
 * `m_shown`. That map links the page's ids to the server's ids: `close_listed` uses it to find
 * what to close, `active` lists it, and the close signal subscribed in `bus` removes entries. The
 * connection and the server's markup capability are looked up on first use and then kept. The
 * handlers are registered for the main thread, and the map has no lock.
 */
#include "notification_plugin.h"

#include "cpp/glib_ref.h"
#include "cpp/markup_escape.h"
#include "host/host_context.h"
#include "host/logger.h"
#include "page_scripts.h"

#include <gio/gio.h>
#include <map>
#include <optional>
#include <string_view>

namespace quorvel {

std::string escape_notification_markup(std::string_view text) {
    return escape_markup(text);
}

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// One open notification. The server picks its own id, which differs from the page's, so it is kept
// for closing and for matching the close signal; the options are kept so that `active` can report
// the title and body.
struct Shown {
    std::uint32_t server_id = 0;
    Json options;
};

class NotificationPlugin : public Plugin {
  public:
    std::string name() const override { return "notification"; }

    // Copies both names out of the host's configuration and cannot fail. The bus is not touched
    // here, so a desktop without one shows up as a rejected command and not as a failed start.
    Result<void> initialize(HostContext& host) override {
        m_app_name = host.config().product_name;
        m_identifier = host.config().identifier;
        return {};
    }

    // The close handler holds a plain `this`, so the subscription must end before the object's
    // members go away. The id is nonzero only after `bus` has connected.
    ~NotificationPlugin() override {
        if (m_bus && m_closed_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_closed_subscription);
    }

    std::vector<CommandSpec> commands() override {
        // Builds a command with a fixed answer. The handler owns a copy of the value, so it stays
        // valid after this function returns, and the call's arguments are ignored.
        auto constant = [](std::string name, Json value) {
            return CommandSpec{std::move(name), Threading::Main,
                               [value](const Invocation& call) { call.resolve(value); }};
        };
        // `notify` and `show` share one handler, as do `cancel` and `remove_active`, so a change
        // to either handler reaches both names. The handlers that work on state capture `this` and
        // must not outlive the plugin.
        return {
            constant("is_permission_granted", true),
            constant("request_permission", "granted"),
            constant("check_permissions", "granted"),
            constant("permission_state", "granted"),
            {"notify", Threading::Main,
             [this](const Invocation& call) { notify(call.args().value("options", Json()), call); }},
            {"show", Threading::Main,
             [this](const Invocation& call) { notify(call.args().value("options", Json()), call); }},
            {"batch", Threading::Main, [this](const Invocation& call) { batch(call); }},
            {"cancel", Threading::Main, [this](const Invocation& call) { close_listed(call); }},
            {"remove_active", Threading::Main, [this](const Invocation& call) { close_listed(call); }},
            {"get_active", Threading::Main, [this](const Invocation& call) { call.resolve(active()); }},
            constant("get_pending", Json::array()),
            // The desktop has no notification channels or action types; these succeed and change nothing.
            constant("create_channel", nullptr),
            constant("delete_channel", nullptr),
            constant("list_channels", Json::array()),
            constant("register_action_types", nullptr),
            constant("register_listener", nullptr),
        };
    }

    std::vector<std::string> page_scripts() const override { return {std::string(scripts::notification)}; }

  private:
    // Connects on first use and returns the kept connection after that. A failed attempt leaves
    // `m_bus` null, so the next command tries again. The connect call is synchronous and blocks
    // its caller.
    Result<GDBusConnection*> bus() {
        if (m_bus)
            return m_bus.get();
        GErrorSlot error;
        m_bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!m_bus)
            return Error{std::string("no session bus: ") + error.message()};
        // Runs once for each connection made, since later calls return early above; a second
        // subscription would run the handler twice for one signal. Only signals from the
        // notification service's name and object path are delivered.
        m_closed_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), kBusName, kInterface, "NotificationClosed", kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
                // The signal's two numbers have to be unpacked together, but the reason makes no
                // difference: expired, dismissed or closed by a call, the entry goes.
                guint32 id = 0, reason = 0;
                g_variant_get(parameters, "(uu)", &id, &reason);
                auto* self = static_cast<NotificationPlugin*>(data);
                // The map is keyed by the page's id, so the server's id needs a scan. If id 5 was
                // shown as server id 12 and then again as 15, the entry holds 15 and a close
                // signal for 12 removes nothing.
                std::erase_if(self->m_shown,
                              [id](const auto& entry) { return entry.second.server_id == id; });
            },
            this, nullptr);
        return m_bus.get();
    }

    // Bad options or a missing bus reject the call at once. Otherwise the function returns with
    // the call still open, and the reply handler below settles it.
    void notify(const Json& options, const Invocation& call) {
        if (!options.is_object()) {
            call.reject("argument 'options' must be an object with a title");
            return;
        }
        auto connection = bus();
        if (!connection) {
            call.reject(connection.error().message);
            return;
        }
        std::string title = options.value("title", "");
        // A server that renders body markup would turn tags in a message into real
        // links or images; one without markup shows the body as it is.
        std::string body = options.value("body", "");
        if (renders_body_markup(connection.value()))
            body = escape_notification_markup(body);
        // An absent or non-string icon falls back to the application identifier, which the server
        // can look up as an icon name.
        std::string icon = options.contains("icon") && options["icon"].is_string()
                               ? options["icon"].get<std::string>()
                               : m_identifier;
        // An integer id from the page is used as given; otherwise the counter supplies 1, 2, 3 and
        // so on. It advances only when it is used.
        int local_id = options.contains("id") && options["id"].is_number_integer() ? options["id"].get<int>()
                                                                                   : m_next_local_id++;

        // `g_variant_new` below consumes this stack builder through the `a{sv}` part of its
        // format, so it needs no clearing here.
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_identifier.c_str()));
        // In order: application name, the id to replace, icon, title, body, actions, hints and
        // timeout. The 0 asks for a new notification, the null pointer becomes an empty action
        // list, and -1 leaves the display time to the server. The result is a floating reference
        // that the bus call takes over.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, icon.c_str(),
                                             title.c_str(), body.c_str(), nullptr, &hints, -1);

        // Lives on the heap because the reply arrives after `notify` has returned. It carries its
        // own copies of the call and the options.
        struct Pending {
            NotificationPlugin* self;
            Invocation call;
            int local_id;
            Json options;
        };
        // Waits at most 10 seconds. Naming `(u)` as the reply type makes GIO report any other
        // shape as an error, so the unpacking in the handler can rely on it.
        g_dbus_connection_call(
            connection.value(), kBusName, kObjectPath, kInterface, "Notify", parameters,
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership first, so both the failing and the successful path free the
                // record.
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GErrorSlot error;
                GVariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) {
                    log_warn("notification",
                             std::string("could not show a notification: ") + error.message());
                    pending->call.reject(error.message());
                    return;
                }
                // The server's id is known only now, so a notification cannot be listed or closed
                // by id before this reply. Reusing a page id overwrites its earlier entry.
                guint32 server_id = 0;
                g_variant_get(reply.get(), "(u)", &server_id);
                pending->self->m_shown[pending->local_id] = Shown{server_id, pending->options};
                pending->call.resolve(nullptr);
            },
            new Pending{this, call, local_id, options});
    }

    // Asks the server once and keeps the answer. A failed query is not kept, so the next
    // notification asks again, and each attempt can block for up to 2 seconds.
    bool renders_body_markup(GDBusConnection* connection) {
        if (m_body_markup)
            return *m_body_markup;
        GErrorSlot error;
        GVariantPtr reply(g_dbus_connection_call_sync(connection, kBusName, kObjectPath, kInterface,
                                                      "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
        if (!reply) {
            // Unknown: escaping is the safe side, a stray entity beats a live link.
            log_warn("notification",
                     std::string("could not read the server's capabilities: ") + error.message());
            return true;
        }
        bool markup = false;
        GVariantIter* iter = nullptr;
        const char* capability = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        // `&s` borrows each string from the reply, which must therefore outlive the loop. Once a
        // match is found, later capabilities cannot reset it.
        while (g_variant_iter_loop(iter, "&s", &capability))
            markup = markup || std::string_view(capability) == "body-markup";
        g_variant_iter_free(iter);
        m_body_markup = markup;
        return markup;
    }

    // Resolves once every item has been handed to `notify`, without waiting for the server. An
    // empty list resolves straight away.
    void batch(const Invocation& call) {
        const Json& list = call.args().value("notifications", Json());
        if (!list.is_array()) {
            call.reject("argument 'notifications' must be a list");
            return;
        }
        for (const auto& options : list) {
            // Gives `notify` a call whose result is dropped, so one bad item neither stops the
            // rest nor settles the batch call early. Its empty arguments don't matter, because the
            // options are passed separately.
            Invocation each(Json::object(), &call.host(), [](Result<Json>) {});
            notify(options, each);
        }
        call.resolve(nullptr);
    }

    // Accepts bare ids and objects with an `id`, so `[3, {"id": 4}]` names 3 and 4. Ids that are
    // not integers or not in the map are skipped, and the call still resolves.
    void close_listed(const Invocation& call) {
        const Json& list = call.args().value("notifications", Json());
        if (!list.is_array()) {
            call.reject("argument 'notifications' must be a list");
            return;
        }
        // A failed connection is tolerated: the entries are still dropped from the map, only no
        // close request is sent.
        auto connection = bus();
        for (const auto& item : list) {
            const Json& id = item.is_object() ? item.value("id", Json()) : item;
            if (!id.is_number_integer())
                continue;
            auto it = m_shown.find(id.get<int>());
            if (it == m_shown.end())
                continue;
            if (connection) {
                // Sent without a callback, so a failure goes unnoticed. The server id is read here
                // before the entry is erased below; the close signal that follows then finds
                // nothing to remove.
                g_dbus_connection_call(connection.value(), kBusName, kObjectPath, kInterface,
                                       "CloseNotification", g_variant_new("(u)", it->second.server_id),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
            }
            m_shown.erase(it);
        }
        call.resolve(nullptr);
    }

    // Lists entries in ascending page id, with title and body as the page sent them, before any
    // escaping.
    Json active() const {
        Json out = Json::array();
        for (const auto& [id, shown] : m_shown) {
            out.push_back(Json{{"id", id},
                               {"title", shown.options.value("title", "")},
                               {"body", shown.options.value("body", "")}});
        }
        return out;
    }

    std::string m_app_name;
    std::string m_identifier;
    // Null until `bus` first succeeds.
    GRef<GDBusConnection> m_bus;
    guint m_closed_subscription = 0;
    // Keyed by the page's id or by one from `m_next_local_id`.
    std::map<int, Shown> m_shown;
    // Empty means the server has not answered yet, which differs from a known false.
    std::optional<bool> m_body_markup;
    int m_next_local_id = 1;
};

} // namespace

std::unique_ptr<Plugin> make_notification_plugin() {
    return std::make_unique<NotificationPlugin>();
}

} // namespace quorvel
