// The desktop update feed answered from a release folder.
#include "support.h"

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

// A temporary release folder that lives as long as the object. Tests write into it while the
// server runs.
struct ReleaseFolder {
    std::filesystem::path path;
    ReleaseFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-release-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ReleaseFolder() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps the bytes exact. The temporary stream closes at the end of the
        // statement, so the file is complete before the next request.
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

const std::string kSignature = "untrusted comment: signature\nRUQ...\ntrusted comment: t\nAAA...\n";

TEST(DesktopUpdateFeed, OffersTheNewerReleaseOfTheFolderAndServesItsPackage) {
    ReleaseFolder release;
    // Declared after the folder and so destroyed before it: the server is gone when the folder is
    // removed.
    TestServer server(TestServer::Options{.seed_demo = false,
                                          .extra_origins = {},
                                          .max_upload_bytes = 25 * 1024 * 1024,
                                          .release_dir = release.path.string()});
    HttpClient http;
    auto feed = [&](const std::string& query) {
        return http.get(server.core("/api/desktop/update?" + query));
    };

    EXPECT_EQ(feed("current_version=0.1.86&target=linux").status, 204) << "no manifest yet";

    // Written after the server started and after the feed has already answered once, so the feed
    // has to notice the folder's new content without a restart.
    release.write("manifest.json", json{{"version", "0.1.87"},
                                        {"notes", "Faster start"},
                                        {"pub_date", "2026-12-21T06:00:00Z"},
                                        {"package", "quorvel-0.1.87"}}
                                       .dump());
    // The literal is split because the hex escape would otherwise take in the E as a further
    // digit.
    release.write("quorvel-0.1.87", "\x7f"
                                    "ELF new build");
    release.write("quorvel-0.1.87.minisig", kSignature);

    struct Case {
        const char* query;
        int status;
    };
    // Offers go to older versions: 0.1.86 gets one, 0.1.87 and 0.2.0 don't. 0.1.87-rc.1 does, as a
    // pre-release comes before its release. A version that can't be parsed or is left out gives
    // 400, while a missing target is accepted.
    for (const Case& c :
         {Case{"current_version=0.1.86&target=linux", 200}, Case{"current_version=0.1.87&target=linux", 204},
          Case{"current_version=0.2.0&target=linux", 204}, Case{"current_version=0.1.87-rc.1", 200},
          Case{"current_version=latest", 400}, Case{"target=linux", 400}})
        EXPECT_EQ(feed(c.query).status, c.status) << c.query;

    auto offer = feed("current_version=0.1.86&target=linux");
    ASSERT_EQ(offer.status, 200);
    EXPECT_EQ(offer.json_body["version"], "0.1.87");
    EXPECT_EQ(offer.json_body["notes"], "Faster start");
    EXPECT_EQ(offer.json_body["pub_date"], "2026-12-21T06:00:00Z");
    const json& platform = offer.json_body["platforms"]["linux-x86_64"];
    gsize length = 0;
    // The feed sends the whole signature file as base64, line breaks included. GLib allocates the
    // decoded bytes, so they are compared by length and then released with g_free.
    guchar* decoded = g_base64_decode(platform["signature"].get<std::string>().c_str(), &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), kSignature);
    g_free(decoded);
    const std::string url = platform["url"];
    EXPECT_EQ(url, server.core("/api/desktop/releases/quorvel-0.1.87"));
    // Fetches the address exactly as offered, the way an updater would.
    auto package = http.get(url);
    EXPECT_EQ(package.status, 200);
    EXPECT_EQ(package.body, "\x7f"
                            "ELF new build");

    // Being in the folder is not enough to be served: the manifest, the signature file and an
    // encoded climb out of the path all give 404.
    for (const char* other :
         {"/api/desktop/releases/manifest.json", "/api/desktop/releases/quorvel-0.1.87.minisig",
          "/api/desktop/releases/..%2Fmanifest.json"})
        EXPECT_EQ(http.get(server.core(other)).status, 404) << other;

    // Removed while the server runs. The manifest still names a newer version, so the feed must
    // fail here instead of answering 204 as if there were no update.
    std::filesystem::remove(release.path / "quorvel-0.1.87.minisig");
    EXPECT_EQ(feed("current_version=0.1.86").status, 500) << "an unsigned release is never offered";
}

TEST(DesktopUpdateFeed, AnswersNothingWithoutAReleaseFolder) {
    // With no folder set, the feed answers as it does when there is nothing new, and any package
    // address is unknown.
    TestServer server(TestServer::Options{.seed_demo = false,
                                          .extra_origins = {},
                                          .max_upload_bytes = 25 * 1024 * 1024,
                                          .release_dir = std::nullopt});
    HttpClient http;
    EXPECT_EQ(http.get(server.core("/api/desktop/update?current_version=0.1.86&target=linux")).status, 204);
    EXPECT_EQ(http.get(server.core("/api/desktop/releases/anything")).status, 404);
}

} // namespace
} // namespace quorvel::test
