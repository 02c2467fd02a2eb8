#pragma once

#include "cpp/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// A minisign Ed25519 public key: its 8-byte key id and the key itself.
struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

// Reads a key given as the build setting holds it: Base64 of the two-line key
// file (a comment, then the key line). The bare key line is accepted too.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks `message` against a minisign signature file (text, or Base64 of that
// text as update feeds carry it): the key id must be the key's, the signature
// must verify in its form ("ED" signs the BLAKE2b-512 hash of the message, the
// legacy "Ed" the message itself), and the global signature must cover the
// trusted comment.
Result<void> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view message);

} // namespace quorvel
