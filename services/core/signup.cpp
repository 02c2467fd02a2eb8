// Sign-up, the checks before it, creating further workspaces and inviting the
// first teammates.
#include "core/signup.h"

#include "common/channel_store.h"
#include "common/ids.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/workers.h"
#include "core/invitations.h"
#include "core/limits.h"
#include "core/routes.h"

#include <algorithm>

namespace quorvel {

// Takes people from a typed address to a working workspace: the checks made while a form is filled
// in, sign-up itself, further workspaces and the first invitations. The slug made from a name is
// what has to be unique, so the name checks go through workspace_slug and slug_taken. sign_up
// validates first, hashes the password on a worker, then repeats the checks that may have gone
// stale before it creates the user and joins or creates a workspace. Handlers count against a
// throttle where they can be called in quantity.
std::string workspace_slug(std::string_view name) {
    std::string slug;
    for (char c : to_lower_ascii(trim(name))) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Each run of other characters becomes one hyphen, and none is put at the start. "Acme &
        // Co." gives "acme-co-" here, and the loop below removes the last hyphen. Bytes outside
        // ASCII count as other characters, so "Café Bar" becomes "caf-bar".
        if (alnum)
            slug.push_back(c);
        else if (!slug.empty() && slug.back() != '-')
            slug.push_back('-');
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug;
}

bool looks_like_email(std::string_view text) {
    // A local part, one "@", a domain with a dot inside: at most 254 bytes (64 before
    // the "@"), no blanks or controls, and none of the mail header's specials (markup's
    // angle brackets and quotes among them), since the address is shown and mailed as given.
    if (text.empty() || text.size() > 254 || has_hidden_controls(text))
        return false;
    auto plain = [](char c) {
        // "@" is in the list because the text is split at the first one: a second "@" falls into
        // the domain part and is refused there.
        return std::string_view(" \t@<>()[]\\,;:\"").find(c) == std::string_view::npos;
    };
    auto at = text.find('@');
    // at is also the length of the local part, so 64 passes and 65 does not.
    if (at == std::string_view::npos || at == 0 || at > 64)
        return false;
    std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
    if (!std::all_of(local.begin(), local.end(), plain) || !std::all_of(domain.begin(), domain.end(), plain))
        return false;
    auto dot = domain.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

// Measures the trimmed name in bytes. The slug is tested last, because a name such as "--" is long
// enough but leaves nothing to build a URL from. Callers look up the slug only after this has
// passed, so an empty slug is never searched for.
std::optional<std::string> workspace_name_problem(std::string_view name) {
    std::string trimmed = trim(name);
    if (trimmed.size() < 2)
        return "Organization name must be at least 2 characters";
    if (trimmed.size() > 50)
        return "Organization name must be less than 50 characters";
    if (workspace_slug(trimmed).empty())
        return "Organization name needs at least one letter or digit";
    return std::nullopt;
}

namespace {

const char* const kNameTaken = "A workspace with this name already exists.";

// Tells whether the slug is in use at this moment. It reserves nothing, which is why sign_up asks
// again after the hashing.
bool slug_taken(ServiceContext& ctx, const std::string& slug) {
    return ctx.db.one("SELECT 1 FROM orgs WHERE slug = ?", {slug}).has_value();
}

// A new workspace starts without a plan (so its owner chooses one) and with the
// channel everyone lands in.
std::string create_workspace(ServiceContext& ctx, const std::string& name, const std::string& owner) {
    // Organization, owner membership and first channel are stored together, so a failure cannot
    // leave a workspace without an owner or without its channel.
    Db::Transaction tx(ctx.db);
    std::string org = ctx.directory.create_org(name, owner, std::nullopt);
    ctx.directory.add_member(org, owner, "owner");
    ChannelStore channels(ctx.db, ctx.clock);
    channels.create(org, "general", std::string("Everyone in the workspace"), true, owner);
    tx.commit();
    return org;
}

// The callers never mark this attempt as succeeded, so each check that gets through stays counted,
// whatever its outcome.
Attempt preflight_attempt(ServiceContext& ctx, const Request& req, const std::string& key) {
    return Attempt(ctx.throttle, {{limits::kPreflightsPerAccount, key},
                                  {limits::kPreflightsPerAddress, req.remote_address}});
}

Response too_many_checks(std::int64_t wait) {
    return too_many_attempts("Too many checks. Try again " + retry_in_text(wait) + ".", wait);
}

Response email_preflight(ServiceContext& ctx, Request& req) {
    std::string email = to_lower_ascii(trim(required_string(req.json_body(), "email")));
    if (!looks_like_email(email))
        fail(bad_request("Please enter a valid email address"));
    Attempt attempt = preflight_attempt(ctx, req, email);
    if (std::int64_t wait = attempt.begin())
        return too_many_checks(wait);
    // An existing account takes precedence over an open invitation: someone with both is sent to
    // sign in. "signup" is the answer when neither is found.
    if (ctx.directory.user_by_email(email))
        return Response::ok(
            {{"next", "account_access"},
             {"message", "Sign in with this email, or have your workspace invitations re-sent."}});
    auto invited =
        ctx.db.one("SELECT 1 FROM invitations WHERE email = ? AND status = 'pending' AND expires_at > ?",
                   {email, ctx.clock.now_ms()});
    if (invited)
        return Response::ok({{"next", "workspace_invitation"},
                             {"message", "Open the invitation email, or have it re-sent to this address."}});
    return Response::ok({{"next", "signup"}, {"message", ""}});
}

// The answer keeps two questions apart: "valid" is about the name itself, "available" about its
// slug. Suggestions are offered only for a valid name whose slug is taken.
json name_check(ServiceContext& ctx, const std::string& name) {
    std::string slug = workspace_slug(name);
    if (auto problem = workspace_name_problem(name))
        return {{"slug", slug},
                {"valid", false},
                {"available", false},
                {"error", *problem},
                {"suggestions", json::array()}};
    if (!slug_taken(ctx, slug))
        return {{"slug", slug},
                {"valid", true},
                {"available", true},
                {"message", "Workspace URL is available"},
                {"suggestions", json::array()}};
    json suggestions = json::array();
    std::string base = trim(name);
    for (const char* extra : {" Team", " HQ", " Group", " Labs"}) {
        std::string candidate = base + extra;
        // The suffix can push a name over the limit. A base of 46 bytes becomes 51 with " Team"
        // and is skipped, but 49 with " HQ" and is offered if its slug is free.
        if (candidate.size() <= 50 && !slug_taken(ctx, workspace_slug(candidate)))
            suggestions.push_back({{"name", candidate}, {"slug", workspace_slug(candidate)}});
        // There are four suffixes for three places, so one may be taken or too long and the list
        // can still fill up.
        if (suggestions.size() == 3)
            break;
    }
    return {{"slug", slug},
            {"valid", true},
            {"available", false},
            {"message", "That workspace URL is already taken."},
            {"suggestions", suggestions}};
}

Response name_preflight(ServiceContext& ctx, Request& req) {
    std::string name = required_string(req.json_body(), "orgName");
    // Stops very long input before it is counted or looked up. Shorter names that break a rule
    // still get a normal answer, with the problem in its "error" field.
    if (name.size() > 200)
        fail(bad_request("Organization name must be less than 50 characters"));
    // Names are checked as they are typed: only the per-client limit applies.
    Attempt attempt(ctx.throttle, {{limits::kPreflightsPerAddress, req.remote_address}});
    if (std::int64_t wait = attempt.begin())
        return too_many_checks(wait);
    return Response::ok(name_check(ctx, name));
}

std::string time_zone_of(const json& body) {
    std::string zone = trim(optional_string(body, "timezone").value_or(""));
    // A missing, blank or overlong zone falls back to the default instead of failing the sign-up,
    // so the result is never empty.
    return zone.empty() || zone.size() > 64 ? "America/New_York" : zone;
}

// What sign-up needs before the password is hashed. Fails with the answer the client routes by.
struct SignUpRequest {
    std::string email, password, first_name, last_name, timezone;
    // Set when the user joins by invitation; org_name then stays empty. Otherwise org_name holds a
    // name that has passed the checks, and the sign_up callback branches on this field.
    std::optional<std::string> invitation_token;
    std::string org_name;
};

// Runs before the password goes to a worker, so a sign-up that cannot succeed costs no hashing.
// Each failure leaves through fail; a returned value has passed all the checks here.
SignUpRequest read_sign_up(ServiceContext& ctx, const json& body) {
    SignUpRequest in;
    in.email = to_lower_ascii(trim(required_string(body, "email")));
    in.password = required_string(body, "password");
    in.first_name = clean_name_text(optional_string(body, "firstName").value_or(""));
    in.last_name = clean_name_text(optional_string(body, "lastName").value_or(""));
    in.timezone = time_zone_of(body);
    if (!looks_like_email(in.email))
        fail(bad_request("Please enter a valid email address"));
    if (in.password.size() < 6)
        fail(bad_request("Password must be at least 6 characters"));
    if (in.password.size() > kMaxPasswordLength)
        fail(bad_request("Password is too long"));
    // Cleaned before it is measured, so blanks cannot make up the minimum. First and last name are
    // both required, each with 2 to 100 bytes.
    if (in.first_name.size() < 2 || in.last_name.size() < 2 || in.first_name.size() > 100 ||
        in.last_name.size() > 100)
        fail(bad_request("Name must be at least 2 characters"));
    // A token made only of blanks counts as absent and leads to the branch for a new workspace.
    if (auto token = optional_string(body, "invitationToken"); token && !trim(*token).empty()) {
        in.invitation_token = trim(*token);
        auto inv = find_invitation_by_token(ctx, *in.invitation_token);
        if (!inv)
            fail(ApiError{400, "Invalid invitation token", {{"reason", "not_found"}}});
        // Passes the reason on as a code next to the text, so the client can react to it without
        // reading the message.
        if (auto problem = invitation_problem(ctx, *inv))
            fail(ApiError{400, invitation_reason_text(*problem), {{"reason", *problem}}});
        // The client only locks the field: the binding is checked here.
        if (to_lower_ascii(trim(inv->email)) != in.email)
            fail(ApiError{403,
                          "This invitation is tied to " + inv->email + ". Use that email to continue.",
                          {{"code", "invitation_email_mismatch"}}});
    } else {
        in.org_name = clean_name_text(optional_string(body, "orgName").value_or(""));
        if (auto problem = workspace_name_problem(in.org_name))
            fail(bad_request(*problem));
        if (slug_taken(ctx, workspace_slug(in.org_name)))
            fail(ApiError{409, kNameTaken, {{"code", "organization_name_taken"}}});
    }
    // Comes last, so problems with the invitation or the workspace name are reported ahead of an
    // existing account.
    if (ctx.directory.user_by_email(in.email))
        fail(ApiError{409,
                      "An account with this email already exists. Sign in to continue.",
                      {{"code", "account_exists"}, {"next", "login"}}});
    return in;
}

Response sign_up(ServiceContext& ctx, Request& req) {
    const json& body = req.json_body();
    // Read leniently and before validation, so that requests with a missing or malformed address
    // are counted as well.
    std::string key = to_lower_ascii(trim(optional_string(body, "email").value_or("")));
    Attempt attempt(ctx.throttle,
                    {{limits::kSignUpsPerAccount, key}, {limits::kSignUpsPerAddress, req.remote_address}});
    if (std::int64_t wait = attempt.begin())
        return too_many_attempts("Too many sign-up attempts. Try again " + retry_in_text(wait) + ".", wait);
    SignUpRequest in = read_sign_up(ctx, body);
    const PasswordHasher& hasher = ctx.passwords;
    // The password goes to the worker and is dropped with it; only its hash is kept.
    return answer_after<std::optional<std::string>>(
        ctx.workers, [&hasher, password = std::move(in.password)] { return hasher.hash(password); },
        [&ctx, in](std::optional<std::string> hash) {
            if (!hash)
                fail(ApiError{500, "Signup failed"});
            // The address may have been taken while the worker ran.
            if (ctx.directory.user_by_email(in.email))
                fail(ApiError{409,
                              "An account with this email already exists. Sign in to continue.",
                              {{"code", "account_exists"}, {"next", "login"}}});
            // The user has to exist before the next step, since both accepting an invitation and
            // creating a workspace need the new id.
            std::string user_id = ctx.directory.create_user(in.email, *hash, in.first_name, in.last_name);
            ctx.directory.set_timezone(user_id, in.timezone);
            json answer = {{"userId", user_id}, {"needsWorkspaceRepair", false}};
            std::optional<std::string> org;
            if (in.invitation_token) {
                // The token was valid in read_sign_up, but the invitation may have been revoked or
                // have expired during the hashing. The account is there by now, so the answer
                // sends the user to sign in instead of signing up again.
                auto accepted = accept_invitation(ctx, *in.invitation_token, *ctx.directory.user(user_id));
                if (!accepted.ok())
                    fail(ApiError{409,
                                  "Account created. Sign in to continue joining this workspace.",
                                  {{"next", "login"}}});
                org = accepted.take();
            } else {
                // Asked a second time because another sign-up may have taken the slug while the
                // worker ran.
                if (slug_taken(ctx, workspace_slug(in.org_name)))
                    fail(ApiError{409, kNameTaken, {{"code", "organization_name_taken"}}});
                org = create_workspace(ctx, in.org_name, user_id);
            }
            answer["orgId"] = *org;
            answer["orgName"] = ctx.directory.org(*org)->name;
            // The token is issued for the workspace just joined or created, so the client can
            // start there without signing in.
            answer["token"] = ctx.auth.issue(user_id, org);
            return Response::created(answer);
        });
}

Response create_organization(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string name = clean_name_text(required_string(req.json_body(), "orgName"));
    if (auto problem = workspace_name_problem(name))
        fail(bad_request(*problem));
    if (slug_taken(ctx, workspace_slug(name)))
        fail(ApiError{409, kNameTaken, {{"code", "organization_name_taken"}}});
    std::string org = create_workspace(ctx, name, session.user_id());
    // The answer carries a new token because a session is bound to one workspace; the caller's
    // present token still stands for the old one.
    return Response::created({{"orgId", org},
                              {"orgName", name},
                              {"token", ctx.auth.issue(session.user_id(), org)},
                              {"needsWorkspaceRepair", false}});
}

Response send_invitations(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    const json& body = req.json_body();
    // The body names the workspace, but only the token's may be acted in.
    OrgScope scope = ctx.auth.require_named_org(session, required_string(body, "orgId"));
    const std::string& org_id = scope.org_id;
    if (!scope.is_admin())
        fail(forbidden("Only workspace owners and admins can invite people"));
    auto emails = optional_string_list(body, "emails");
    if (!emails || emails->empty())
        fail(bad_request("Add at least one email address"));
    if (emails->size() > 10)
        fail(bad_request("Invite up to 10 teammates at a time"));
    // An address that cannot be invited is reported here and does not stop the others. An invalid
    // one is returned as typed, so the user can recognise it; an existing member's is returned in
    // cleaned form.
    json failed = json::array();
    std::vector<std::string> to_invite;
    for (const auto& raw : *emails) {
        std::string email = to_lower_ascii(trim(raw));
        if (!looks_like_email(email)) {
            failed.push_back({{"email", raw}, {"error", "Invalid email format"}});
            continue;
        }
        if (auto user = ctx.directory.user_by_email(email); user && ctx.directory.role_of(user->id, org_id)) {
            failed.push_back({{"email", email}, {"error", "Already a member of this workspace"}});
            continue;
        }
        to_invite.push_back(email);
    }
    // Every address counts against the sender's limits; when one does not fit, none is sent.
    Attempt attempt(ctx.throttle, {{limits::kInvitationsPerSender, session.user_id()},
                                   {limits::kInvitationsPerSenderDaily, session.user_id()}});
    // One begin() per address, all before the first mail. With three addresses and room for two,
    // the third call returns a wait while counted is 2, and the loop below takes back exactly
    // those two. If no address is left to invite, nothing is counted and the answer lists only the
    // failures.
    for (std::size_t counted = 0; counted < to_invite.size(); ++counted) {
        if (std::int64_t wait = attempt.begin()) {
            for (std::size_t i = 0; i < counted; ++i)
                attempt.succeeded(); // takes back what this request counted: nothing went out
            return too_many_attempts("Too many invitations sent. Try again " + retry_in_text(wait) + ".",
                                     wait);
        }
    }
    json results = json::array();
    for (const auto& email : to_invite) {
        // Read before create_invitation for the same address, so that the new invitation is not
        // mistaken for an older one.
        bool replaces =
            ctx.db
                .one("SELECT 1 FROM invitations WHERE org_id = ? AND email = ? AND status = 'pending'",
                     {org_id, email})
                .has_value();
        Invitation inv = create_invitation(ctx, org_id, email, session.user_id());
        mail_invitation(ctx, inv, session.user_id());
        results.push_back(
            {{"email", email},
             {"warning", replaces ? "Replaced an older pending invitation for this address." : ""}});
    }
    return Response::ok(
        {{"sent", static_cast<int>(to_invite.size())}, {"results", results}, {"failed", failed}});
}

} // namespace

// ctx is captured by reference in each handler and has to live as long as the router does.
void add_signup_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Post, "/auth/email-preflight", [&ctx](Request& r) { return email_preflight(ctx, r); });
    router.add(Method::Post, "/auth/organization-name-preflight",
               [&ctx](Request& r) { return name_preflight(ctx, r); });
    router.add(Method::Post, "/auth/signup", [&ctx](Request& r) { return sign_up(ctx, r); });
    router.add(Method::Post, "/organizations", [&ctx](Request& r) { return create_organization(ctx, r); });
    router.add(Method::Post, "/invitations/send", [&ctx](Request& r) { return send_invitations(ctx, r); });
}

} // namespace quorvel
