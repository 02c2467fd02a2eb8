/*
 * Classifies and trims addresses as plain strings, without loading anything or keeping state.
 */
#include "url_policy.h"

#include "cpp/glib_ref.h"

namespace quorvel {

bool is_openable_url(const std::string& url) {
    // No scheme, as in "report.pdf", means not openable.
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme)
        return false;
    GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
    std::string s = lower.get();
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

std::string origin_of(const std::string& uri) {
    GUnique<GUri> parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed)
        return {};
    std::string origin;
    const char* host = g_uri_get_host(parsed.get());
    if (host && *host) {
        origin = std::string(g_uri_get_scheme(parsed.get())) + "://" + host;
        if (g_uri_get_port(parsed.get()) != -1)
            origin += ":" + std::to_string(g_uri_get_port(parsed.get()));
    }
    return origin;
}

bool stays_out_of_window(const std::string& url, const std::vector<std::string>& origins) {
    std::string origin = origin_of(url);
    if (origin.empty())
        return false;
    // Only the address is lowercased, so the listed origins must already be lowercase and without
    // a trailing slash to match.
    GCharPtr lower(g_ascii_strdown(origin.c_str(), -1));
    for (const auto& listed : origins)
        if (!listed.empty() && listed == lower.get())
            return true;
    return false;
}

std::string loggable_url(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace quorvel
