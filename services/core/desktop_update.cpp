// The desktop update feed, answered from a local release folder (--release-dir):
// manifest.json names the version, the notes, the date and the package file,
// which lies beside it with its minisign signature (<package>.minisig).
#include "core/routes.h"
#include "cpp/glib_ref.h"

#include <charconv>
#include <fstream>
#include <glib.h>
#include <sstream>

namespace quorvel {
namespace {

// Answers an updater's question whether a newer release exists, and hands out its package, both
// from the release folder. The update route reads the manifest through load_release, orders the
// client's version against the manifest's with version_key, and replies with the download link and
// signature, or with no content when there is nothing newer. The download route reads the manifest
// again and serves just the package named there. Nothing is cached between requests, so a changed
// manifest counts from the next request on.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Major, minor and patch as numbers; pre-release texts sort before their release.
std::optional<std::tuple<unsigned long, unsigned long, unsigned long, bool, std::string>>
version_key(std::string_view text) {
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    // Build metadata goes first because it may hold a dash itself: "1.2.3+a-b" must become 1.2.3,
    // not a pre-release "b".
    text = text.substr(0, text.find('+'));
    std::string pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    unsigned long parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        // from_chars stops at the first non-digit, so the end check refuses "3a"; the error code
        // covers numbers too large for unsigned long.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        if ((dot == std::string_view::npos) != (i == 2))
            return std::nullopt;
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    // false sorts before true, so pre.empty() puts 1.4.0-rc.1, which gives (1, 4, 0, false,
    // "rc.1"), below 1.4.0.
    return std::make_tuple(parts[0], parts[1], parts[2], pre.empty(), pre);
}

// Only a plain file name inside the folder may be served.
bool plain_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name.front() != '.';
}

struct Release {
    std::string version, notes, pub_date, package, platform;
};

// A folder without a manifest gives an empty optional, meaning nothing is published, while a
// manifest that is present but unusable gives a 500 error.
ApiResult<std::optional<Release>> load_release(const std::string& dir) {
    auto text = read_file(dir + "/manifest.json");
    if (!text)
        return std::optional<Release>();
    // With exceptions off, malformed text yields a discarded value, which is_object() then
    // refuses.
    json manifest = json::parse(*text, nullptr, false);
    if (!manifest.is_object() || !manifest.value("version", json()).is_string() ||
        !manifest.value("package", json()).is_string())
        return ApiError{500, "the release manifest needs a version and a package"};
    Release release{manifest["version"], manifest.value("notes", ""), manifest.value("pub_date", ""),
                    manifest["package"], manifest.value("platform", "linux-x86_64")};
    if (!plain_name(release.package))
        return ApiError{500, "the release manifest's package must be a file name"};
    return std::optional<Release>(release);
}

} // namespace

void add_desktop_update_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/api/desktop/update", [&ctx](Request& req) {
        if (!ctx.config.release_dir)
            return Response::no_content();
        auto release = load_release(*ctx.config.release_dir).take();
        // A missing parameter becomes "", which version_key refuses, so it ends in the same 400 as
        // a malformed one.
        auto current = version_key(req.query_value("current_version").value_or(""));
        auto offered = release ? version_key(release->version) : std::nullopt;
        if (!current)
            return Response::error(ApiError{400, "current_version must be a semantic version"});
        // Equal or older releases count as no update, and so does a manifest version that cannot
        // be parsed.
        if (!offered || *offered <= *current)
            return Response::no_content();
        auto signature = read_file(*ctx.config.release_dir + "/" + release->package + ".minisig");
        if (!signature)
            return Response::error(ApiError{500, "the release has no signature file"});
        const std::string host =
            req.header("host").value_or("127.0.0.1:" + std::to_string(ctx.config.core_port));
        GCharPtr encoded_signature(
            g_base64_encode(reinterpret_cast<const guchar*>(signature->data()), signature->size()));
        GCharPtr escaped(g_uri_escape_string(release->package.c_str(), nullptr, FALSE));
        json platform = {{"url", "http://" + host + "/api/desktop/releases/" + escaped.get()},
                         {"signature", encoded_signature.get()}};
        return Response::ok({{"version", release->version},
                             {"notes", release->notes},
                             {"pub_date", release->pub_date},
                             {"platforms", {{release->platform, platform}}}});
    });
    router.add(Method::Get, "/api/desktop/releases/{file}", [&ctx](Request& req) {
        if (!ctx.config.release_dir)
            return Response::error(ApiError{404, "No release is published"});
        auto release = load_release(*ctx.config.release_dir).take();
        // The requested name is only compared with the manifest's package and never used to build
        // a path; other files in the folder, the signature included, answer 404.
        if (!release || req.param("file") != release->package)
            return Response::error(ApiError{404, "No such release file"});
        auto bytes = read_file(*ctx.config.release_dir + "/" + release->package);
        if (!bytes)
            return Response::error(ApiError{404, "No such release file"});
        Response response;
        response.body = std::move(*bytes);
        response.content_type = "application/octet-stream";
        return response;
    });
}

} // namespace quorvel
