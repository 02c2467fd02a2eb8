// The user's workspaces, one workspace's details and its members.
#include "common/time_util.h"
#include "core/routes.h"

namespace quorvel {

namespace {

// Answers three read-only requests of signed-in users: their own workspaces, one workspace's
// details and its members. user_orgs needs just the session. The other two first turn the orgId of
// the path into an OrgScope with require_named_org, and from then on read by scope.org_id and not
// by the raw parameter.
Response user_orgs(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    json orgs = json::array();
    for (const auto& m : ctx.directory.memberships_of(session.user_id()))
        orgs.push_back({{"id", m.org_id}, {"name", m.org_name}, {"role", m.role}});
    // Workspaces are created whole here, so none ever needs repair.
    return Response::ok({{"orgs", orgs}, {"repairNeededOrganizations", json::array()}});
}

Response org_details(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_named_org(session, req.param("orgId"));
    auto org = ctx.directory.org(scope.org_id);
    if (!org)
        fail(not_found("Workspace not found"));
    // The role is the caller's own in this workspace, taken from the scope. The creation time goes
    // out as ISO 8601 text.
    return Response::ok({{"org",
                          {{"id", org->id},
                           {"name", org->name},
                           {"slug", org->slug},
                           {"role", scope.role},
                           {"created_at", iso8601(org->created_at)}}}});
}

Response org_members(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_named_org(session, req.param("orgId"));
    json members = json::array();
    for (const auto& user : ctx.directory.org_members(scope.org_id)) {
        json member = member_json(user);
        // The role is fetched separately for each user, and a user without one is shown as
        // "member", just as in the memberships list.
        member["role"] = ctx.directory.role_of(user.id, scope.org_id).value_or("member");
        members.push_back(std::move(member));
    }
    return Response::ok({{"members", members}});
}

} // namespace

void add_org_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/user/orgs", [&ctx](Request& r) { return user_orgs(ctx, r); });
    router.add(Method::Get, "/orgs/{orgId}", [&ctx](Request& r) { return org_details(ctx, r); });
    router.add(Method::Get, "/orgs/{orgId}/members", [&ctx](Request& r) { return org_members(ctx, r); });
}

} // namespace quorvel
