#pragma once

// Checks Base64 text before a decoder sees it. libsodium's decoder skips some bytes
// and maps others outside the alphabet, so without this check one key, signature
// or token could be written in many ways and still decode.

#include <cstddef>
#include <string_view>

namespace quorvel {

enum class Base64Alphabet {
    Standard, // A-Z a-z 0-9 + /, padded with "=" to a multiple of four
    UrlSafe,  // A-Z a-z 0-9 - _, without padding
};

// True when `text` is non-empty and written only in the alphabet's characters,
// with padding (standard alphabet) only at the end and where it belongs.
inline bool is_base64_text(std::string_view text, Base64Alphabet alphabet) {
    if (text.empty())
        return false;
    const bool standard = alphabet == Base64Alphabet::Standard;
    std::size_t padding = 0;
    for (char c : text) {
        if (standard && c == '=') {
            ++padding;
            continue;
        }
        const bool letter_or_digit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool symbol = standard ? (c == '+' || c == '/') : (c == '-' || c == '_');
        if (padding > 0 || !(letter_or_digit || symbol))
            return false;
    }
    if (standard)
        return padding <= 2 && text.size() % 4 == 0;
    return text.size() % 4 != 1; // one character alone never encodes a byte
}

} // namespace quorvel
