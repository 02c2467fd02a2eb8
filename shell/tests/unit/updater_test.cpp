// The updater's feed reading, its signature check with packages signed by the
// real minisign tool, and the in-place replacement.
#include "cpp/glib_ref.h"
#include "plugins/updater/feed.h"
#include "plugins/updater/minisign.h"
#include "plugins/updater/updater.h"
#include "test_support.h"

#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace quorvel {
namespace {

using quorvel::testing::TempDir;

// Goes through bytes, not text, so zeros and line ends in packages and key files survive.
std::string slurp(const std::filesystem::path& path) {
    auto bytes = quorvel::testing::read_all(path);
    return {bytes.begin(), bytes.end()};
}

// The temporary stream closes at the end of the statement, so the contents are complete before a
// command or the updater opens the file. An existing file is truncated.
void spit(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string base64(const std::string& bytes) {
    GCharPtr out(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return out.get();
}

// The decoded bytes may contain zeros, so the string is built from the reported length, and before
// the GLib buffer is freed.
std::string unbase64(const std::string& text) {
    gsize length = 0;
    guchar* raw = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<char*>(raw), length);
    g_free(raw);
    return out;
}

// A final newline adds no empty line: "a\nb\n" gives two entries. join puts a newline after each
// part, so the pair restores any text that ends with one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += part + "\n";
    return out;
}

// Keys and signatures made by minisign itself, as a release would be signed.
class MinisignFixture : public ::testing::Test {
  protected:
    // Makes two key pairs without a password (-W), with stdin at /dev/null so that no prompt can
    // hang the run. "release" is the key the updater is given; "other" makes signatures that are
    // valid but come from a different key.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        for (const char* name : {"release", "other"}) {
            std::string command = "minisign -G -W -f -p " + (dir() / (std::string(name) + ".pub")).string() +
                                  " -s " + (dir() / (std::string(name) + ".key")).string() +
                                  " </dev/null >/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << "minisign could not make a key";
        }
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, since it dereferences s_dir.
    static const std::filesystem::path& dir() { return s_dir->path(); }

    // The build setting's form of a public key: Base64 of the key file.
    static std::string key_setting(const char* name) {
        return base64(slurp(dir() / (std::string(name) + ".pub")));
    }

    // Writes the package to a file, lets minisign sign it and returns the .minisig file it leaves
    // alongside. The counter gives each call its own file, so one signature never overwrites
    // another. With legacy set, -l signs the package itself; otherwise its hash is signed.
    static std::string sign(const std::string& package, const char* key, bool legacy) {
        static int counter = 0;
        auto file = dir() / ("package-" + std::to_string(++counter));
        spit(file, package);
        std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                              (dir() / (std::string(key) + ".key")).string() + " -m " + file.string() +
                              " -t 'quorvel 0.1.87' </dev/null >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "minisign could not sign";
        return slurp(file.string() + ".minisig");
    }

  private:
    static inline TempDir* s_dir = nullptr;
};

// The literal is split after \x7f because E is a hex digit and would be read as part of the
// escape.
const std::string kOld = std::string("\x7f"
                                     "ELF",
                                     4) +
                         " the running build 0.1.86";
const std::string kNew = std::string("\x7f"
                                     "ELF",
                                     4) +
                         " the offered build 0.1.87 with more bytes in it";

// Each case puts the old build in an empty folder, offers a package and then checks four things:
// the result, the bytes of the executable, its mode and that nothing else was left in the folder.
// A refused offer must leave the old build exactly as it was.
TEST_F(MinisignFixture, OnlyAGoodSignatureOfANewerBuildIsInstalled) {
    const std::string prehashed = sign(kNew, "release", false);
    const std::string legacy = sign(kNew, "release", true);
    ASSERT_NE(lines(prehashed)[1].substr(0, 3), lines(legacy)[1].substr(0, 3)) << "the two forms differ";

    // The decoded line is two bytes of algorithm, eight of key id and 64 of signature. Byte 20
    // lies in the signature, so the key id still matches and the refusal has to come from the
    // signature check itself.
    auto flip_in_signature = [](std::string signature) {
        auto parts = lines(signature);
        std::string raw = unbase64(parts[1]);
        raw[20] ^= 0x01;
        parts[1] = base64(raw);
        return join(parts);
    };
    auto flip_in_comment = [](std::string signature) {
        auto parts = lines(signature);
        parts[2].back() ^= 0x01;
        return join(parts);
    };
    // Byte 10 lies behind the four leading ELF bytes, so the damaged package still looks like an
    // executable.
    std::string flipped_package = kNew;
    flipped_package[10] ^= 0x01;

    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        std::string version;
        bool installs;
    };
    // The running version is 0.1.86. 0.1.9 is older because 9 < 86, although a text comparison
    // would call it newer. The script in the last row carries a valid signature, so only its
    // contents can get it refused.
    const std::vector<Case> cases = {
        {"prehashed (minisign's default)", kNew, prehashed, "0.1.87", true},
        {"legacy", kNew, legacy, "0.1.87", true},
        {"signature as the feed carries it (Base64)", kNew, base64(prehashed), "0.1.87", true},
        {"a flipped byte in the package", flipped_package, prehashed, "0.1.87", false},
        {"a flipped byte in the signature", kNew, flip_in_signature(prehashed), "0.1.87", false},
        {"a flipped byte in the trusted comment", kNew, flip_in_comment(prehashed), "0.1.87", false},
        {"another key", kNew, sign(kNew, "other", false), "0.1.87", false},
        {"a truncated download", kNew.substr(0, kNew.size() - 7), prehashed, "0.1.87", false},
        {"an empty signature", kNew, "", "0.1.87", false},
        {"a signed build that is not newer", kNew, prehashed, "0.1.86", false},
        {"a signed build that is older", kNew, prehashed, "0.1.9", false},
        {"signed bytes that are no executable", "#!/bin/sh\necho hi\n",
         sign("#!/bin/sh\necho hi\n", "release", false), "0.1.87", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir place;
        auto target = place.path() / "quorvel";
        // A newly created file has no execute bits, so a replacement that did not carry the mode
        // 0750 over would be caught below.
        spit(target, kOld);
        ::chmod(target.c_str(), 0750);
        UpdaterSettings settings;
        settings.public_key = key_setting("release");
        settings.current_version = "0.1.86";
        // Points the updater at the throwaway file, so the running test binary is not the one
        // replaced.
        settings.executable = target;
        Updater updater(settings);
        UpdateOffer offer;
        offer.version = c.version;
        offer.signature = c.signature;
        auto installed = updater.install(offer, c.package);
        EXPECT_EQ(installed.ok(), c.installs) << (installed ? "" : installed.error().message);
        EXPECT_EQ(slurp(target), c.installs ? c.package : kOld);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode and keeps the permission and set-id bits.
        EXPECT_EQ(info.st_mode & 07777, 0750u) << "the executable keeps its mode";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(place.path()), {}), 1)
            << "no unfinished file is left beside the executable";
    }
}

TEST_F(MinisignFixture, KeysAreReadInTheSettingsFormAndCheckedById) {
    EXPECT_TRUE(parse_minisign_key(key_setting("release")).ok());
    EXPECT_TRUE(parse_minisign_key(lines(slurp(dir() / "release.pub"))[1]).ok()) << "the bare key line";
    // The key file has 113 bytes: a comment line of 56 and a key line of 57, newlines included.
    // Base64 turns each started group of three into four characters, so 38 groups give 152.
    EXPECT_EQ(key_setting("release").size(), 152u) << "the documented length of the setting";
    for (const char* bad : {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"})
        EXPECT_FALSE(parse_minisign_key(bad).ok()) << bad;
    auto key = parse_minisign_key(key_setting("release"));
    // Signature and package belong together here; only the key differs. The mismatch has to be
    // reported as such and not as a damaged signature.
    auto other = verify_minisign(*key, sign(kNew, "other", false), kNew);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().message, "the update was signed with another key");
}

TEST_F(MinisignFixture, KeysAndSignaturesHaveOneBase64Spelling) {
    const std::string setting = key_setting("release");
    const std::string signature = sign(kNew, "release", false);
    auto key = parse_minisign_key(setting);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(verify_minisign(*key, base64(signature), kNew).ok());
    auto with = [](const std::string& text, std::size_t at, std::string_view extra) {
        return text.substr(0, at) + std::string(extra) + text.substr(at);
    };
    // Bytes a lenient decoder skips or maps: none of them may give another spelling.
    const std::string_view extras[] = {std::string_view("\0", 1), "\n", "\r", "\x80", "\xff", " ", "=", "-"};
    for (std::string_view extra : extras) {
        SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(extra.front())));
        EXPECT_FALSE(parse_minisign_key(with(setting, 20, extra)).ok());
        EXPECT_FALSE(verify_minisign(*key, with(base64(signature), 20, extra), kNew).ok());
        auto parts = lines(signature);
        parts[1] = with(parts[1], 10, extra);
        EXPECT_FALSE(verify_minisign(*key, join(parts), kNew).ok()) << "inside the signature line";
    }
    // Empty Base64 where a signature belongs is refused before anything decodes it.
    for (std::size_t line : {1u, 3u}) {
        auto parts = lines(signature);
        parts[line] = "";
        EXPECT_FALSE(verify_minisign(*key, join(parts), kNew).ok()) << "line " << line;
    }
    EXPECT_FALSE(verify_minisign(*key, "", kNew).ok());
    EXPECT_FALSE(verify_minisign(*key, "   ", kNew).ok());
}

// parse_feed_answer has three outcomes: an error, success with an empty optional when there is
// nothing to install, and success with an offer. In the table, a row with both error and
// offered_url null expects the middle one.
TEST(UpdateFeed, AnswersTable) {
    const std::string platform = "linux-x86_64";
    auto entry = [](const char* url) { return Json{{"url", url}, {"signature", "c2ln"}}; };
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* error;       // a part of the failure text, or null
        const char* offered_url; // null: no update
    };
    // All rows are judged against 0.1.86. The 500 row has a valid JSON body, so the status alone
    // must make it fail. 0.1.86-rc.1 sorts before the release 0.1.86 and so counts as older. The
    // "latest" row lacks a signature too, yet the version is what must be reported.
    const std::vector<Case> cases = {
        {"204 means none", 204, "", nullptr, nullptr},
        {"500 fails", 500, "{}", "update endpoint did not respond with a successful status code", nullptr},
        {"404 fails", 404, "", "update endpoint did not respond with a successful status code", nullptr},
        {"platforms without this build's key", 200,
         Json{{"version", "0.1.87"}, {"platforms", {{"darwin-aarch64", entry("https://r.test/a")}}}}.dump(),
         "the platform `linux-x86_64` was not found", nullptr},
        {"platforms form", 200,
         Json{{"version", "0.1.87"},
              {"notes", "n"},
              {"pub_date", "2026-12-21T00:00:00Z"},
              {"platforms", {{"linux-x86_64", entry("https://r.test/b")}}}}
             .dump(),
         nullptr, "https://r.test/b"},
        {"top-level form", 200,
         Json{{"version", "0.2.0"}, {"url", "https://r.test/c"}, {"signature", "c2ln"}}.dump(), nullptr,
         "https://r.test/c"},
        {"an equal version", 200,
         Json{{"version", "0.1.86"}, {"url", "https://r.test/d"}, {"signature", "s"}}.dump(), nullptr,
         nullptr},
        {"an older version", 200,
         Json{{"version", "0.1.9"}, {"url", "https://r.test/e"}, {"signature", "s"}}.dump(), nullptr,
         nullptr},
        {"a pre-release of this version", 200,
         Json{{"version", "0.1.86-rc.1"}, {"url", "https://r.test/f"}, {"signature", "s"}}.dump(), nullptr,
         nullptr},
        {"http to loopback (a local release)", 200,
         Json{{"version", "0.1.87"}, {"url", "http://127.0.0.1:9/p"}, {"signature", "s"}}.dump(), nullptr,
         "http://127.0.0.1:9/p"},
        {"http elsewhere", 200,
         Json{{"version", "0.1.87"}, {"url", "http://releases.test/p"}, {"signature", "s"}}.dump(), "https",
         nullptr},
        {"a file address", 200,
         Json{{"version", "0.1.87"}, {"url", "file:///tmp/p"}, {"signature", "s"}}.dump(), "https", nullptr},
        {"no signature", 200, Json{{"version", "0.1.87"}, {"url", "https://r.test/g"}}.dump(), "signature",
         nullptr},
        {"not a version", 200, Json{{"version", "latest"}, {"url", "https://r.test/h"}}.dump(), "semantic",
         nullptr},
        {"not JSON", 200, "<html>", "JSON", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = parse_feed_answer(c.status, c.body, "0.1.86", platform);
        // Only a part of the message is compared. The continue keeps the checks below from reading
        // a value out of a failed result.
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_NE(answer.error().message.find(c.error), std::string::npos) << answer.error().message;
            continue;
        }
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        if (!c.offered_url) {
            EXPECT_FALSE(answer->has_value());
            continue;
        }
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ((*answer)->url, c.offered_url);
    }
    // The table compares just the URL; this checks the remaining fields. The feed's notes become
    // body and pub_date becomes date. The date is passed on as text: "d" is accepted unparsed.
    auto full = parse_feed_answer(200,
                                  Json{{"version", "0.1.87"},
                                       {"notes", "n"},
                                       {"pub_date", "d"},
                                       {"platforms", {{platform, entry("https://r.test/b")}}}}
                                      .dump(),
                                  "0.1.86", platform);
    ASSERT_TRUE(full.ok() && full->has_value());
    EXPECT_EQ((*full)->body, "n");
    EXPECT_EQ((*full)->date, "d");
    EXPECT_EQ((*full)->signature, "c2ln");
}

// Braces may arrive percent-encoded, with hex digits in either case, and are filled like plain
// ones. A placeholder with an unknown name stays in the address as written.
TEST(UpdateFeed, PlaceholdersAreFilledPlainOrPercentEncoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h.test/api/desktop/update?current_version={{current_version}}&target={{target}}",
         "https://h.test/api/desktop/update?current_version=0.1.86&target=linux"},
        {"https://h.test/u?current_version=%7B%7Bcurrent_version%7D%7D&target=%7B%7Btarget%7D%7D",
         "https://h.test/u?current_version=0.1.86&target=linux"},
        {"https://h.test/%7b%7btarget%7d%7d/{{current_version}}", "https://h.test/linux/0.1.86"},
        {"https://h.test/{{unknown}}", "https://h.test/{{unknown}}"},
    };
    for (const auto& [endpoint, expected] : cases)
        EXPECT_EQ(feed_url(endpoint, "0.1.86", "linux"), expected) << endpoint;
}

TEST(UpdateFeed, SemanticVersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        // 1, 0 or -1 as a is newer than, equal to or older than b. Without a value, one of the two
        // is not a semantic version, which is different from being equal.
        std::optional<int> order;
    };
    // Numbers compare as numbers, so 0.1.100 beats 0.1.99 and rc.2 comes before rc.10. A numeric
    // pre-release part ranks below a word, which puts alpha above 1. Build metadata does not count
    // and a leading v is accepted, but a missing patch number or a leading zero makes the version
    // invalid.
    const std::vector<Case> cases = {
        {"0.1.87", "0.1.86", 1},           {"0.1.100", "0.1.99", 1},
        {"0.1.86", "0.1.86", 0},           {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1},
        {"1.0.0+build.7", "1.0.0", 0},     {"v2.0.0", "1.9.9", 1},
        {"1.0", "1.0.0", std::nullopt},    {"01.0.0", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateFeed, DownloadsOnlyOverHttpsOrToThisMachine) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://releases.test/p", true},
        {"http://127.0.0.1:8787/p", true},
        {"http://localhost/p", true},
        {"http://[::1]:9/p", true},
        {"http://127.9.9.9/p", true},
        {"http://10.0.0.1/p", false},
        {"http://releases.test/p", false},
        {"ftp://releases.test/p", false},
        {"file:///etc/passwd", false},
        {"quorvel://localhost/p", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(is_allowed_update_url(url), allowed) << url;
}

} // namespace
} // namespace quorvel
