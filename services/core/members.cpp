// Administering a workspace: its name, its memberships and roles, ownership,
// its invitations and the access requests people send to its admins. The
// settings dialog hides what a role may not do; the checks here are the rule.
#include "core/members.h"

#include "common/ids.h"
#include "common/json_util.h"
#include "common/text.h"
#include "core/invitations.h"
#include "core/limits.h"
#include "core/routes.h"
#include "core/signup.h"

#include <algorithm>
#include <cctype>

namespace quorvel {

// Decides who may do what inside a workspace and carries it out over HTTP. Handlers with a session
// first bind it to a workspace, then, where the role matters, put the action to
// member_action_refusal before they write. Actions on one member look up that member's current
// role beforehand, because the refusal depends on it. A refusal leaves through fail, so the writes
// below it are not reached. recover and request_access work without a session and pass a throttle
// on address and client instead. add_member_routes ties the handlers to their paths.
static bool manages(const std::string& role) {
    return role == "owner" || role == "admin";
}

// Works in two stages. Actions on the workspace as a whole are settled in the first switch from
// the actor's role alone; actions on a member go on to the checks of the target and then to the
// second switch. The order also picks the message when several refusals apply.
std::optional<std::string> member_action_refusal(MemberAction action, const std::string& actor_role,
                                                 const std::string& target_role, bool own_row) {
    switch (action) {
    case MemberAction::ManageInvitations:
        return manages(actor_role)
                   ? std::nullopt
                   : std::optional<std::string>("Only workspace owners and admins can do this");
    case MemberAction::Rename:
        return manages(actor_role)
                   ? std::nullopt
                   : std::optional<std::string>("Only workspace owners and admins can rename the workspace");
    // Actions on a member leave the switch here and meet the own-row and owner checks below. A new
    // action that has no target needs its own case above, or those checks will apply to it.
    default:
        break;
    }
    // Comes before the owner check, so an owner who acts on their own row gets this message and
    // not the one about the owner.
    if (own_row)
        return "You cannot change your own membership here";
    // Holds for owners acting too: no action reaches the second switch with an owner as target. An
    // owner's row is changed here only by transfer, which demotes the actor.
    if (target_role == "owner")
        return "The workspace owner cannot be changed here";
    switch (action) {
    case MemberAction::ChangeRole:
        return actor_role == "owner" ? std::nullopt
                                     : std::optional<std::string>("Only workspace owners can change roles");
    case MemberAction::TransferOwnership:
        return actor_role == "owner"
                   ? std::nullopt
                   : std::optional<std::string>("Only workspace owners can transfer ownership");
    case MemberAction::Remove:
        if (actor_role == "owner")
            return std::nullopt;
        // An admin may remove a plain member but not another admin. With actor "admin" and target
        // "admin" this test fails and the return below gives "Only workspace owners can remove
        // admins"; with actor "member" it gives the more general text.
        if (actor_role == "admin" && target_role != "admin")
            return std::nullopt;
        return actor_role == "admin" ? "Only workspace owners can remove admins"
                                     : "Only workspace owners and admins can remove members";
    default:
        return "Not allowed";
    }
}

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// Counted in characters, not bytes; see the count in rename.
constexpr std::size_t kMaxWorkspaceName = 80;

// The acting user's role in the workspace the path names (bound to the session).
OrgScope scope_of(ServiceContext& ctx, Request& req, Session& session) {
    // The session goes back through the reference because callers need its user id later, for the
    // own-row test or as the inviter. It must be filled first, since the workspace check reads it.
    session = ctx.auth.require(req);
    return ctx.auth.require_named_org(session, req.param("orgId"));
}

// Turns the refusal text into a forbidden error. The defaults suit Rename and ManageInvitations,
// which are decided before the target is looked at; a caller acting on a member has to pass both
// arguments.
void refuse_unless(MemberAction action, const OrgScope& scope, const std::string& target_role = "",
                   bool own_row = false) {
    if (auto why = member_action_refusal(action, scope.role, target_role, own_row))
        fail(forbidden(*why));
}

// A malformed id never reaches the directory and ends in the same "not found" as a well-formed id
// without a membership here. Handlers call this before refuse_unless, so that answer comes ahead
// of any refusal about roles.
std::string target_role_of(ServiceContext& ctx, const std::string& org_id, const std::string& user_id) {
    auto role = is_valid_id(user_id) ? ctx.directory.role_of(user_id, org_id) : std::nullopt;
    if (!role)
        fail(not_found("Member not found"));
    return *role;
}

// Overwrites the role in an existing row and adds none. It neither checks permission nor announces
// anything: the callers do both, and transfer relies on that to put two calls into one
// transaction.
void set_role(ServiceContext& ctx, const std::string& org_id, const std::string& user_id,
              const std::string& role) {
    ctx.db.run("UPDATE memberships SET role = ? WHERE org_id = ? AND user_id = ?", {role, org_id, user_id});
}

// Has no refuse_unless, so the role does not limit who may list the members once scope_of has
// accepted the session.
Response memberships(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    json members = json::array();
    for (const auto& user : ctx.directory.org_members(scope.org_id)) {
        json member = member_json(user);
        // Roles are looked up one member at a time; a lookup that finds none is shown as "member".
        member["role"] = ctx.directory.role_of(user.id, scope.org_id).value_or("member");
        members.push_back(std::move(member));
    }
    return Response::ok({{"members", members}});
}

Response rename(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    refuse_unless(MemberAction::Rename, scope);
    std::string raw = required_string(req.json_body(), "name");
    // Same normalisation as the dialog: no blanks at the ends, single blanks inside.
    std::string name;
    for (char c : clean_name_text(raw)) {
        // isspace is undefined for negative values, and char may be signed, so bytes of non-ASCII
        // letters have to be cast first.
        bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        // Collapses a run of blanks to one space: in "Acme", space, tab, space, "Labs" the first
        // blank is kept and the next two are skipped, which gives "Acme Labs".
        if (blank && !name.empty() && name.back() == ' ')
            continue;
        name.push_back(blank ? ' ' : c);
    }
    if (name.empty())
        fail(bad_request("Workspace name is required"));
    // Counts UTF-8 characters by leaving out continuation bytes, whose top two bits are 10. An "é"
    // is the bytes C3 A9: C3 counts, A9 does not, so it is one character of the 80.
    std::size_t chars = std::count_if(name.begin(), name.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (chars > kMaxWorkspaceName)
        fail(bad_request("Workspace name must be 80 characters or fewer"));
    // Writes the name column alone; the slug keeps its value, so find_workspace still matches the
    // old slug after a rename.
    ctx.db.run("UPDATE orgs SET name = ? WHERE id = ?", {name, scope.org_id});
    announce_membership_change(ctx, scope.org_id);
    // Returns the normalised name, which may differ from what the client sent.
    return Response::ok({{"org", {{"id", scope.org_id}, {"name", name}}}});
}

Response change_role(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    std::string target = req.param("userId");
    std::string current = target_role_of(ctx, scope.org_id, target);
    // Permission is settled before the new role is read from the body, so a caller who may not
    // change roles learns that and not that the body is wrong.
    refuse_unless(MemberAction::ChangeRole, scope, current, target == session.user_id());
    std::string role = required_string(req.json_body(), "role");
    // "owner" is not accepted here: ownership moves through transfer, which demotes the old owner
    // in the same step.
    if (role != "admin" && role != "member")
        fail(bad_request("Role must be admin or member"));
    set_role(ctx, scope.org_id, target, role);
    announce_membership_change(ctx, scope.org_id);
    return Response::ok({{"success", true}});
}

Response remove(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    std::string target = req.param("userId");
    // The role is needed even though the row is about to go: it decides whether an admin may
    // remove this member.
    std::string current = target_role_of(ctx, scope.org_id, target);
    refuse_unless(MemberAction::Remove, scope, current, target == session.user_id());
    // The membership goes first, then the access that rested on it, and the announcement last,
    // when the member list is already the new one.
    ctx.directory.remove_member(scope.org_id, target);
    // The removed member's windows leave the workspace at once, as after leaving.
    revoke_workspace_access(ctx, target, scope.org_id);
    announce_membership_change(ctx, scope.org_id);
    return Response::ok({{"success", true}});
}

Response transfer(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    // The target comes from the body here, not from the path as in change_role and remove.
    std::string target = required_string(req.json_body(), "memberId");
    std::string current = target_role_of(ctx, scope.org_id, target);
    // The own-row refusal matters for the writes below. With the actor as target, the same row
    // would become "owner" and then "admin", and the workspace would lose its owner.
    refuse_unless(MemberAction::TransferOwnership, scope, current, target == session.user_id());
    // Both role changes belong in one transaction, so that a failure between them cannot leave two
    // owners. The announcement waits until after the commit.
    Db::Transaction tx(ctx.db);
    set_role(ctx, scope.org_id, target, "owner");
    set_role(ctx, scope.org_id, session.user_id(), "admin");
    tx.commit();
    announce_membership_change(ctx, scope.org_id);
    return Response::ok({{"success", true}});
}

// The invitations of the session's workspace.
Response list_invitations(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    // The path names no workspace, so the one bound to the session is used.
    OrgScope scope = ctx.auth.require_org(session);
    refuse_unless(MemberAction::ManageInvitations, scope);
    std::int64_t now = ctx.clock.now_ms();
    json out = json::array();
    // Invitations of all statuses are listed, newest first; rowid settles the order of those
    // created in the same millisecond.
    for (const auto& row : ctx.db.all("SELECT id, email, status, expires_at, created_at FROM invitations "
                                      "WHERE org_id = ? ORDER BY created_at DESC, rowid DESC",
                                      {scope.org_id})) {
        // Milliseconds until expiry, zero or negative once expired. isExpired follows from this
        // and not from the status, so a row can be both "pending" and expired.
        std::int64_t left = row.integer(3) - now;
        out.push_back({{"id", row.text(0)},
                       {"invitee_email", row.text(1)},
                       {"status", row.text(2)},
                       {"isExpired", left <= 0},
                       {"remainingDays", left <= 0 ? 0 : (left + kDayMs - 1) / kDayMs},
                       {"created_at", row.integer(4) / 1000}});
    }
    return Response::ok({{"invitations", out}});
}

Response revoke_invitation(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    refuse_unless(MemberAction::ManageInvitations, scope);
    std::string id = req.param("invitationId");
    // The workspace is part of the lookup, so an id from another workspace gives "not found". That
    // is why the update below can go by id alone.
    auto row = ctx.db.one("SELECT status FROM invitations WHERE id = ? AND org_id = ?", {id, scope.org_id});
    if (!row)
        fail(not_found("Invitation not found"));
    // Revoking twice gives a conflict the second time, because the status is then "revoked".
    if (row->text(0) != "pending")
        fail(conflict("Only pending invitations can be revoked"));
    ctx.db.run("UPDATE invitations SET status = 'revoked' WHERE id = ?", {id});
    return Response::ok({{"success", true}});
}

Response list_requests(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    refuse_unless(MemberAction::ManageInvitations, scope);
    json out = json::array();
    // Sorted by the last update, not by creation: request_access renews updated_at when someone
    // asks again, which moves the request back to the top. Times leave in seconds.
    for (const auto& row : ctx.db.all("SELECT id, requester_email, updated_at FROM workspace_access_requests "
                                      "WHERE org_id = ? AND status = 'pending' ORDER BY updated_at DESC",
                                      {scope.org_id}))
        out.push_back(
            {{"id", row.text(0)}, {"requester_email", row.text(1)}, {"updated_at", row.integer(2) / 1000}});
    return Response::ok({{"requests", out}});
}

// Shared by approve and deny. A request that was already decided no longer matches, so deciding it
// a second time ends in "not found".
std::string pending_request_email(ServiceContext& ctx, const OrgScope& scope, const std::string& id) {
    auto row = ctx.db.one("SELECT requester_email FROM workspace_access_requests "
                          "WHERE id = ? AND org_id = ? AND status = 'pending'",
                          {id, scope.org_id});
    if (!row)
        fail(not_found("Access request not found"));
    return row->text(0);
}

Response approve(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    refuse_unless(MemberAction::ManageInvitations, scope);
    std::string id = req.param("requestId");
    std::string email = pending_request_email(ctx, scope, id);
    // Closes the request before the membership check, so it leaves the pending list even when the
    // person has joined by another way and needs no invitation.
    ctx.db.run("UPDATE workspace_access_requests SET status = 'approved', updated_at = ? WHERE id = ?",
               {ctx.clock.now_ms(), id});
    json answer = {{"message", "Invitation sent to " + email + "."}};
    if (auto user = ctx.directory.user_by_email(email);
        user && ctx.directory.role_of(user->id, scope.org_id)) {
        answer["message"] = email + " is already a member of this workspace.";
        return Response::ok(answer);
    }
    // Has to be asked before create_invitation, or the new invitation could be taken for an older
    // one.
    bool replaces =
        ctx.db
            .one("SELECT 1 FROM invitations WHERE org_id = ? AND email = ? AND status = 'pending'",
                 {scope.org_id, email})
            .has_value();
    Invitation inv = create_invitation(ctx, scope.org_id, email, session.user_id());
    mail_invitation(ctx, inv, session.user_id());
    if (replaces)
        answer["warning"] = "Replaced an older pending invitation for this address.";
    return Response::ok(answer);
}

Response deny(ServiceContext& ctx, Request& req) {
    Session session;
    OrgScope scope = scope_of(ctx, req, session);
    refuse_unless(MemberAction::ManageInvitations, scope);
    std::string id = req.param("requestId");
    std::string email = pending_request_email(ctx, scope, id);
    // The row stays with its new status; if the same address asks again, request_access sets it
    // back to "pending".
    ctx.db.run("UPDATE workspace_access_requests SET status = 'denied', updated_at = ? WHERE id = ?",
               {ctx.clock.now_ms(), id});
    return Response::ok({{"message", "Access request from " + email + " was denied."}});
}

// Both unauthenticated requests answer the same whatever exists, and count every
// attempt per address and per client.
std::optional<Response> throttled(ServiceContext& ctx, Request& req, const Limit& per_address,
                                  const Limit& per_client, const std::string& email) {
    // Both limits are read before either is raised, and the longer wait is reported: 40 and 90
    // seconds give 90. A request turned away here adds to neither count.
    std::int64_t wait = std::max(ctx.throttle.wait_s(per_address, email),
                                 ctx.throttle.wait_s(per_client, req.remote_address));
    if (wait)
        return too_many_attempts("Too many requests. Try again " + retry_in_text(wait) + ".", wait);
    ctx.throttle.add(per_address, email);
    ctx.throttle.add(per_client, req.remote_address);
    return std::nullopt;
}

Response recover(ServiceContext& ctx, Request& req) {
    std::string email = to_lower_ascii(trim(required_string(req.json_body(), "email")));
    // Comes before the throttle, so a mistyped address uses up no attempt.
    if (!looks_like_email(email))
        fail(bad_request("Please enter a valid email address"));
    if (auto busy = throttled(ctx, req, limits::kRecoveriesPerAddress, limits::kRecoveriesPerClient, email))
        return *busy;
    for (const auto& row : ctx.db.all("SELECT token FROM invitations WHERE email = ? AND status = 'pending' "
                                      "AND expires_at > ?",
                                      {email, ctx.clock.now_ms()})) {
        // The query has already dropped expired rows; the full invitation is loaded for the mail,
        // and invitation_problem may still rule it out. Such rows are skipped silently, so the
        // answer does not change.
        auto inv = find_invitation_by_token(ctx, row.text(0));
        if (!inv || invitation_problem(ctx, *inv))
            continue;
        mail_invitation(ctx, *inv, inv->inviter_id.value_or(""));
    }
    return Response::ok(
        {{"message", "If any active invitations exist for that email, they will be re-sent shortly."}});
}

// A workspace by its id, slug, name or an address that ends in its slug.
std::optional<std::string> find_workspace(ServiceContext& ctx, std::string identifier) {
    // Reduces an address to its last segment: "host/acme/" loses the trailing slash and then all
    // up to the last one, leaving "acme". Input made only of slashes ends up empty and finds
    // nothing.
    while (!identifier.empty() && identifier.back() == '/')
        identifier.pop_back();
    if (auto slash = identifier.rfind('/'); slash != std::string::npos)
        identifier = identifier.substr(slash + 1);
    if (identifier.empty())
        return std::nullopt;
    // Slug and name match without regard to ASCII case, the id exactly. When several workspaces
    // match, the oldest is taken.
    auto row =
        ctx.db.one("SELECT id FROM orgs WHERE id = ? OR slug = ? COLLATE NOCASE OR name = ? COLLATE NOCASE "
                   "ORDER BY created_at LIMIT 1",
                   {identifier, identifier, identifier});
    return row ? std::optional<std::string>(row->text(0)) : std::nullopt;
}

Response request_access(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    std::string email = to_lower_ascii(trim(required_string(body, "email")));
    std::string identifier = trim(required_string(body, "workspaceIdentifier"));
    if (!looks_like_email(email))
        fail(bad_request("Please enter a valid email address"));
    check_length(identifier, "workspaceIdentifier", 200);
    if (auto busy =
            throttled(ctx, req, limits::kAccessRequestsPerAddress, limits::kAccessRequestsPerClient, email))
        return *busy;
    // Built once and returned on each path below, so that an unknown workspace, an existing member
    // and a stored request look the same to the caller.
    json answer = {{"message", "If that workspace exists, its admins will receive your request shortly."}};
    auto org_id = find_workspace(ctx, identifier);
    if (!org_id)
        return Response::ok(answer);
    if (auto user = ctx.directory.user_by_email(email); user && ctx.directory.role_of(user->id, *org_id))
        return Response::ok(answer);
    std::int64_t now = ctx.clock.now_ms();
    // Looks for a row in any status, so asking again reopens the earlier request instead of adding
    // another for the same workspace and address.
    auto existing =
        ctx.db.one("SELECT id FROM workspace_access_requests WHERE org_id = ? AND requester_email = ?",
                   {*org_id, email});
    if (existing)
        ctx.db.run("UPDATE workspace_access_requests SET status = 'pending', updated_at = ? WHERE id = ?",
                   {now, existing->text(0)});
    else
        ctx.db.run("INSERT INTO workspace_access_requests (id, org_id, requester_email, status, created_at, "
                   "updated_at) VALUES (?, ?, ?, 'pending', ?, ?)",
                   {random_id(), *org_id, email, now, now});
    auto org = ctx.directory.org(*org_id);
    for (const auto& user : ctx.directory.org_members(*org_id)) {
        // Mail goes to owners and admins, the roles that may approve or deny; a user without a
        // role is passed over.
        if (!manages(ctx.directory.role_of(user.id, *org_id).value_or("")))
            continue;
        ctx.outbox.send(user.email, "access-request", email + " asked to join " + org->name,
                        email + " asked for access to " + org->name +
                            ". Approve or deny the request in the workspace settings.",
                        {{"organizationId", *org_id}, {"requesterEmail", email}});
    }
    return Response::ok(answer);
}

} // namespace

// The handlers hold ctx by reference, so it must outlive the router.
void add_member_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Patch, "/orgs/{orgId}", [&ctx](Request& r) { return rename(ctx, r); });
    router.add(Method::Get, "/orgs/{orgId}/memberships", [&ctx](Request& r) { return memberships(ctx, r); });
    router.add(Method::Patch, "/orgs/{orgId}/memberships/{userId}/role",
               [&ctx](Request& r) { return change_role(ctx, r); });
    router.add(Method::Delete, "/orgs/{orgId}/memberships/{userId}",
               [&ctx](Request& r) { return remove(ctx, r); });
    router.add(Method::Post, "/orgs/{orgId}/transfer-ownership",
               [&ctx](Request& r) { return transfer(ctx, r); });
    router.add(Method::Get, "/invitations", [&ctx](Request& r) { return list_invitations(ctx, r); });
    router.add(Method::Delete, "/invitations/{invitationId}",
               [&ctx](Request& r) { return revoke_invitation(ctx, r); });
    router.add(Method::Post, "/invitations/recover", [&ctx](Request& r) { return recover(ctx, r); });
    router.add(Method::Get, "/orgs/{orgId}/workspace-access-requests",
               [&ctx](Request& r) { return list_requests(ctx, r); });
    router.add(Method::Post, "/orgs/{orgId}/workspace-access-requests/{requestId}/approve",
               [&ctx](Request& r) { return approve(ctx, r); });
    router.add(Method::Post, "/orgs/{orgId}/workspace-access-requests/{requestId}/deny",
               [&ctx](Request& r) { return deny(ctx, r); });
    router.add(Method::Post, "/workspace-access/request",
               [&ctx](Request& r) { return request_access(ctx, r); });
}

} // namespace quorvel
