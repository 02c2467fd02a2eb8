/*
 * Checks how a request path becomes a key in the embedded asset table and which file is then
 * served. The parameterised cases run whole lookups, including the fallback to the entry page,
 * while the single tests look at the key, the unpacked bytes and the MIME type on their own. All
 * lookups use the table from test_asset_table(), so its contents and the expected paths here must
 * change together.
 */
#include "assets/asset_lookup.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace quorvel {
AssetTable test_asset_table();
}

using quorvel::lookup_asset;

namespace {

struct LookupCase {
    const char* request;
    const char* served;
    // True when no entry matched and the entry page stands in. "/" expects false although it
    // serves the same file, because it maps to /index.html directly.
    bool fell_back;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheFileOrTheEntryPage) {
    const auto& c = GetParam();
    auto table = quorvel::test_asset_table();
    auto match = lookup_asset(table, c.request);
    // Fatal, since the next line dereferences the entry.
    ASSERT_NE(match.entry, nullptr) << c.request;
    EXPECT_EQ(match.entry->path, c.served) << c.request;
    EXPECT_EQ(match.fell_back, c.fell_back) << c.request;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetLookup,
    ::testing::Values(
        LookupCase{"/", "/index.html", false}, LookupCase{"", "/index.html", false},
        LookupCase{"/index.html", "/index.html", false}, LookupCase{"/login", "/index.html", true},
        LookupCase{"/select-workspace?x=1", "/index.html", true},
        LookupCase{"/assets/app-1a2b.js", "/assets/app-1a2b.js", false},
        LookupCase{"/assets/app-1a2b.js/", "/assets/app-1a2b.js", false},
        LookupCase{"/file%20with%20space.txt", "/file with space.txt", false},
        LookupCase{"/%C3%BC.txt", "/ü.txt", false}, LookupCase{"/about", "/about.html", false},
        LookupCase{"/docs", "/docs/index.html", false}, LookupCase{"/docs/", "/docs/index.html", false},
        // Invalid UTF-8 is replaced, not rejected: the request still gets an answer.
        LookupCase{"/%FF%FE.txt", "/index.html", true},
        // Traversal never leaves the table: it is only a key that is not there.
        LookupCase{"/../index.html", "/index.html", true},
        LookupCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html", true},
        LookupCase{"/assets/../../about.html", "/index.html", true},
        LookupCase{"//etc/passwd", "/index.html", true}, LookupCase{"/%2Fetc%2Fpasswd", "/index.html", true}),
    [](const ::testing::TestParamInfo<LookupCase>& param_info) {
        // Test names may hold only letters, digits and underscores and must be unique. The index
        // ensures the latter where requests look alike once replaced: "/" becomes "case0__" and
        // the empty request "case1_".
        std::string name = "case" + std::to_string(param_info.index) + "_";
        for (const char* c = param_info.param.request; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(AssetKey, DecodesAndNormalises) {
    EXPECT_EQ(quorvel::asset_key_for_request("/"), "/index.html");
    EXPECT_EQ(quorvel::asset_key_for_request("/a%20b/"), "/a b");
    // The expected bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(quorvel::asset_key_for_request("/%FF"), "/\xEF\xBF\xBD");
    // A percent sign without two hex digits after it stays as written.
    EXPECT_EQ(quorvel::asset_key_for_request("/100%"), "/100%");
}

TEST(AssetTable, DecompressesWhatWasPacked) {
    auto table = quorvel::test_asset_table();
    const auto* entry = table.find("/assets/app-1a2b.js");
    ASSERT_NE(entry, nullptr);
    auto bytes = table.read(*entry);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "console.log(\"app\");\n");
    // Counts the whole test table, so adding an asset to it means changing this number.
    EXPECT_EQ(table.entries().size(), 7u);
}

TEST(MimeType, FromNameThenContent) {
    // The eight-byte PNG signature, enough to recognise the type by content where the name
    // "/_redirects" has no extension to go by.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(quorvel::mime_type_for("/assets/index-abc.js", {}), "text/javascript");
    EXPECT_EQ(quorvel::mime_type_for("/assets/geist-latin.woff2", {}), "font/woff2");
    EXPECT_EQ(quorvel::mime_type_for("/index.html", {}), "text/html");
    EXPECT_EQ(quorvel::mime_type_for("/_redirects", png), "image/png");
}

} // namespace
