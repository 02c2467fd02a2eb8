#include "config.h"

#include "build_settings.h"

#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <set>
#include <sstream>

namespace quorvel {

// The version sits in one marked text, so a release tool (or a test) can stamp a copy of the binary.
extern "C" [[gnu::used]] const char quorvel_version_stamp[] = "quorvel-version=" QUORVEL_VERSION;

namespace {
std::string stamped_version() {
    const char* volatile stamp = quorvel_version_stamp;
    return std::string(stamp + sizeof("quorvel-version=") - 1);
}
} // namespace

std::string AppConfig::trusted_origin() const {
    if (dev_url) {
        // The development server's origin stands in for the asset origin.
        auto scheme_end = dev_url->find("://");
        auto path_start = dev_url->find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
        return dev_url->substr(0, path_start);
    }
    return asset_scheme + "://" + host;
}

std::string AppConfig::entry_url(const WindowSettings& window) const {
    if (dev_url)
        return *dev_url;
    // The entry page is what the asset lookup serves for "/", so the client's
    // router starts on its own root route rather than on "/index.html".
    if (window.page == entry_page)
        return trusted_origin() + "/";
    return trusted_origin() + "/" + window.page;
}

Result<AppConfig> build_app_config(AssetTable assets) {
    AppConfig config(assets);
    config.version = stamped_version();
    config.identifier = QUORVEL_APP_IDENTIFIER;
    config.application_id = config.identifier;
    config.update.endpoint = std::string(QUORVEL_UPDATE_FEED_HOST) +
                             "/api/desktop/update?current_version={{current_version}}&target={{target}}";
    config.update.public_key = QUORVEL_UPDATE_PUBLIC_KEY;
    config.windows.push_back(WindowSettings{});

#if QUORVEL_TEST_HOOKS
    // Development and test builds only: WebDriver automation and the dev server.
    if (const char* flag = std::getenv("QUORVEL_AUTOMATION"); flag && std::string(flag) == "1")
        config.automation = true;
    if (const char* dev = std::getenv("QUORVEL_DEV_SERVER"); dev && std::string(dev) == "1")
        config.dev_url = "http://localhost:3000/";
    // A start-up benchmark adds one page script (signing in, marking the first timeline).
    if (const char* path = std::getenv("QUORVEL_BENCH_PAGE_SCRIPT"); path && *path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return Error{std::string("cannot read the benchmark page script ") + path};
        std::ostringstream text;
        text << in.rdbuf();
        config.bench_page_script = text.str();
    }
    // Update journeys bring their own feed and signing key.
    if (const char* feed = std::getenv("QUORVEL_TEST_UPDATE_FEED_HOST"); feed && *feed)
        config.update.endpoint =
            std::string(feed) + "/api/desktop/update?current_version={{current_version}}&target={{target}}";
    if (const char* key = std::getenv("QUORVEL_TEST_UPDATE_PUBLIC_KEY"); key && *key)
        config.update.public_key = key;
    // Journeys run shells with separate HOMEs on one session bus; each profile gets its own name.
    if (const char* id = std::getenv("QUORVEL_TEST_APP_ID"); id && *id) {
        if (!g_application_id_is_valid(id))
            return Error{std::string("QUORVEL_TEST_APP_ID is not a valid application id: ") + id};
        config.application_id = id;
    }
#endif

    if (config.identifier.empty())
        return Error{"the application identifier is empty"};
    if (!config.assets.find("/" + config.entry_page))
        return Error{"the asset table has no " + config.entry_page};
    const AssetEntry* policy = config.assets.find(kContentPolicyAsset);
    if (!policy)
        return Error{std::string("the asset table has no ") + (kContentPolicyAsset + 1)};
    auto policy_text = config.assets.read(*policy);
    if (!policy_text)
        return policy_text.error();
    std::string text(policy_text->begin(), policy_text->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty() || text.find_first_of("\r\n") != std::string::npos)
        return Error{"the content security policy must be one non-empty line"};
    config.content_security_policy = text;
#if QUORVEL_TEST_HOOKS
    // A journey that watches the page from a loopback server of its own lets it connect there.
    if (const char* extra = std::getenv("QUORVEL_TEST_CONNECT_SRC"); extra && *extra) {
        const std::string directive = "connect-src ";
        const size_t at = text.find(directive);
        if (at == std::string::npos || std::string(extra).find_first_of(";,\r\n") != std::string::npos)
            return Error{"QUORVEL_TEST_CONNECT_SRC cannot be added to the page policy"};
        config.content_security_policy = text.insert(at + directive.size(), std::string(extra) + " ");
    }
#endif
    std::set<std::string> labels;
    for (const auto& window : config.windows) {
        if (!labels.insert(window.label).second)
            return Error{"two windows share the label " + window.label};
    }
    return config;
}

} // namespace quorvel
