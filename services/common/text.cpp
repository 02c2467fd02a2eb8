#include "common/text.h"

#include "common/json_util.h"

#include <glib.h>
#include <optional>

namespace quorvel {

bool is_hidden_control(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    switch (c) {
    case 0x061c: // Arabic letter mark
    case 0x200b: // zero-width space
    case 0x200e: // left-to-right mark
    case 0x200f: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
    case 0xfeff: // zero-width no-break space (byte-order mark)
        return true;
    default:
        break;
    }
    return (c >= 0x202a && c <= 0x202e) || // embeddings, pop, overrides
           (c >= 0x2060 && c <= 0x2064) || // word joiner, invisible operators
           (c >= 0x2066 && c <= 0x206f) || // isolates and deprecated format controls
           (c >= 0xfff9 && c <= 0xfffb);   // interlinear annotation
}

namespace {

// Walks the code points of `text`: `each` gets every one with its bytes, and a byte
// that starts no valid sequence as nothing with that one byte.
template <typename Each>
void for_each_code_point(std::string_view text, Each each) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == '\0') { // GLib's decoder stops at NUL; it is a control like any other
            each(std::optional<char32_t>(0), std::string_view(p, 1));
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            each(std::optional<char32_t>(), std::string_view(p, 1));
            ++p;
            continue;
        }
        auto length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        each(std::optional<char32_t>(c), std::string_view(p, length));
        p += length;
    }
}

// Breaks and tabs separate words: in a name they become a blank instead of vanishing.
bool is_line_break_or_tab(char32_t c) {
    return (c >= '\t' && c <= '\r') || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string clean_name_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](std::optional<char32_t> c, std::string_view bytes) {
        if (!c)
            out += "\xEF\xBF\xBD"; // U+FFFD, the replacement character
        else if (is_line_break_or_tab(*c))
            out += ' ';
        else if (!is_hidden_control(*c))
            out += bytes;
    });
    return trim(out);
}

bool has_hidden_controls(std::string_view text) {
    bool found = false;
    for_each_code_point(text, [&](std::optional<char32_t> c, std::string_view) {
        found = found || !c || is_hidden_control(*c);
    });
    return found;
}

} // namespace quorvel
