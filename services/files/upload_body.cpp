#include "files/upload_body.h"

#include <array>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// Each character's six bits, or -1 outside the standard alphabet.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// Member names longer than this, as written, are never "fileData" (an escape is at most six
// characters for one), so only their first characters are kept for the comparison.
constexpr std::size_t kMaxKeyText = 256;

constexpr std::string_view kFileMember = "fileData";

// JSON's one-character escapes (after the backslash) and the characters they stand for.
constexpr std::string_view kEscaped = "\"\\/bfnrt";
constexpr std::string_view kEscapeMeaning = "\"\\/\b\f\n\r\t";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t hex_value(char c) {
    if (c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    return static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
}

// A character of a string that needs no closer look: printable ASCII, not a quote or an escape.
bool is_plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

} // namespace

void Base64Decoder::feed(std::string_view text, std::string& out) {
    // Counted also once invalid: an over-long text is refused for its length first.
    m_length += text.size();
    if (m_failed)
        return;
    for (char ch : text) {
        if (ch == '=') {
            ++m_padding;
            continue;
        }
        int value = kBase64Values[static_cast<unsigned char>(ch)];
        if (value < 0 || m_padding > 0) {
            m_failed = true;
            return;
        }
        m_bits = (m_bits << 6) | static_cast<std::uint32_t>(value);
        if (++m_have == 4) {
            out.push_back(static_cast<char>(m_bits >> 16));
            out.push_back(static_cast<char>(m_bits >> 8));
            out.push_back(static_cast<char>(m_bits));
            m_bits = 0;
            m_have = 0;
        }
    }
}

bool Base64Decoder::finish(std::string& out) {
    if (m_failed || m_padding > 2 || m_length % 4 != 0) {
        m_failed = true;
        return false;
    }
    // With the length a multiple of four, two characters go with "==" and three with "=".
    if (m_have == 2) {
        out.push_back(static_cast<char>(m_bits >> 4));
    } else if (m_have == 3) {
        out.push_back(static_cast<char>(m_bits >> 10));
        out.push_back(static_cast<char>(m_bits >> 2));
    }
    m_have = 0;
    return true;
}

UploadBodyReader::UploadBodyReader(std::size_t max_field_bytes) : m_max_fields(max_field_bytes) {}

void UploadBodyReader::keep(char c) {
    if (m_fields.size() < m_max_fields)
        m_fields.push_back(c);
    else
        m_fields_too_large = true;
}

void UploadBodyReader::structure(char c) {
    keep(c);
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
        return;
    case '"': {
        bool member_level = m_depth == 1 && m_top_object;
        m_lex = Lex::String;
        m_role = StringRole::Other;
        if (member_level && m_expect_key) {
            m_role = StringRole::Key;
            m_key_text.clear();
            m_key_long = false;
            m_expect_key = false;
        } else if (member_level && m_value_next && m_key == kFileMember) {
            // Only the first is decoded; a second one is kept as text and refused later.
            if (m_file_strings++ == 0) {
                m_role = StringRole::FileData;
                m_lex = Lex::FileString;
            }
        }
        m_value_next = false;
        m_started = true;
        return;
    }
    case '{':
    case '[':
        if (!m_started) {
            m_started = true;
            m_top_object = c == '{';
            m_expect_key = m_top_object;
        }
        m_value_next = false;
        ++m_depth;
        return;
    case '}':
    case ']':
        if (m_depth > 0 && --m_depth == 0)
            m_top_object = false; // what follows the body's value is not read for members
        return;
    case ':':
        m_value_next = m_depth == 1 && m_top_object;
        return;
    case ',':
        if (m_depth == 1 && m_top_object) {
            m_expect_key = true;
            m_value_next = false;
        }
        return;
    default:
        m_started = true;
        m_value_next = false;
        return;
    }
}

void UploadBodyReader::end_string() {
    m_lex = Lex::Structure;
    if (m_role != StringRole::Key)
        return;
    if (m_key_long) {
        m_key.clear();
    } else if (m_key_text.find('\\') == std::string::npos) {
        m_key = m_key_text;
    } else {
        // An escaped name is compared as the JSON reader will see it.
        auto decoded = nlohmann::json::parse("\"" + m_key_text + "\"", nullptr, false);
        m_key = decoded.is_string() ? decoded.get<std::string>() : std::string();
    }
}

// The file's text after JSON escapes: into the Base64 decoder.
void UploadBodyReader::file_text(std::string_view text, std::string& file) {
    std::size_t before = file.size();
    m_base64.feed(text, file);
    m_file_bytes += file.size() - before;
}

void UploadBodyReader::file_text(char c, std::string& file) {
    file_text(std::string_view(&c, 1), file);
}

void UploadBodyReader::file_code_point(std::uint32_t code, std::string& file) {
    char bytes[4];
    std::size_t n = 0;
    if (code < 0x80) {
        bytes[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    for (std::size_t i = 0; i < n; ++i)
        file_text(bytes[i], file);
}

// One byte of the file's string as written, outside an escape.
void UploadBodyReader::file_char(unsigned char c, std::string& file) {
    if (m_utf8_left > 0) {
        if (c < m_utf8_low || c > m_utf8_high) {
            m_file_text_valid = false;
            m_utf8_left = 0;
        } else {
            --m_utf8_left;
            m_utf8_low = 0x80;
            m_utf8_high = 0xBF;
            file_text(static_cast<char>(c), file);
            return;
        }
    }
    if (m_high_surrogate != 0 && c != '\\') {
        m_file_text_valid = false; // half of a surrogate pair
        m_high_surrogate = 0;
    }
    if (c == '"') {
        if (m_high_surrogate != 0)
            m_file_text_valid = false;
        m_high_surrogate = 0;
        std::string last;
        m_base64.finish(last);
        file += last;
        m_file_bytes += last.size();
        // Text that is not JSON leaves a character no JSON string holds, so that the
        // fields are refused as the whole body would have been.
        if (!m_file_text_valid)
            keep('\x01');
        keep('"');
        m_lex = Lex::Structure;
        return;
    }
    if (c == '\\') {
        m_lex = Lex::FileEscape;
        return;
    }
    if (c < 0x20) {
        m_file_text_valid = false; // JSON text has no raw control characters
        file_text(static_cast<char>(c), file);
        return;
    }
    if (c >= 0x80) {
        // The lead bytes and the ranges of the next byte that make well-formed UTF-8.
        m_utf8_low = 0x80;
        m_utf8_high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            m_utf8_left = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            m_utf8_left = 2;
            if (c == 0xE0)
                m_utf8_low = 0xA0;
            if (c == 0xED)
                m_utf8_high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            m_utf8_left = 3;
            if (c == 0xF0)
                m_utf8_low = 0x90;
            if (c == 0xF4)
                m_utf8_high = 0x8F;
        } else {
            m_file_text_valid = false;
        }
    }
    file_text(static_cast<char>(c), file);
}

void UploadBodyReader::feed(std::string_view input, std::string& file) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        switch (m_lex) {
        case Lex::Structure:
            structure(c);
            break;
        case Lex::String:
            keep(c);
            if (c == '"') {
                end_string();
                break;
            }
            if (m_role == StringRole::Key) {
                if (m_key_text.size() < kMaxKeyText)
                    m_key_text.push_back(c);
                else
                    m_key_long = true;
            }
            if (c == '\\')
                m_lex = Lex::StringEscape;
            break;
        case Lex::StringEscape:
            keep(c);
            if (m_role == StringRole::Key && m_key_text.size() < kMaxKeyText)
                m_key_text.push_back(c);
            m_lex = Lex::String;
            break;
        case Lex::FileString: {
            // The Base64 itself: hand the run of plain characters over in one piece.
            std::size_t end = i;
            if (m_utf8_left == 0 && m_high_surrogate == 0)
                while (end < input.size() && is_plain(static_cast<unsigned char>(input[end])))
                    ++end;
            if (end > i) {
                file_text(input.substr(i, end - i), file);
                i = end - 1;
                break;
            }
            file_char(static_cast<unsigned char>(c), file);
            break;
        }
        case Lex::FileEscape:
            m_lex = Lex::FileString;
            if (m_high_surrogate != 0 && c != 'u') {
                m_file_text_valid = false;
                m_high_surrogate = 0;
            }
            if (auto at = kEscaped.find(c); at != std::string_view::npos) {
                file_text(kEscapeMeaning[at], file);
            } else if (c == 'u') {
                m_lex = Lex::FileUnicode;
                m_unicode = 0;
                m_unicode_digits = 0;
            } else {
                m_file_text_valid = false;
            }
            break;
        case Lex::FileUnicode:
            if (!is_hex(c)) {
                // Not an escape after all: the character is read as part of the string.
                m_file_text_valid = false;
                m_high_surrogate = 0;
                m_lex = Lex::FileString;
                file_char(static_cast<unsigned char>(c), file);
                break;
            }
            m_unicode = (m_unicode << 4) | hex_value(c);
            if (++m_unicode_digits < 4)
                break;
            m_lex = Lex::FileString;
            if (m_high_surrogate != 0) {
                if (m_unicode >= 0xDC00 && m_unicode <= 0xDFFF)
                    file_code_point(0x10000 + ((m_high_surrogate - 0xD800) << 10) + (m_unicode - 0xDC00),
                                    file);
                else
                    m_file_text_valid = false;
                m_high_surrogate = 0;
            } else if (m_unicode >= 0xD800 && m_unicode <= 0xDBFF) {
                m_high_surrogate = m_unicode;
            } else if (m_unicode >= 0xDC00 && m_unicode <= 0xDFFF) {
                m_file_text_valid = false;
            } else {
                file_code_point(m_unicode, file);
            }
            break;
        }
    }
}

UploadBodyReader::Result UploadBodyReader::finish() {
    Result result;
    result.fields_too_large = m_fields_too_large;
    result.file_strings = m_file_strings;
    // A body that ended inside the file's string leaves its fields unclosed, so that the
    // JSON reading of the fields refuses it.
    result.file_text_valid = m_file_text_valid;
    result.file_base64_valid = !m_base64.failed() && m_lex == Lex::Structure;
    result.base64_length = m_base64.text_length();
    result.file_bytes = m_file_bytes;
    result.fields = std::move(m_fields);
    return result;
}

} // namespace quorvel
