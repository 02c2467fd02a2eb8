// The access check the client runs before showing a workspace.
#include "core/routes.h"

namespace quorvel {

namespace {

json access(bool allowed, bool requires_plan, const char* reason) {
    return {{"allowed", allowed}, {"requiresPlanSelection", requires_plan}, {"reason", reason}};
}

// Never 403: the client treats 401 and 403 here alike and signs the user out, so
// lack of access is an answer, not a refusal.
Response billing_access(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    if (!session.org_id())
        return Response::ok(access(false, false, "no_workspace"));
    auto role = ctx.directory.role_of(session.user_id(), *session.org_id());
    auto org = ctx.directory.org(*session.org_id());
    if (!role || !org)
        return Response::ok(access(false, false, "not_a_member"));
    if (org->plan_id)
        return Response::ok(access(true, false, "plan_active"));
    bool admin = *role == "owner" || *role == "admin";
    return Response::ok(admin ? access(true, true, "plan_required")
                              : access(false, true, "waiting_for_admin"));
}

} // namespace

void add_billing_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/billing/access", [&ctx](Request& r) { return billing_access(ctx, r); });
}

} // namespace quorvel
