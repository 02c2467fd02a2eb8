// The embedded client in a real web view, served by the asset scheme: the entry page comes
// with the build's policy, the policy holds in the page, and the client starts under it.
#include "../unit/test_support.h"
#include "host/config.h"
#include "host/schemes.h"
#include "host/webkit_ref.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvel {
namespace {

// Records what the policy refuses, before any page script runs (user scripts are exempt).
constexpr const char* kViolationRecorder = R"(
  window.__violations = [];
  document.addEventListener("securitypolicyviolation",
    (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
)";

// Builds the same chain for each test: configuration, web context with the asset scheme, content
// manager with the recorder, then a view in a shown window. The helpers turn WebKit's asynchronous
// calls into blocking ones by running the main loop until a callback has set a flag.
class PagePolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown() still runs, which is why it
        // tests `window` for null.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
        auto built = build_app_config(embedded_asset_table());
        ASSERT_TRUE(built.ok()) << built.error().message;
        config = std::make_unique<AppConfig>(std::move(built.value()));
        context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
        // WebKit accepts this setting only before the context has started a web process, so it
        // comes ahead of the view.
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        // Registered as secure, the custom scheme is treated like https rather than as insecure
        // content; CORS-enabled lets pages make cross-origin style requests to it.
        webkit_security_manager_register_uri_scheme_as_secure(security, "quorvel");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvel");
        register_asset_scheme(context.get(), "quorvel", config->assets, config->content_security_policy);
        content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        GUnique<WebKitUserScript> recorder(
            webkit_user_script_new(kViolationRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        // The manager takes its own reference, so `recorder` may be released when SetUp() ends.
        // The script has to be added before the first load to catch violations from the start of
        // the document.
        webkit_user_content_manager_add_script(content.get(), recorder.get());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Context and content manager can be set only while the view is being constructed, hence
        // g_object_new() with properties.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
        // The window takes over the view's floating reference, so destroying the window in
        // TearDown() also disposes of the view.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        if (window)
            gtk_widget_destroy(window);
    }

    // WebKit reports FINISHED after a failed load too, so returning from here does not prove that
    // the page arrived; callers check its content.
    void load(const char* uri) {
        bool finished = false;
        gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                         if (event == WEBKIT_LOAD_FINISHED)
                                             *static_cast<bool*>(done) = true;
                                     }),
                                     &finished);
        webkit_web_view_load_uri(view, uri);
        ASSERT_TRUE(testing::pump_until([&] { return finished; }, std::chrono::seconds(20)));
        g_signal_handler_disconnect(view, id);
    }

    // Runs in the page's main script world, so it sees the page's own `window` properties. A
    // script that throws does not fail the test by itself: the error's message comes back as the
    // answer and the caller's comparison catches it.
    std::string evaluate(const char* script) {
        struct Answer {
            bool done = false;
            std::string text;
        } answer;
        webkit_web_view_evaluate_javascript(
            view, script, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Answer*>(data);
                GErrorSlot error;
                auto value = GRef<JSCValue>::adopt(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
                GCharPtr text(value ? jsc_value_to_string(value.get()) : g_strdup(error.message()));
                out->text = text.get();
                out->done = true;
            },
            &answer);
        EXPECT_TRUE(testing::pump_until([&] { return answer.done; }, std::chrono::seconds(10)));
        return answer.text;
    }

    // Runs an expression that yields a promise and waits for what it resolves to.
    std::string evaluate_promise(const std::string& expression) {
        // The script's direct result would be the promise object, so the settled value is parked
        // in `window.__answer` and polled. String() turns even an undefined result into text,
        // which keeps it distinct from the unset marker; a missing header reads as "null".
        evaluate(
            ("window.__answer = undefined; Promise.resolve(" + expression +
             ").then((v) => { window.__answer = String(v); }, (e) => { window.__answer = 'failed: ' + e; })")
                .c_str());
        std::string answer;
        testing::pump_until([&] {
            answer = evaluate("window.__answer === undefined ? 'pending' : window.__answer");
            return answer != "pending";
        });
        return answer;
    }

    std::unique_ptr<AppConfig> config;
    GRef<WebKitWebContext> context;
    GRef<WebKitUserContentManager> content;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

TEST_F(PagePolicy, TheEntryPageComesWithThePolicyAndTheClientStartsUnderIt) {
    const std::string& policy = config->content_security_policy.value();
    // The semicolon after script-src 'self' matters: it shows that no further script source
    // follows.
    for (const char* directive : {"default-src 'none'", "script-src 'self';", "object-src 'none'",
                                  "frame-ancestors 'none'", "base-uri 'none'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);

    load("quorvel://localhost/login");
    // The scheme's answer as the page reads it: the entry page for a client route, and a script.
    for (const char* path : {"/login", "/", "/org-switch-splash.js"}) {
        std::string script =
            std::string("fetch('") + path + "').then((r) => r.headers.get('content-security-policy'))";
        EXPECT_EQ(evaluate_promise(script), policy) << path;
    }

    // The sign-in screen rendered, and nothing it needed was refused.
    ASSERT_TRUE(testing::pump_until(
        [&] { return evaluate("String(document.querySelector('input[type=email]') !== null)") == "true"; },
        std::chrono::seconds(20)));
    // Read before the deliberate offences below. Had the recorder not run, this would give
    // "undefined" rather than "[]" and fail as well.
    EXPECT_EQ(evaluate("JSON.stringify(window.__violations)"), "[]");

    // What the policy refuses in the page: eval, inline scripts, other origins' scripts and frames.
    EXPECT_EQ(evaluate("try { eval('1'); 'ran' } catch (e) { e.name }"), "EvalError");
    // Emptying the list first keeps earlier refusals, such as the eval attempt's, out of the
    // count. The closing "added" only gives the script a plain string as its result.
    evaluate(R"(
      window.__violations.length = 0;
      const inline = document.createElement("script"); inline.textContent = "window.__inline = 1";
      document.body.appendChild(inline);
      const foreign = document.createElement("script"); foreign.src = "https://evil.test/x.js";
      document.body.appendChild(foreign);
      const frame = document.createElement("iframe"); frame.src = "https://evil.test/";
      document.body.appendChild(frame);
      const object = document.createElement("object"); object.data = "https://evil.test/x.swf";
      document.body.appendChild(object);
      "added")");
    // Four elements, four refusals. The events arrive asynchronously, so the count is polled.
    ASSERT_TRUE(testing::pump_until([&] { return evaluate("String(window.__violations.length)") == "4"; }));
    EXPECT_EQ(evaluate("String(window.__inline)"), "undefined");
    // An entry is the directive, a space and the blocked address; only the first word is kept.
    // Sorting removes any dependence on arrival order. The two script-src-elem entries are the
    // inline and the foreign script.
    EXPECT_EQ(evaluate("window.__violations.map((v) => v.split(' ')[0]).sort().join(',')"),
              "frame-src,object-src,script-src-elem,script-src-elem");
}

} // namespace
} // namespace quorvel
