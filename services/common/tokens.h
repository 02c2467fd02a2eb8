#pragma once

#include "common/api_error.h"
#include "common/clock.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct TokenClaims {
    std::string user_id;               // `sub`
    std::optional<std::string> org_id; // `orgId`, when bound to a workspace
    std::int64_t issued_at = 0;        // `iat`, seconds
    std::int64_t expires_at = 0;       // `exp`, seconds
    std::string token_id;              // `jti`, so that one token can be revoked
    // `gen`: the user's token generation at issue. Resetting or changing the
    // password moves the generation on, which ends every older token at once.
    std::int64_t generation = 0;
};

// Session tokens: JWT signed with HMAC-SHA256. Both services accept the same token.
class TokenService {
  public:
    TokenService(std::string key, const Clock& clock, std::int64_t lifetime_s);

    // `generation` is the user's current one (Authenticator::issue looks it up).
    std::string issue(const std::string& user_id, const std::optional<std::string>& org_id,
                      std::int64_t generation) const;
    std::string sign(const TokenClaims& claims) const;
    // Checks the form, the algorithm, the signature and the expiry.
    ApiResult<TokenClaims> verify(std::string_view token) const;
    std::int64_t lifetime_s() const { return m_lifetime_s; }
    // Tokens for another party (for example the meeting layer), signed with a key
    // derived for that audience: they can never pass as session tokens.
    std::string sign_for(const std::string& audience, nlohmann::json claims) const;
    ApiResult<nlohmann::json> verify_for(const std::string& audience, std::string_view token) const;
    // A keyed digest (hex) for short secrets kept in the database, such as reset
    // codes: without the key a stolen database does not give the codes away.
    std::string digest(std::string_view data) const;

  private:
    std::string mac(std::string_view data) const;
    static std::string mac_with(const std::string& key, std::string_view data);
    static std::string sign_payload(const std::string& key, const nlohmann::json& payload);
    // The payload of a well-formed HS256 token signed with `key`; nothing otherwise.
    static std::optional<nlohmann::json> signed_payload(const std::string& key, std::string_view token);

    std::string m_key;
    const Clock& m_clock;
    std::int64_t m_lifetime_s;
};

// The signing key: the setting when given (at least 32 characters), else the key
// file in the data directory, created with mode 0600 on first start.
ApiResult<std::string> load_signing_key(const std::string& data_dir,
                                        const std::optional<std::string>& setting);

} // namespace quorvel
