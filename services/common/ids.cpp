/*
 * Random values and text encodings, all resting on libsodium. Ids and tokens start as random
 * bytes: an id is formatted as hex groups here, while a token goes through the base64url encoder
 * below. The functions share no state, and each works on a buffer of its own sized from the input.
 */
#include "common/ids.h"

#include "cpp/base64_text.h"

#include <cstdio>
#include <sodium.h>
#include <vector>

namespace quorvel {

std::string random_id() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Version and variant bits replace random ones: 0xAB in b[6] becomes 0x4B, and 0xFF in b[8]
    // becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating NUL.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64url_encode(raw);
}

std::string random_digits(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return out;
}

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string base64url_encode(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length macro counts the terminating NUL, which the return relies on to find the end.
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    return std::string(out.data());
}

bool base64url_decode(std::string_view text, std::string& out) {
    if (!is_base64_text(text, Base64Alphabet::UrlSafe))
        return false;
    // Decoding only shrinks the text, so its own length is room enough: "QUI" gets 3 bytes and is
    // cut to 2 below. From here on a failure leaves `out` overwritten.
    out.assign(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so the end is compared too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(length);
    return true;
}

std::string hex_encode(std::string_view bytes) {
    std::vector<char> out(bytes.size() * 2 + 1);
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return std::string(out.data());
}

} // namespace quorvel
