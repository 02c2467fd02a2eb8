// The upload body read as it arrives, against the body read whole: fed at once and in
// pieces it gives the same file and fields; its fields are JSON exactly when the body
// is; and when the body has one "fileData" string, the reader's length, verdict and
// bytes are those of that string read whole and decoded with GLib.
#include "common/http.h"
#include "common/json_util.h"
#include "cpp/base64_text.h"
#include "files/upload_body.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <glib.h>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kMaxFields = 1024;

void check(bool holds) {
    if (!holds)
        std::abort();
}

struct Read {
    quorvel::UploadBodyReader::Result result;
    std::string file;
};

Read read(std::string_view body, std::size_t piece) {
    quorvel::UploadBodyReader reader(kMaxFields);
    Read out;
    std::string buffer;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        reader.feed(body.substr(at, piece), buffer);
        out.file += buffer;
        buffer.clear();
    }
    out.result = reader.finish();
    return out;
}

bool same(const Read& a, const Read& b) {
    const auto &x = a.result, &y = b.result;
    return a.file == b.file && x.fields == y.fields && x.fields_too_large == y.fields_too_large &&
           x.file_strings == y.file_strings && x.file_text_valid == y.file_text_valid &&
           x.file_base64_valid == y.file_base64_valid && x.base64_length == y.base64_length &&
           x.file_bytes == y.file_bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    Read whole = read(body, size + 1);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
        check(same(read(body, piece), whole));
    const auto& r = whole.result;
    check(r.file_bytes == whole.file.size());
    check(r.file_bytes <= r.base64_length / 4 * 3);
    // The services refuse deeper bodies before they parse them (and so does this check).
    if (r.fields_too_large || quorvel::json_depth(body) > quorvel::kMaxJsonDepth)
        return 0;
    auto original = quorvel::parse_json_text(body);
    auto fields = quorvel::parse_json_text(r.fields);
    check(original.is_discarded() == fields.is_discarded());
    if (original.is_discarded())
        return 0;
    // Only a member of the top-level object is the file; the last one of a name wins.
    auto member = original.is_object() ? original.find("fileData") : original.end();
    if (member == original.end() || !member->is_string()) {
        check(r.file_strings == 0 || member != original.end());
        return 0;
    }
    check(r.file_strings >= 1);
    if (r.file_strings != 1)
        return 0;
    check(fields["fileData"] == "");
    const std::string& text = member->get_ref<const std::string&>();
    check(r.base64_length == text.size());
    bool base64 = text.empty() || quorvel::is_base64_text(text, quorvel::Base64Alphabet::Standard);
    check(r.file_base64_valid == base64);
    if (base64) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(text.c_str(), &length);
        check(whole.file == std::string(reinterpret_cast<const char*>(bytes), length));
        g_free(bytes);
    }
    return 0;
}
