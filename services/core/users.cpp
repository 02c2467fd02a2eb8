// Other users' public records and the signed-in user's own name.
#include "common/ids.h"
#include "common/json_util.h"
#include "common/text.h"
#include "core/routes.h"

namespace quorvel {

namespace {

// Serves two routes over the shared ctx.directory: reading one user's record and changing the
// caller's own name. Both handlers take the session first, and the name change takes its target
// from that session, so no id in the body can point it at someone else. After a change the user is
// read back, announced and returned.
constexpr std::size_t kMaxNameLength = 100;

Response user_record(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    const std::string& id = req.param("userId");
    if (!is_valid_id(id))
        fail(bad_request("Invalid user id"));
    // Only people who share a workspace with the caller can be looked up; of someone who has
    // left one of the caller's workspaces, only the name their old messages show.
    auto user = ctx.directory.user(id);
    if (!user)
        fail(not_found("User not found"));
    if (id == session.user_id() || ctx.directory.share_org(session.user_id(), id))
        return Response::ok({{"user", user_profile_json(*user)}});
    if (ctx.directory.was_colleague(session.user_id(), id))
        return Response::ok({{"user", user_public_profile_json(*user)}});
    fail(not_found("User not found"));
}

Response update_profile(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    const json& body = req.json_body();
    std::string first = clean_name_text(optional_string(body, "firstName").value_or(""));
    std::string last = clean_name_text(optional_string(body, "lastName").value_or(""));
    if (first.empty())
        fail(bad_request("First name is required"));
    if (last.empty())
        fail(bad_request("Last name is required"));
    check_length(first, "firstName", kMaxNameLength);
    check_length(last, "lastName", kMaxNameLength);
    ctx.directory.set_names(session.user_id(), first, last);
    auto user = ctx.directory.user(session.user_id());
    if (!user)
        fail(unauthorized("Account no longer exists"));
    announce_profile_change(ctx, *user);
    return Response::ok({{"user", user_account_json(*user)}});
}

} // namespace

void add_user_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/users/{userId}", [&ctx](Request& r) { return user_record(ctx, r); });
    router.add(Method::Put, "/profile", [&ctx](Request& r) { return update_profile(ctx, r); });
}

} // namespace quorvel
