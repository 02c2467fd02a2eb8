/*
 * Decides which page origins are accepted and which addresses a window may return to. The
 * constructor normalises the patterns once, and allows() lower-cases each candidate before
 * comparing it with them. client_return_url cuts the origin out of an address and asks a policy
 * built for that one call.
 */
#include "common/cors.h"

#include "common/json_util.h"

#include <algorithm>

namespace quorvel {

OriginPolicy::OriginPolicy(std::vector<std::string> patterns) {
    for (auto& p : patterns) {
        std::string normal = to_lower_ascii(trim(p));
        while (!normal.empty() && normal.back() == '/')
            normal.pop_back();
        if (!normal.empty())
            m_patterns.push_back(std::move(normal));
    }
}

OriginPolicy OriginPolicy::with_defaults(const std::vector<std::string>& extra) {
    std::vector<std::string> patterns{kShellOrigin, "http://127.0.0.1:*", "http://localhost:*"};
    patterns.insert(patterns.end(), extra.begin(), extra.end());
    return OriginPolicy(std::move(patterns));
}

static bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool OriginPolicy::allows(std::string_view origin) const {
    std::string candidate = to_lower_ascii(origin);
    for (const auto& pattern : m_patterns) {
        if (pattern.size() > 2 && pattern.ends_with(":*")) {
            std::string_view base(pattern.data(), pattern.size() - 2);
            if (candidate == base)
                return true;
            if (candidate.size() > base.size() + 1 && candidate.starts_with(base) &&
                candidate[base.size()] == ':' && is_port(std::string_view(candidate).substr(base.size() + 1)))
                return true;
        } else if (candidate == pattern) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> client_return_url(const std::vector<std::string>& allowed_origins,
                                             std::string_view url) {
    if (url.empty() || url.size() > 2048)
        return std::nullopt;
    // An address goes back in a Location header and a page: printable ASCII only, so no
    // control, blank or separator (U+2028 included) and no byte of any other character.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '\\' ||
            c == '"' || c == '\'' || c == '<' || c == '>')
            return std::nullopt;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    // Without a path, query or fragment this is npos, and substr then takes the whole address as
    // the origin.
    auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string_view origin = url.substr(0, authority_end);
    std::string_view authority = origin.substr(scheme_end + 3);
    // With user information before an '@', the text that looks like the host is not the host the
    // browser opens.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    // Only the shell's page and the browser origins the services were told about:
    // the provider must never send the window anywhere else.
    std::vector<std::string> patterns{kShellOrigin};
    patterns.insert(patterns.end(), allowed_origins.begin(), allowed_origins.end());
    // The loopback patterns of with_defaults count here only if the caller passes them in.
    if (!OriginPolicy(patterns).allows(origin))
        return std::nullopt;
    return std::string(url);
}

} // namespace quorvel
