/*
 * Turns a bearer token into a Session and a Session into the workspace it may act in. A request
 * passes through bearer_token, check_request and check_token, and handlers then narrow the result
 * with require_org or require_named_org. Tokens end in two ways: revoke lists a single token id,
 * while revoke_all_of raises the user's generation, which check_token compares with the one in the
 * token.
 */
#include "common/auth.h"

#include "common/ids.h"
#include "common/json_util.h"

namespace quorvel {

std::optional<std::string> bearer_token(const Request& request) {
    auto header = request.header("authorization");
    if (!header)
        return std::nullopt;
    std::string value = trim(*header);
    // The scheme is matched in any letter case. The value is already trimmed, so a bare "Bearer "
    // has shrunk to six characters and fails the size test.
    if (value.size() < 7 || to_lower_ascii(value.substr(0, 7)) != "bearer ")
        return std::nullopt;
    std::string token = trim(value.substr(7));
    if (token.empty())
        return std::nullopt;
    return token;
}

ApiResult<Session> Authenticator::check_token(std::string_view token) {
    auto claims = m_tokens.verify(token);
    if (!claims)
        return claims.error();
    if (m_db.one("SELECT 1 FROM revoked_tokens WHERE token_id = ?", {claims->token_id}))
        return unauthorized("Session has ended");
    // With the user at generation 3, a token of generation 3 passes whatever the kept id is, while
    // one of generation 2 passes only if its id is the kept one.
    auto user = m_db.one("SELECT token_generation, kept_token_id FROM users WHERE id = ?", {claims->user_id});
    if (!user)
        return unauthorized("Account no longer exists");
    // Older generations ended with a password reset or change; a change keeps the
    // token that made it.
    if (claims->generation < user->integer(0) && user->optional_text(1) != claims->token_id)
        return unauthorized(kPasswordChanged);
    return Session{*claims, std::string(token)};
}

ApiResult<Session> Authenticator::check_request(const Request& request) {
    auto token = bearer_token(request);
    if (!token)
        return unauthorized("Authentication required");
    return check_token(*token);
}

// The role is looked up in the directory on each call, not read from the token, so a token alone
// does not prove membership.
OrgScope Authenticator::require_org(const Session& session) {
    if (!session.org_id())
        fail(forbidden("Select a workspace first"));
    auto role = m_directory.role_of(session.user_id(), *session.org_id());
    if (!role)
        fail(forbidden("You are not a member of this workspace"));
    return {*session.org_id(), *role};
}

OrgScope Authenticator::require_named_org(const Session& session, const std::string& org_id) {
    if (!is_valid_id(org_id))
        fail(bad_request("Invalid workspace id"));
    OrgScope scope = require_org(session);
    if (scope.org_id != org_id)
        fail(forbidden("This session belongs to another workspace"));
    return scope;
}

// Stamps the current generation into the token, so a replacement token must be issued after
// revoke_all_of, not before. An unknown user gets generation 0, and check_token refuses such a
// token because the user row is missing.
std::string Authenticator::issue(const std::string& user_id, const std::optional<std::string>& org_id) {
    auto row = m_db.one("SELECT token_generation FROM users WHERE id = ?", {user_id});
    return m_tokens.issue(user_id, org_id, row ? row->integer(0) : 0);
}

// There is room for one kept id. A later call overwrites it, or clears it when `keep` is empty,
// which also ends the token kept before.
void Authenticator::revoke_all_of(const std::string& user_id, const std::optional<std::string>& keep) {
    m_db.run("UPDATE users SET token_generation = token_generation + 1, kept_token_id = ? WHERE id = ?",
             {keep, user_id});
}

void Authenticator::revoke(const TokenClaims& claims) {
    // Revoking the same token twice is harmless. The expiry is stored so that purge_revoked can
    // tell when the row is no longer needed.
    m_db.run("INSERT INTO revoked_tokens (token_id, expires_at) VALUES (?, ?) ON CONFLICT DO NOTHING",
             {claims.token_id, claims.expires_at});
}

void Authenticator::purge_revoked() {
    // An expired token fails on its expiry alone, so its revocation can go.
    m_db.run("DELETE FROM revoked_tokens WHERE expires_at <= ?", {m_clock.now_s()});
}

} // namespace quorvel
