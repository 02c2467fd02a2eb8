/*
 * Builds the update feed's address and turns its answer into an offer, nothing or an error.
 * `feed_url` fills in the placeholders for the request; `parse_feed_answer` then checks the
 * status, reads the JSON, compares versions and picks the package for the platform. Version order
 * comes from `compare_versions`, which parses both sides and works on the parts. The functions
 * keep no state between calls, and the offer's signature is only checked for presence here, not
 * verified.
 */
#include "feed.h"

#include "cpp/glib_ref.h"

#include <cctype>
#include <charconv>
#include <gio/gio.h>
#include <vector>

namespace quorvel {
namespace {

// Leaves letters, digits and `-._~` alone and writes every other byte as two hex digits: `1.2.0+b`
// becomes `1.2.0%2Bb`, since `+` is 0x2B. The unsigned type keeps bytes above 127 valid for
// `isalnum` and as table indexes.
std::string percent_encode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Replaces every occurrence of `name` in braces, written plainly or percent-encoded
// (any case of the hex digits).
void replace_placeholder(std::string& text, std::string_view name, const std::string& value) {
    const std::string plain = "{{" + std::string(name) + "}}";
    const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
    // The result is built separately and `text` is only read, so an inserted value is not scanned
    // again in the same pass.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, plain.size(), plain) == 0) {
            out += value;
            i += plain.size();
            continue;
        }
        // The length check keeps `text[i + k]` in range. The comparison ignores case throughout,
        // so `%7b%7btarget%7D%7D` matches; the second test then compares the name exactly,
        // starting 6 characters in, after `%7B%7B`.
        if (i + encoded.size() <= text.size()) {
            bool match = true;
            for (std::size_t k = 0; k < encoded.size() && match; ++k)
                match = std::toupper(static_cast<unsigned char>(text[i + k])) ==
                        std::toupper(static_cast<unsigned char>(encoded[k]));
            // The name itself is matched exactly; only the escapes vary in case.
            if (match && text.compare(i + 6, name.size(), name) == 0) {
                out += value;
                i += encoded.size();
                continue;
            }
        }
        out += text[i++];
    }
    text = std::move(out);
}

// A parsed version. `core` holds exactly three numbers once `parse_version` succeeds, and an empty
// `pre` means a release.
struct Version {
    std::vector<unsigned long> core;
    std::vector<std::string> pre;
};

// Splits the text into comparable parts: `v1.4.0-rc.2+build5` gives the core 1, 4, 0 and the
// pre-release parts `rc` and `2`. Malformed text gives nothing.
std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    // Must come before the search for a dash, or the one in `1.0.0+a-b` would be taken as the
    // start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus); // build metadata does not order versions
    Version version;
    std::string_view pre;
    // Splits at the first dash only, so in `1.0.0-x-y` the pre-release is `x-y`. A dash with
    // nothing after it is an error.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty())
            return std::nullopt;
    }
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        unsigned long number = 0;
        // The number must use up the whole part, which refuses `1x`; a value too large for the
        // type fails through `ec`. Leading zeros such as `01` are refused, while a plain `0`
        // passes.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
            (part.size() > 1 && part.front() == '0'))
            return std::nullopt;
        version.core.push_back(number);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    // `compare_versions` indexes the core from 0 to 2 without checking, so any other length must
    // stop here.
    if (version.core.size() != 3)
        return std::nullopt;
    while (!pre.empty()) {
        auto dot = pre.find('.');
        std::string_view part = pre.substr(0, dot);
        if (part.empty())
            return std::nullopt;
        version.pre.emplace_back(part);
        if (dot == std::string_view::npos)
            break;
        pre.remove_prefix(dot + 1);
    }
    return version;
}

// False for empty text, which therefore does not count as a number.
bool all_digits(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return !text.empty();
}

// Compares numbers by length and then digit by digit, so `9` comes before `10` and a long run of
// digits cannot overflow. Other identifiers compare by their bytes.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool na = all_digits(a);
    const bool nb = all_digits(b);
    if (na && nb) {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb)
        return na ? -1 : 1; // numeric identifiers sort before alphanumeric ones
    return a < b ? -1 : (a == b ? 0 : 1);
}

// A missing field and one of another type both give an empty string, so callers test only for
// emptiness.
std::string text_field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string feed_url(std::string_view endpoint, std::string_view current_version, std::string_view target) {
    std::string url(endpoint);
    replace_placeholder(url, "current_version", percent_encode(current_version));
    replace_placeholder(url, "target", percent_encode(target));
    return url;
}

std::string platform_key(std::string_view target, std::string_view arch) {
    return std::string(target) + "-" + std::string(arch);
}

// The first differing core number decides, then the pre-release parts: `1.0.0-rc.1` is below
// `1.0.0-rc.2`, and both are below `1.0.0`.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    // A pre-release comes before its release.
    if (va->pre.empty() != vb->pre.empty())
        return va->pre.empty() ? 1 : -1;
    // Compares only the parts both sides have. If those are equal, the longer list is the later
    // version, so `1.0.0-rc` comes before `1.0.0-rc.1`.
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int order = compare_identifiers(va->pre[i], vb->pre[i]); order != 0)
            return order;
    if (va->pre.size() != vb->pre.size())
        return va->pre.size() < vb->pre.size() ? -1 : 1;
    return 0;
}

// The text is copied because the parser needs a terminated string. A host is required for https as
// well, so an address without one is refused before the scheme is considered.
bool is_allowed_update_url(std::string_view url) {
    GErrorSlot error;
    GUnique<GUri> uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, error.out()));
    if (!uri)
        return false;
    const std::string scheme = g_uri_get_scheme(uri.get());
    const char* host_text = g_uri_get_host(uri.get());
    if (!host_text || !*host_text)
        return false;
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    const std::string host = host_text;
    if (host == "localhost" || host == "::1")
        return true;
    GRef<GInetAddress> address = GRef<GInetAddress>::adopt(g_inet_address_new_from_string(host.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

// The order of checks matters to callers: a bad version or a missing platform entry is an error
// even if the feed is not newer, while the package address and signature are checked only for a
// newer build.
Result<std::optional<UpdateOffer>> parse_feed_answer(int status, std::string_view body,
                                                     std::string_view current_version,
                                                     std::string_view platform) {
    if (status == 204)
        return std::optional<UpdateOffer>();
    if (status < 200 || status > 299)
        return Error{"update endpoint did not respond with a successful status code"};
    // The `false` turns exceptions off, so malformed text yields a discarded value that the next
    // line can test.
    Json feed = Json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return Error{"the update feed's answer is not a JSON object"};
    UpdateOffer offer;
    offer.version = text_field(feed, "version");
    offer.body = text_field(feed, "notes");
    offer.date = text_field(feed, "pub_date");
    offer.raw = feed;
    auto order = compare_versions(offer.version, current_version);
    if (!order)
        return Error{"the update feed's version \"" + offer.version + "\" is not a semantic version"};
    // A `platforms` object takes precedence, and the top-level address is then ignored even if the
    // platform is missing from it. Without that object, the feed describes a single package at its
    // top level.
    if (auto platforms = feed.find("platforms"); platforms != feed.end() && platforms->is_object()) {
        auto entry = platforms->find(std::string(platform));
        if (entry == platforms->end() || !entry->is_object())
            return Error{"the platform `" + std::string(platform) +
                         "` was not found on the response `platforms` object"};
        offer.url = text_field(*entry, "url");
        offer.signature = text_field(*entry, "signature");
    } else {
        offer.url = text_field(feed, "url");
        offer.signature = text_field(feed, "signature");
    }
    // Equal and older versions end here, so a feed with 1.2.0 offers nothing to a build at 1.2.0
    // or 1.3.0.
    if (*order <= 0)
        return std::optional<UpdateOffer>();
    if (offer.url.empty() || offer.signature.empty())
        return Error{"the update feed names no package address or signature"};
    if (!is_allowed_update_url(offer.url))
        return Error{"the update package must be served over https"};
    return std::optional<UpdateOffer>(std::move(offer));
}

} // namespace quorvel
