/*
 * Hands URLs to the desktop's default handler and shows files in the file manager. Each command
 * checks its argument first and rejects bad input, then passes the call to `launch_default` or
 * `reveal`, which settle it later from an asynchronous reply. `reveal` falls back to
 * `launch_default` on the parent folder, so a call is answered by whichever step comes last. Since
 * the calls outlive the handlers, copies of them travel on the heap.
 */
#include "opener_plugin.h"

#include "cpp/glib_ref.h"
#include "host/logger.h"
#include "host/url_policy.h"
#include "page_scripts.h"

#include <filesystem>
#include <gio/gio.h>

namespace quorvel {
namespace {

// Returns at once; the copied call is owned by the callback, which frees it after resolving or
// rejecting. The URI is not checked here, so callers must do that first.
void launch_default(const std::string& uri, const Invocation& call) {
    auto* pending = new Invocation(call);
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Invocation> launched(static_cast<Invocation*>(data));
            GErrorSlot error;
            if (g_app_info_launch_default_for_uri_finish(result, error.out()))
                launched->resolve(nullptr);
            else
                launched->reject(error.message());
        },
        pending);
}

std::string file_uri(const std::filesystem::path& path) {
    GRef<GFile> file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    return uri.get();
}

// Asks the file manager to show the item selected; a desktop without that
// service gets the item's folder opened instead.
void reveal(const std::filesystem::path& item, const Invocation& call) {
    GErrorSlot error;
    GRef<GDBusConnection> bus =
        GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // The fallback takes over the whole call, including its answer, so nothing may be resolved
    // here afterwards.
    if (!bus) {
        launch_default(file_uri(item.parent_path()), call);
        return;
    }
    // The `^as` format reads a null-terminated array, hence the second slot. `uri` must stay alive
    // until `g_variant_new` has copied the text.
    const char* uris[] = {nullptr, nullptr};
    std::string uri = file_uri(item);
    uris[0] = uri.c_str();
    // Keeps the path as well as the call, since the fallback needs the parent folder after
    // `reveal` has returned.
    struct Pending {
        Invocation call;
        std::filesystem::path item;
    };
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GErrorSlot failure;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
            // A null reply covers every failure alike, including a missing service and the 5
            // second timeout.
            if (reply)
                pending->call.resolve(nullptr);
            else
                launch_default(file_uri(pending->item.parent_path()), pending->call);
        },
        new Pending{call, item});
}

// Holds no state, so its handlers capture nothing.
class OpenerPlugin : public Plugin {
  public:
    std::string name() const override { return "opener"; }

    std::vector<CommandSpec> commands() override {
        return {
            {"open_url", Threading::Main,
             [](const Invocation& call) {
                 auto url = string_arg(call.args(), "url");
                 if (!url) {
                     call.reject(url.error().message);
                     return;
                 }
                 // A program named by the page is logged and otherwise has no effect; the URL
                 // still opens with the default handler.
                 if (call.args().contains("with") && !call.args()["with"].is_null())
                     log_debug("opener", "ignored the program named by the page; using the default handler");
                 // Has to come before the launch, because `launch_default` accepts any scheme,
                 // `file` included.
                 if (!is_openable_url(*url)) {
                     call.reject(
                         "Not allowed to open this URL: only http, https, mailto and tel are allowed");
                     return;
                 }
                 launch_default(*url, call);
             }},
            {"reveal_item_in_dir", Threading::Main,
             [](const Invocation& call) {
                 auto path = string_arg(call.args(), "path");
                 if (!path) {
                     call.reject(path.error().message);
                     return;
                 }
                 // With an error code, `exists` returns false instead of throwing when the path
                 // cannot be examined, so that case is rejected as missing too. Relative paths are
                 // refused, as they would depend on the process's working directory.
                 std::error_code ec;
                 std::filesystem::path item(*path);
                 if (!item.is_absolute() || !std::filesystem::exists(item, ec)) {
                     call.reject("No such file: " + *path);
                     return;
                 }
                 reveal(item, call);
             }},
        };
    }

    std::vector<std::string> page_scripts() const override { return {std::string(scripts::external_links)}; }
};

} // namespace

std::unique_ptr<Plugin> make_opener_plugin() {
    return std::make_unique<OpenerPlugin>();
}

} // namespace quorvel
