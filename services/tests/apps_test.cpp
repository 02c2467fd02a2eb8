// App connections: the stand-in authorisation pages, completion with single-use
// states, routes and their checks, and events arriving as bot messages.
#include "chat_support.h"

namespace quorvel::test {
namespace {

// Walks through connecting an app as a client would: start asks for the authorisation page, press
// answers it and returns the address the window is sent to, and param picks values out of that
// address for the "complete" request. connect_github does all of it in one call for the tests that
// only need a connection.
class Apps : public ChatTest {
  protected:
    // A connection that was begun but not completed: its state and the address of its
    // authorisation page.
    struct Started {
        std::string state;
        std::string url;
    };
    // A failed EXPECT does not end the helper. Fields missing from the answer come back as empty
    // strings, and the caller's checks go on with those.
    Started start(const SignIn& who, const std::string& provider) {
        auto answer = http.post(server.chat("/apps/" + provider + "/install-url"), json::object(), who.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return {answer.json_body.value("state", ""), answer.json_body.value("installUrl", "")};
    }
    // Presses a button of the authorisation page; returns where the window goes.
    std::string press(const Started& started, const std::string& outcome) {
        std::string path = started.url.substr(started.url.find("/apps/stand-in/"));
        path = path.substr(0, path.find('?')) + "/" + started.state + "/" + outcome;
        auto back = http.request("POST", server.chat(path), std::string(""));
        EXPECT_EQ(back.status, 200) << back.body;
        // The way back is a refresh tag in the page. The text searched for is 15 characters long,
        // so the address starts 15 further on and runs to the closing quote. A page without the
        // tag gives an empty string.
        auto at = back.body.find("content=\"0;url=");
        if (at == std::string::npos)
            return "";
        std::string url = back.body.substr(at + 15, back.body.find('"', at + 15) - at - 15);
        // Undoes the escaping of the HTML attribute; otherwise param would find "amp;state" where
        // it looks for "state".
        for (std::size_t i; (i = url.find("&amp;")) != std::string::npos;)
            url.replace(i, 5, "&");
        return url;
    }
    // Returns the value as written, without percent-decoding, or an empty string when the name is
    // absent. The fragment is searched too, not just the query.
    static std::string param(const std::string& url, const std::string& name) {
        // Looking for the separator together with the name makes sure that a whole name matches,
        // not the end of a longer one.
        for (char sep : {'?', '&', '#'}) {
            auto at = url.find(sep + name + "=");
            // The value starts after the separator, the name and "=", hence the 2. In
            // "?view=apps&state=9" the name "state" gives "9". For the last parameter no end is
            // found, and substr cuts the oversized length at the end of the string.
            if (at != std::string::npos)
                return url.substr(at + name.size() + 2,
                                  url.find_first_of("&#", at + 1) - at - name.size() - 2);
        }
        return "";
    }
    // Takes the state from the returned address, not from start, so it also depends on the page
    // passing it on. Returns the connection as the server describes it.
    json connect_github(const SignIn& who) {
        Started started = start(who, "github");
        std::string back = press(started, "allow");
        auto done = http.post(
            server.chat("/apps/github/complete"),
            {{"state", param(back, "state")}, {"installationId", param(back, "installation_id")}}, who.token);
        EXPECT_EQ(done.status, 200) << done.body;
        return done.json_body;
    }
};

// Runs the whole exchange for six providers. They differ in the parameters they send back and in
// the field that proves the authorisation, which is what the table holds.
TEST_F(Apps, TheAuthorisationPageReturnsEachProvidersParametersToTheClient) {
    // proof_param is the name in the returned address and proof_field the name in the "complete"
    // request. They differ only for GitHub: installation_id and installationId.
    struct Case {
        const char* provider;
        std::vector<const char*> params;
        const char* proof_field;
        const char* proof_param;
    };
    for (const Case& c :
         {Case{"github", {"installation_id", "setup_action", "state"}, "installationId", "installation_id"},
          Case{"google-drive", {"code", "state"}, "code", "code"},
          Case{"google-calendar", {"code", "state"}, "code", "code"},
          Case{"vercel", {"code", "state"}, "code", "code"},
          Case{"railway", {"code", "state"}, "code", "code"},
          Case{"trello", {"trelloState", "token"}, "token", "token"}}) {
        SCOPED_TRACE(c.provider);
        Started started = start(demo1, c.provider);
        // An ASSERT, because press cuts its path out of this address and could not go on without
        // it.
        ASSERT_EQ(started.url.rfind("http://127.0.0.1:", 0), 0u) << started.url;
        auto page = http.get(started.url);
        EXPECT_EQ(page.status, 200);
        // The page has to work without scripts: its buttons are plain posts, and the return is the
        // refresh tag that press reads.
        EXPECT_EQ(page.body.find("<script"), std::string::npos);
        EXPECT_NE(page.body.find("Authorise"), std::string::npos);
        EXPECT_NE(page.body.find("Deny"), std::string::npos);

        std::string back = press(started, "allow");
        EXPECT_EQ(back.rfind("quorvel://localhost/?view=apps&", 0), 0u) << back;
        for (const char* p : c.params)
            EXPECT_FALSE(param(back, p).empty()) << p << " in " << back;
        // Trello's state comes back under a name of its own, but it must be the same state that
        // start was given.
        std::string state = param(back, std::string(c.provider) == "trello" ? "trelloState" : "state");
        EXPECT_EQ(state, started.state);
        std::string url = server.chat("/apps/" + std::string(c.provider) + "/complete");
        json body = {{"state", state}, {c.proof_field, param(back, c.proof_param)}};
        // Another user cannot complete it, a wrong code does not, and it works once.
        EXPECT_EQ(http.post(url, body, demo2.token).status, 400);
        EXPECT_EQ(http.post(url, {{"state", state}, {c.proof_field, "forged"}}, demo1.token).status, 400);
        // The two refused attempts above used the same state, so this success also shows that a
        // failed try does not use it up.
        auto done = http.post(url, body, demo1.token);
        ASSERT_EQ(done.status, 200) << done.body;
        EXPECT_EQ(done.json_body["canManage"], true);
        // A new connection has no routes until one is saved.
        EXPECT_EQ(done.json_body["subscriptions"], json::array());
        // The very same request as the one that just succeeded; the state is now spent.
        EXPECT_EQ(http.post(url, body, demo1.token).status, 400);
    }
    // A denied authorisation leaves nothing to complete; the window learns why, with
    // its state so that the client knows which connection was refused.
    for (const char* provider : {"trello", "vercel", "google-drive"}) {
        SCOPED_TRACE(provider);
        Started denied = start(demo1, provider);
        std::string back = press(denied, "deny");
        EXPECT_EQ(param(back, "error"), "access_denied") << back;
        EXPECT_EQ(param(back, std::string(provider) == "trello" ? "trelloState" : "state"), denied.state);
        // param gives an empty string for a missing name, so this checks that a refusal brings no
        // code.
        EXPECT_EQ(param(back, "code"), "");
        // The refusal also ends the page itself, so its address cannot be used to allow the
        // connection later.
        EXPECT_EQ(http.get(denied.url).status, 404);
    }
}

// Saves a route between two authorisations of the same account, so that the test can tell a
// renewed connection from a new one: the id, the route and the number of connections must all stay
// as they were.
TEST_F(Apps, AuthorisingTheSameAccountAgainRenewsItsConnection) {
    json first = connect_github(demo1);
    auto saved = http.post(server.chat("/apps/github/subscriptions"),
                           {{"installationId", first["id"]},
                            {"channelId", general},
                            {"repositoryIds", {"101"}},
                            {"events", {"push"}}},
                           demo1.token);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The list also contains connections of others that are seen through a shared channel, so only
    // those this user manages are counted.
    auto own = [&](const SignIn& who) {
        std::vector<json> out;
        for (const auto& i :
             http.get(server.chat("/apps/installations"), who.token).json_body["installations"])
            if (i["canManage"] == true && i["provider"] == "github")
                out.push_back(i);
        return out;
    };
    // Counted before the second authorisation and compared afterwards, so the test does not depend
    // on how many there were to begin with.
    std::size_t before = own(demo1).size();

    // A second full exchange with a state of its own; only the outside account is the same.
    json again = connect_github(demo1);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["externalAccountLogin"], first["externalAccountLogin"]);
    ASSERT_EQ(again["subscriptions"].size(), 1u) << "the route stays with the renewed connection";
    EXPECT_EQ(own(demo1).size(), before);
    // Another person's authorisation of the same outside account is their own connection.
    json theirs = connect_github(demo2);
    EXPECT_NE(theirs["id"], first["id"]);
    EXPECT_EQ(theirs["subscriptions"], json::array());
}

// Follows one route from saving to removal: who can see it, what it delivers and who may take it
// away.
TEST_F(Apps, RoutedEventsArriveLiveAsBotMessagesUntilTheRouteIsRemoved) {
    json inst = connect_github(demo1);
    std::string id = inst["id"];
    // Repository "101", used for the route below, goes by the name checked here; the saved route
    // must show that same name.
    auto repos = http.get(server.chat("/apps/github/installations/" + id + "/repositories"), demo1.token);
    ASSERT_EQ(repos.status, 200);
    EXPECT_EQ(repos.json_body["repositories"][0]["full_name"], "acme/web");
    // Others' connections are not theirs to read.
    EXPECT_EQ(http.get(server.chat("/apps/github/installations/" + id + "/repositories"), demo2.token).status,
              404);

    auto saved = http.post(
        server.chat("/apps/github/subscriptions"),
        {{"installationId", id}, {"channelId", general}, {"repositoryIds", {"101"}}, {"events", {"push"}}},
        demo1.token);
    ASSERT_EQ(saved.status, 200) << saved.body;
    json sub = saved.json_body["subscriptions"][0];
    std::string route = sub["routeId"];
    EXPECT_EQ(sub["externalResourceName"], "acme/web");

    // Another member sees the route through the channel, without managing it; the demo
    // seed's connection shows its route in #design the same way.
    auto listed = http.get(server.chat("/apps/installations"), demo2.token).json_body["installations"];
    // The connection just made and the one from the demo seed, which comes second, as the check of
    // its channel below shows.
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& seen : listed) {
        EXPECT_EQ(seen["canManage"], false);
        EXPECT_EQ(seen["subscriptions"][0]["canManage"], false);
    }
    EXPECT_EQ(listed[1]["subscriptions"][0]["channelId"], design);
    // Nobody else sees routes of a private channel they are not in.
    EXPECT_EQ(http.get(server.chat("/apps/installations"), demo3.token).json_body["installations"].size(),
              1u);

    // Joined before any event is fired, so that the live message cannot be missed.
    auto ws = joined(demo2, general);
    // Returns how many messages the event led to. An answer without that number gives -1, which
    // cannot be mistaken for "none delivered".
    auto fire = [&](const char* event) {
        auto answer = http.post(
            server.chat("/dev/apps/github/events"),
            {{"event", event}, {"resourceId", "101"}, {"summary", "<b>fix</b> the build"}}, demo1.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body.value("delivered", -1);
    };
    // The route only names "push". As nothing is posted for this event, the next message frame
    // must come from the push.
    EXPECT_EQ(fire("issues"), 0); // not a routed event
    EXPECT_EQ(fire("push"), 1);
    json frame = ws->expect("message");
    json message = frame["message"];
    EXPECT_EQ(message["is_bot"], true);
    EXPECT_EQ(message["bot_name"], "GitHub");
    // The header comes first and the event's summary in the block after it.
    EXPECT_EQ(message["blocks"][0]["type"], "header");
    // Provider text is data, never markup.
    EXPECT_EQ(message["blocks"][1]["text"]["text"], "<b>fix</b> the build");
    // The blocks keep the tag as plain characters, but the message's text is HTML, so the raw tag
    // must not appear there.
    EXPECT_EQ(message["text"].get<std::string>().find("<b>"), std::string::npos);

    // Only the owner removes it; then events stop.
    EXPECT_EQ(http.del(server.chat("/apps/github/routes/" + route), demo2.token).status, 404);
    EXPECT_EQ(http.del(server.chat("/apps/github/routes/" + route), demo1.token).status, 204);
    // The connection still exists at this point, so it is the missing route alone that stops the
    // delivery.
    EXPECT_EQ(fire("push"), 0);
    // Someone else's connection gets the same 404 as one that is already gone, which the last line
    // checks.
    EXPECT_EQ(http.del(server.chat("/apps/installations/" + id), demo2.token).status, 404);
    EXPECT_EQ(http.del(server.chat("/apps/installations/" + id), demo1.token).status, 204);
    EXPECT_EQ(http.del(server.chat("/apps/installations/" + id), demo1.token).status, 404);
}

// First a table of requests to be accepted or refused, then one route that is saved, edited and
// tried with events after each step.
TEST_F(Apps, SavingARouteChecksItsResourcesEventsAndEditsInPlace) {
    // Like connect_github, but for providers that prove the authorisation with a code, or with a
    // token in Trello's case. Returns only the connection's id, or an empty string.
    auto connect = [&](const std::string& provider) {
        Started started = start(demo1, provider);
        std::string back = press(started, "allow");
        bool trello = provider == "trello";
        auto done = http.post(
            server.chat("/apps/" + provider + "/complete"),
            {{"state", started.state}, {trello ? "token" : "code", param(back, trello ? "token" : "code")}},
            demo1.token);
        EXPECT_EQ(done.status, 200) << done.body;
        return done.json_body.value("id", "");
    };
    std::string drive = connect("google-drive"), trello = connect("trello");
    auto save = [&](const std::string& provider, json body) {
        return http.post(server.chat("/apps/" + provider + "/subscriptions"), body, demo1.token);
    };
    // One key more than a Drive route may have. `five` drops the last, at index 5, so the table
    // tests both sides of the limit: five are accepted, six are refused.
    json six = {"rk-fld-design", "rk-fld-specs", "rk-fld-notes",
                "rk-fld-brand",  "rk-fld-legal", "rk-drv-team"};
    json five = six;
    five.erase(5);
    struct Case {
        const char* name;
        std::string provider;
        json body;
        int status;
    };
    // Each refused request is valid apart from the one thing its name mentions, so the status can
    // be traced to that. "fld-design", for example, lacks the "rk-" at the start of the accepted
    // keys.
    for (const Case& c : {
             Case{"no events",
                  "google-drive",
                  {{"installationId", drive},
                   {"channelId", general},
                   {"resourceKeys", five},
                   {"events", json::array()}},
                  400},
             Case{"six drive resources",
                  "google-drive",
                  {{"installationId", drive},
                   {"channelId", general},
                   {"resourceKeys", six},
                   {"events", {"google.workspace.drive.file.v3.added"}}},
                  400},
             Case{"drive ids are not keys",
                  "google-drive",
                  {{"installationId", drive},
                   {"channelId", general},
                   {"resourceKeys", {"fld-design"}},
                   {"events", {"google.workspace.drive.file.v3.added"}}},
                  400},
             Case{"five drive resources",
                  "google-drive",
                  {{"installationId", drive},
                   {"channelId", general},
                   {"resourceKeys", five},
                   {"events", {"google.workspace.drive.file.v3.added"}}},
                  200},
             Case{"unknown trello list",
                  "trello",
                  {{"installationId", trello},
                   {"channelId", general},
                   {"boardId", "brd_road"},
                   {"listIds", {"lst_x"}},
                   {"events", {"card_moved"}}},
                  400},
             Case{"another user's channel",
                  "trello",
                  {{"installationId", trello},
                   {"channelId", "nope"},
                   {"boardId", "brd_road"},
                   {"events", {"card_moved"}}},
                  404},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.provider, c.body).status, c.status);
    }

    // All lists (an empty set) and one list; editing keeps the route id.
    json body = {{"installationId", trello},
                 {"channelId", general},
                 {"boardId", "brd_road"},
                 {"listIds", json::array()},
                 {"events", {"card_moved"}}};
    // The refused Trello requests above must have left nothing behind: the saved route is expected
    // as the first subscription.
    auto first = save("trello", body);
    ASSERT_EQ(first.status, 200) << first.body;
    std::string route = first.json_body["subscriptions"][0]["routeId"];
    // Fires the same card event each time and varies only the list, so a changed result comes from
    // the route's choice of lists.
    auto fire = [&](const char* list) {
        return http
            .post(server.chat("/dev/apps/trello/events"),
                  {{"event", "card_moved"}, {"resourceId", "brd_road"}, {"listId", list}}, demo1.token)
            .json_body.value("delivered", -1);
    };
    // The route names no list, so an event from any list of the board is delivered.
    EXPECT_EQ(fire("lst_done"), 1);
    // Sending the route's id turns the same request into an edit; without it the body would
    // describe a new route.
    body["routeId"] = route;
    body["listIds"] = {"lst_todo"};
    auto edited = save("trello", body);
    // Still one subscription with the same id: the edit replaced the route and did not add a
    // second.
    ASSERT_EQ(edited.json_body["subscriptions"].size(), 1u);
    EXPECT_EQ(edited.json_body["subscriptions"][0]["routeId"], route);
    // The event that was delivered before the edit is now left out, and only the chosen list gets
    // through.
    EXPECT_EQ(fire("lst_done"), 0);
    EXPECT_EQ(fire("lst_todo"), 1);
}

} // namespace
} // namespace quorvel::test
