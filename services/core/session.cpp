// Sign-in, sign-out, the current user and switching workspaces.
#include "common/ids.h"
#include "common/json_util.h"
#include "core/invitations.h"
#include "core/routes.h"

namespace quorvel {

namespace {

// The client branches on this exact text; it never says which of the two was wrong.
const char* const kInvalidCredentials = "Invalid credentials";

User check_credentials(ServiceContext& ctx, const json& body) {
    std::string email = trim(required_string(body, "email"));
    std::string password = required_string(body, "password");
    if (password.size() > kMaxPasswordLength)
        fail(unauthorized(kInvalidCredentials));
    auto user = ctx.directory.user_by_email(email);
    if (!user) {
        ctx.passwords.burn(password);
        fail(unauthorized(kInvalidCredentials));
    }
    if (!ctx.passwords.verify(user->password_hash, password))
        fail(unauthorized(kInvalidCredentials));
    return *user;
}

json sign_in_answer(ServiceContext& ctx, const User& user, const std::optional<std::string>& org_id) {
    json answer = {{"token", ctx.tokens.issue(user.id, org_id)}, {"userId", user.id}};
    if (org_id)
        answer["orgId"] = *org_id;
    return answer;
}

Response login(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    User user = check_credentials(ctx, body);
    auto memberships = ctx.directory.memberships_of(user.id);
    // With explicit selection a token is bound only when there is nothing to choose.
    bool explicit_selection = optional_bool(body, "explicitWorkspaceSelection").value_or(false);
    std::optional<std::string> org;
    if (memberships.size() == 1 || (!explicit_selection && !memberships.empty()))
        org = memberships.front().org_id;
    return Response::ok(sign_in_answer(ctx, user, org));
}

Response login_with_invite(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    User user = check_credentials(ctx, body);
    std::string org = accept_invitation(ctx, required_string(body, "invitationToken"), user).take();
    return Response::ok(sign_in_answer(ctx, user, org));
}

Response logout(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    ctx.auth.revoke(session.claims);
    ctx.hub.close_token(session.claims.token_id, kCloseSessionInvalid, kReasonSessionInvalid);
    return Response::ok({{"ok", true}});
}

Response me(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    auto user = ctx.directory.user(session.user_id());
    if (!user)
        fail(unauthorized("Account no longer exists"));
    return Response::ok({{"user", user_account_json(*user)}});
}

Response switch_org(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string org_id = required_string(req.json_body(), "orgId");
    if (!is_valid_id(org_id))
        fail(bad_request("Invalid workspace id"));
    if (!ctx.directory.role_of(session.user_id(), org_id))
        fail(forbidden("You are not a member of this workspace"));
    return Response::ok({{"token", ctx.tokens.issue(session.user_id(), org_id)}, {"orgId", org_id}});
}

} // namespace

void add_session_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Post, "/auth/login", [&ctx](Request& r) { return login(ctx, r); });
    router.add(Method::Post, "/auth/login-with-invite",
               [&ctx](Request& r) { return login_with_invite(ctx, r); });
    router.add(Method::Post, "/auth/logout", [&ctx](Request& r) { return logout(ctx, r); });
    router.add(Method::Get, "/auth/me", [&ctx](Request& r) { return me(ctx, r); });
    router.add(Method::Post, "/auth/switch-org", [&ctx](Request& r) { return switch_org(ctx, r); });
}

} // namespace quorvel
