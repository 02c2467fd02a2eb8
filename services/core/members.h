#pragma once

#include <optional>
#include <string>

namespace quorvel {

enum class MemberAction { Rename, ManageInvitations, ChangeRole, Remove, TransferOwnership };

// Why `actor_role` may not take `action` on a member with `target_role` (own_row:
// the actor's own membership); nullopt when it may. Leaving is separate: anyone
// but the last owner may leave.
std::optional<std::string> member_action_refusal(MemberAction action, const std::string& actor_role,
                                                 const std::string& target_role, bool own_row);

} // namespace quorvel
