/*
 * Serves two custom URI schemes to WebKit, one from the asset table and one from files on disk.
 * Registration gives WebKit a handler together with a settings object that the handler gets back
 * on each request. A handler finds the content, reads it whole into memory, works out its type and
 * ends the request through one of the two finish helpers, once on every path. For files,
 * resolve_served_file judges the path first, and only the resolved path it returns is opened.
 */
#include "schemes.h"

#include "assets/asset_lookup.h"
#include "logger.h"
#include "webkit_ref.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <libsoup/soup.h>
#include <memory>
#include <optional>

namespace quorvel {
namespace {

// Settings of one asset scheme registration. Without a policy the answers carry no
// Content-Security-Policy header.
struct AssetScheme {
    AssetTable table;
    std::optional<std::string> policy;
};

// Settings of one file scheme registration. The folder may be given through a symlink, since it is
// resolved again for each request; the origin is sent as it stands.
struct FileScheme {
    std::filesystem::path allowed_dir;
    std::string page_origin;
};

void finish_with_bytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t> data,
                       const std::string& mime, GUnique<SoupMessageHeaders> headers = nullptr) {
    // WebKit can read the stream after this function has returned, so the data moves to the heap
    // and is not copied again. GBytes deletes the vector when its last reference goes; the free
    // function therefore gets the holder, not the data pointer.
    auto* holder = new std::vector<std::uint8_t>(std::move(data));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        holder));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // The response takes ownership of the headers.
    if (headers)
        webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<AssetScheme*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A fallback match is served like a hit, with status 200, so the debug line below is the only
    // sign that the requested path was missing. The error answer is for a lookup that yields no
    // entry at all.
    AssetMatch match = lookup_asset(scheme->table, path ? path : "");
    if (match.fell_back)
        log_debug("assets", "asset not found: " + match.requested + "; serving /index.html instead");
    if (!match.entry) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "asset not found: " + match.requested);
        return;
    }
    auto bytes = scheme->table.read(*match.entry);
    if (!bytes) {
        finish_with_error(request, G_IO_ERROR_FAILED, bytes.error().message);
        return;
    }
    // The type follows the entry that is sent, not the requested path, so a fallback is not typed
    // by the missing file's extension. It is worked out before the bytes are moved away below.
    std::string mime = mime_type_for(match.entry->path, bytes.value());
    GUnique<SoupMessageHeaders> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Content-Type", mime.c_str());
    // Documents and workers take the policy from their own answer; other answers ignore it.
    if (scheme->policy)
        soup_message_headers_append(headers.get(), "Content-Security-Policy", scheme->policy->c_str());
    finish_with_bytes(request, std::move(bytes.value()), mime, std::move(headers));
}

void on_file_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<FileScheme*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A refusal is logged and answered as permission denied, and that includes a file that does
    // not exist. The "file not found" answer further down is left for a resolved path that cannot
    // be opened.
    auto resolved = resolve_served_file(path ? path : "", scheme->allowed_dir);
    if (!resolved) {
        log_warn("file-scheme", resolved.error().message);
        finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, resolved.error().message);
        return;
    }
    std::ifstream in(resolved.value(), std::ios::binary);
    if (!in) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "file not found");
        return;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string mime = mime_type_for(resolved.value().string(), content);
    GUnique<SoupMessageHeaders> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    // Headers given this way replace the response's own, so the type is repeated here.
    soup_message_headers_append(headers.get(), "Content-Type", mime.c_str());
    soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", scheme->page_origin.c_str());
    soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
    finish_with_bytes(request, std::move(content), mime, std::move(headers));
}

// Gives an empty string both for empty input and for a broken escape such as "%zz"; the caller
// tells them apart by looking at its input.
std::string percent_decode_all(std::string_view text) {
    GCharPtr decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
    return decoded ? std::string(decoded.get()) : std::string();
}

} // namespace

Result<std::filesystem::path> resolve_served_file(std::string_view request_path,
                                                  const std::filesystem::path& allowed_dir) {
    // Only the slash that starts the address's path goes; the file's own leading slash must follow
    // it, plain or encoded. "/%2Fdata%2Frec%2Fa.wav" decodes to "/data/rec/a.wav", while
    // "/data/rec/a.wav" becomes "data/rec/a.wav" and is refused as not absolute.
    if (!request_path.empty() && request_path.front() == '/')
        request_path.remove_prefix(1);
    std::string decoded = percent_decode_all(request_path);
    if (decoded.empty() && !request_path.empty())
        return Error{"refused a malformed file address"};
    if (decoded.empty() || decoded.front() != '/')
        return Error{"refused a file address that is not an absolute path"};
    // realpath reads only up to the first NUL, so a longer string would be judged by a part of
    // itself.
    if (decoded.find('\0') != std::string::npos)
        return Error{"refused a file address with a NUL byte"};

    char real_dir[PATH_MAX];
    char real_file[PATH_MAX];
    // Both sides are resolved, so the comparison below sees no symlinks or ".." in either.
    // realpath also fails for a missing file, which ends the request before that comparison.
    if (!realpath(allowed_dir.c_str(), real_dir))
        return Error{"the recordings folder does not exist"};
    if (!realpath(decoded.c_str(), real_file))
        return Error{"refused " + decoded + ": no such file"};
    std::string dir = real_dir;
    std::string file = real_file;
    // With the folder "/data/rec" (9 characters), "/data/rec/a.wav" passes. "/data/recent/a.wav"
    // shares the prefix but has 'e' at index 9 where the separator must be. The folder itself is
    // too short, and the length test comes first so that the index is in range.
    if (file.size() <= dir.size() + 1 || file.compare(0, dir.size(), dir) != 0 || file[dir.size()] != '/')
        return Error{"refused " + decoded + ": outside the recordings folder"};
    return std::filesystem::path(file);
}

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const AssetTable& table,
                           const std::optional<std::string>& policy) {
    // WebKit owns the settings object from here and releases it through the last argument. Its
    // type must match the cast in the handler, since the pointer travels untyped.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request,
                                           new AssetScheme{table, policy},
                                           [](gpointer p) { delete static_cast<AssetScheme*>(p); });
}

void register_file_scheme(WebKitWebContext* context, const std::string& scheme,
                          const std::filesystem::path& allowed_dir, const std::string& page_origin) {
    // The folder and origin are copied into the settings, so the caller's own strings may go after
    // this call.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_file_request,
                                           new FileScheme{allowed_dir, page_origin},
                                           [](gpointer p) { delete static_cast<FileScheme*>(p); });
}

} // namespace quorvel
