#include "window.h"

#include "logger.h"
#include "schemes.h"
#include "url_policy.h"
#include "web_memory.h"
#include "webkit_ref.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace quorvel {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, or it would
// match at each position without end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Takes a captureless lambda that the callers turn into a function pointer with a unary plus. The
// cast hides its signature from the compiler, so parameters and return type must match what the
// signal expects. Callers keep the returned connection in a list, to drop it before the object
// passed as `data` goes away.
template <typename Fn>
SignalConnection connect(gpointer instance, const char* signal, Fn callback, gpointer data) {
    gulong id = g_signal_connect(instance, signal, reinterpret_cast<GCallback>(callback), data);
    return SignalConnection(instance, id);
}

} // namespace

MainWindow::MainWindow(const AppConfig& config, const WindowSettings& settings, HostContext& host,
                       Bridge& bridge, GtkApplication* application)
    : m_config(config), m_settings(settings), m_host(host), m_bridge(bridge), m_application(application) {}

// The host is detached first, before the widgets it could reach through this window are destroyed.
MainWindow::~MainWindow() {
    m_host.attach_page(nullptr);
    m_host.attach_window(nullptr);
    if (m_window) {
        // Dropping these handlers before the destroy call keeps the window's own "destroy" handler
        // from running, which would also quit the main loop. After a close by the user m_window is
        // already null and this branch is skipped.
        m_widget_signals.clear();
        gtk_widget_destroy(m_window);
    }
    m_signals.clear();
}

Result<std::unique_ptr<MainWindow>>
MainWindow::create(const AppConfig& config, const WindowSettings& settings, HostContext& host, Bridge& bridge,
                   const std::vector<std::string>& page_scripts, GtkApplication* application) {
    std::unique_ptr<MainWindow> window(new MainWindow(config, settings, host, bridge, application));
    if (auto built = window->build(page_scripts); !built)
        return built.error();
    return window;
}

Result<void> MainWindow::build(const std::vector<std::string>& page_scripts) {
    if (auto made = create_web_context(); !made)
        return made;
    register_schemes();
    if (m_config.automation)
        allow_automation();
    if (auto wired = create_bridge(page_scripts); !wired)
        return wired;
    if (auto made = create_view(); !made)
        return made;
    connect_view_signals();
    create_toplevel();

    m_host.attach_page(this);
    m_host.attach_window(this);
    return {};
}

Result<void> MainWindow::create_web_context() {
    const AppPaths& paths = m_host.paths();
    std::error_code ec;
    std::filesystem::create_directories(paths.webview_data_dir, ec);
    std::filesystem::create_directories(paths.webview_cache_dir, ec);

    // Persistent web data: local storage and cookies hold the client's session.
    m_data_manager = GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", paths.webview_data_dir.c_str(),
                                        "base-cache-directory", paths.webview_cache_dir.c_str(), nullptr));
    if (!m_data_manager)
        return Error{"could not create the web view's data store"};
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(m_data_manager.get()),
        (paths.webview_data_dir / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // A long session of channel switching otherwise keeps every heap it ever needed.
    GUnique<WebKitMemoryPressureSettings> pressure(new_web_memory_pressure_settings());
    m_context = GRef<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", m_data_manager.get(),
                                        "memory-pressure-settings", pressure.get(), nullptr)));
    if (!m_context)
        return Error{"could not create the web context"};
    // The web process runs in bubblewrap: it sees the system's libraries and the web data
    // folders, not the user's files. Recordings reach the page through the file scheme,
    // which the UI process answers, so no folder is added to the sandbox.
    webkit_web_context_set_sandbox_enabled(m_context.get(), TRUE);
    return {};
}

void MainWindow::register_schemes() {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    for (const std::string& scheme : {m_config.asset_scheme, m_config.file_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    register_asset_scheme(m_context.get(), m_config.asset_scheme, m_config.assets,
                          m_config.content_security_policy);
    const AppPaths& paths = m_host.paths();
    std::error_code ec;
    std::filesystem::create_directories(paths.recordings_dir, ec);
    register_file_scheme(m_context.get(), m_config.file_scheme, paths.recordings_dir,
                         m_config.trusted_origin());
}

// The context has to allow automation before a session can start. The session is then told the
// product's name and version, and is handed the window's existing view instead of a new one.
void MainWindow::allow_automation() {
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    m_signals.push_back(connect(
        m_context.get(), "automation-started",
        +[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            auto* self = static_cast<MainWindow*>(data);
            GUnique<WebKitApplicationInfo> info(webkit_application_info_new());
            webkit_application_info_set_name(info.get(), self->m_config.product_name.c_str());
            unsigned major = 0, minor = 0, micro = 0;
            // Parts that are missing keep their zero: "1.4.2" gives 1, 4, 2 and "1.4" gives 1, 4,
            // 0.
            std::sscanf(self->m_config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
            webkit_application_info_set_version(info.get(), static_cast<guint64>(major),
                                                static_cast<guint64>(minor), static_cast<guint64>(micro));
            webkit_automation_session_set_application_info(session, info.get());
            g_signal_connect(session, "create-web-view",
                             reinterpret_cast<GCallback>(+[](WebKitAutomationSession*, gpointer d) {
                                 // WebKit accepts only a view that was built with
                                 // "is-controlled-by-automation" set, which create_view does in
                                 // this mode.
                                 return static_cast<MainWindow*>(d)->m_view;
                             }),
                             self);
        },
        this));
}

Result<void> MainWindow::create_bridge(const std::vector<std::string>& page_scripts) {
    m_content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The handler is connected before the name is registered, so no message can arrive without a
    // receiver. The signal's detail after "::" must equal the registered name.
    m_signals.push_back(connect(
        m_content.get(), "script-message-with-reply-received::quorvel",
        +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
            gpointer data) -> gboolean {
            static_cast<MainWindow*>(data)->on_script_message(value, reply);
            return TRUE;
        },
        this));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), "quorvel",
                                                                                nullptr))
        return Error{"could not register the page bridge"};
    for (const std::string& source : page_scripts) {
        // The scripts are templates: the trusted origin and the bridge's token are filled in here,
        // so a script reaches the page with the values of this run.
        std::string text = replace_all(replace_all(source, "@QUORVEL_ORIGIN@", m_config.trusted_origin()),
                                       "@QUORVEL_TOKEN@", m_bridge.token());
        // Injection at document start puts these scripts ahead of the page's own, and the
        // top-frame setting leaves embedded frames without them.
        GUnique<WebKitUserScript> script(
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(m_content.get(), script.get());
    }
    return {};
}

GRef<WebKitSettings> MainWindow::make_settings() const {
    auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_user_agent(settings.get(), m_settings.user_agent.c_str());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    apply_web_memory_settings(settings.get());
    return settings;
}

// The context, the content manager and the automation flag are construct-only, so they must be
// ready by now and cannot be changed on a living view.
Result<void> MainWindow::create_view() {
    GRef<WebKitSettings> settings = make_settings();
    // The view is a widget: the toplevel it is put into owns it.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                          "user-content-manager", m_content.get(), "settings", settings.get(),
                                          "is-controlled-by-automation", m_config.automation ? TRUE : FALSE,
                                          nullptr));
    if (!m_view)
        return Error{"could not create the web view"};
    return {};
}

// For the signals with a boolean result, TRUE means the request was dealt with here and stops
// WebKit's default handling, while FALSE leaves the decision to WebKit.
void MainWindow::connect_view_signals() {
    m_widget_signals.push_back(connect(
        m_view, "decide-policy",
        +[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
            gpointer data) -> gboolean {
            return static_cast<MainWindow*>(data)->on_decide_policy(decision, type) ? TRUE : FALSE;
        },
        this));
    m_widget_signals.push_back(connect(
        m_view, "create",
        +[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
            // A script's window.open comes here; the shell makes no second view.
            if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (uri && *uri)
                    static_cast<MainWindow*>(data)->open_externally(uri);
            }
            // Null tells WebKit that no view was made, so the page's request for a window ends
            // here.
            return nullptr;
        },
        this));
    m_widget_signals.push_back(connect(
        m_view, "permission-request",
        +[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
            return static_cast<MainWindow*>(data)->on_permission_request(request) ? TRUE : FALSE;
        },
        this));
    m_widget_signals.push_back(connect(
        m_view, "load-changed",
        +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            static_cast<MainWindow*>(data)->on_load_changed(event);
        },
        this));
    m_widget_signals.push_back(connect(
        m_view, "close",
        +[](WebKitWebView*, gpointer data) {
            // The page (or an automation session) asked to close: the window goes, and with it the app.
            auto* self = static_cast<MainWindow*>(data);
            // Destroying the toplevel runs the "destroy" handler from create_toplevel, which
            // clears the pointers and leaves the main loop.
            if (self->m_window)
                gtk_widget_destroy(self->m_window);
        },
        this));
    m_widget_signals.push_back(connect(
        m_view, "web-process-terminated",
        +[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
            log_error("window", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                    ? "the web process exceeded its memory limit; reloading"
                                    : "the web process ended unexpectedly; reloading");
            // The view outlives its web process, and reloading starts a new one. The load then
            // passes through on_load_changed, which resets the page state as for any other load.
            webkit_web_view_reload(view);
        },
        nullptr));
}

void MainWindow::create_toplevel() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The application runs while it has a window: closing this one ends the process.
    if (m_application)
        gtk_application_add_window(m_application, GTK_WINDOW(m_window));
    apply_window_settings();
    // Plug-ins lay native pictures (call video) over the view.
    m_overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(m_view));
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_overlay));
    m_widget_signals.push_back(connect(
        m_window, "destroy",
        +[](GtkWidget*, gpointer data) {
            auto* self = static_cast<MainWindow*>(data);
            self->m_widget_signals.clear();
            self->m_window = nullptr;
            self->m_overlay = nullptr;
            self->m_view = nullptr;
            self->m_host.attach_page(nullptr);
        },
        this));
}

void MainWindow::present(const std::optional<std::string>& address) {
    if (!m_view)
        return;
    if (address || !m_opened) {
        std::string url = address ? *address : m_config.entry_url(m_settings);
        log_debug("window", "opening " + m_settings.label + " at " + loggable_url(url));
        webkit_web_view_load_uri(m_view, url.c_str());
    }
    if (!m_opened) {
        m_opened = true;
        if (m_settings.visible)
            gtk_widget_show_all(m_window);
        if (m_settings.focus)
            gtk_widget_grab_focus(GTK_WIDGET(m_view));
        return;
    }
    // A later start asked for the window: bring it up where the user can see it.
    gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::set_title(const std::string& title) {
    if (m_window)
        gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

// Called before the window is shown, so that it appears with the right size and state at once. The
// focus-on-map hint in particular matters only at the moment the window is mapped.
void MainWindow::apply_window_settings() {
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_settings.title.c_str());
    gtk_window_set_default_size(window, m_settings.width, m_settings.height);
    gtk_window_set_resizable(window, m_settings.resizable);
    gtk_window_set_decorated(window, m_settings.decorations);
    gtk_window_set_deletable(window, m_settings.closable);
    gtk_window_set_skip_taskbar_hint(window, m_settings.skip_taskbar);
    gtk_window_set_keep_above(window, m_settings.always_on_top);
    gtk_window_set_keep_below(window, m_settings.always_on_bottom);
    gtk_window_set_accept_focus(window, m_settings.focusable);
    gtk_window_set_focus_on_map(window, m_settings.focus);
    gtk_window_set_icon_name(window, m_config.identifier.c_str());
    if (m_settings.maximized)
        gtk_window_maximize(window);
    if (m_settings.fullscreen)
        gtk_window_fullscreen(window);
    if (m_settings.visible_on_all_workspaces)
        gtk_window_stick(window);
}

// Empty when the window is closed or the view has no address yet. Callers compare the result with
// the trusted origin, and an empty one counts as a foreign page.
std::string MainWindow::current_origin() const {
    if (!m_view)
        return {};
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri ? origin_of(uri) : std::string();
}

void MainWindow::deliver(std::uint64_t callback_id, const Json& payload) {
    // Callbacks only ever go to the shell's own page.
    if (!m_view || current_origin() != m_config.trusted_origin())
        return;
    // The payload travels as script source. The length is passed explicitly and no completion
    // callback is given, so the outcome of the evaluation is not observed.
    std::string script = callback_script(callback_id, payload);
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Turns one page message into a BridgeCall and sends the outcome back through `reply`. The
// JavaScript context is held because the answer is a value that must be created in it, possibly
// long after this handler has returned.
void MainWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto held = GRef<JSCContext>::ref(jsc_value_get_context(value));
    // The reply outlives this signal: the answer may come later, from a worker's result.
    std::shared_ptr<WebKitScriptMessageReply> owned_reply =
        GUnique<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply));
    BridgeCall call;
    // The origin is read from the view's address now, since the page may have moved on by the time
    // the answer is ready. Values other than strings leave the message at its default.
    call.origin = current_origin();
    call.window = m_settings.label;
    if (jsc_value_is_string(value)) {
        GCharPtr text(jsc_value_to_string(value));
        call.message = text.get();
    }
    m_bridge.handle(call, [held, reply = std::move(owned_reply)](Result<Json> result) {
        // Success and failure take the same road: encode_reply puts either into a string, and the
        // page receives it as an ordinary return value.
        std::string text = Bridge::encode_reply(result);
        auto answer = GRef<JSCValue>::adopt(jsc_value_new_string(held.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply.get(), answer.get());
    });
}

bool MainWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The shell has one window. Links that should leave it are handled by the
        // injected link script; any other link click asking for a window (a
        // Meta-click, a middle click) does nothing, while a script's window.open
        // of a web address goes to the system browser.
        if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
            open_externally(target);
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (stays_out_of_window(target, m_config.outside_origins)) {
        log_debug("window", "opened a file address outside the window");
        open_externally(target);
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // A file dropped on the view must not replace the client.
    if (target.rfind("file:", 0) == 0) {
        log_debug("window", "ignored a navigation to a local file");
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false;
}

// Returning true tells WebKit the request has been answered; the answer itself, allow or deny, is
// given on the request object. Kinds other than media capture and device information are denied
// even to the client's own page.
bool MainWindow::on_permission_request(WebKitPermissionRequest* request) {
    const bool own_page = current_origin() == m_config.trusted_origin();
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
        WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        // Calls and voice messages need the camera and microphone; only the client may have them.
        if (own_page)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return true;
    }
    webkit_permission_request_deny(request);
    return true;
}

// A reload counts as a new load too, so handles from before it do not survive. The logged address
// is shortened by loggable_url.
void MainWindow::on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        // Handles and listeners belong to the page that made them.
        m_host.reset_page_state();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(m_view);
        log_debug("window", "page loaded: " + loggable_url(uri ? uri : ""));
    }
}

// The scheme check comes first because the desktop would otherwise pick a handler for whatever
// address a page supplies. The refusal is logged without the address.
void MainWindow::open_externally(const std::string& uri) {
    if (!is_openable_url(uri)) {
        log_debug("window", "ignored a request for a new window");
        return;
    }
    GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        log_warn("window", std::string("could not open a link in the browser: ") + error.message());
}

std::string MainWindow::title() const {
    const char* title = m_window ? gtk_window_get_title(GTK_WINDOW(m_window)) : nullptr;
    return title ? title : "";
}

// GTK measures in logical pixels, and the scale converts them to device pixels: 800 x 600 at scale
// 2 is reported as 1600 x 1200. Once the window is closed both sides are 0.
Json MainWindow::inner_size() const {
    int scale = scale_factor();
    GtkWidget* widget = m_view ? GTK_WIDGET(m_view) : nullptr;
    int width = widget ? gtk_widget_get_allocated_width(widget) : 0;
    int height = widget ? gtk_widget_get_allocated_height(widget) : 0;
    return Json{{"width", width * scale}, {"height", height * scale}};
}

// Applies the same conversion to the size GTK reports for the toplevel, with 0 x 0 after closing.
Json MainWindow::outer_size() const {
    int width = 0;
    int height = 0;
    if (m_window)
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    int scale = scale_factor();
    return Json{{"width", width * scale}, {"height", height * scale}};
}

// Falls back to 1, so the size calculations stay valid without a window.
int MainWindow::scale_factor() const {
    return m_window ? gtk_widget_get_scale_factor(m_window) : 1;
}

namespace {
// The GDK window exists only once the widget is realized. Before that, or after closing, no flags
// are set and the callers report false.
GdkWindowState window_state(GtkWidget* window) {
    GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}
} // namespace

bool MainWindow::is_maximized() const {
    return m_window && gtk_window_is_maximized(GTK_WINDOW(m_window));
}
// GTK 3 has no getter for the minimized or fullscreen state, so both are read from the GDK state
// flags.
bool MainWindow::is_minimized() const {
    return window_state(m_window) & GDK_WINDOW_STATE_ICONIFIED;
}
bool MainWindow::is_fullscreen() const {
    return window_state(m_window) & GDK_WINDOW_STATE_FULLSCREEN;
}
bool MainWindow::is_focused() const {
    return m_window && gtk_window_is_active(GTK_WINDOW(m_window));
}
bool MainWindow::is_visible() const {
    return m_window && gtk_widget_get_visible(m_window);
}
bool MainWindow::is_resizable() const {
    return m_window && gtk_window_get_resizable(GTK_WINDOW(m_window));
}
bool MainWindow::is_decorated() const {
    return m_window && gtk_window_get_decorated(GTK_WINDOW(m_window));
}
void MainWindow::toggle_maximize() {
    if (!m_window)
        return;
    // The window manager carries out the change later, so is_maximized may still give the old
    // answer right after this call.
    if (is_maximized())
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    else
        gtk_window_maximize(GTK_WINDOW(m_window));
}

} // namespace quorvel
