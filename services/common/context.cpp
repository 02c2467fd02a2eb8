/*
 * Builds and sends the notices that follow a change of a user's workspace access, membership or
 * profile. When access is revoked the order matters: channels are left first, then the frame goes
 * out, then the sockets are closed.
 */
#include "common/context.h"

namespace quorvel {

nlohmann::json workspace_revoked_frame(ServiceContext& ctx, const std::string& user_id,
                                       const std::string& org_id) {
    std::optional<std::string> replacement;
    // Takes the first other workspace in the list. The comparison matters when the lost membership
    // is still listed; with no other workspace the new token names none.
    for (const auto& m : ctx.directory.memberships_of(user_id)) {
        if (m.org_id != org_id) {
            replacement = m.org_id;
            break;
        }
    }
    nlohmann::json frame = {{"type", "workspace-access-revoked"},
                            {"orgId", org_id},
                            {"replacementToken", ctx.auth.issue(user_id, replacement)}};
    if (replacement)
        frame["replacementOrgId"] = *replacement;
    return frame;
}

nlohmann::json revoke_workspace_access(ServiceContext& ctx, const std::string& user_id,
                                       const std::string& org_id) {
    // Sockets of other workspaces keep running, but none may hear this one's channels again.
    ctx.hub.leave_channels(user_id, [&](const std::string& channel_id) {
        return ctx.db.one("SELECT 1 FROM channels WHERE id = ? AND org_id = ?", {channel_id, org_id})
            .has_value();
    });
    // Built once, so all the sockets and the caller get the same replacement token.
    auto frame = workspace_revoked_frame(ctx, user_id, org_id);
    for (const Hub::Conn* conn : ctx.hub.user_connections(user_id))
        if (conn->org_id == org_id)
            ctx.hub.send(*conn, frame);
    // Must come after the sends, or the clients would lose the connection before receiving their
    // replacement token.
    ctx.hub.close_user_in_org(user_id, org_id, kCloseAccessRevoked, kReasonAccessRevoked);
    return frame;
}

void announce_membership_change(ServiceContext& ctx, const std::string& org_id) {
    // Members are addressed one by one because the frame carries each one's own role.
    for (const auto& row : ctx.db.all("SELECT user_id, role FROM memberships WHERE org_id = ?", {org_id}))
        ctx.hub.to_user(row.text(0),
                        {{"type", "workspace-membership-changed"}, {"orgId", org_id}, {"role", row.text(1)}});
}

void announce_profile_change(ServiceContext& ctx, const User& user) {
    for (const auto& membership : ctx.directory.memberships_of(user.id))
        ctx.hub.to_org(
            membership.org_id,
            {{"type", "user-profile-updated"}, {"orgId", membership.org_id}, {"user", member_json(user)}});
}

} // namespace quorvel
