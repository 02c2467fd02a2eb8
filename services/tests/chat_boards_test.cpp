// Boards: routes, access through the token's workspace, "task-" events and renumbering.
#include "chat_support.h"

namespace quorvel::test {
namespace {

class BoardsTest : public ChatTest {
  protected:
    json made(const HttpAnswer& answer, const char* field) {
        EXPECT_EQ(answer.status, 201) << answer.body;
        return answer.json_body.value(field, json::object());
    }
    json board(const SignIn& who, const std::string& name) {
        return made(http.post(server.chat("/task-boards"), {{"name", name}}, who.token), "board");
    }
    json list(const SignIn& who, const std::string& board_id, const std::string& name) {
        return made(
            http.post(server.chat("/task-boards/" + board_id + "/lists"), {{"name", name}}, who.token),
            "list");
    }
    json card(const SignIn& who, const std::string& list_id, const json& body) {
        return made(http.post(server.chat("/task-lists/" + list_id + "/cards"), body, who.token), "card");
    }
    HttpAnswer move(const SignIn& who, const std::string& card_id, const std::string& list_id,
                    double position) {
        return http.post(server.chat("/task-cards/" + card_id + "/move"),
                         {{"toListId", list_id}, {"position", position}}, who.token);
    }
    std::vector<std::string> card_order(const SignIn& who, const std::string& board_id,
                                        const std::string& list_id) {
        auto answer = http.get(server.chat("/task-boards/" + board_id), who.token);
        std::vector<json> cards;
        for (const auto& c : answer.json_body["cards"])
            if (c["listId"] == list_id)
                cards.push_back(c);
        std::stable_sort(cards.begin(), cards.end(), [](const json& a, const json& b) {
            return a["position"].get<double>() < b["position"].get<double>() ||
                   (a["position"] == b["position"] &&
                    a["id"].get<std::string>() < b["id"].get<std::string>());
        });
        std::vector<std::string> ids;
        for (const auto& c : cards)
            ids.push_back(c["title"]);
        return ids;
    }
};

TEST_F(BoardsTest, BoardsListsAndCardsKeepTheirFieldsAndOrder) {
    json b = board(demo2, "  Roadmap  ");
    EXPECT_EQ(b["name"], "Roadmap");
    EXPECT_EQ(b["createdBy"], demo2.user_id);
    std::string id = b["id"];
    json todo = list(demo2, id, "To do");
    json done = list(demo2, id, "Done");
    EXPECT_EQ(todo["position"], 1024.0);
    EXPECT_EQ(done["position"], 2048.0);
    json c = card(
        demo3, todo["id"],
        {{"title", "Ship"}, {"description", "<p>x</p>"}, {"assigneeId", demo2.user_id}, {"dueDate", 5000}});
    EXPECT_EQ(c["boardId"], id);
    EXPECT_EQ(c["assigneeId"], demo2.user_id);
    EXPECT_EQ(c["dueDate"], 5000);
    EXPECT_EQ(c["position"], 1024.0);
    EXPECT_EQ(c["createdBy"], demo3.user_id);

    auto patched = http.patch(server.chat("/task-cards/" + c["id"].get<std::string>()),
                              {{"dueDate", nullptr}, {"title", "Ship it"}}, demo2.token);
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_TRUE(patched.json_body["card"]["dueDate"].is_null());
    EXPECT_EQ(patched.json_body["card"]["description"], "<p>x</p>");

    ASSERT_EQ(move(demo2, c["id"], done["id"], 512).status, 200);
    auto got = http.get(server.chat("/task-boards/" + id), demo3.token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json_body["lists"].size(), 2u);
    EXPECT_EQ(got.json_body["cards"][0]["listId"], done["id"]);
    EXPECT_EQ(got.json_body["cards"][0]["position"], 512.0);

    EXPECT_EQ(http.del(server.chat("/task-lists/" + done["id"].get<std::string>()), demo2.token).status, 204);
    EXPECT_TRUE(http.get(server.chat("/task-boards/" + id), demo2.token).json_body["cards"].empty());
    EXPECT_EQ(http.del(server.chat("/task-boards/" + id), demo2.token).status, 204);
    EXPECT_EQ(http.get(server.chat("/task-boards/" + id), demo2.token).status, 404);
    EXPECT_EQ(http.del(server.chat("/task-boards/" + id), demo2.token).status, 404);
}

TEST_F(BoardsTest, BadInputIsRefusedWithItsReason) {
    std::string id = board(demo2, "Roadmap")["id"];
    std::string list_id = list(demo2, id, "To do")["id"];
    struct Case {
        const char* name;
        HttpAnswer answer;
        int status;
        const char* error;
    };
    Case cases[] = {
        {"blank board name", http.post(server.chat("/task-boards"), {{"name", "  "}}, demo2.token), 400,
         "Board name is required"},
        {"long board name",
         http.post(server.chat("/task-boards"), {{"name", std::string(121, 'x')}}, demo2.token), 400,
         "Board name is too long"},
        {"card without title",
         http.post(server.chat("/task-lists/" + list_id + "/cards"), json::object(), demo2.token), 400,
         "Card title is required"},
        {"assignee from outside",
         http.post(server.chat("/task-lists/" + list_id + "/cards"),
                   {{"title", "x"}, {"assigneeId", "nobody"}}, demo2.token),
         400, "The assignee is not a member of this workspace"},
        {"move to unknown list",
         http.post(server.chat("/task-cards/none/move"), {{"toListId", list_id}, {"position", 1}},
                   demo2.token),
         404, "Card not found"},
        {"list without change",
         http.patch(server.chat("/task-lists/" + list_id), json::object(), demo2.token), 400,
         "name or position is required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.body;
        EXPECT_EQ(c.answer.json_body.value("error", ""), c.error) << c.name;
    }
}

TEST_F(BoardsTest, AnotherWorkspacesBoardsAreNotFound) {
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    std::string side_token =
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"];
    SignIn side{side_token, demo1.user_id, side_org};
    json b = board(side, "Private plans");
    std::string list_id = list(side, b["id"], "Ideas")["id"];
    std::string card_id = card(side, list_id, {{"title", "Secret"}})["id"];

    // demo2 belongs to the main workspace only; demo1 bound to main sees main's boards only.
    for (const SignIn* who : {&demo2, &demo1}) {
        for (const auto& b2 : http.get(server.chat("/task-boards"), who->token).json_body["boards"])
            EXPECT_NE(b2["id"], b["id"]);
        EXPECT_EQ(http.get(server.chat("/task-boards/" + b["id"].get<std::string>()), who->token).status,
                  404);
        EXPECT_EQ(http.patch(server.chat("/task-lists/" + list_id), {{"name", "x"}}, who->token).status, 404);
        EXPECT_EQ(http.del(server.chat("/task-cards/" + card_id), who->token).status, 404);
        EXPECT_EQ(http.get(server.chat("/task-cards/" + card_id + "/details"), who->token).status, 404);
    }
    EXPECT_EQ(http.get(server.chat("/task-boards"), "").status, 401);
}

TEST_F(BoardsTest, EveryMemberSocketHearsChangesWithTheActor) {
    auto ws2 = open(demo2.token);
    auto ws3 = open(demo3.token);
    json b = board(demo3, "Live");
    for (auto* ws : {ws2.get(), ws3.get()}) {
        json frame = ws->expect("task-board-created");
        EXPECT_EQ(frame["board"]["id"], b["id"]);
        EXPECT_EQ(frame["actorId"], demo3.user_id);
    }
    json l = list(demo3, b["id"], "Doing");
    EXPECT_EQ(ws2->expect("task-list-created")["list"]["id"], l["id"]);
    json c = card(demo3, l["id"], {{"title", "One"}});
    EXPECT_EQ(ws2->expect("task-card-created")["card"]["title"], "One");
    ASSERT_EQ(move(demo3, c["id"], l["id"], 10).status, 200);
    json moved = ws2->expect("task-card-moved");
    EXPECT_EQ(moved["card"]["position"], 10.0);
    EXPECT_EQ(moved["actorId"], demo3.user_id);
    auto labelled = http.post(server.chat("/task-cards/" + c["id"].get<std::string>() + "/labels"),
                              {{"name", "Urgent"}, {"color", "#e11d48"}}, demo3.token);
    ASSERT_EQ(labelled.status, 200) << labelled.body;
    EXPECT_EQ(labelled.json_body["details"]["labels"][0]["name"], "Urgent");
    EXPECT_EQ(ws2->expect("task-card-details-updated")["cardId"], c["id"]);
    ASSERT_EQ(http.del(server.chat("/task-cards/" + c["id"].get<std::string>()), demo3.token).status, 204);
    EXPECT_EQ(ws2->expect("task-card-deleted")["cardId"], c["id"]);
    ASSERT_EQ(http.del(server.chat("/task-lists/" + l["id"].get<std::string>()), demo3.token).status, 204);
    EXPECT_EQ(ws2->expect("task-list-deleted")["listId"], l["id"]);
    ASSERT_EQ(http.del(server.chat("/task-boards/" + b["id"].get<std::string>()), demo3.token).status, 204);
    EXPECT_EQ(ws2->expect("task-board-deleted")["boardId"], b["id"]);
}

// Halving one gap again and again would run out of precision; the service spreads
// the list out again first and tells every client, the acting one included.
TEST_F(BoardsTest, ACrowdedListIsRenumberedInItsOrder) {
    std::string id = board(demo2, "Dense")["id"];
    std::string l = list(demo2, id, "All")["id"];
    card(demo2, l, {{"title", "first"}});
    std::string second = card(demo2, l, {{"title", "second"}})["id"];
    std::string dropped = card(demo2, l, {{"title", "dropped"}})["id"];
    auto ws = open(demo2.token);
    double low = 1024, high = 2048;
    json last;
    for (int drop = 0; drop < 60; ++drop) {
        double position = (low + high) / 2;
        auto answer = move(demo2, dropped, l, position);
        ASSERT_EQ(answer.status, 200) << answer.body;
        last = answer.json_body["card"];
        high = last["position"].get<double>();
        low = http.get(server.chat("/task-boards/" + id), demo2.token).json_body["cards"][0]["position"];
        EXPECT_LT(low, high) << "drop " << drop;
    }
    EXPECT_EQ(card_order(demo2, id, l), (std::vector<std::string>{"first", "dropped", "second"}));
    bool announced = false;
    for (const auto& frame : ws->collect(300))
        if (frame["type"] == "task-card-updated" && frame["card"]["id"] == second &&
            !frame.contains("actorId"))
            announced = true;
    EXPECT_TRUE(announced);
}

} // namespace
} // namespace quorvel::test
