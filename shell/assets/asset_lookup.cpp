/*
 * Turns the path of a request into an entry of the embedded asset table and picks the MIME type to
 * serve it with. lookup_asset first normalises the path into a key with exactly one slash added in
 * front, then probes the table with a few variants of that key before settling for the entry page.
 * mime_type_for is independent of the lookup: it goes by file extension first and asks GLib only
 * for extensions it does not list. The functions keep no state between calls.
 */
#include "asset_lookup.h"

#include "cpp/glib_ref.h"

#include <array>
#include <gio/gio.h>
#include <utility>

namespace quorvel {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input, so a cut-off escape such as "%2" at the end is
        // copied literally, as is one with non-hex digits.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded output is not scanned again, so
                // "%2541" becomes "%41" and not "A".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

std::string make_valid_utf8(const std::string& in) {
    GCharPtr valid(g_utf8_make_valid(in.data(), static_cast<gssize>(in.size())));
    return valid.get();
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::string asset_key_for_request(std::string_view request_path) {
    // Done before decoding, so only a literal slash is dropped: "/docs/" becomes "/docs", while a
    // final "%2F" survives into the key.
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    std::string path = make_valid_utf8(percent_decode(request_path));
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";
    return "/" + path;
}

AssetMatch lookup_asset(const AssetTable& table, std::string_view request_path) {
    AssetMatch match;
    match.requested = asset_key_for_request(request_path);
    // For "/settings" this tries "/settings", "/settings.html" and "/settings/index.html"; the
    // first hit wins.
    for (const std::string& candidate :
         {match.requested, match.requested + ".html", match.requested + "/index.html"}) {
        if (const AssetEntry* entry = table.find(candidate)) {
            match.entry = entry;
            return match;
        }
    }
    match.fell_back = true;
    match.entry = table.find("/index.html");
    return match;
}

std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> content) {
    // Module scripts are refused unless served with a script type, so the common
    // web types are fixed here rather than left to the desktop's MIME database.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> known{{
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},  {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".ttf", "font/ttf"},      {".wasm", "application/wasm"}, {".txt", "text/plain"},
        {".wav", "audio/wav"},     {".mp3", "audio/mpeg"},
    }};
    // The comparison is case-sensitive, so "A.PNG" falls through to the guess below.
    for (const auto& [ext, type] : known) {
        if (ends_with(path, ext))
            return std::string(type);
    }
    // GLib needs a NUL-terminated name, which a string_view does not guarantee.
    std::string name(path);
    gboolean uncertain = FALSE;
    GCharPtr content_type(g_content_type_guess(name.c_str(), content.data(), content.size(), &uncertain));
    GCharPtr mime(g_content_type_get_mime_type(content_type.get()));
    return mime ? std::string(mime.get()) : "application/octet-stream";
}

} // namespace quorvel
