// Sign-in, sign-out, the current user and switching workspaces.
#include "common/ids.h"
#include "common/json_util.h"
#include "common/workers.h"
#include "core/invitations.h"
#include "core/limits.h"
#include "core/routes.h"

namespace quorvel {

namespace {

// The client branches on this exact text; it never says which of the two was wrong.
const char* const kInvalidCredentials = "Invalid credentials";

// Checks an e-mail and password, then answers with `signed_in(user)`. The
// password is checked on a worker; an unknown address spends the same time.
// Failures count per account and per client address; successes do not.
Response with_credentials(ServiceContext& ctx, const Request& req,
                          std::function<Response(const User&)> signed_in) {
    const json& body = req.json_body();
    std::string email = trim(required_string(body, "email"));
    std::string password = required_string(body, "password");
    // Tested before the attempt begins, so a request turned away because the worker queue is full
    // does not enter the throttle.
    if (ctx.workers.pending() >= kMaxQueuedJobs)
        return busy_response();
    Attempt attempt(ctx.throttle, {{limits::kSignInPerAccount, to_lower_ascii(email)},
                                   {limits::kSignInPerAddress, req.remote_address}});
    if (std::int64_t wait = attempt.begin())
        return too_many_attempts("Too many sign-in attempts. Try again " + retry_in_text(wait) + ".", wait);
    // An overlong password is refused before it reaches the hasher, with the same text as a wrong
    // one. The attempt has already begun and is not marked as succeeded.
    if (password.size() > kMaxPasswordLength)
        fail(unauthorized(kInvalidCredentials));
    auto user = ctx.directory.user_by_email(email);
    // An empty hash stands for an unknown address and sends the worker down the burn branch.
    std::string hash = user ? user->password_hash : "";
    const PasswordHasher& hasher = ctx.passwords;
    // The worker gets only the hasher and copies of the strings; the directory is used again in
    // the second callback, which receives the worker's bool.
    return answer_after<bool>(
        ctx.workers,
        [&hasher, hash, password] {
            if (hash.empty()) {
                hasher.burn(password);
                return false;
            }
            return hasher.verify(hash, password);
        },
        [&ctx, attempt, user_id = user ? user->id : "", hash,
         signed_in = std::move(signed_in)](bool matches) mutable {
            // The account may have changed while the worker ran.
            auto current = matches ? ctx.directory.user(user_id) : std::nullopt;
            // Comparing hashes catches a password changed in the meantime: the worker verified the
            // old one, so its result no longer counts. A mismatch and a deleted account end here
            // too, with the same text.
            if (!current || current->password_hash != hash)
                fail(unauthorized(kInvalidCredentials));
            // Marked before signed_in runs, so a later refusal, such as an invitation that cannot
            // be accepted, is not held against the password.
            attempt.succeeded();
            return signed_in(*current);
        });
}

// Without a workspace the token is issued unbound and "orgId" is left out, which tells the client
// that a choice is still to be made.
json sign_in_answer(ServiceContext& ctx, const User& user, const std::optional<std::string>& org_id) {
    json answer = {{"token", ctx.auth.issue(user.id, org_id)}, {"userId", user.id}};
    if (org_id)
        answer["orgId"] = *org_id;
    return answer;
}

Response login(ServiceContext& ctx, Request& req) {
    // With explicit selection a token is bound only when there is nothing to choose.
    bool explicit_selection = optional_bool(req.json_body(), "explicitWorkspaceSelection").value_or(false);
    return with_credentials(ctx, req, [&ctx, explicit_selection](const User& user) {
        auto memberships = ctx.directory.memberships_of(user.id);
        std::optional<std::string> org;
        // One membership is bound in either mode. With two, the first is taken unless explicit
        // selection was asked for, in which case none is. With no memberships the token stays
        // unbound.
        if (memberships.size() == 1 || (!explicit_selection && !memberships.empty()))
            org = memberships.front().org_id;
        return Response::ok(sign_in_answer(ctx, user, org));
    });
}

Response login_with_invite(ServiceContext& ctx, Request& req) {
    // Read before the credentials, so a request without the token fails before any attempt is
    // counted. The invitation is accepted only after the password has matched.
    std::string invitation = required_string(req.json_body(), "invitationToken");
    return with_credentials(ctx, req, [&ctx, invitation](const User& user) {
        std::string org = accept_invitation(ctx, invitation, user).take();
        return Response::ok(sign_in_answer(ctx, user, org));
    });
}

Response logout(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    // Revoked before the live connections close, so a client that reconnects at once does so with
    // a token already revoked.
    ctx.auth.revoke(session.claims);
    ctx.hub.close_token(session.claims.token_id, kCloseSessionInvalid, kReasonSessionInvalid);
    return Response::ok({{"ok", true}});
}

Response me(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    auto user = ctx.directory.user(session.user_id());
    // A token can outlive its account, so a valid session may still find no user.
    if (!user)
        fail(unauthorized("Account no longer exists"));
    return Response::ok({{"user", user_account_json(*user)}});
}

Response switch_org(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string org_id = required_string(req.json_body(), "orgId");
    if (!is_valid_id(org_id))
        fail(bad_request("Invalid workspace id"));
    // Membership is looked up now rather than taken from the token. The session needs no bound
    // workspace, so a user who signed in with explicit selection can use this call to choose one.
    if (!ctx.directory.role_of(session.user_id(), org_id))
        fail(forbidden("You are not a member of this workspace"));
    return Response::ok({{"token", ctx.auth.issue(session.user_id(), org_id)}, {"orgId", org_id}});
}

} // namespace

// The two sign-in routes work without a session; the other three begin with auth.require.
void add_session_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Post, "/auth/login", [&ctx](Request& r) { return login(ctx, r); });
    router.add(Method::Post, "/auth/login-with-invite",
               [&ctx](Request& r) { return login_with_invite(ctx, r); });
    router.add(Method::Post, "/auth/logout", [&ctx](Request& r) { return logout(ctx, r); });
    router.add(Method::Get, "/auth/me", [&ctx](Request& r) { return me(ctx, r); });
    router.add(Method::Post, "/auth/switch-org", [&ctx](Request& r) { return switch_org(ctx, r); });
}

} // namespace quorvel
