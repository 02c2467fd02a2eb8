#include "core/invitations.h"

#include "common/ids.h"
#include "common/json_util.h"

namespace quorvel {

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
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    auto row =
        ctx.db.one("SELECT id, token, org_id, email, inviter_id, role, status, created_at, expires_at, "
                   "accepted_at FROM invitations WHERE token = ?",
                   {token});
    if (!row)
        return std::nullopt;
    return invitation_from_row(*row);
}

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

static ApiError refused(int status, const std::string& reason) {
    return ApiError{status, invitation_reason_text(reason), {{"reason", reason}}};
}

Result<std::string> accept_invitation(ServiceContext& ctx, const std::string& token, const User& user) {
    auto inv = find_invitation_by_token(ctx, token);
    if (!inv)
        return ApiError{400, "Invalid invitation token", {{"reason", "not_found"}}};
    if (inv->status == "accepted")
        return refused(400, "already_used");
    if (inv->status != "pending")
        return refused(400, "not_found");
    if (inv->expires_at <= ctx.clock.now_ms())
        return refused(400, "expired");
    if (!ctx.directory.org(inv->org_id))
        return refused(400, "workspace_unavailable");
    if (to_lower_ascii(trim(inv->email)) != to_lower_ascii(user.email))
        return ApiError{403, "This invitation was sent to a different email address"};
    Db::Transaction tx(ctx.db);
    ctx.directory.add_member(inv->org_id, user.id, inv->role);
    ctx.db.run("UPDATE invitations SET status = 'accepted', accepted_at = ?, accepted_by = ? WHERE id = ?",
               {ctx.clock.now_ms(), user.id, inv->id});
    tx.commit();
    return inv->org_id;
}

} // namespace quorvel
