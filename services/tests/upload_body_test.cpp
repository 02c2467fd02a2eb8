// The upload body read as it arrives: the file's Base64 against a table of texts,
// each fed whole, split at every point and a byte at a time (the listener hands the
// body over in whatever pieces the network gives), and the other fields kept as
// JSON the way the whole body would have been read.
#include "files/upload_body.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using nlohmann::json;

// A Bytes case has good JSON and good Base64. With NotBase64 the body is still good JSON, so the
// other fields must parse although the file is refused. With NotJson the whole body is malformed,
// and expect_case stops before it looks at the Base64 verdict.
enum class Outcome { Bytes, NotBase64, NotJson };

struct Case {
    const char* what;
    std::string text; // the string of fileData as written in the JSON body, quotes left out
    Outcome outcome;
    // Compared only when the outcome is Bytes, so refused rows leave it out and may have put out
    // some bytes before the fault.
    std::string bytes = "";
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Padding and groups.
        {"empty", "", Outcome::Bytes, ""},
        {"one group", "TWFu", Outcome::Bytes, "Man"},
        {"two left over, ==", "TWE=", Outcome::Bytes, "Ma"},
        {"one left over, =", "TQ==", Outcome::Bytes, "M"},
        {"zero bytes", "AAA=", Outcome::Bytes, std::string(2, '\0')},
        {"high bytes", "//79", Outcome::Bytes, "\xff\xfe\xfd"},
        {"plus and slash", "+/+/", Outcome::Bytes, "\xfb\xff\xbf"},
        {"unused low bits are ignored", "TR==", Outcome::Bytes, "M"},
        {"several groups", "SGVsbG8sIHdvcmxkIQ==", Outcome::Bytes, "Hello, world!"},
        {"one character short", "TWE", Outcome::NotBase64},
        {"a lone character", "T", Outcome::NotBase64},
        {"three =", "T===", Outcome::NotBase64},
        {"only padding", "====", Outcome::NotBase64},
        {"padding of a group of its own", "TWFu====", Outcome::NotBase64},
        {"a character after =", "TW=u", Outcome::NotBase64},
        {"padding inside", "TQ==TWFu", Outcome::NotBase64},
        {"URL-safe alphabet", "-_-_", Outcome::NotBase64},
        {"outside the alphabet", "TW*u", Outcome::NotBase64},
        {"a data-URL prefix", "data:;base64,TWFu", Outcome::NotBase64},
        // Whitespace is refused as it always was: no line-wrapped Base64.
        {"a space", "TWFu TWFu", Outcome::NotBase64},
        {"a leading space", " TWFu", Outcome::NotBase64},
        {"an escaped line break", "TWFu\\nTWFu", Outcome::NotBase64},
        {"an escaped CRLF at the end", "TWFu\\r\\n", Outcome::NotBase64},
        {"an escaped tab", "TW\\tFu", Outcome::NotBase64},
        // JSON escapes are read before the Base64.
        {"escaped slashes", "\\/\\/79", Outcome::Bytes, "\xff\xfe\xfd"},
        {"letters as \\u escapes", "\\u0054\\u0057Fu", Outcome::Bytes, "Man"},
        {"= as a \\u escape", "TQ\\u003d\\u003D", Outcome::Bytes, "M"},
        {"escaped quote", "TW\\\"u", Outcome::NotBase64},
        {"escaped backslash", "TW\\\\u", Outcome::NotBase64},
        {"\\u0000", "TWF\\u0000", Outcome::NotBase64},
        {"a non-ASCII letter", "TWF\xc3\xa9", Outcome::NotBase64},
        {"a surrogate pair", "TW\\ud83d\\ude00", Outcome::NotBase64},
        // Text that is not JSON at all: the body is malformed, whatever the Base64.
        {"a raw control character", "TW\x01u", Outcome::NotJson},
        {"a raw line break", "TWFu\nTWFu", Outcome::NotJson},
        {"an unknown escape", "TW\\xFu", Outcome::NotJson},
        {"a short \\u escape", "TW\\u00\"", Outcome::NotJson},
        {"a lone high surrogate", "TW\\ud83dFu", Outcome::NotJson},
        {"a lone low surrogate", "TW\\ude00", Outcome::NotJson},
        {"a high surrogate, then another escape", "\\ud83d\\n", Outcome::NotJson},
        {"a stray UTF-8 continuation", "TW\x80u", Outcome::NotJson},
        {"a cut UTF-8 sequence", "TW\xc3u", Outcome::NotJson},
        {"an overlong UTF-8 form", "TW\xc0\xafu", Outcome::NotJson},
        {"a UTF-8 surrogate", "TW\xed\xa0\x80", Outcome::NotJson},
        {"beyond U+10FFFF", "TW\xf4\x90\x80\x80", Outcome::NotJson},
    };
    return table;
}

struct Read {
    UploadBodyReader::Result result;
    std::string file;
};

// Feeds `body` in pieces cut at `cuts`, emptying the file buffer after every piece as
// the upload's storage does.
Read read_body(const std::string& body, const std::vector<std::size_t>& cuts,
               std::size_t max_fields = 64 * 1024) {
    // One reader lives through the whole body, so whatever it has to remember across a cut is put
    // to the test here.
    UploadBodyReader reader(max_fields);
    Read out;
    std::string buffer;
    std::size_t from = 0;
    // The cuts must rise and stay within the body: the lengths are unsigned, so a cut below the
    // one before would wrap round to a huge count. An empty list skips the loop, and the whole
    // body goes in through the single feed below it.
    for (std::size_t cut : cuts) {
        reader.feed(std::string_view(body).substr(from, cut - from), buffer);
        out.file += buffer;
        // Without this, a piece that yields no file bytes would add those of the piece before a
        // second time.
        buffer.clear();
        from = cut;
    }
    // The rest after the last cut, which also completes a list of cuts at every byte, as that list
    // ends one short of the body's end.
    reader.feed(std::string_view(body).substr(from), buffer);
    out.file += buffer;
    out.result = reader.finish();
    return out;
}

std::string upload_body(const std::string& file_text) {
    // The text goes in between the quotes without any escaping, so a row can also break the JSON.
    // Members stand on both sides of the file, which shows that the reader goes back to keeping
    // fields once the file's string has closed.
    return R"({"targetType":"channel","targetId":"c1","fileName":"a.bin","fileData":")" + file_text +
           R"(","contentType":"application/octet-stream"})";
}

// Checks one reading against its row. The `how` text says how the body was cut and goes into each
// failure message, as the same row is read many times over.
void expect_case(const Case& c, const Read& read, const std::string& how) {
    std::string what = std::string(c.what) + how;
    const auto& r = read.result;
    // The string counts as found even when its text turns out to be broken.
    EXPECT_EQ(r.file_strings, 1u) << what;
    EXPECT_EQ(r.file_text_valid, c.outcome != Outcome::NotJson) << what;
    // The other fields read as JSON exactly when the whole body would have been.
    json fields = json::parse(r.fields, nullptr, false);
    // The parse is told not to throw, so malformed text comes back as a discarded value that can
    // be compared with the expected outcome.
    EXPECT_EQ(fields.is_discarded(), c.outcome == Outcome::NotJson) << what << ": " << r.fields;
    if (c.outcome == Outcome::NotJson)
        return;
    // The member stays in the kept JSON with an empty string in place of the file, so later code
    // can still see that it was there.
    EXPECT_EQ(fields["fileData"], "") << what;
    EXPECT_EQ(fields["targetId"], "c1") << what;
    EXPECT_EQ(fields["contentType"], "application/octet-stream") << what;
    EXPECT_EQ(r.file_base64_valid, c.outcome == Outcome::Bytes) << what;
    EXPECT_EQ(r.base64_length, json::parse("\"" + c.text + "\"").get<std::string>().size()) << what;
    if (c.outcome == Outcome::Bytes) {
        EXPECT_EQ(read.file, c.bytes) << what;
        EXPECT_EQ(r.file_bytes, c.bytes.size()) << what;
    }
}

TEST(UploadBody, TheFilesBase64AgainstTheTable) {
    for (const Case& c : cases())
        expect_case(c, read_body(upload_body(c.text), {}), "");
}

TEST(UploadBody, EverySplitPointReadsAsTheWholeBody) {
    for (const Case& c : cases()) {
        std::string body = upload_body(c.text);
        // Starts at 1 and stops before the size so that neither piece is empty. Cuts also fall
        // inside names, escapes, UTF-8 sequences and Base64 groups.
        for (std::size_t cut = 1; cut < body.size(); ++cut)
            expect_case(c, read_body(body, {cut}), " (cut at " + std::to_string(cut) + ")");
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < body.size(); ++cut)
            every.push_back(cut);
        expect_case(c, read_body(body, every), " (a byte at a time)");
    }
}

TEST(UploadBody, ALongFileInOddPiecesComesOutWhole) {
    std::string bytes;
    for (int i = 0; i < 300'000; ++i)
        bytes.push_back(static_cast<char>((i * 7919) ^ (i >> 5)));
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string body = upload_body(encoded);
    // GLib allocated the encoded text, so g_free releases it, which is fine by now as upload_body
    // has copied it into its own string.
    g_free(encoded);
    std::vector<std::size_t> cuts;
    // The cuts start 1, 2, 6, 19, 59, as the step goes 1, 4, 13, 40. The remainder plus one keeps
    // each step between 1 and 16381, so the loop moves on every time and pieces end at varying
    // places within the groups of four.
    for (std::size_t at = 1, step = 1; at < body.size(); at += step, step = step * 3 % 16381 + 1)
        cuts.push_back(at);
    Read read = read_body(body, cuts);
    EXPECT_TRUE(read.result.file_base64_valid);
    EXPECT_EQ(read.file, bytes);
}

struct Shape {
    const char* what;
    std::string body;
    // Counts the top-level strings named fileData, so a null, a number or a nested member leaves
    // it at 0.
    std::size_t file_strings;
    std::string file = "";
    std::string fields = "";
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        {"first member", R"({"fileData":"TWFu","a":1})", 1, "Man", R"({"fileData":"","a":1})"},
        {"escaped name", R"({"file\u0044ata":"TWFu"})", 1, "Man", R"({"file\u0044ata":""})"},
        {"spaces around", "{ \"fileData\" :\t\"TWFu\" }", 1, "Man", "{ \"fileData\" :\t\"\" }"},
        {"null", R"({"fileData":null})", 0, "", R"({"fileData":null})"},
        {"a number", R"({"fileData":12})", 0, "", R"({"fileData":12})"},
        {"a list", R"({"fileData":["TWFu"]})", 0, "", R"({"fileData":["TWFu"]})"},
        {"a nested member", R"({"a":{"fileData":"TWFu"}})", 0, "", R"({"a":{"fileData":"TWFu"}})"},
        {"a value that reads like the name", R"({"a":"fileData","b":"TWFu"})", 0, "",
         R"({"a":"fileData","b":"TWFu"})"},
        {"inside a list", R"(["fileData","TWFu"])", 0, "", R"(["fileData","TWFu"])"},
        {"a name with an escaped quote", R"({"x\"":"fileData","y":"TWFu"})", 0, "",
         R"({"x\"":"fileData","y":"TWFu"})"},
        {"twice", R"({"fileData":"TWFu","fileData":"TQ=="})", 2, "Man",
         R"({"fileData":"","fileData":"TQ=="})"},
        {"a second body after the first", R"({"a":1} {"fileData":"TWFu"})", 0, "",
         R"({"a":1} {"fileData":"TWFu"})"},
    };
    return table;
}

TEST(UploadBody, OnlyTheTopLevelFileDataStringIsTheFile) {
    for (const auto& s : shapes()) {
        Read read = read_body(s.body, {});
        EXPECT_EQ(read.result.file_strings, s.file_strings) << s.what;
        EXPECT_EQ(read.file, s.file) << s.what;
        EXPECT_EQ(read.result.fields, s.fields) << s.what;
        EXPECT_FALSE(read.result.fields_too_large) << s.what;
    }
}

TEST(UploadBody, TheOtherFieldsAreBounded) {
    // 70,000 characters are more than the 65,536 allowed, so this one name is enough to pass the
    // bound.
    std::string name(70'000, 'n');
    Read long_name = read_body(R"({"fileName":")" + name + R"(","fileData":"TWFu"})", {}, 64 * 1024);
    EXPECT_TRUE(long_name.result.fields_too_large);
    // The kept text stops growing at the bound, so an oversized field costs no more memory than
    // the limit.
    EXPECT_LE(long_name.result.fields.size(), 64u * 1024);
    // The file itself does not count against them.
    Read long_file = read_body(upload_body(std::string(200'000, 'A')), {}, 1024);
    EXPECT_FALSE(long_file.result.fields_too_large);
    // 200,000 characters are 50,000 groups of three bytes each, far above the 1024 allowed for the
    // fields.
    EXPECT_EQ(long_file.file.size(), 150'000u);
}

} // namespace
} // namespace quorvel::test
