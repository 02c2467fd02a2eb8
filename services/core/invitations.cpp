// The invitation store, and the invitation operations of a signed-in user: the
// pending list, validation and acceptance.
#include "core/invitations.h"

#include "common/ids.h"
#include "common/json_util.h"
#include "core/limits.h"
#include "core/routes.h"
#include "cpp/glib_ref.h"

#include <glib.h>

namespace quorvel {

// Stores workspace invitations, decides whether one can still be used, and serves the routes that
// list, check and accept them. The listing, validation and acceptance paths share
// invitation_problem as the one judge of usability, so they agree on what counts as expired, used
// or replaced. Acceptance turns an invitation into a membership and marks it used in one
// transaction, then announces the change and issues a token for the joined workspace. Rows are
// read by position, so this column list and invitation_from_row must change together.
static constexpr const char* kInvitationColumns =
    "id, token, org_id, email, inviter_id, role, status, created_at, expires_at, accepted_at";
// Used to round remaining time up to days: 1 ms left gives (1 + 86,399,999) / 86,400,000 = 1, and
// exactly two days stay 2.
static constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// The indexes follow the order of kInvitationColumns; a column inserted in the middle there shifts
// every field after it. The inviter and the acceptance time may be null.
static Invitation invitation_from_row(const Row& row) {
    Invitation inv;
    inv.id = row.text(0);
    inv.token = row.text(1);
    inv.org_id = row.text(2);
    inv.email = row.text(3);
    inv.inviter_id = row.optional_text(4);
    inv.role = row.text(5);
    inv.status = row.text(6);
    inv.created_at = row.integer(7);
    inv.expires_at = row.integer(8);
    inv.accepted_at = row.optional_integer(9);
    return inv;
}

std::optional<Invitation> find_invitation_by_token(ServiceContext& ctx, const std::string& token) {
    // Empty or overlong tokens are answered as unknown without a query.
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    auto row = ctx.db.one(std::string("SELECT ") + kInvitationColumns + " FROM invitations WHERE token = ?",
                          {token});
    if (!row)
        return std::nullopt;
    return invitation_from_row(*row);
}

// Stores a pending invitation and returns the same values without reading the row back. It sends
// no mail; that is mail_invitation's task.
Invitation create_invitation(ServiceContext& ctx, const std::string& org_id, const std::string& email,
                             const std::optional<std::string>& inviter_id, const std::string& role) {
    Invitation inv;
    inv.id = random_id();
    inv.token = random_token(24);
    inv.org_id = org_id;
    inv.email = to_lower_ascii(trim(email));
    inv.inviter_id = inviter_id;
    inv.role = role;
    inv.status = "pending";
    inv.created_at = ctx.clock.now_ms();
    inv.expires_at = inv.created_at + kInvitationLifetimeMs;
    ctx.db.run(
        "INSERT INTO invitations (id, token, org_id, email, inviter_id, role, status, created_at, "
        "expires_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?)",
        {inv.id, inv.token, inv.org_id, inv.email, inv.inviter_id, inv.role, inv.created_at, inv.expires_at});
    return inv;
}

std::string invitation_url(const Config& config, const std::string& token) {
    std::string base = config.app_url;
    // Trailing slashes are dropped so that the "/" added below does not double up.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    GUnique<char> escaped(g_uri_escape_string(token.c_str(), nullptr, false));
    return base + "/?inviteToken=" + escaped.get() + "&flow=acceptInvite";
}

// The name in the mail comes from the inviter_id argument, not from the invitation's own field. An
// empty id or an unknown user turns into "A teammate", and an unknown workspace into "a
// workspace".
void mail_invitation(ServiceContext& ctx, const Invitation& inv, const std::string& inviter_id) {
    auto org = ctx.directory.org(inv.org_id);
    auto inviter = inviter_id.empty() ? std::nullopt : ctx.directory.user(inviter_id);
    std::string org_name = org ? org->name : "a workspace";
    std::string url = invitation_url(ctx.config, inv.token);
    // The 7 days are written out in the text, while the real expiry comes from
    // kInvitationLifetimeMs; change both together.
    ctx.outbox.send(inv.email, "invitation", "You're invited to " + org_name + " on Quorvel",
                    (inviter ? inviter->full_name() : std::string("A teammate")) + " invited you to join " +
                        org_name + ".\n\nJoin the workspace: " + url + "\n\nThe link works for 7 days.",
                    {{"inviteUrl", url}, {"inviteToken", inv.token}, {"organizationName", org_name}});
}

// The strings compared here are the ones invitation_problem returns. A new reason without a branch
// here falls through to the general text at the end.
std::string invitation_reason_text(const std::string& reason) {
    if (reason == "expired")
        return "This invitation has expired. Ask a workspace admin to send you a new invite.";
    if (reason == "not_found" || reason == "missing_token")
        return "This invite link is invalid or no longer available. Check for a newer invite email or ask "
               "for a "
               "fresh invite.";
    if (reason == "already_used")
        return "This invitation was already used. Sign in if you already joined this workspace, or ask for a "
               "new "
               "invite if you still need access.";
    if (reason == "workspace_unavailable")
        return "This workspace is not currently available. It may have been paused or deactivated. Ask a "
               "workspace "
               "admin for help or a new invite once it is available again.";
    if (reason == "inviter_unavailable")
        return "This invitation is no longer valid because the original inviter is no longer part of this "
               "workspace. Ask another workspace admin to send you a new invite.";
    if (reason == "replaced_by_newer")
        return "This invite link was replaced by a newer invite for the same workspace. Review the updated "
               "invite "
               "before continuing.";
    return "We could not validate this invitation right now. Please try again in a moment.";
}

// The reason travels beside the text as data, so a client can branch on it without parsing the
// sentence.
static ApiError refused(int status, const std::string& reason) {
    return ApiError{status, invitation_reason_text(reason), {{"reason", reason}}};
}

// The first matching reason wins, so the order is part of the answer: an accepted invitation that
// has since expired is "already_used", not "expired".
std::optional<std::string> invitation_problem(ServiceContext& ctx, const Invitation& inv) {
    if (inv.status == "accepted")
        return "already_used";
    // Any other status, such as "revoked", is reported like a link that does not exist.
    if (inv.status != "pending")
        return "not_found";
    if (!ctx.directory.org(inv.org_id))
        return "workspace_unavailable";
    // Checked before the expiry: the newer invitation is the useful answer to an old link.
    if (newer_invitation(ctx, inv))
        return "replaced_by_newer";
    // The expiry instant itself already counts as expired, which matches the "expires_at > ?"
    // filter in pending_invitations_for.
    if (inv.expires_at <= ctx.clock.now_ms())
        return "expired";
    // An invitation without an inviter skips this check; one with an inviter lapses once that
    // person has no role in the workspace.
    if (inv.inviter_id && !ctx.directory.role_of(*inv.inviter_id, inv.org_id))
        return "inviter_unavailable";
    return std::nullopt;
}

// The comparison is strict, so an invitation never replaces itself, and two created in the same
// millisecond do not replace each other. Among several later ones the newest is returned, with
// rowid breaking ties.
std::optional<Invitation> newer_invitation(ServiceContext& ctx, const Invitation& inv) {
    auto row = ctx.db.one(std::string("SELECT ") + kInvitationColumns +
                              " FROM invitations WHERE org_id = ? AND email = ? AND created_at > ? "
                              "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                          {inv.org_id, inv.email, inv.created_at});
    if (!row)
        return std::nullopt;
    return invitation_from_row(*row);
}

std::vector<Invitation> pending_invitations_for(ServiceContext& ctx, const User& user) {
    std::vector<Invitation> out;
    for (const auto& row : ctx.db.all(std::string("SELECT ") + kInvitationColumns +
                                          " FROM invitations WHERE email = ? AND status = 'pending' "
                                          "AND expires_at > ? ORDER BY created_at DESC, rowid DESC",
                                      {user.email, ctx.clock.now_ms()})) {
        Invitation inv = invitation_from_row(row);
        // The query filters by address, status and expiry; this adds the workspace, replacement
        // and inviter checks and drops workspaces the user is already in. Of two pending
        // invitations to one workspace sent at different times, just the later remains.
        if (!invitation_problem(ctx, inv) && !ctx.directory.role_of(user.id, inv.org_id))
            out.push_back(std::move(inv));
    }
    return out;
}

static bool same_address(const std::string& a, const std::string& b) {
    return to_lower_ascii(trim(a)) == to_lower_ascii(trim(b));
}

// Checks run from the token to the invitation's state to the address, and nothing is written until
// all have passed. On success the result is the id of the joined workspace.
ApiResult<std::string> accept_invitation(ServiceContext& ctx, const std::string& token, const User& user) {
    auto inv = find_invitation_by_token(ctx, token);
    if (!inv)
        return ApiError{400, "Invalid invitation token", {{"reason", "not_found"}}};
    if (auto problem = invitation_problem(ctx, *inv))
        return refused(400, *problem);
    if (!same_address(inv->email, user.email))
        return ApiError{403, "This invitation was sent to a different email address"};
    // The membership and the used mark belong together: without the transaction, a failure between
    // the two writes could leave a member whose invitation still looks pending.
    Db::Transaction tx(ctx.db);
    ctx.directory.add_member(inv->org_id, user.id, inv->role);
    ctx.db.run("UPDATE invitations SET status = 'accepted', accepted_at = ?, accepted_by = ? WHERE id = ?",
               {ctx.clock.now_ms(), user.id, inv->id});
    // Committed before the announcement, so that clients reloading in response to it find the new
    // member.
    tx.commit();
    // The newcomer's open windows reload their workspace list; the other members see them arrive.
    announce_membership_change(ctx, inv->org_id);
    return inv->org_id;
}

namespace {

// A session can outlive its account, so the user is looked up afresh. The dereference below relies
// on fail() not returning.
User signed_in_user(ServiceContext& ctx, const Session& session) {
    auto user = ctx.directory.user(session.user_id());
    if (!user)
        fail(unauthorized("Account no longer exists"));
    return *user;
}

// Falls back from the full name to the e-mail address, and to an empty string when there is no
// inviter or the account is gone.
std::string inviter_name(ServiceContext& ctx, const Invitation& inv) {
    auto inviter = inv.inviter_id ? ctx.directory.user(*inv.inviter_id) : std::nullopt;
    if (!inviter)
        return "";
    std::string name = inviter->full_name();
    return name.empty() ? inviter->email : name;
}

// The validation answer. With a viewer (the signed-in variant) `alreadyMember` is
// about the viewer, otherwise about the account of the invited address.
json validation_answer(ServiceContext& ctx, const std::string& token, const std::optional<User>& viewer) {
    auto inv = find_invitation_by_token(ctx, token);
    // An unknown token has no address or workspace to report, so this answer carries just the
    // flags and the reason.
    if (!inv)
        return {{"valid", false},
                {"reason", "not_found"},
                {"userExists", false},
                {"alreadyMember", false},
                {"replacedByNewerInvitation", false}};
    auto org = ctx.directory.org(inv->org_id);
    auto invitee = ctx.directory.user_by_email(inv->email);
    // Without a viewer this is the account of the invited address, which may not exist; member is
    // then false.
    const std::optional<User>& subject = viewer ? viewer : invitee;
    bool member = subject && ctx.directory.role_of(subject->id, inv->org_id);
    auto problem = invitation_problem(ctx, *inv);
    // Opening one's own invitation again once in the workspace (used, expired or
    // replaced) leads into the workspace rather than to a dead end.
    if (viewer && member && same_address(viewer->email, inv->email))
        problem.reset();
    // Runs after the reset above: once the problem is cleared the comparison is false, so a member
    // reopening a replaced link gets valid = true and no replacement token.
    auto newer = problem == "replaced_by_newer" ? newer_invitation(ctx, *inv) : std::nullopt;
    json answer = {{"valid", !problem},
                   {"email", inv->email},
                   {"organizationName", org ? org->name : ""},
                   {"organizationId", inv->org_id},
                   {"inviterName", inviter_name(ctx, *inv)},
                   {"userExists", invitee.has_value()},
                   {"alreadyMember", member},
                   {"replacedByNewerInvitation", newer.has_value()}};
    // The key is absent for a usable invitation; validate() reads it with an empty default to
    // decide whether to count a miss.
    if (problem)
        answer["reason"] = *problem;
    if (newer)
        answer["replacementToken"] = newer->token;
    if (inv->accepted_at)
        answer["acceptedAt"] = *inv->accepted_at / 1000;
    return answer;
}

Response pending(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    User user = signed_in_user(ctx, session);
    // Read once, before the list is built, so every entry's days are counted from the same moment.
    std::int64_t now = ctx.clock.now_ms();
    json invitations = json::array();
    for (const auto& inv : pending_invitations_for(ctx, user)) {
        auto org = ctx.directory.org(inv.org_id);
        invitations.push_back({{"token", inv.token},
                               {"organizationName", org ? org->name : ""},
                               {"inviterName", inviter_name(ctx, inv)},
                               // Whole days, rounded up: an invitation never shows "0d left".
                               {"expiresInDays", (inv.expires_at - now + kDayMs - 1) / kDayMs}});
    }
    return Response::ok({{"invitations", invitations}});
}

// Links that do not exist count per client address: someone is guessing.
Response validate(ServiceContext& ctx, Request& req) {
    const Limit& limit = limits::kInvitationLookupsPerAddress;
    // Checked before the lookup, so an address over its limit learns nothing about further tokens.
    // A wait of zero lets the request through.
    if (std::int64_t wait = ctx.throttle.wait_s(limit, req.remote_address))
        return too_many_attempts("Too many invitation links checked. Try again " + retry_in_text(wait) + ".",
                                 wait);
    json answer = validation_answer(ctx, req.param("inviteToken"), std::nullopt);
    // Only these answers use up the allowance; valid, expired or used links do not. Revoked
    // invitations also report "not_found" and therefore count.
    if (answer.value("reason", "") == "not_found")
        ctx.throttle.add(limit, req.remote_address);
    return Response::ok(answer);
}

// Passing the viewer makes alreadyMember about the signed-in user and lets a member reopen their
// own invitation as valid.
Response validate_for_viewer(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    return Response::ok(validation_answer(ctx, req.param("inviteToken"), signed_in_user(ctx, session)));
}

Response accept(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string token = required_string(req.json_body(), "token");
    User user = signed_in_user(ctx, session);
    std::string org_id = accept_invitation(ctx, token, user).take();
    // The new token is issued for the workspace just joined, so the client can go on there without
    // signing in again.
    return Response::ok({{"token", ctx.auth.issue(user.id, org_id)}, {"orgId", org_id}});
}

} // namespace

// The handlers hold ctx by reference, so it must outlive the router.
void add_invitation_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/invitations/pending", [&ctx](Request& r) { return pending(ctx, r); });
    router.add(Method::Get, "/invitations/validate/{inviteToken}",
               [&ctx](Request& r) { return validate(ctx, r); });
    router.add(Method::Get, "/invitations/validate/{inviteToken}/current",
               [&ctx](Request& r) { return validate_for_viewer(ctx, r); });
    router.add(Method::Post, "/invitations/accept", [&ctx](Request& r) { return accept(ctx, r); });
}

} // namespace quorvel
