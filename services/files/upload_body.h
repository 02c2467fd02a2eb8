#pragma once

// The body of an upload read as it arrives, so that a file of tens of megabytes is
// never held whole, nor as Base64, nor as JSON. Pure functions over bytes: the CDN
// storage and the checks of the upload live in files.cpp; the tests feed tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// Standard Base64 decoded piece by piece: A-Z a-z 0-9 + /, "=" only at the end and
// at most two of it, the whole text a multiple of four characters. Anything else
// (whitespace and line breaks included) makes the text invalid, and nothing more
// is decoded.
class Base64Decoder {
  public:
    // Appends the bytes of each complete group of four characters to `out`.
    void feed(std::string_view text, std::string& out);
    // The text ended: appends the last bytes; false when the text is not Base64.
    bool finish(std::string& out);
    bool failed() const { return m_failed; }
    std::size_t text_length() const { return m_length; }

  private:
    std::uint32_t m_bits = 0; // the characters of the group so far, six bits each
    int m_have = 0;           // characters of the group so far
    std::size_t m_padding = 0;
    std::size_t m_length = 0;
    bool m_failed = false;
};

// An upload's JSON body, read as it arrives. The string value of the top-level
// member "fileData" is decoded (JSON escapes, then Base64) into the caller's buffer;
// everything else is kept as JSON text with that value emptied ("fileData":""),
// for the usual JSON reading of the other fields once the body is complete.
class UploadBodyReader {
  public:
    explicit UploadBodyReader(std::size_t max_field_bytes);

    // Takes the next bytes of the body; decoded file bytes are appended to `file`,
    // which the caller may empty between calls.
    void feed(std::string_view input, std::string& file);

    struct Result {
        std::string fields;        // the body without the file's characters
        bool fields_too_large;     // the rest of the body was over `max_field_bytes`
        std::size_t file_strings;  // string values "fileData" had (more than one is refused)
        bool file_text_valid;      // the file's string was valid JSON text (if not, the body is not JSON)
        bool file_base64_valid;    // and its characters were Base64
        std::size_t base64_length; // characters of the file's text, after JSON escapes
        std::size_t file_bytes;    // bytes decoded
    };
    // The body ended (the file's last bytes came with the end of its string).
    Result finish();

  private:
    enum class Lex { Structure, String, StringEscape, FileString, FileEscape, FileUnicode };
    enum class StringRole { Other, Key, FileData };

    void keep(char c);
    void structure(char c);
    void end_string();
    void file_char(unsigned char c, std::string& file);
    void file_text(std::string_view text, std::string& file);
    void file_text(char c, std::string& file);
    void file_code_point(std::uint32_t code, std::string& file);

    std::size_t m_max_fields;
    std::string m_fields;
    bool m_fields_too_large = false;

    Lex m_lex = Lex::Structure;
    StringRole m_role = StringRole::Other;
    std::size_t m_depth = 0;
    bool m_started = false; // the first value's first character was read
    bool m_top_object = false;
    bool m_expect_key = false; // the top-level object's next string is a member name
    bool m_value_next = false; // a member's value starts next
    std::string m_key_text;    // the member name being read, as written
    bool m_key_long = false;
    std::string m_key; // the last member name, decoded

    // The file's string: JSON escapes, UTF-8, then Base64.
    Base64Decoder m_base64;
    std::size_t m_file_strings = 0;
    bool m_file_text_valid = true;
    std::size_t m_file_bytes = 0;
    std::uint32_t m_unicode = 0; // the \u escape's digits so far
    int m_unicode_digits = 0;
    std::uint32_t m_high_surrogate = 0; // a \u escape waiting for its low half
    int m_utf8_left = 0;                // continuation bytes the current character still needs
    unsigned char m_utf8_low = 0x80, m_utf8_high = 0xBF; // range of the next continuation byte
};

} // namespace quorvel
