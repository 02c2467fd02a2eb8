// App connections and routes. The outside services are stand-ins: their
// authorisation pages are plain pages served here on loopback, their resources a
// fixed set, and their events are fired by a demo-only route. Each event reaches
// the routed channels as a bot message whose content is built from data.
#include "chat/routes.h"
#include "common/cors.h"
#include "common/html_page.h"
#include "common/ids.h"
#include "common/json_util.h"

#include <algorithm>

namespace quorvel {

namespace {

// Connects users to a fixed set of simulated outside apps and turns the apps' events into bot
// messages in chosen channels. A connection passes through install_url, authorize_page,
// authorize_outcome and complete, which share one app_states row: the first creates it, the
// outcome writes a code into it or spends it, and complete checks the code, spends the row and
// stores the installation. save_subscriptions then ties an installation's resources and events to
// a channel as a route, one row per resource. fire_event builds an event, and deliver compares it
// with those rows and posts a message for each match.
constexpr std::int64_t kStateLifetimeMs = 15LL * 60 * 1000;
// Applied to Google Drive and Google Calendar only. The error text in save_subscriptions spells
// out the number, so both must change together.
constexpr std::size_t kMaxResourcesPerRoute = 5;

// id is what subscriptions store and events name, name is what people read in messages, and record
// is the JSON handed to the client, whose shape differs by provider.
struct Resource {
    std::string id;
    std::string name;
    json record;
};

// key is the value stored in the database and segment the one used in URLs; they differ for the
// two Google apps, so lookups must pick the right one. resources serves both as the last path part
// of the listing route and as the key of its JSON answer.
struct Provider {
    const char* key;     // "google_drive"
    const char* segment; // "google-drive"
    const char* name;    // "Google Drive"
    const char* resources;
    const char* account;
    std::vector<const char*> events;
};

// Built once and kept for the life of the program, so the references and iterators that callers
// take into it stay valid.
const std::vector<Provider>& providers() {
    static const std::vector<Provider> list = {
        {"github", "github", "GitHub", "repositories", "acme-dev", {"push", "pull_request", "issues"}},
        {"google_drive",
         "google-drive",
         "Google Drive",
         "resources",
         "demo@acme.example",
         {"google.workspace.drive.file.v3.added", "google.workspace.drive.file.v3.moved",
          "google.workspace.drive.file.v3.contentChanged", "google.workspace.drive.file.v3.renamed",
          "google.workspace.drive.file.v3.trashed", "google.workspace.drive.file.v3.untrashed",
          "google.workspace.drive.file.v3.deleted", "google.workspace.drive.comment.v3.created",
          "google.workspace.drive.comment.v3.edited"}},
        {"google_calendar",
         "google-calendar",
         "Google Calendar",
         "calendars",
         "demo@acme.example",
         {"created", "updated", "cancelled"}},
        {"vercel",
         "vercel",
         "Vercel",
         "projects",
         "acme-team",
         {"deployment.created", "deployment.ready", "deployment.error", "deployment.canceled",
          "deployment.promoted"}},
        {"railway",
         "railway",
         "Railway",
         "projects",
         "acme-ops",
         {"deployment_status", "volume_alert", "resource_alert"}},
        {"trello",
         "trello",
         "Trello",
         "boards",
         "acme-boards",
         {"card_created", "card_moved", "card_updated", "comment_added", "member_changed", "attachment_added",
          "due_date_changed", "card_archived"}},
    };
    return list;
}

// Matches the hyphenated URL form, not the stored key: "google-drive" is found and "google_drive"
// is not. fail does not return, so the function needs no value after it.
const Provider& provider_by_segment(const std::string& segment) {
    for (const auto& p : providers())
        if (segment == p.segment)
            return p;
    fail(not_found("Unknown app"));
}

// The stand-in's outside resources, the same for every connection.
std::vector<Resource> resources_of(const Provider& p) {
    // Copied into a std::string so that == compares the text; on two char pointers it would
    // compare addresses.
    std::string key = p.key;
    if (key == "github")
        return {{"101", "acme/web", {{"id", 101}, {"full_name", "acme/web"}, {"private", false}}},
                {"102", "acme/api", {{"id", 102}, {"full_name", "acme/api"}, {"private", true}}}};
    // A Drive entry has two identifiers. For "fld-design" the resourceKey is "rk-fld-design",
    // which save_subscriptions expects from the client, while subscriptions and events use the
    // plain id.
    if (key == "google_drive") {
        std::vector<Resource> out;
        for (auto [id, name, kind] : {std::tuple{"fld-design", "Design", "folder"},
                                      {"fld-specs", "Specs", "folder"},
                                      {"fld-notes", "Notes", "folder"},
                                      {"fld-brand", "Brand", "folder"},
                                      {"fld-legal", "Legal", "folder"},
                                      {"drv-team", "Team drive", "shared_drive"}})
            out.push_back(
                {id,
                 name,
                 {{"id", id}, {"resourceKey", std::string("rk-") + id}, {"name", name}, {"kind", kind}}});
        return out;
    }
    if (key == "google_calendar")
        return {
            {"cal-team", "Team", {{"id", "cal-team"}, {"summary", "Team"}, {"primary", true}}},
            {"cal-launch", "Launches", {{"id", "cal-launch"}, {"summary", "Launches"}, {"primary", false}}}};
    if (key == "vercel")
        return {{"prj_web", "web", {{"id", "prj_web"}, {"name", "web"}, {"teamName", "Acme"}}},
                {"prj_docs", "docs", {{"id", "prj_docs"}, {"name", "docs"}, {"teamName", "Acme"}}}};
    if (key == "railway")
        return {{"rw_api", "api", {{"id", "rw_api"}, {"name", "api"}, {"workspaceName", "Acme"}}}};
    // Reached for Trello as the last remaining provider. A provider added to the list without a
    // branch of its own above would be given these boards.
    json lists = json::array({{{"id", "lst_todo"}, {"name", "To do"}},
                              {{"id", "lst_doing"}, {"name", "Doing"}},
                              {{"id", "lst_done"}, {"name", "Done"}}});
    // The lists inside each record are what save_subscriptions checks chosen list ids against, so
    // the "Ideas" board, which has none, accepts no list filter.
    return {{"brd_road", "Roadmap", {{"id", "brd_road"}, {"name", "Roadmap"}, {"lists", lists}}},
            {"brd_empty", "Ideas", {{"id", "brd_empty"}, {"name", "Ideas"}, {"lists", json::array()}}}};
}

struct Installation {
    std::string id;
    std::string provider;
    std::string user_id;
    std::optional<std::string> login;
};

// Looks only at the workspace, not at who owns the connection; own_installation adds the owner and
// provider checks.
std::optional<Installation> find_installation(ChatContext& chat, const std::string& org_id,
                                              const std::string& id) {
    auto row = chat.base.db.one(
        "SELECT id, provider, user_id, external_login FROM app_installations WHERE id = ? AND org_id = ?",
        {id, org_id});
    if (!row)
        return std::nullopt;
    return Installation{row->text(0), row->text(1), row->text(2), row->optional_text(3)};
}

// A connection the user owns, of this provider; others' connections are not found.
Installation own_installation(ChatContext& chat, const Session& session, const OrgScope& scope,
                              const Provider& p, const std::string& id) {
    auto inst = find_installation(chat, scope.org_id, id);
    // A missing connection, someone else's and one of another provider all give the same answer,
    // so the reply does not reveal that an id exists.
    if (!inst || inst->user_id != session.user_id() || inst->provider != p.key)
        fail(not_found("Installation not found"));
    return *inst;
}

// The connection as this user sees it: all routes of their own, and of another
// user's only those in channels the user can see.
json installation_record(ChatContext& chat, const Installation& inst, const std::string& viewer) {
    // Decides two things: whether channel visibility is applied to the routes, and the canManage
    // flags that the client receives.
    bool own = inst.user_id == viewer;
    json subs = json::array();
    // The channels table needs the alias c, and the placeholders are filled in order by the
    // installation, the own flag and the viewer, the last one belonging to kVisibleToUser.
    std::string sql = "SELECT s.id, s.route_id, s.channel_id, s.resource_id, s.resource_name, s.events, "
                      "s.target, s.list_ids FROM app_subscriptions s JOIN channels c ON c.id = s.channel_id "
                      "WHERE s.installation_id = ?";
    // The owner passes the visibility test through the first alternative.
    sql += std::string(" AND (? = 1 OR ") + kVisibleToUser + ") ORDER BY s.created_at, s.rowid";
    // The rows of one route are saved with the same created_at, so rowid is what keeps its
    // resources in the order they were chosen.
    for (const auto& row : chat.base.db.all(sql, {inst.id, own ? 1 : 0, viewer})) {
        json sub = {{"id", row.text(0)},
                    {"routeId", row.optional_text(1) ? json(*row.optional_text(1)) : json(nullptr)},
                    {"channelId", row.text(2)},
                    {"externalResourceId", row.text(3)},
                    {"externalResourceName", row.text(4)},
                    {"events", json::parse(row.text(5))},
                    {"canManage", own}};
        // target and listIds are left out of the record rather than sent as null. In
        // save_subscriptions only Vercel routes get a target and only Trello routes get lists.
        if (auto target = row.optional_text(6))
            sub["target"] = *target;
        if (auto lists = row.optional_text(7))
            sub["listIds"] = json::parse(*lists);
        subs.push_back(sub);
    }
    json out = {{"id", inst.id}, {"provider", inst.provider}, {"canManage", own}, {"subscriptions", subs}};
    if (inst.login)
        out["externalAccountLogin"] = *inst.login;
    return out;
}

// Needs a session but no workspace, as the answer is the same for everyone.
Response catalog(ChatContext& chat, Request& req) {
    chat.base.auth.require(req);
    json apps = json::array();
    for (const auto& p : providers())
        apps.push_back({{"provider", p.key}, {"configured", true}});
    return Response::ok({{"apps", apps}});
}

Response list_installations(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    json out = json::array();
    for (const auto& row :
         chat.base.db.all("SELECT id, provider, user_id, external_login FROM app_installations "
                          "WHERE org_id = ? ORDER BY created_at DESC, rowid DESC",
                          {scope.org_id})) {
        Installation inst{row.text(0), row.text(1), row.text(2), row.optional_text(3)};
        json record = installation_record(chat, inst, session.user_id());
        // The user's own connections are listed even without routes, so they can still be set up.
        // Another user's appears only if at least one of its routes leads to a channel the viewer
        // can see.
        if (inst.user_id == session.user_id() || !record["subscriptions"].empty())
            out.push_back(record);
    }
    return Response::ok({{"installations", out}});
}

std::string loopback_base(const Request& req) {
    std::string host = req.header("host").value_or("");
    auto colon = host.rfind(':');
    std::string name = colon == std::string::npos ? host : host.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : host.substr(colon + 1);
    // A port counts only as one to five decimal digits; with anything else, or with no port, the
    // address ends in ":0".
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    return "http://" + std::string(name == "localhost" ? "localhost" : "127.0.0.1") + ":" +
           (digits ? port : "0");
}

Response install_url(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    // The window comes back to the page that asked, and only to the client's own origins.
    std::string origin = req.header("origin").value_or(kShellOrigin);
    auto back = client_return_url(chat.base.config.allow_origins, origin + "/?view=apps");
    // An origin that client_return_url does not accept is not an error; the user is sent back to
    // the shell instead.
    if (!back)
        back = std::string(kShellOrigin) + "/?view=apps";
    // This token is the only thing that links the later browser pages to this request, as those
    // pages ask for no session.
    std::string state = random_token(24);
    std::int64_t now = chat.base.clock.now_ms();
    // Clears out every expired state, not only this user's. The comparison is the exact opposite
    // of the one in find_state, so only rows that lookups already ignore are removed.
    chat.base.db.run("DELETE FROM app_states WHERE expires_at <= ?", {now});
    // Keeps the user and workspace with the state, so complete can insist that the same user
    // finishes the connection in the same workspace. The row expires 900000 ms after now.
    chat.base.db.run(
        "INSERT INTO app_states (state, provider, user_id, org_id, return_url, expires_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {state, std::string(p.key), session.user_id(), scope.org_id, *back, now + kStateLifetimeMs});
    return Response::ok(
        {{"installUrl", loopback_base(req) + "/apps/stand-in/" + p.segment + "/authorize?state=" + state},
         {"state", state}});
}

// A state starts with no code and used false. Allowing sets the code, and denying or completing
// sets used; a row with a code that is not yet used is the only one complete accepts.
struct StateRow {
    std::string state;
    std::string user_id;
    std::string org_id;
    std::string return_url;
    std::optional<std::string> code;
    bool used;
};

// Expired states and states issued for another provider count as not found. Whether a state is
// used or already has a code is left to the callers, because complete needs the code while the
// authorisation pages refuse it.
std::optional<StateRow> find_state(ChatContext& chat, const Provider& p, const std::string& state) {
    // Very long values are turned away before they reach the database; install_url's own tokens
    // come from random_token(24).
    if (state.empty() || state.size() > 128)
        return std::nullopt;
    auto row = chat.base.db.one("SELECT state, user_id, org_id, return_url, code, used FROM app_states "
                                "WHERE state = ? AND provider = ? AND expires_at > ?",
                                {state, std::string(p.key), chat.base.clock.now_ms()});
    if (!row)
        return std::nullopt;
    return StateRow{row->text(0), row->text(1),          row->text(2),
                    row->text(3), row->optional_text(4), row->boolean(5)};
}

Response page(int status, const std::string& title, const std::string& content) {
    return plain_page(status, title, content);
}

Response authorize_page(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    auto state = find_state(chat, p, req.query_value("state").value_or(""));
    // Once the user has allowed or denied, the page stops showing, so going back in the browser
    // offers no second choice.
    if (!state || state->used || state->code)
        return page(404, "Authorisation not found",
                    "<h1>Authorisation not found</h1><p>This authorisation link has expired.</p>");
    std::string action = std::string("/apps/stand-in/") + p.segment + "/authorize/" + state->state + "/";
    std::string content = "<p>Stand-in " + escape_html(p.name) +
                          "</p><h1>Authorise Quorvel</h1><p id=\"account\">" + escape_html(p.account) +
                          "</p>";
    // Each button is a form of its own whose address ends in the outcome, which is how
    // authorize_outcome learns the choice. Using POST means that merely opening the page changes
    // nothing.
    for (auto [outcome, label] : {std::pair{"allow", "Authorise"}, {"deny", "Deny"}})
        content += std::string("<form method=\"post\" action=\"") + action + outcome +
                   "\"><button type=\"submit\">" + label + "</button></form>";
    return page(200, "Authorise " + std::string(p.name), content);
}

// Back to the client with the provider's own callback parameters.
Response authorize_outcome(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    auto state = find_state(chat, p, req.param("state"));
    // The same test as on the page itself, repeated because the form can be sent twice or from an
    // old tab.
    if (!state || state->used || state->code)
        return page(404, "Authorisation not found", "<h1>Authorisation not found</h1>");
    // An outcome other than "allow" or "deny" is refused before anything is written, so the state
    // can still be answered.
    bool allow = req.param("outcome") == "allow";
    if (!allow && req.param("outcome") != "deny")
        return page(404, "Not found", "<h1>Not found</h1>");
    std::string key = p.key;
    // install_url builds this address ending in "/?view=apps", so a query is already open and each
    // further parameter starts with "&".
    std::string back = state->return_url;
    if (allow) {
        // The code is the proof that complete compares later. GitHub's consists of digits because
        // it travels as installation_id, a field that complete also accepts as a JSON number.
        std::string code = key == "github" ? random_digits(9) : random_token(16);
        chat.base.db.run("UPDATE app_states SET code = ? WHERE state = ?", {code, state->state});
        // Each provider returns the code under its own names. Trello's token goes after "#", a
        // part that browsers keep to themselves and do not send to the server, so the client page
        // has to read it and pass it on.
        if (key == "github")
            back += "&installation_id=" + code + "&setup_action=install&state=" + state->state;
        else if (key == "trello")
            back += "&trelloState=" + state->state + "#token=" + code;
        else
            back += "&code=" + code + "&state=" + state->state;
    } else {
        // A denial spends the state without ever giving it a code, so complete will refuse it and
        // a new attempt must begin at install_url.
        chat.base.db.run("UPDATE app_states SET used = 1 WHERE state = ?", {state->state});
        // As the outside services do: Trello in the fragment, OAuth providers with `error`
        // and the state; GitHub simply returns.
        if (key == "trello")
            back += "&trelloState=" + state->state + "#error=access_denied";
        else if (key != "github")
            back += "&error=access_denied&state=" + state->state;
    }
    // Web views refuse a redirect to the shell's own scheme, though they follow a page
    // that navigates there; browsers' origins get the plain redirect.
    if (back.rfind("http://", 0) != 0 && back.rfind("https://", 0) != 0)
        return page(200, "Returning",
                    "<meta http-equiv=\"refresh\" content=\"0;url=" + escape_html(back) +
                        "\"><p>Returning to Quorvel…</p><p><a href=\"" + escape_html(back) +
                        "\">Continue</a></p>");
    // Status 303 makes the browser fetch the return address with GET, although the form was sent
    // with POST.
    Response out = page(303, "Returning", "<p>Returning to Quorvel…</p>");
    out.headers.emplace_back("Location", back);
    return out;
}

Response complete(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    const json& body = req.json_body();
    std::string key = p.key;
    // The names match what authorize_outcome put in the return address: a GitHub installation id,
    // a Trello token, or a code for the others.
    const char* field = key == "github" ? "installationId" : key == "trello" ? "token" : "code";
    // A JSON integer is written out as decimal text, because the stored code is text; a missing
    // field gives an empty proof, which is rejected below.
    std::string proof = body.contains(field) && body[field].is_number_integer()
                            ? std::to_string(body[field].get<std::int64_t>())
                            : optional_string(body, field).value_or("");
    auto state = find_state(chat, p, optional_string(body, "state").value_or(""));
    // Single use, bound to the user and workspace it was issued to, and to the code
    // the authorisation page handed out.
    if (!state || state->used || state->user_id != session.user_id() || state->org_id != scope.org_id ||
        !state->code || proof.empty() || *state->code != proof)
        fail(bad_request("Invalid or expired installation state"));
    // Spent before the connection is stored, so sending the same request again finds a used state.
    chat.base.db.run("UPDATE app_states SET used = 1 WHERE state = ?", {state->state});
    // Authorising an outside account that already has a connection here renews that
    // connection (its routes stay) instead of adding a second one.
    Installation inst{random_id(), key, session.user_id(), std::string(p.account)};
    chat.base.db.run(
        "INSERT INTO app_installations (id, provider, org_id, user_id, external_login, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (org_id, user_id, provider, external_login) DO NOTHING",
        {inst.id, key, scope.org_id, inst.user_id, *inst.login, chat.base.clock.now_ms()});
    // The id is read back because the insert may have done nothing. In that case the random id
    // made above was not stored, and the existing connection's id has to be used to find its
    // routes.
    inst.id =
        chat.base.db
            .one("SELECT id FROM app_installations WHERE org_id = ? AND user_id = ? AND provider = ? AND "
                 "external_login = ?",
                 {scope.org_id, inst.user_id, key, *inst.login})
            ->text(0);
    // For a renewed connection the answer already contains the routes it had before.
    return Response::ok(installation_record(chat, inst, session.user_id()));
}

Response list_resources(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    // The last path part must be the provider's own word, for example "repositories" for GitHub
    // and "boards" for Trello.
    if (req.param("resources") != p.resources)
        fail(not_found("Not found"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    // Called for its check alone: it ends the request unless the connection is the user's own. The
    // list itself does not depend on the connection.
    own_installation(chat, session, scope, p, req.param("installationId"));
    json out = json::array();
    for (const auto& r : resources_of(p))
        out.push_back(r.record);
    return Response::ok({{p.resources, out}});
}

// Values that are not strings are turned into their JSON text, so a GitHub repository may be given
// as 101 or "101". A missing field or one that is not an array gives an empty list, which the
// callers judge for themselves.
std::vector<std::string> ids_of(const json& body, const char* name) {
    std::vector<std::string> out;
    if (!body.contains(name) || !body[name].is_array())
        return out;
    for (const auto& v : body[name])
        out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

// Creates a route, or replaces one when routeId is given. Each chosen resource becomes a row with
// the same route_id, channel, events and filters. Everything in the request is checked before the
// first write, so a refused request leaves existing routes as they were.
Response save_subscriptions(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    const json& body = req.json_body();
    Installation inst = own_installation(chat, session, scope, p, required_string(body, "installationId"));
    ChannelRow channel = require_channel(chat, session, required_string(body, "channelId"));
    if (channel.is_dm)
        fail(bad_request("Events cannot be routed into a direct message"));
    std::string key = p.key;

    auto events = ids_of(body, "events");
    if (events.empty())
        fail(bad_request("Choose at least one event"));
    // A single unknown name refuses the whole request instead of being dropped, so a stored route
    // holds only events that the provider can send.
    for (const auto& e : events)
        if (std::find_if(p.events.begin(), p.events.end(), [&](const char* x) { return e == x; }) ==
            p.events.end())
            fail(bad_request("Unknown event: " + e));

    // The chosen resources, matched against the stand-in's own.
    auto known = resources_of(p);
    std::vector<Resource> chosen;
    // Each provider's client form sends its choice under a different name. Trello takes a single
    // board, wrapped in a list here so that the matching below is the same for all.
    std::vector<std::string> wanted =
        key == "github"            ? ids_of(body, "repositoryIds")
        : key == "google_drive"    ? ids_of(body, "resourceKeys")
        : key == "google_calendar" ? ids_of(body, "calendarIds")
        : key == "trello"          ? std::vector<std::string>{optional_string(body, "boardId").value_or("")}
                                   : ids_of(body, "projectIds");
    for (const auto& w : wanted) {
        auto it = std::find_if(known.begin(), known.end(), [&](const Resource& r) {
            return key == "google_drive" ? r.record.value("resourceKey", "") == w : r.id == w;
        });
        if (it == known.end())
            fail(bad_request("Unknown resource: " + w));
        // Repeats are dropped, so ["101", 101] gives one row. Without this a route would post the
        // same event twice into its channel. The limit below counts what remains.
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Resource& r) { return r.id == it->id; }))
            chosen.push_back(*it);
    }
    if (chosen.empty())
        fail(bad_request("Choose at least one resource"));
    if ((key == "google_drive" || key == "google_calendar") && chosen.size() > kMaxResourcesPerRoute)
        fail(bad_request("Choose at most 5 resources"));

    // Stays empty for providers other than Vercel and is then stored as NULL, which deliver treats
    // as no filter.
    std::optional<std::string> target;
    if (key == "vercel") {
        target = optional_string(body, "target").value_or("all");
        if (*target != "all" && *target != "production" && *target != "preview")
            fail(bad_request("Unknown target"));
    }
    std::optional<std::string> lists;
    // Choosing no list is allowed and is stored as "[]", which deliver reads as every list of the
    // board.
    if (key == "trello") {
        json list_ids = json::array();
        // front() is valid because an empty choice was refused above, and Trello has exactly one
        // board here.
        const json& board_lists = chosen.front().record["lists"];
        for (const auto& id : ids_of(body, "listIds")) {
            if (std::none_of(board_lists.begin(), board_lists.end(),
                             [&](const json& l) { return l.value("id", "") == id; }))
                fail(bad_request("Unknown list: " + id));
            list_ids.push_back(id);
        }
        lists = list_ids.dump();
    }

    std::string route_id = random_id();
    // The route must already belong to this connection. Otherwise a caller could attach rows to a
    // route id taken from someone else's connection.
    if (auto edited = optional_string(body, "routeId")) {
        if (!chat.base.db.one("SELECT 1 FROM app_subscriptions WHERE installation_id = ? AND route_id = ?",
                              {inst.id, *edited}))
            fail(not_found("Route not found"));
        route_id = *edited;
    }
    // Removing the old rows and adding the new ones form one transaction, so no reader sees an
    // edited route half replaced. For a new route the DELETE matches nothing.
    Db::Transaction tx(chat.base.db);
    chat.base.db.run("DELETE FROM app_subscriptions WHERE installation_id = ? AND route_id = ?",
                     {inst.id, route_id});
    // One time for all rows keeps the route together when it is sorted by created_at. Editing
    // gives the rows a new time, so the route moves to the end of the list.
    std::int64_t now = chat.base.clock.now_ms();
    json event_list = events;
    for (const auto& r : chosen)
        chat.base.db.run(
            "INSERT INTO app_subscriptions (id, installation_id, route_id, channel_id, resource_id, "
            "resource_name, events, target, list_ids, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {random_id(), inst.id, route_id, channel.id, r.id, r.name, event_list.dump(),
             target ? DbValue(*target) : DbValue(nullptr), lists ? DbValue(*lists) : DbValue(nullptr), now});
    tx.commit();
    return Response::ok(installation_record(chat, inst, session.user_id()));
}

// Only subscriptions of the user's own connections of this provider.
void delete_where(ChatContext& chat, Request& req, const char* column, const char* param) {
    const Provider& p = provider_by_segment(req.param("provider"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    // column is pasted into the SQL text, so it has to be a fixed word from the code; the two
    // callers pass "id" and "route_id". The value from the request is bound as a parameter.
    chat.base.db.run(std::string("DELETE FROM app_subscriptions WHERE ") + column +
                         " = ? AND installation_id IN (SELECT id FROM app_installations WHERE org_id = ? AND "
                         "user_id = ? AND provider = ?)",
                     {req.param(param), scope.org_id, session.user_id(), std::string(p.key)});
    if (chat.base.db.changes() == 0)
        fail(not_found("Subscription not found"));
}

// The path has no provider, so the id, the workspace and the owner together pick out the
// connection.
Response delete_installation(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    chat.base.db.run("DELETE FROM app_installations WHERE id = ? AND org_id = ? AND user_id = ?",
                     {req.param("installationId"), scope.org_id, session.user_id()});
    if (chat.base.db.changes() == 0)
        fail(not_found("Installation not found"));
    return Response::no_content();
}

// What the outside service would send, shaped into message blocks from data only.
struct Event {
    std::string type;
    std::string resource_id;
    std::string title;
    std::string detail;
    // This and target are optional on purpose: when the event does not set one, deliver does not
    // apply the corresponding filter of a route.
    std::optional<std::string> list_id;
    std::optional<std::string> target;
    std::optional<std::string> url;
};

// The resource name comes from the subscription row rather than from the event. The result is a
// header, a section with the detail and two fields, and a footer line with the provider's name.
json event_blocks(const Provider& p, const Event& e, const std::string& resource_name) {
    json fields = json::array({{{"type", "mrkdwn"}, {"text", "*Resource*\n" + resource_name}},
                               {{"type", "mrkdwn"}, {"text", "*Event*\n" + e.type}}});
    json blocks = json::array(
        {{{"type", "header"}, {"text", {{"type", "plain_text"}, {"text", e.title}}}},
         {{"type", "section"}, {"text", {{"type", "mrkdwn"}, {"text", e.detail}}}, {"fields", fields}},
         {{"type", "context"},
          {"elements", json::array({{{"type", "mrkdwn"}, {"text", std::string(p.name)}}})}}});
    // The button is added only when the event has an address, which fire_event sets just for
    // GitHub.
    if (e.url)
        blocks.push_back({{"type", "actions"},
                          {"elements", json::array({{{"type", "button"},
                                                     {"text", {{"type", "plain_text"}, {"text", "Open"}}},
                                                     {"url", *e.url}}})}});
    return blocks;
}

// Delivers one event to every route of the provider that subscribes to it.
int deliver(ChatContext& chat, const std::string& org_id, const Provider& p, const Event& e) {
    // Counts messages, not channels: two routes for the same resource into one channel give two
    // messages and add two.
    int delivered = 0;
    for (const auto& row :
         chat.base.db.all("SELECT s.channel_id, s.resource_name, s.events, s.target, s.list_ids, i.user_id "
                          "FROM app_subscriptions s JOIN app_installations i ON i.id = s.installation_id "
                          "WHERE i.org_id = ? AND i.provider = ? AND s.resource_id = ? ORDER BY s.created_at",
                          {org_id, std::string(p.key), e.resource_id})) {
        // Events are stored as JSON text, so the query narrows the rows by workspace, provider and
        // resource, and the event name is compared here.
        json events = json::parse(row.text(2));
        if (std::find(events.begin(), events.end(), e.type) == events.end())
            continue;
        // A row is skipped only when both sides name a target and they differ. A "production"
        // route ignores a "preview" event but takes one without a target, and an "all" route takes
        // both.
        if (auto target = row.optional_text(3);
            target && *target != "all" && e.target && *target != *e.target)
            continue;
        // Works like the target filter, except that an empty list accepts everything. A route
        // limited to "lst_todo" skips a card in "lst_done", and still receives an event that names
        // no list.
        if (auto lists = row.optional_text(4); lists && e.list_id) {
            json ids = json::parse(*lists);
            if (!ids.empty() && std::find(ids.begin(), ids.end(), *e.list_id) == ids.end())
                continue;
        }
        // A channel that can no longer be found is passed over without being counted, and the
        // remaining routes are still served.
        auto channel = chat.channels.find(row.text(0));
        if (!channel)
            continue;
        // The message is stored under the id of the user who made the connection, together with
        // the provider's name. Its HTML holds just the escaped title; the full content is in the
        // blocks.
        MessageRow message =
            chat.messages.insert({channel->id, row.text(5), "<p>" + escape_html(e.title) + "</p>", "[]", true,
                                  std::string(p.name), std::nullopt, event_blocks(p, e, row.text(1)).dump()});
        publish_message(chat, *channel, message);
        ++delivered;
    }
    return delivered;
}

// Demo only: makes the stand-in provider send an event, as its webhook would.
Response fire_event(ChatContext& chat, Request& req) {
    const Provider& p = provider_by_segment(req.param("provider"));
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    const json& body = req.json_body();
    // Title and detail stay empty here because both need the resource's name, which is known only
    // after the lookup below.
    Event e{required_string(body, "event"), required_string(body, "resourceId"), "", "", {}, {}, {}};
    if (std::find_if(p.events.begin(), p.events.end(), [&](const char* x) { return e.type == x; }) ==
        p.events.end())
        fail(bad_request("Unknown event"));
    auto known = resources_of(p);
    auto it =
        std::find_if(known.begin(), known.end(), [&](const Resource& r) { return r.id == e.resource_id; });
    if (it == known.end())
        fail(bad_request("Unknown resource"));
    // The list and the target are taken as sent, unlike the event and resource; they serve only as
    // filters in deliver.
    e.list_id = optional_string(body, "listId");
    e.target = optional_string(body, "target");
    std::string summary = optional_string(body, "summary").value_or("");
    if (summary.size() > 500)
        fail(bad_request("Summary is too long"));
    // A push to the first GitHub repository reads "GitHub: push in acme/web", and without a
    // summary its detail is "push on acme/web".
    e.title = std::string(p.name) + ": " + e.type + " in " + it->name;
    e.detail = summary.empty() ? e.type + " on " + it->name : summary;
    // GitHub resource names already have the owner/repository form, so adding the name to the host
    // gives the repository's address.
    if (std::string(p.key) == "github")
        e.url = "https://github.com/" + it->name;
    // An event that no route wants is still a success, with a count of 0.
    return Response::ok({{"delivered", deliver(chat, scope.org_id, p, e)}});
}

} // namespace

void add_app_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/apps/catalog", [&chat](Request& r) { return catalog(chat, r); });
    router.add(Method::Get, "/apps/installations",
               [&chat](Request& r) { return list_installations(chat, r); });
    router.add(Method::Delete, "/apps/installations/{installationId}",
               [&chat](Request& r) { return delete_installation(chat, r); });
    router.add(Method::Post, "/apps/{provider}/install-url",
               [&chat](Request& r) { return install_url(chat, r); });
    router.add(Method::Post, "/apps/{provider}/complete", [&chat](Request& r) { return complete(chat, r); });
    router.add(Method::Get, "/apps/{provider}/installations/{installationId}/{resources}",
               [&chat](Request& r) { return list_resources(chat, r); });
    router.add(Method::Post, "/apps/{provider}/subscriptions",
               [&chat](Request& r) { return save_subscriptions(chat, r); });
    // Removes one resource from a route, while the routes address below removes all of a route's
    // rows at once.
    router.add(Method::Delete, "/apps/{provider}/subscriptions/{subscriptionId}", [&chat](Request& r) {
        delete_where(chat, r, "id", "subscriptionId");
        return Response::no_content();
    });
    router.add(Method::Delete, "/apps/{provider}/routes/{routeId}", [&chat](Request& r) {
        delete_where(chat, r, "route_id", "routeId");
        return Response::no_content();
    });
    router.add(Method::Get, "/apps/stand-in/{provider}/authorize",
               [&chat](Request& r) { return authorize_page(chat, r); });
    router.add(Method::Post, "/apps/stand-in/{provider}/authorize/{state}/{outcome}",
               [&chat](Request& r) { return authorize_outcome(chat, r); });
}

// Writes a ready connection and its routes straight to the tables, with no state or authorisation
// step. Unknown apps and resources throw, so a mistake in the seed data shows at once rather than
// as a missing route.
void seed_app_connection(ChatContext& chat, const std::string& org_id, const std::string& user_id,
                         const std::string& provider_key, const std::optional<std::string>& account,
                         const std::vector<SeedRoute>& routes) {
    // Compares with the stored key, so a seed says "google_drive" where a URL would say
    // "google-drive".
    auto p = std::find_if(providers().begin(), providers().end(),
                          [&](const Provider& x) { return provider_key == x.key; });
    if (p == providers().end())
        throw std::runtime_error("unknown app in the demo seed: " + provider_key);
    std::string id = random_id();
    std::int64_t now = chat.base.clock.now_ms();
    // Unlike complete, this insert has no conflict clause, so seeding a second connection of one
    // user to the same app in a workspace needs a different account name.
    chat.base.db.run(
        "INSERT INTO app_installations (id, provider, org_id, user_id, external_login, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, provider_key, org_id, user_id, account.value_or(p->account), now});
    auto known = resources_of(*p);
    for (const auto& route : routes) {
        // One id for each seeded route, shared by all its resources, just as save_subscriptions
        // does.
        std::string route_id = random_id();
        for (const auto& rid : route.resource_ids) {
            auto r = std::find_if(known.begin(), known.end(), [&](const Resource& x) { return x.id == rid; });
            if (r == known.end())
                throw std::runtime_error("unknown app resource in the demo seed: " + rid);
            // target and list_ids are left out, so deliver applies neither filter to seeded
            // routes. Event names are stored as given, without a check against the provider's
            // list.
            chat.base.db.run(
                "INSERT INTO app_subscriptions (id, installation_id, route_id, channel_id, "
                "resource_id, resource_name, events, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {random_id(), id, route_id, route.channel_id, r->id, r->name, json(route.events).dump(),
                 now});
        }
    }
}

// Registered apart from add_app_routes, so the event-firing route exists only where this function
// is called too.
void add_app_demo_routes(Router& router, ChatContext& chat) {
    router.add(Method::Post, "/dev/apps/{provider}/events",
               [&chat](Request& r) { return fire_event(chat, r); });
}

} // namespace quorvel
