#pragma once

#include "common/auth.h"
#include "common/clock.h"
#include "common/config.h"
#include "common/db.h"
#include "common/directory.h"
#include "common/hub.h"
#include "common/outbox.h"
#include "common/passwords.h"
#include "common/throttle.h"
#include "common/tokens.h"
#include "common/workers.h"

namespace quorvel {

// What every feature's handlers work with. One of each, owned by the App.
struct ServiceContext {
    const Config& config;
    Db& db;
    const Clock& clock;
    Directory& directory;
    const TokenService& tokens;
    Authenticator& auth;
    const PasswordHasher& passwords;
    Outbox& outbox;
    Hub& hub;
    Workers& workers;   // password hashing, off the main loop
    Throttle& throttle; // attempts at secrets and other unauthenticated operations
};

// The frame that tells a user their access to a workspace ended, with a fresh
// token for another workspace of theirs (or an unbound one when none is left).
nlohmann::json workspace_revoked_frame(ServiceContext& ctx, const std::string& user_id,
                                       const std::string& org_id);
// Drops the workspace's channels from every socket of the user, sends that frame
// to the user's sockets of the workspace and closes them with 4003.
// Answers the frame, so that a caller can hand out the same replacement token.
nlohmann::json revoke_workspace_access(ServiceContext& ctx, const std::string& user_id,
                                       const std::string& org_id);
// Tells every member of the workspace, on all their sockets, that its membership
// changed ("workspace-membership-changed" with each one's own role): their windows
// reload the workspace list and, in that workspace, the member list.
void announce_membership_change(ServiceContext& ctx, const std::string& org_id);
// Tells every workspace of the user that their name changed ("user-profile-updated"),
// so that member lists and message authors follow without a reload.
void announce_profile_change(ServiceContext& ctx, const User& user);

} // namespace quorvel
