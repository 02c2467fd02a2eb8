#pragma once

#include "bridge.h"
#include "config.h"
#include "cpp/glib_ref.h"
#include "host_context.h"
#include "page.h"
#include "url_policy.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace quorvel {

// The application's window: a GTK toplevel holding the web view, with the
// schemes, the bridge and the injected scripts wired to the view.
class MainWindow : public PageSink {
  public:
    static Result<std::unique_ptr<MainWindow>> create(const AppConfig& config, const WindowSettings& settings,
                                                      HostContext& host, Bridge& bridge,
                                                      const std::vector<std::string>& page_scripts,
                                                      GtkApplication* application);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void deliver(std::uint64_t callback_id, const Json& payload) override;

    const std::string& label() const { return m_settings.label; }
    // Shows the window; the first time on the entry page unless an address is given, later
    // raising it, and loading the address when one is given.
    void present(const std::optional<std::string>& address);
    void set_title(const std::string& title);
    std::string current_origin() const;
    WebKitWebView* web_view() const { return m_view; }
    // Holds the view; its other children are drawn over the page, placed in the view's coordinates.
    GtkOverlay* overlay() const { return m_overlay; }

    std::string title() const;
    Json inner_size() const;
    Json outer_size() const;
    int scale_factor() const;
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_fullscreen() const;
    bool is_focused() const;
    bool is_visible() const;
    bool is_resizable() const;
    bool is_decorated() const;
    void toggle_maximize();

  private:
    MainWindow(const AppConfig& config, const WindowSettings& settings, HostContext& host, Bridge& bridge,
               GtkApplication* application);
    // The parts of building, in order.
    Result<void> build(const std::vector<std::string>& page_scripts);
    Result<void> create_web_context();
    void register_schemes();
    void allow_automation();
    Result<void> create_bridge(const std::vector<std::string>& page_scripts);
    GRef<WebKitSettings> make_settings() const;
    Result<void> create_view();
    void connect_view_signals();
    void create_toplevel();

    void apply_window_settings();
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool on_permission_request(WebKitPermissionRequest* request);
    void on_load_changed(WebKitLoadEvent event);
    void open_externally(const std::string& uri);

    const AppConfig& m_config;
    WindowSettings m_settings;
    HostContext& m_host;
    Bridge& m_bridge;
    GtkApplication* m_application; // borrowed: the application outlives its window
    bool m_opened = false;
    GRef<WebKitWebsiteDataManager> m_data_manager;
    GRef<WebKitWebContext> m_context;
    GRef<WebKitUserContentManager> m_content;
    GtkWidget* m_window = nullptr;
    GtkOverlay* m_overlay = nullptr;
    WebKitWebView* m_view = nullptr;
    std::vector<SignalConnection> m_signals;        // on objects this window holds references to
    std::vector<SignalConnection> m_widget_signals; // on the view and the toplevel, dropped when destroyed
};

} // namespace quorvel
