#pragma once

#include "common/db.h"
#include "common/directory.h"
#include "common/http.h"
#include "common/tokens.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Why a token of an older generation is refused: the user's password was changed or reset. It
// is the `error` of the 401 and the close reason of the socket's 4001, so that a client can
// tell the user why the session ended.
inline constexpr const char* kPasswordChanged = "Password changed";

// A verified caller: a valid, unrevoked token of a user who still exists.
struct Session {
    TokenClaims claims;
    std::string token;
    const std::string& user_id() const { return claims.user_id; }
    const std::optional<std::string>& org_id() const { return claims.org_id; }
};

// The workspace a request acts in: the token's `orgId`, with the caller's role there.
struct OrgScope {
    std::string org_id;
    std::string role;
    bool is_admin() const { return role == "owner" || role == "admin"; }
};

// The one place that reads and checks bearer tokens, for HTTP and for sockets.
class Authenticator {
  public:
    Authenticator(Db& db, Directory& directory, const TokenService& tokens, const Clock& clock)
        : m_db(db), m_directory(directory), m_tokens(tokens), m_clock(clock) {}

    ApiResult<Session> check_token(std::string_view token);
    // The session of the request's "Authorization: Bearer" header.
    ApiResult<Session> check_request(const Request& request);
    // Inside a handler: the session, or end the request with 401.
    Session require(const Request& request) { return check_request(request).take(); }
    // Inside a handler: the workspace of the token where the user is still a member, or 403.
    OrgScope require_org(const Session& session);
    // As require_org, and the workspace must be the one the request names.
    OrgScope require_named_org(const Session& session, const std::string& org_id);

    // A new session token for the user, of their current token generation.
    std::string issue(const std::string& user_id, const std::optional<std::string>& org_id);
    void revoke(const TokenClaims& claims);
    // Ends every token of the user issued so far, except `keep` (a token id) when
    // given. The caller closes the sockets of those tokens.
    void revoke_all_of(const std::string& user_id, const std::optional<std::string>& keep);
    void purge_revoked();

    const TokenService& tokens() const { return m_tokens; }

  private:
    Db& m_db;
    Directory& m_directory;
    const TokenService& m_tokens;
    const Clock& m_clock;
};

std::optional<std::string> bearer_token(const Request& request);

} // namespace quorvel
