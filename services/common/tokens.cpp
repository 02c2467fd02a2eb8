/*
 * Signs and checks three-part JWTs with HMAC-SHA256, and loads or creates the key behind them.
 * Session tokens are made by issue and read back by verify under the service key itself; sign_for
 * and verify_for share the same two payload helpers but use a key derived for each audience.
 * Expiry is judged by the clock passed in, in whole seconds. verify hands back the token id and
 * generation without comparing them to stored state, so revocation is the caller's to check.
 */
#include "common/tokens.h"

#include "common/ids.h"
#include "common/json_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

using nlohmann::json;

TokenService::TokenService(std::string key, const Clock& clock, std::int64_t lifetime_s)
    : m_key(std::move(key)), m_clock(clock), m_lifetime_s(lifetime_s) {}

std::string TokenService::mac_with(const std::string& key, std::string_view data) {
    crypto_auth_hmacsha256_state state;
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_auth_hmacsha256_final(&state, out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string TokenService::mac(std::string_view data) const {
    return mac_with(m_key, data);
}

std::string TokenService::sign_payload(const std::string& key, const json& payload) {
    std::string signing_input =
        base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(payload.dump());
    return signing_input + "." + base64url_encode(mac_with(key, signing_input));
}

// Yields the payload only if the token has exactly three parts and its signature matches; expiry
// and claims are left to the callers. The MAC covers the received text up to the second dot, so
// the payload's key order and spacing need not be reproduced.
std::optional<json> TokenService::signed_payload(const std::string& key, std::string_view token) {
    std::size_t first = token.find('.');
    // Without a first dot, npos is passed on as it is: npos + 1 would wrap to 0 and search from
    // the start again.
    std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    std::string header_text, payload_text, signature;
    if (!base64url_decode(token.substr(0, first), header_text) ||
        !base64url_decode(token.substr(first + 1, second - first - 1), payload_text) ||
        !base64url_decode(token.substr(second + 1), signature))
        return std::nullopt;
    json header = parse_json_text(header_text);
    if (!header.is_object() || header.value("alg", "") != "HS256")
        return std::nullopt;
    std::string expected = mac_with(key, token.substr(0, second));
    // sodium_memcmp reads the same length from both buffers, so the sizes must match first. Its
    // time does not depend on where the bytes differ.
    if (signature.size() != expected.size() ||
        sodium_memcmp(signature.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    json payload = parse_json_text(payload_text);
    if (!payload.is_object())
        return std::nullopt;
    return payload;
}

// Overwrites any aud the caller set. The key is derived from the audience's name, so a token made
// for one audience fails the signature check of another, and that of a session.
std::string TokenService::sign_for(const std::string& audience, json claims) const {
    claims["aud"] = audience;
    return sign_payload(mac("audience:" + audience), claims);
}

// sign_for adds no exp, so its caller must put one into the claims: a token without an integer exp
// is answered as expired.
ApiResult<json> TokenService::verify_for(const std::string& audience, std::string_view token) const {
    auto payload = signed_payload(mac("audience:" + audience), token);
    if (!payload || payload->value("aud", "") != audience)
        return unauthorized("Invalid token");
    if (!payload->contains("exp") || !(*payload)["exp"].is_number_integer() ||
        (*payload)["exp"].get<std::int64_t>() <= m_clock.now_s())
        return unauthorized("Token expired");
    return *payload;
}

// The "digest:" prefix keeps these MAC inputs apart from the "audience:" ones that derive keys.
std::string TokenService::digest(std::string_view data) const {
    return hex_encode(mac(std::string("digest:") + std::string(data)));
}

std::string TokenService::sign(const TokenClaims& claims) const {
    json payload = {{"sub", claims.user_id},
                    {"iat", claims.issued_at},
                    {"exp", claims.expires_at},
                    {"jti", claims.token_id},
                    {"gen", claims.generation}};
    if (claims.org_id)
        payload["orgId"] = *claims.org_id;
    return sign_payload(m_key, payload);
}

std::string TokenService::issue(const std::string& user_id, const std::optional<std::string>& org_id,
                                std::int64_t generation) const {
    TokenClaims claims;
    claims.generation = generation;
    claims.user_id = user_id;
    claims.org_id = org_id;
    claims.issued_at = m_clock.now_s();
    // Issued at 1000 with a lifetime of 3600, a token ends at 4600; verify refuses it from second
    // 4600 on.
    claims.expires_at = claims.issued_at + m_lifetime_s;
    claims.token_id = random_token(16);
    return sign(claims);
}

ApiResult<TokenClaims> TokenService::verify(std::string_view token) const {
    const ApiError invalid = unauthorized("Invalid session token");
    auto payload = signed_payload(m_key, token);
    if (!payload || !payload->contains("sub") || !(*payload)["sub"].is_string() ||
        !payload->contains("exp") || !(*payload)["exp"].is_number_integer() || !payload->contains("jti") ||
        !(*payload)["jti"].is_string())
        return invalid;
    TokenClaims claims;
    claims.user_id = (*payload)["sub"].get<std::string>();
    claims.expires_at = (*payload)["exp"].get<std::int64_t>();
    claims.issued_at = payload->value("iat", std::int64_t{0});
    claims.token_id = (*payload)["jti"].get<std::string>();
    // Tokens from before generations existed count as the first generation.
    if (auto gen = payload->find("gen"); gen != payload->end()) {
        if (!gen->is_number_integer())
            return invalid;
        claims.generation = gen->get<std::int64_t>();
    }
    if (payload->contains("orgId") && (*payload)["orgId"].is_string())
        claims.org_id = (*payload)["orgId"].get<std::string>();
    if (claims.user_id.empty())
        return invalid;
    if (claims.expires_at <= m_clock.now_s())
        return unauthorized("Session expired");
    return claims;
}

// A setting wins over the key file, which is then neither read nor created. The setting's
// characters are the key as they stand, while the file holds base64url text that is decoded, so
// copying the file's text into the setting gives a different key.
ApiResult<std::string> load_signing_key(const std::string& data_dir,
                                        const std::optional<std::string>& setting) {
    if (setting) {
        if (setting->size() < 32)
            return ApiError{500, "the token signing key setting must hold at least 32 characters"};
        return *setting;
    }
    std::string path = data_dir + "/token-signing.key";
    std::ifstream existing(path);
    if (existing) {
        std::stringstream text;
        text << existing.rdbuf();
        std::string encoded = text.str();
        while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r'))
            encoded.pop_back();
        std::string key;
        if (!base64url_decode(encoded, key) || key.size() < 32)
            return ApiError{500, "the key file " + path + " is damaged"};
        return key;
    }
    std::string key(32, '\0');
    randombytes_buf(key.data(), key.size());
    std::string encoded = base64url_encode(key) + "\n";
    // O_EXCL makes the call fail if the file exists after all, for example because it could not be
    // opened for reading above or another process has just created it. An existing key is thus not
    // overwritten, which would invalidate the tokens signed with it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return ApiError{500, "cannot create " + path + ": " + std::strerror(errno)};
    bool written = ::write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
    // Flushed to disk before the key is handed out, so that a crash does not lose a key already
    // used for signing.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced)
        return ApiError{500, "cannot write " + path};
    return key;
}

} // namespace quorvel
