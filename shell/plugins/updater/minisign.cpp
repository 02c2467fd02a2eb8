/*
 * Parses minisign Ed25519 public keys and checks signature files against them with libsodium.
 * parse_minisign_key() and verify_minisign() both accept either readable text or Base64 of it,
 * reduce that to lines, and decode the line that holds the binary record. The key that parsing
 * yields is what verification compares ids with and checks both signatures against. Verification
 * goes from cheap to costly: shape of the file, algorithm, key id, message signature, then the
 * global signature over the trusted comment. Each failed check returns at once with an Error.
 */
#include "minisign.h"

#include "cpp/base64_text.h"

#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace quorvel {
namespace {

// Record layout: 2 algorithm bytes, 8 key id bytes, then the 32-byte key, 42 in all. A signature
// record has the same first 10 bytes followed by 64 signature bytes, 74 in all.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init() gives 0 on the first start, 1 when already started and -1 on failure. The
    // static runs it once, even with several threads calling, and a failure is remembered for the
    // life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    text = trim(text);
    // Empty text would hand the decoder an empty buffer, and its alphabet is wider than Base64's.
    if (!is_base64_text(text, Base64Alphabet::Standard))
        return std::nullopt;
    // Base64 yields at most 3 bytes for 4 characters, so the text's own length is always room
    // enough; the surplus is cut off by the resize below.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, the decoder reports success even when it stops early at a character
    // it does not know. Comparing `end` with the end of the text is what rejects trailing rubbish.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, but blank lines in between are kept and count towards the fixed
// positions the callers index.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool looks_like_file(std::string_view text) {
    // 18 is the length of "untrusted comment:".
    return trim(text).substr(0, 18) == "untrusted comment:";
}

} // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    if (!sodium_ready())
        return Error{"the signature library could not start"};
    text = trim(text);
    if (text.empty())
        return Error{"no update signature key is built in"};
    // Lives at function scope because `text` and then `key_line` may become views into it.
    std::string decoded_file;
    std::string_view key_line = text;
    if (!looks_like_file(text)) {
        // The setting's form: Base64 of the key file. A bare key line decodes to 42 bytes instead.
        auto bytes = base64_decode(text);
        if (!bytes)
            return Error{"the update signature key is not valid Base64"};
        if (bytes->size() != kKeyBytes) {
            decoded_file.assign(bytes->begin(), bytes->end());
            text = decoded_file;
        }
    }
    if (looks_like_file(text)) {
        auto lines = lines_of(trim(text));
        if (lines.size() < 2)
            return Error{"the update signature key has no key line"};
        key_line = lines[1];
    }
    auto raw = base64_decode(key_line);
    if (!raw || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return Error{"the update signature key is not a minisign Ed25519 key"};
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

Result<void> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view message) {
    if (!sodium_ready())
        return Error{"the signature library could not start"};
    // Must outlive `signature` and the lines cut from it, which may point into this buffer.
    std::string decoded;
    if (!looks_like_file(signature)) {
        auto bytes = base64_decode(signature);
        if (!bytes)
            return Error{"the update signature is not valid Base64"};
        decoded.assign(bytes->begin(), bytes->end());
        signature = decoded;
    }
    // Four lines are expected: untrusted comment, signature record, trusted comment, global
    // signature.
    auto lines = lines_of(trim(signature));
    if (lines.size() < 4 || !looks_like_file(lines[0]) ||
        lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return Error{"the update signature is not a minisign signature"};
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES)
        return Error{"the update signature is not a minisign signature"};
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy)
        return Error{"the update signature uses an unknown algorithm"};
    // The id is only a label that no signature here covers. A match lets the check go on, and the
    // Ed25519 verification below still decides.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return Error{"the update was signed with another key"};
    const unsigned char* signature_bytes = sig->data() + 10;

    int verified = -1;
    if (prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, key.public_key.data());
    } else {
        verified = crypto_sign_verify_detached(signature_bytes,
                                               reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), key.public_key.data());
    }
    if (verified != 0)
        return Error{"the update's signature does not match its contents"};

    // The global signature covers the signature and the trusted comment together.
    std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // Covers the 64 bare signature bytes, without algorithm or key id, then the comment without
    // its prefix: "trusted comment: abc" gives 64 + 3 = 67 bytes.
    std::vector<unsigned char> covered(signature_bytes, signature_bytes + crypto_sign_BYTES);
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.public_key.data()) !=
        0)
        return Error{"the update signature's trusted comment was altered"};
    return {};
}

} // namespace quorvel
