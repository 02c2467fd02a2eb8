#pragma once

#include "common/context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::int64_t kInvitationLifetimeMs = 7LL * 24 * 3600 * 1000;

struct Invitation {
    std::string id;
    std::string token;
    std::string org_id;
    std::string email;
    std::optional<std::string> inviter_id;
    std::string role;
    std::string status; // "pending", "accepted", "revoked"
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> accepted_at;
};

std::optional<Invitation> find_invitation_by_token(ServiceContext& ctx, const std::string& token);
Invitation create_invitation(ServiceContext& ctx, const std::string& org_id, const std::string& email,
                             const std::optional<std::string>& inviter_id,
                             const std::string& role = "member");
// The link an invitation mail carries: the client's "/" with the token and the accept flow.
std::string invitation_url(const Config& config, const std::string& token);
// Mails the invitation (subject, text with the link, and the link and token as data).
void mail_invitation(ServiceContext& ctx, const Invitation& inv, const std::string& inviter_id);
// The text a client shows for an invitation reason ("expired", "already_used", ...).
std::string invitation_reason_text(const std::string& reason);
// Why the invitation cannot be used now (a reason such as "expired"); nothing when it can.
std::optional<std::string> invitation_problem(ServiceContext& ctx, const Invitation& inv);
// The newest invitation sent later to the same address for the same workspace.
std::optional<Invitation> newer_invitation(ServiceContext& ctx, const Invitation& inv);
// Invitations the user could accept now, newest first: addressed to their e-mail, usable,
// and for workspaces they are not in yet.
std::vector<Invitation> pending_invitations_for(ServiceContext& ctx, const User& user);
// Adds the user to the invited workspace and marks the invitation used. Fails with
// the reason text when the invitation cannot be used by this user.
ApiResult<std::string> accept_invitation(ServiceContext& ctx, const std::string& token, const User& user);

} // namespace quorvel
