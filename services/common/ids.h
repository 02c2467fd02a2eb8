#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// A random opaque id (UUID v4 text).
std::string random_id();
// `bytes` random bytes as URL-safe base64 without padding.
std::string random_token(std::size_t bytes);
// `count` random decimal digits, uniformly drawn.
std::string random_digits(std::size_t count);
// Ids sent by clients: 1 to 64 characters of letters, digits, '-' and '_'.
bool is_valid_id(std::string_view id);

std::string base64url_encode(std::string_view bytes);
// Nothing on malformed input.
bool base64url_decode(std::string_view text, std::string& out);
std::string hex_encode(std::string_view bytes);

} // namespace quorvel
