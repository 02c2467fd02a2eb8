// Leaving a workspace: the membership ends, the session moves on to another
// workspace of the user (or to none), and the user's sockets there are told.
#include "core/routes.h"

namespace quorvel {

namespace {

// The product's own wording for the rule its settings dialog also applies.
const char* const kLastOwner =
    "You are the last owner of this workspace. Transfer ownership before you can leave.";

Response leave(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_named_org(session, req.param("orgId"));
    // A workspace always keeps an owner.
    if (scope.role == "owner" && ctx.directory.count_with_role(scope.org_id, "owner") <= 1)
        fail(conflict(kLastOwner));
    Db::Transaction tx(ctx.db);
    ctx.directory.remove_member(scope.org_id, session.user_id());
    // The token named the workspace that is gone; the answer carries its successor.
    ctx.auth.revoke(session.claims);
    tx.commit();
    json frame = revoke_workspace_access(ctx, session.user_id(), scope.org_id);
    // The members who stay see the list without the one who left.
    announce_membership_change(ctx, scope.org_id);
    json answer = {{"token", frame["replacementToken"]}};
    if (frame.contains("replacementOrgId"))
        answer["orgId"] = frame["replacementOrgId"];
    return Response::ok(answer);
}

} // namespace

void add_leave_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Post, "/orgs/{orgId}/leave", [&ctx](Request& r) { return leave(ctx, r); });
}

} // namespace quorvel
