#include "build_settings.h"
#include "host/config.h"
#include "host/logger.h"
#include "host/url_policy.h"
#include "host/web_memory.h"
#include "host/webkit_ref.h"
#include "plugins/notification/notification_plugin.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvel {
// Kept outside the unnamed namespace so that it refers to the definition linked in from elsewhere.
AssetTable test_asset_table();

namespace {

TEST(NotificationMarkup, BodiesAreShownAsWrittenNeverAsTags) {
    // Text that already looks escaped is escaped again: the & of &amp; becomes &amp;, giving
    // &amp;amp;, so the reader sees exactly what was written. Umlauts and emoji pass through
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plain words", "plain words"},
        {"", ""},
        {"<a href=\"https://evil.test\">click</a>",
         "&lt;a href=&quot;https://evil.test&quot;&gt;click&lt;/a&gt;"},
        {"<img src='file:///etc/passwd'>", "&lt;img src=&#39;file:///etc/passwd&#39;&gt;"},
        {"<b>bold</b> & <i>it</i>", "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;it&lt;/i&gt;"},
        {"already &amp; escaped", "already &amp;amp; escaped"},
        {"Grüße 👋 <3", "Grüße 👋 &lt;3"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(escape_notification_markup(text), expected) << text;
}

TEST(UrlPolicy, OpensOnlyWebMailAndPhoneAddresses) {
    // Schemes match in any letter case. An address without a scheme, the empty one included, is
    // refused, and so is the application's own scheme.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.test/a", true},
        {"http://127.0.0.1:9/", true},
        {"HTTPS://EXAMPLE.TEST", true},
        {"mailto:a@b.test", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"quorvel://localhost/", false},
        {"/relative/path", false},
        {"", false},
        {"smb://host/share", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(is_openable_url(url), allowed) << url;
}

TEST(UrlPolicy, FileAddressesNeverLoadInTheWindow) {
    const std::vector<std::string> cdn = {"http://127.0.0.1:8789"};
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8789/files/abc", true},
        {"HTTP://127.0.0.1:8789/files/abc?download=1", true},
        {"http://127.0.0.1:8789", true},
        {"http://127.0.0.1:8787/billing/stand-in/checkout/x", false}, // the checkout page stays
        {"http://127.0.0.1:87890/files/abc", false},
        {"http://127.0.0.1:8789@evil.test/files/abc", false},
        {"https://127.0.0.1:8789/files/abc", false},
        {"quorvel://localhost/", false},
        {"", false},
    };
    for (const auto& [url, outside] : cases)
        EXPECT_EQ(stays_out_of_window(url, cdn), outside) << url;
    EXPECT_FALSE(stays_out_of_window("http://127.0.0.1:8789/files/abc", {}));
}

TEST(UrlPolicy, LogsAddressesWithoutQueryOrFragment) {
    // The address is cut at the first ? or #, because an invitation or sign-up token there must
    // not end up in a log.
    EXPECT_EQ(loggable_url("quorvel://localhost/?inviteToken=secret&flow=acceptInvite"),
              "quorvel://localhost/");
    EXPECT_EQ(loggable_url("quorvel://localhost/signup#token=x"), "quorvel://localhost/signup");
    EXPECT_EQ(loggable_url("quorvel://localhost/login"), "quorvel://localhost/login");
}

TEST(AppConfig, BuiltInWindowAndPolicy) {
    auto config = build_app_config(test_asset_table());
    ASSERT_TRUE(config.ok()) << config.error().message;
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& window = config->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Quorvel");
    EXPECT_EQ(window.width, 1100);
    EXPECT_EQ(window.height, 900);
    EXPECT_EQ(window.user_agent.size(), 117u);
    EXPECT_EQ(config->trusted_origin(), "quorvel://localhost");
    EXPECT_EQ(config->entry_url(window), "quorvel://localhost/");
    // The page's policy comes with the client, built for the same endpoints.
    EXPECT_EQ(config->content_security_policy,
              std::optional<std::string>("default-src 'none'; script-src 'self'; connect-src 'self'; "
                                         "object-src 'none'; frame-ancestors 'none'"));
    EXPECT_EQ(config->application_id, config->identifier);
    EXPECT_EQ(config->version, "0.1.86");
    EXPECT_NE(config->update.endpoint.find(
                  "/api/desktop/update?current_version={{current_version}}&target={{target}}"),
              std::string::npos);
}

TEST(AppConfig, FailsWithoutTheEntryPage) {
    static constexpr AssetEntry only[] = {{"/other.html", 0, 0, 0}};
    auto config = build_app_config(AssetTable(only, nullptr));
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message, "the asset table has no index.html");
}

TEST(AppConfig, FailsWithoutThePagePolicy) {
    // A client build that lost its policy must not run unprotected.
    const AssetTable full = test_asset_table();
    std::vector<AssetEntry> entries;
    for (const auto& entry : full.entries())
        if (entry.path != kContentPolicyAsset)
            entries.push_back(entry);
    ASSERT_EQ(entries.size() + 1, full.entries().size());
    auto config = build_app_config(AssetTable(entries, nullptr));
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message, "the asset table has no content-security-policy.txt");
}

#if QUORVEL_TEST_HOOKS
TEST(AppConfig, TestBuildsNameTheBusAndWidenTheConnectionsOnlyWhenAsked) {
    setenv("QUORVEL_TEST_APP_ID", "app.quorvel.desktop.run_one", 1);
    setenv("QUORVEL_TEST_CONNECT_SRC", "http://127.0.0.1:5555", 1);
    auto config = build_app_config(test_asset_table());
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->application_id, "app.quorvel.desktop.run_one");
    EXPECT_EQ(config->identifier, "app.quorvel.desktop");
    EXPECT_EQ(config->content_security_policy,
              std::optional<std::string>(
                  "default-src 'none'; script-src 'self'; connect-src "
                  "http://127.0.0.1:5555 'self'; object-src 'none'; frame-ancestors 'none'"));
    setenv("QUORVEL_TEST_CONNECT_SRC", "x; script-src *", 1);
    EXPECT_FALSE(build_app_config(test_asset_table()).ok());

    setenv("QUORVEL_TEST_APP_ID", "not a bus name", 1);
    EXPECT_FALSE(build_app_config(test_asset_table()).ok());
    unsetenv("QUORVEL_TEST_APP_ID");
    unsetenv("QUORVEL_TEST_CONNECT_SRC");
}

TEST(AppConfig, TestBuildsAddTheBenchmarkPageScriptNamedInTheEnvironment) {
    const auto path =
        std::filesystem::temp_directory_path() / ("bench-page-" + std::to_string(getpid()) + ".js");
    { std::ofstream(path) << "window.marked = 1;\n"; }
    setenv("QUORVEL_BENCH_PAGE_SCRIPT", path.c_str(), 1);
    auto config = build_app_config(test_asset_table());
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->bench_page_script, std::optional<std::string>("window.marked = 1;\n"));

    std::filesystem::remove(path);
    auto missing = build_app_config(test_asset_table());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "cannot read the benchmark page script " + path.string());

    unsetenv("QUORVEL_BENCH_PAGE_SCRIPT");
    auto plain = build_app_config(test_asset_table());
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->bench_page_script.has_value());
}
#endif

TEST(Logger, RotatesTheFileAndKeepsALimitedNumber) {
    testing::TempDir dir;
    Logger& logger = Logger::instance();
    logger.set_level(LogLevel::Debug);
    // The file may grow to 400 bytes and two older ones are kept. The forty records come to 1190
    // bytes even without prefix or line end (10 of 29 and 30 of 30 characters), more than two
    // files hold, so both numbered files must appear.
    ASSERT_TRUE(logger.attach_file(dir.path(), "Quorvel.log", 400, 2));
    std::vector<std::string> forwarded;
    logger.set_forwarder([&](LogLevel, const std::string& line) { forwarded.push_back(line); });
    for (int i = 0; i < 40; ++i)
        log_debug("test", "record number " + std::to_string(i));
    // Trace lies below the Debug level set above, so this record must not reach the forwarder and
    // the count stays at 40.
    logger.log(LogLevel::Trace, "test", "below the level");
    // The forwarder refers to a local vector, so it must be detached before the test returns.
    logger.detach_all();

    EXPECT_EQ(forwarded.size(), 40u);
    EXPECT_NE(forwarded.back().find("[test][DEBUG] record number 39"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quorvel.log"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quorvel.log.1"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quorvel.log.2"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Quorvel.log.3"));
    for (const char* name : {"Quorvel.log", "Quorvel.log.1", "Quorvel.log.2"})
        EXPECT_LE(std::filesystem::file_size(dir.path() / name), 400u) << name;
}

// The engine's setters refuse a threshold out of order without a word and keep their default, so
// the settings are read back rather than trusted.
TEST(WebMemory, PressureSettingsKeepEveryValueAsked) {
    GUnique<WebKitMemoryPressureSettings> pressure(new_web_memory_pressure_settings());
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(pressure.get()), kWebProcessMemoryLimitMiB);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(pressure.get()),
                     kStrictMemoryShare);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(pressure.get()),
                     kConservativeMemoryShare);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(pressure.get()), kMemoryPollSeconds);
}

} // namespace
} // namespace quorvel
