/*
 * Judges addresses by their text alone: one function checks the scheme, the other cuts a string
 * for logging.
 */
#include "url_policy.h"

#include "cpp/glib_ref.h"

namespace quorvel {

bool is_openable_url(const std::string& url) {
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme)
        return false;
    // Scheme names ignore case, so "HTTPS:" has to match too.
    GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
    std::string s = lower.get();
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

std::string loggable_url(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace quorvel
