// The updater's minisign key parser and signature verifier. The input is read as a key
// setting and as a signature of a fixed message under a fixed key (the seeds hold real
// signatures of it); only the real signature verifies.
#include "plugins/updater/minisign.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Base64 of the public key file whose secret half signed the seeds; the secret is not kept.
constexpr std::string_view kKeySetting =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjg2MjE2NTNFNzA4QzUxRgpSV1FmeFFqblV4WmlhQTJOR2Rj"
    "aXNZMzNzYkpRSktHQW9uYkdCL0srMVlOVjhCbWlqbWx1WHBGbgo=";
constexpr std::string_view kMessage = "the message the harness checks";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = quorvel::parse_minisign_key(kKeySetting);
    if (!key)
        std::abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)quorvel::parse_minisign_key(text);
    (void)quorvel::verify_minisign(*key, text, kMessage);
    // The same signature must never verify another message.
    if (quorvel::verify_minisign(*key, text, "another message").ok())
        std::abort();
    return 0;
}
