/*
 * Checks which request paths resolve to a file in the recordings folder and which are refused. A
 * request is a slash followed by an absolute path, percent-encoded or plain. The test builds a
 * temporary tree with one real recording and several decoys around it, then runs a table of
 * requests through the resolver and compares the outcome and the resolved path.
 */
#include "host/schemes.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::string encode(const std::string& path) {
    // With no characters exempted, slashes are escaped as well: /a/b becomes %2Fa%2Fb, and the
    // result is /%2Fa%2Fb. GLib allocates the buffer, so it is freed once the string has been
    // copied.
    char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
    std::string out = std::string("/") + escaped;
    g_free(escaped);
    return out;
}

TEST(FileScheme, ServesOnlyFilesInsideTheRecordingsFolder) {
    testing::TempDir root;
    auto recordings = root.path() / "recordings";
    auto evil = root.path() / "recordings-evil";
    std::filesystem::create_directories(recordings);
    std::filesystem::create_directories(evil);
    // Each temporary stream closes at the end of its statement, so the contents are on disk before
    // any request is resolved.
    std::ofstream(recordings / "20261220101010.wav") << "RIFF";
    std::ofstream(evil / "secret.txt") << "secret";
    std::ofstream(root.path() / "outside.txt") << "outside";
    std::filesystem::create_symlink(root.path() / "outside.txt", recordings / "link.wav");

    const std::string inside = (recordings / "20261220101010.wav").string();
    struct Case {
        std::string request;
        bool served;
    };
    // The encoded forms of .. and of the separator must be judged after decoding, or they would
    // pass as ordinary names.
    const Case cases[] = {
        {encode(inside), true},
        {"/" + inside, true}, // separators need not be encoded
        {encode((recordings / "sub" / ".." / "20261220101010.wav").string()), false}, // sub does not exist
        {encode((recordings / ".." / "outside.txt").string()), false},
        {"/" + recordings.string() + "/%2e%2e/outside.txt", false},
        {"/" + recordings.string() + "%2F..%2Foutside.txt", false},
        {encode((recordings / "link.wav").string()), false}, // a symlink pointing out
        {encode((evil / "secret.txt").string()), false},     // a sibling sharing the prefix
        {encode(recordings.string()), false},                // the folder itself
        {encode("/etc/passwd"), false},
        {encode("relative/file.wav"), false},
        {"/", false},
        {"/%00", false},
        {encode((recordings / "missing.wav").string()), false},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_served_file(c.request, recordings);
        EXPECT_EQ(resolved.ok(), c.served)
            << c.request << (resolved.ok() ? "" : " -> " + resolved.error().message);
        if (c.served && resolved.ok()) {
            // The comparison uses the canonical path because the temporary folder may itself be
            // reached through a symlink.
            EXPECT_EQ(resolved.value(), std::filesystem::canonical(inside));
        }
    }
}

} // namespace
} // namespace quorvel
