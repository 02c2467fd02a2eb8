// Plans and billing: the access check the client runs before showing a workspace,
// the plan catalogue, checkout and the customer portal. The payment provider is a
// stand-in: plain pages served here on loopback, without client code.
#include "core/billing.h"

#include "chat/html_text.h"
#include "common/cors.h"
#include "common/ids.h"
#include "common/json_util.h"
#include "core/routes.h"

namespace quorvel {

// Built once, on the first call, and never changed afterwards, so the pointers find_plan returns
// stay valid for the rest of the program. The initialisers are positional and follow the member
// order of Plan: for "pro", 2900 is the price in cents and 3900 the original price.
const std::vector<Plan>& plan_catalogue() {
    static const std::vector<Plan> plans = {
        {"hacker",
         "Hacker",
         "For side projects and trying Quorvel out",
         0,
         std::nullopt,
         true,
         false,
         "5",
         "1 GB",
         "90 days",
         {"Channels and direct messages", "Threads and reactions", "Boards"}},
        {"pro",
         "Pro",
         "For growing teams that work together every day",
         2900,
         3900,
         false,
         true,
         "50",
         "100 GB",
         "Unlimited",
         {"Everything in Hacker", "Calls with video", "App integrations", "Priority support"}},
        {"business",
         "Business",
         "For companies with many teams",
         7900,
         std::nullopt,
         false,
         false,
         "500",
         "1 TB",
         "Unlimited",
         {"Everything in Pro", "Roles and access control", "Audit history"}},
    };
    return plans;
}

// Ids are compared exactly, case included. The result points into the catalogue, so callers must
// not free it, and it is null for an unknown id, which each caller handles in its own way.
const Plan* find_plan(const std::string& id) {
    for (const auto& plan : plan_catalogue())
        if (plan.id == id)
            return &plan;
    return nullptr;
}

std::optional<std::string> client_return_url(const std::vector<std::string>& allowed_origins,
                                             std::string_view url) {
    if (url.empty() || url.size() > 2048)
        return std::nullopt;
    // An address goes back in a Location header and a page: printable ASCII only, so no
    // control, blank or separator (U+2028 included) and no byte of any other character.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '\\' ||
            c == '"' || c == '\'' || c == '<' || c == '>')
            return std::nullopt;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    // The search starts behind "://", or its slashes would count as the start of the path. With no
    // path, query or fragment the result is npos and substr takes the whole address as the origin.
    auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string_view origin = url.substr(0, authority_end);
    std::string_view authority = origin.substr(scheme_end + 3);
    // Text before an '@' is user information, not the host, so an address could start with an
    // allowed name and still lead elsewhere.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    // Only the shell's page and the browser origins the services were told about:
    // the provider must never send the window anywhere else.
    std::vector<std::string> patterns{kShellOrigin};
    // The shell's origin is already in the list, so its page is accepted even when no origins are
    // configured.
    patterns.insert(patterns.end(), allowed_origins.begin(), allowed_origins.end());
    if (!OriginPolicy(patterns).allows(origin))
        return std::nullopt;
    return std::string(url);
}

namespace {

// One hour: 60 * 60 * 1000 = 3,600,000 ms. open_visit adds it to the current time to get
// expires_at.
constexpr std::int64_t kVisitLifetimeMs = 60LL * 60 * 1000;

// The two flags are independent. Without a plan, an owner or admin gets true and true (let in, but
// asked to choose), while another member gets false and true (must wait for an admin).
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
    // Both values are dereferenced below, so this check has to come first.
    if (!role || !org)
        return Response::ok(access(false, false, "not_a_member"));
    // The plan is tested before the role, so once plan_id is set every member gets in. The
    // subscription status is not consulted: a failed payment alone does not change this answer.
    if (org->plan_id)
        return Response::ok(access(true, false, "plan_active"));
    bool admin = *role == "owner" || *role == "admin";
    return Response::ok(admin ? access(true, true, "plan_required")
                              : access(false, true, "waiting_for_admin"));
}

json plan_json(const Plan& plan) {
    json out = {{"id", plan.id},
                {"name", plan.name},
                {"description", plan.description},
                {"price", plan.price},
                {"currency", "USD"},
                {"isFree", plan.is_free},
                {"isPopular", plan.is_popular},
                {"memberLimit", plan.member_limit},
                {"storageLimit", plan.storage_limit},
                {"historyLimit", plan.history_limit},
                {"features", plan.features}};
    // The key is left out, not sent as null, when there is no original price. In the catalogue
    // only "pro" has one.
    if (plan.original_price)
        out["originalPrice"] = *plan.original_price;
    return out;
}

Response list_plans() {
    json plans = json::array();
    for (const auto& plan : plan_catalogue())
        plans.push_back(plan_json(plan));
    return Response::ok({{"plans", plans}});
}

// The workspace of the token, for its owners and admins only.
std::string billing_org(ServiceContext& ctx, const Session& session) {
    OrgScope scope = ctx.auth.require_org(session);
    if (scope.role != "owner" && scope.role != "admin")
        fail(forbidden("Only workspace owners and admins can manage billing"));
    return scope.org_id;
}

// The stand-in provider lives on this listener; its pages are addressed on loopback.
std::string provider_base(ServiceContext& ctx, const Request& req) {
    // Works from the Host header so that the pages open under the loopback name and port the
    // client already used. "localhost:8080" splits at the last colon into "localhost" and "8080";
    // a missing header leaves both parts empty and ends in the fallback.
    std::string host = req.header("host").value_or("");
    auto colon = host.rfind(':');
    std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : host.substr(colon + 1);
    // all_of is true for an empty range, so the empty port needs its own test.
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if ((name == "127.0.0.1" || name == "localhost") && digits)
        return "http://" + name + ":" + port;
    return "http://127.0.0.1:" + std::to_string(ctx.config.core_port);
}

// Stores one visit to the provider's pages and returns its id. The page handlers find the visit by
// this id alone, without asking for a session, so it must stay hard to guess. A portal visit has
// no plan, and its return address may be missing.
std::string open_visit(ServiceContext& ctx, const char* kind, const std::string& org,
                       const std::optional<std::string>& plan, const std::optional<std::string>& return_url) {
    std::string id = random_token(24);
    std::int64_t now = ctx.clock.now_ms();
    ctx.db.run("INSERT INTO billing_sessions (id, kind, org_id, plan_id, return_url, status, created_at, "
               "expires_at) "
               "VALUES (?, ?, ?, ?, ?, 'open', ?, ?)",
               {id, std::string(kind), org, plan, return_url, now, now + kVisitLifetimeMs});
    return id;
}

void set_subscription(ServiceContext& ctx, const std::string& org, const std::optional<std::string>& plan,
                      const std::string& status) {
    // An empty plan means "leave plan_id as it is", not "clear it". After a failed or cancelled
    // checkout the workspace therefore keeps the plan it had, and only the status changes.
    if (plan)
        ctx.db.run("UPDATE orgs SET plan_id = ?, subscription_status = ? WHERE id = ?", {*plan, status, org});
    else
        ctx.db.run("UPDATE orgs SET subscription_status = ? WHERE id = ?", {status, org});
}

Response checkout(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string org = billing_org(ctx, session);
    const json& body = req.json_body();
    const Plan* plan = find_plan(required_string(body, "planId"));
    if (!plan)
        fail(bad_request("Unknown plan"));
    // Checked before it is stored, because checkout_outcome later sends the window to the stored
    // address without checking it again. A free plan needs a valid address too, since it is
    // returned to the client below.
    auto return_url = client_return_url(ctx.config.allow_origins, required_string(body, "returnUrl"));
    if (!return_url)
        fail(bad_request("The return address is not one of this client's own"));
    // Nothing to pay, so no visit is opened: the plan is active at once and checkoutUrl is the
    // return address itself. This answer has no sessionId.
    if (plan->is_free) {
        set_subscription(ctx, org, plan->id, "active");
        return Response::ok({{"checkoutUrl", *return_url}, {"isFree", true}});
    }
    std::string id = open_visit(ctx, "checkout", org, plan->id, return_url);
    return Response::ok({{"checkoutUrl", provider_base(ctx, req) + "/billing/stand-in/checkout/" + id},
                         {"sessionId", id},
                         {"isFree", false}});
}

// A stored status wins. Without one, a workspace that has a plan counts as "active" and one
// without a plan, or an unknown workspace, as "none".
std::string subscription_status(ServiceContext& ctx, const std::string& org) {
    auto row = ctx.db.one("SELECT subscription_status, plan_id FROM orgs WHERE id = ?", {org});
    if (!row)
        return "none";
    if (auto status = row->optional_text(0))
        return *status;
    return row->optional_text(1) ? "active" : "none";
}

// Unlike checkout and portal this does not go through billing_org, so the role is not examined
// here. planId is an explicit null when there is no plan.
Response status(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    OrgScope scope = ctx.auth.require_org(session);
    auto org = ctx.directory.org(scope.org_id);
    return Response::ok({{"subscriptionStatus", subscription_status(ctx, scope.org_id)},
                         {"planId", org && org->plan_id ? json(*org->plan_id) : json(nullptr)}});
}

Response portal(ServiceContext& ctx, Request& req) {
    Session session = ctx.auth.require(req);
    std::string org = billing_org(ctx, session);
    // The portal leads back to the page that opened it when that is one of the client's.
    std::optional<std::string> back;
    // An Origin header has no path, so "/" is added and the link leads to the client's root. When
    // the header is missing or its origin is not allowed, back stays empty: the portal still
    // opens, but its page shows no link back.
    if (auto origin = req.header("origin"))
        back = client_return_url(ctx.config.allow_origins, *origin + "/");
    std::string id = open_visit(ctx, "portal", org, std::nullopt, back);
    return Response::ok({{"portalUrl", provider_base(ctx, req) + "/billing/stand-in/portal/" + id}});
}

struct Visit {
    std::string id, kind, org_id, status;
    std::optional<std::string> plan_id, return_url;
};

// The kind is part of the query, so a portal id cannot open a checkout. Expired, unknown and
// wrong-kind ids all give nothing, and callers cannot tell them apart; a visit is already expired
// at the exact millisecond of expires_at.
std::optional<Visit> find_visit(ServiceContext& ctx, const std::string& id, const char* kind) {
    if (id.empty() || id.size() > 128)
        return std::nullopt;
    auto row = ctx.db.one("SELECT id, kind, org_id, status, plan_id, return_url FROM billing_sessions "
                          "WHERE id = ? AND kind = ? AND expires_at > ?",
                          {id, std::string(kind), ctx.clock.now_ms()});
    if (!row)
        return std::nullopt;
    // Filled by position: the column order of the SELECT, the indexes 0 to 5 and the member order
    // of Visit must change together.
    return Visit{row->text(0), row->text(1),          row->text(2),
                 row->text(3), row->optional_text(4), row->optional_text(5)};
}

// The content is markup, so callers pass stored text such as workspace names through escape_html
// first.
Response html(int status_code, const std::string& title, const std::string& content) {
    return plain_page(status_code, title, content, "button.pay{background:#18181b;color:#fff}");
}

// Whole dollars are shown without cents, and cents below ten get a leading zero: 2900 gives "$29",
// 2950 gives "$29.50" and 2905 gives "$29.05".
std::string price_text(const Plan& plan) {
    int dollars = plan.price / 100, cents = plan.price % 100;
    return "$" + std::to_string(dollars) +
           (cents ? "." + std::string(cents < 10 ? "0" : "") + std::to_string(cents) : "");
}

Response checkout_page(ServiceContext& ctx, Request& req) {
    auto visit = find_visit(ctx, req.param("sessionId"), "checkout");
    if (!visit)
        return html(404, "Checkout not found",
                    "<h1>Checkout not found</h1><p>This checkout link has expired.</p>");
    // An empty id matches no plan, so plan may be null here; the page then shows an empty name and
    // price.
    const Plan* plan = find_plan(visit->plan_id.value_or(""));
    auto org = ctx.directory.org(visit->org_id);
    std::string action = "/billing/stand-in/checkout/" + visit->id + "/";
    std::string content = "<p>Stand-in payment provider</p><h1>Checkout</h1><p id=\"plan\">" +
                          escape_html(plan ? plan->name : "") + " plan, " + (plan ? price_text(*plan) : "") +
                          "/month</p><p>Workspace: " + escape_html(org ? org->name : "") + "</p>";
    // An ended visit can still be viewed until it expires, but without the forms that would act on
    // it again.
    if (visit->status != "open")
        return html(200, "Checkout", content + "<p>This checkout has already ended.</p>");
    // The first word of each pair is used as the last path segment and as the button's class. It
    // must match the words checkout_outcome compares, and "pay" also the style rule in html.
    for (auto [outcome, label] :
         {std::pair{"pay", "Pay now"}, {"fail", "Fail the payment"}, {"cancel", "Cancel"}})
        content += std::string("<form method=\"post\" action=\"") + action + outcome + "\"><button class=\"" +
                   outcome + "\" type=\"submit\">" + label + "</button></form>";
    return html(200, "Checkout", content);
}

// The button's outcome: the workspace's status changes, and the window goes back.
Response checkout_outcome(ServiceContext& ctx, Request& req) {
    // Only an open visit is acted on, so pressing a button again after the outcome was recorded
    // answers 404 and leaves the subscription alone.
    auto visit = find_visit(ctx, req.param("sessionId"), "checkout");
    if (!visit || visit->status != "open")
        return html(404, "Checkout not found", "<h1>Checkout not found</h1><p>This checkout has ended.</p>");
    const std::string& outcome = req.param("outcome");
    // Only "pay" passes the visit's plan on; the other two change just the status. An unknown
    // outcome returns before the visit is closed, so the checkout can still be finished.
    if (outcome == "pay")
        set_subscription(ctx, visit->org_id, visit->plan_id, "active");
    else if (outcome == "fail")
        set_subscription(ctx, visit->org_id, std::nullopt, "payment_failed");
    else if (outcome == "cancel")
        set_subscription(ctx, visit->org_id, std::nullopt, "payment_cancelled");
    else
        return html(404, "Not found", "<h1>Not found</h1>");
    // The outcome word itself becomes the visit's status. Anything other than "open" ends the
    // visit.
    ctx.db.run("UPDATE billing_sessions SET status = ? WHERE id = ?", {outcome, visit->id});
    std::string back = visit->return_url.value_or("");
    // Web views refuse a redirect to the shell's own scheme, though they follow a page that
    // navigates there; browsers' origins get the plain redirect.
    if (back.rfind("http://", 0) != 0 && back.rfind("https://", 0) != 0)
        return html(200, "Returning",
                    "<meta http-equiv=\"refresh\" content=\"0;url=" + escape_html(back) +
                        "\"><p>Returning to Quorvel…</p><p><a href=\"" + escape_html(back) +
                        "\">Continue</a></p>");
    // After a 303 the browser fetches the target with GET, so the form's POST is not repeated
    // there.
    Response out = html(303, "Returning", "<p>Returning to Quorvel…</p>");
    out.headers.emplace_back("Location", back);
    return out;
}

// Shows the workspace's current plan and status, not those from when the visit was opened. The
// visit's own status is not looked at, so the link can be opened repeatedly until it expires.
Response portal_page(ServiceContext& ctx, Request& req) {
    auto visit = find_visit(ctx, req.param("sessionId"), "portal");
    if (!visit)
        return html(404, "Portal not found", "<h1>Portal not found</h1><p>This portal link has expired.</p>");
    auto org = ctx.directory.org(visit->org_id);
    // Null both for a workspace without a plan and for a plan id the catalogue does not have; the
    // page says "none" in either case.
    const Plan* plan = org && org->plan_id ? find_plan(*org->plan_id) : nullptr;
    std::string content = "<p>Stand-in payment provider</p><h1>Customer portal</h1><p>Workspace: " +
                          escape_html(org ? org->name : "") +
                          "</p><p>Plan: " + escape_html(plan ? plan->name : "none") +
                          "</p><p>Status: " + escape_html(subscription_status(ctx, visit->org_id)) + "</p>";
    if (visit->return_url)
        content += "<p><a href=\"" + escape_html(*visit->return_url) + "\">Back to Quorvel</a></p>";
    return html(200, "Customer portal", content);
}

} // namespace

// The handlers keep a reference to ctx, so it must outlive the router. Choosing an outcome is a
// POST because it changes the subscription, while the page offering the choice is a GET that only
// reads.
void add_billing_routes(Router& router, ServiceContext& ctx) {
    router.add(Method::Get, "/billing/access", [&ctx](Request& r) { return billing_access(ctx, r); });
    router.add(Method::Get, "/api/billing/plans", [](Request&) { return list_plans(); });
    router.add(Method::Post, "/billing/checkout", [&ctx](Request& r) { return checkout(ctx, r); });
    router.add(Method::Get, "/billing/status", [&ctx](Request& r) { return status(ctx, r); });
    router.add(Method::Get, "/billing/portal", [&ctx](Request& r) { return portal(ctx, r); });
    router.add(Method::Get, "/billing/stand-in/checkout/{sessionId}",
               [&ctx](Request& r) { return checkout_page(ctx, r); });
    router.add(Method::Post, "/billing/stand-in/checkout/{sessionId}/{outcome}",
               [&ctx](Request& r) { return checkout_outcome(ctx, r); });
    router.add(Method::Get, "/billing/stand-in/portal/{sessionId}",
               [&ctx](Request& r) { return portal_page(ctx, r); });
}

} // namespace quorvel
