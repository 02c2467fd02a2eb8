// Boards: routes, access through the token's workspace, "task-" events and renumbering.
#include "chat_support.h"

namespace quorvel::test {
namespace {

// Drives the board routes of the chat service as signed-in members and checks the answers, the
// stored state and the frames sent to open sockets. The fixture's helpers build from the outside
// in: a board, a list on it, a card in that list, each returning the created object whose id the
// next call needs. The tests then patch, move or delete these and look at the answer, read the
// board or card back, or wait for a frame. A socket has to be open before the change whose frame
// it is to hear.
class BoardsTest : public ChatTest {
  protected:
    // Unpacks the created object from a 201 answer. On another status it records a failure and
    // returns whatever the field holds, or an empty object if it is missing, since ASSERT cannot
    // be used in a function with a result.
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
    // The body goes out as given, so a test can add optional fields such as assigneeId or dueDate
    // to the title.
    json card(const SignIn& who, const std::string& list_id, const json& body) {
        return made(http.post(server.chat("/task-lists/" + list_id + "/cards"), body, who.token), "card");
    }
    // Returns the raw answer, because the position the service settles on can differ from the one
    // sent and callers may need to read it.
    HttpAnswer move(const SignIn& who, const std::string& card_id, const std::string& list_id,
                    double position) {
        return http.post(server.chat("/task-cards/" + card_id + "/move"),
                         {{"toListId", list_id}, {"position", position}}, who.token);
    }
    // Reads the whole board, keeps the cards of one list and returns their titles in the order a
    // client would show them.
    std::vector<std::string> card_order(const SignIn& who, const std::string& board_id,
                                        const std::string& list_id) {
        auto answer = http.get(server.chat("/task-boards/" + board_id), who.token);
        std::vector<json> cards;
        for (const auto& c : answer.json_body["cards"])
            if (c["listId"] == list_id)
                cards.push_back(c);
        // Sorts by position and, where two are equal, by id, so the result does not depend on the
        // order in which the service lists the cards.
        std::stable_sort(cards.begin(), cards.end(), [](const json& a, const json& b) {
            return a["position"].get<double>() < b["position"].get<double>() ||
                   (a["position"] == b["position"] &&
                    a["id"].get<std::string>() < b["id"].get<std::string>());
        });
        // Holds the titles, which are easier to read in a failed comparison than generated ids.
        std::vector<std::string> ids;
        for (const auto& c : cards)
            ids.push_back(c["title"]);
        return ids;
    }
};

TEST_F(BoardsTest, BoardsListsAndCardsKeepTheirFieldsAndOrder) {
    // The spaces around the name are there to be trimmed; the stored name is compared without
    // them.
    json b = board(demo2, "  Roadmap  ");
    EXPECT_EQ(b["name"], "Roadmap");
    EXPECT_EQ(b["createdBy"], demo2.user_id);
    std::string id = b["id"];
    json todo = list(demo2, id, "To do");
    json done = list(demo2, id, "Done");
    // New entries go to the end in steps of 1024: the first list gets 1024 and the second 2048.
    // The wide gaps leave room to place something in between without touching the neighbours.
    EXPECT_EQ(todo["position"], 1024.0);
    EXPECT_EQ(done["position"], 2048.0);
    // demo3 adds a card to a board that demo2 made: membership of the workspace is enough, and
    // createdBy names the one who acted.
    json c = card(
        demo3, todo["id"],
        {{"title", "Ship"}, {"description", "<p>x</p>"}, {"assigneeId", demo2.user_id}, {"dueDate", 5000}});
    EXPECT_EQ(c["boardId"], id);
    EXPECT_EQ(c["assigneeId"], demo2.user_id);
    EXPECT_EQ(c["dueDate"], 5000);
    // Positions count per list, so the first card starts at 1024 again although two lists already
    // exist.
    EXPECT_EQ(c["position"], 1024.0);
    EXPECT_EQ(c["createdBy"], demo3.user_id);

    // A null clears a field, while a field left out of the patch stays as it was. The due date
    // goes and the description remains.
    auto patched = http.patch(server.chat("/task-cards/" + c["id"].get<std::string>()),
                              {{"dueDate", nullptr}, {"title", "Ship it"}}, demo2.token);
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_TRUE(patched.json_body["card"]["dueDate"].is_null());
    EXPECT_EQ(patched.json_body["card"]["description"], "<p>x</p>");

    // The position is taken as sent. 512 is half of the first step, as a client would choose to
    // get in front of a card at 1024.
    ASSERT_EQ(move(demo2, c["id"], done["id"], 512).status, 200);
    auto got = http.get(server.chat("/task-boards/" + id), demo3.token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json_body["lists"].size(), 2u);
    EXPECT_EQ(got.json_body["cards"][0]["listId"], done["id"]);
    EXPECT_EQ(got.json_body["cards"][0]["position"], 512.0);

    // The card was moved to this list before, so deleting the list has to take the card with it
    // and leave the board without cards.
    EXPECT_EQ(http.del(server.chat("/task-lists/" + done["id"].get<std::string>()), demo2.token).status, 204);
    EXPECT_TRUE(http.get(server.chat("/task-boards/" + id), demo2.token).json_body["cards"].empty());
    EXPECT_EQ(http.del(server.chat("/task-boards/" + id), demo2.token).status, 204);
    EXPECT_EQ(http.get(server.chat("/task-boards/" + id), demo2.token).status, 404);
    // Deleting again answers 404 like any unknown board, not a second 204.
    EXPECT_EQ(http.del(server.chat("/task-boards/" + id), demo2.token).status, 404);
}

// Each refusal is checked by status and by its exact text, so changing a message in the service
// means changing it here as well.
TEST_F(BoardsTest, BadInputIsRefusedWithItsReason) {
    std::string id = board(demo2, "Roadmap")["id"];
    std::string list_id = list(demo2, id, "To do")["id"];
    struct Case {
        const char* name;
        HttpAnswer answer;
        int status;
        const char* error;
    };
    // The requests run while this array is being filled, in the order written; the loop below only
    // compares. In the move case the list exists and the card does not, so the 404 speaks of the
    // card. A name of 121 characters is already too long.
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
        // A missing error field reads as an empty string and so shows up as a mismatch.
        EXPECT_EQ(c.answer.json_body.value("error", ""), c.error) << c.name;
    }
}

TEST_F(BoardsTest, AnotherWorkspacesBoardsAreNotFound) {
    // Takes the second workspace in the list, so demo1 has to belong to at least two, with the
    // main one first.
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    std::string side_token =
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"];
    // The same person as demo1 with a token bound to the other workspace. Below, demo1's main
    // token is refused on a board that demo1 made, which shows that the token's workspace decides
    // and not the user.
    SignIn side{side_token, demo1.user_id, side_org};
    json b = board(side, "Private plans");
    std::string list_id = list(side, b["id"], "Ideas")["id"];
    std::string card_id = card(side, list_id, {{"title", "Secret"}})["id"];

    // demo2 belongs to the main workspace only; demo1 bound to main sees main's boards only.
    for (const SignIn* who : {&demo2, &demo1}) {
        // The answer is kept: a loop over a member of the temporary would read freed memory.
        json boards = http.get(server.chat("/task-boards"), who->token).json_body["boards"];
        for (const auto& b2 : boards)
            EXPECT_NE(b2["id"], b["id"]);
        // The answer is 404 and not 403, so it does not tell an outsider that a board with this id
        // exists.
        EXPECT_EQ(http.get(server.chat("/task-boards/" + b["id"].get<std::string>()), who->token).status,
                  404);
        // Lists and cards are addressed without their board, so each of these routes has to find
        // the workspace by itself. They are tried one by one, for reading, changing, deleting and
        // commenting.
        EXPECT_EQ(http.patch(server.chat("/task-lists/" + list_id), {{"name", "x"}}, who->token).status, 404);
        EXPECT_EQ(http.del(server.chat("/task-cards/" + card_id), who->token).status, 404);
        EXPECT_EQ(http.get(server.chat("/task-cards/" + card_id + "/details"), who->token).status, 404);
        EXPECT_EQ(
            http.post(server.chat("/task-cards/" + card_id + "/comments"), {{"body", "<p>x</p>"}}, who->token)
                .status,
            404);
    }
    // Without a token the answer is 401, before there is a workspace to look in.
    EXPECT_EQ(http.get(server.chat("/task-boards"), "").status, 401);
}

TEST_F(BoardsTest, EveryMemberSocketHearsChangesWithTheActor) {
    // Both sockets are opened before the first change; a frame sent earlier would be missed.
    auto ws2 = open(demo2.token);
    auto ws3 = open(demo3.token);
    json b = board(demo3, "Live");
    // ws3 belongs to demo3, who makes the board, so the person acting gets the frame too. The
    // actorId lets a client recognise its own change.
    for (auto* ws : {ws2.get(), ws3.get()}) {
        json frame = ws->expect("task-board-created");
        EXPECT_EQ(frame["board"]["id"], b["id"]);
        EXPECT_EQ(frame["actorId"], demo3.user_id);
    }
    json l = list(demo3, b["id"], "Doing");
    EXPECT_EQ(ws2->expect("task-list-created")["list"]["id"], l["id"]);
    json c = card(demo3, l["id"], {{"title", "One"}});
    EXPECT_EQ(ws2->expect("task-card-created")["card"]["title"], "One");
    // Moves the card within its own list, which is reported as a move just as a change of list
    // would be.
    ASSERT_EQ(move(demo3, c["id"], l["id"], 10).status, 200);
    json moved = ws2->expect("task-card-moved");
    EXPECT_EQ(moved["card"]["position"], 10.0);
    EXPECT_EQ(moved["actorId"], demo3.user_id);
    // Adding a label answers 200 with the card's whole details, unlike the creating routes for
    // boards, lists and cards, which answer 201.
    auto labelled = http.post(server.chat("/task-cards/" + c["id"].get<std::string>() + "/labels"),
                              {{"name", "Urgent"}, {"color", "#e11d48"}}, demo3.token);
    ASSERT_EQ(labelled.status, 200) << labelled.body;
    EXPECT_EQ(labelled.json_body["details"]["labels"][0]["name"], "Urgent");
    EXPECT_EQ(ws2->expect("task-card-details-updated")["cardId"], c["id"]);
    // Deletes from the inside out. A deleted list takes its cards along, so going the other way
    // would leave no card to delete and no card frame to wait for.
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
    // The three cards start at 1024, 2048 and 3072. The last one is then dropped between the other
    // two again and again.
    card(demo2, l, {{"title", "first"}});
    std::string second = card(demo2, l, {{"title", "second"}})["id"];
    std::string dropped = card(demo2, l, {{"title", "dropped"}})["id"];
    // Opened after the cards exist, so the frames gathered at the end come from the moves and not
    // from the setup.
    auto ws = open(demo2.token);
    double low = 1024, high = 2048;
    json last;
    // Each drop halves the gap: 1536, 1280, 1152 and so on. Near 1024 a double can tell apart
    // steps of 2 to the power of -42, so from a gap of 1024 the halving works 52 times and the
    // next midpoint rounds to 1024 itself. Sixty drops go past that point.
    for (int drop = 0; drop < 60; ++drop) {
        double position = (low + high) / 2;
        auto answer = move(demo2, dropped, l, position);
        ASSERT_EQ(answer.status, 200) << answer.body;
        last = answer.json_body["card"];
        // Taken from the answer and not from the value sent, since a renumbering gives the dropped
        // card another position.
        high = last["position"].get<double>();
        // Read again after each drop, because a renumbering can move the first card as well. With
        // an old lower bound the next midpoint could fall outside the gap.
        low = http.get(server.chat("/task-boards/" + id), demo2.token).json_body["cards"][0]["position"];
        EXPECT_LT(low, high) << "drop " << drop;
    }
    EXPECT_EQ(card_order(demo2, id, l), (std::vector<std::string>{"first", "dropped", "second"}));
    bool announced = false;
    // The test never moves the second card, so an update for it can only come from the
    // renumbering. Such a frame has no actorId, so that the acting client does not take it for an
    // echo of its own change and skip it.
    for (const auto& frame : ws->collect(300))
        if (frame["type"] == "task-card-updated" && frame["card"]["id"] == second &&
            !frame.contains("actorId"))
            announced = true;
    EXPECT_TRUE(announced);
}

// Every details operation answers the whole details and tells the workspace.
TEST_F(BoardsTest, CardDetailsKeepChecklistsCommentsAttachmentsAndActivity) {
    auto ws2 = open(demo2.token);
    json b = board(demo3, "Details");
    json l = list(demo3, b["id"], "Doing");
    std::string card_id = card(demo3, l["id"], {{"title", "Ship"}})["id"];
    std::string card_path = "/task-cards/" + card_id;
    // Checks the status and returns the details, or an empty object if there are none. Used
    // without its result where only the status matters.
    auto details = [&](const HttpAnswer& answer) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body.value("details", json::object());
    };

    // Without a title the service names the checklist "Checklist".
    json d = details(http.post(server.chat(card_path + "/checklists"), json::object(), demo3.token));
    // An ASSERT, since the lines below index into the array and would make no sense on an empty
    // one.
    ASSERT_EQ(d["checklists"].size(), 1u);
    EXPECT_EQ(d["checklists"][0]["title"], "Checklist");
    EXPECT_EQ(d["checklists"][0]["position"], 1024.0);
    EXPECT_EQ(ws2->expect("task-card-details-updated")["details"]["checklists"].size(), 1u);
    std::string checklist = d["checklists"][0]["id"];
    d = details(http.post(server.chat(card_path + "/checklists"), {{"title", "QA"}}, demo3.token));
    EXPECT_EQ(d["checklists"][1]["position"], 2048.0);
    // demo2 renames a checklist of demo3, and the spaces around the title are trimmed.
    d = details(
        http.patch(server.chat("/task-checklists/" + checklist), {{"title", " Launch "}}, demo2.token));
    EXPECT_EQ(d["checklists"][0]["title"], "Launch");

    std::string items_path = "/task-checklists/" + checklist + "/items";
    details(http.post(server.chat(items_path), {{"text", "Build"}}, demo3.token));
    d = details(http.post(server.chat(items_path), {{"text", "Test"}}, demo3.token));
    json items = d["checklists"][0]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["text"], "Build");
    // Items count from 1024 within their own checklist, in the same steps as lists and cards.
    EXPECT_EQ(items[1]["position"], 2048.0);
    EXPECT_EQ(items[0]["checked"], false);
    std::string item = items[0]["id"];
    // The item is still called "Build" when it is checked and is renamed afterwards; the activity
    // log compared at the end depends on this order.
    d = details(http.patch(server.chat("/task-checklist-items/" + item), {{"checked", true}}, demo2.token));
    EXPECT_EQ(d["checklists"][0]["items"][0]["checked"], true);
    d = details(
        http.patch(server.chat("/task-checklist-items/" + item), {{"text", "Build it"}}, demo2.token));
    EXPECT_EQ(d["checklists"][0]["items"][0]["text"], "Build it");
    d = details(http.del(server.chat("/task-checklist-items/" + item), demo2.token));
    EXPECT_EQ(d["checklists"][0]["items"].size(), 1u);

    details(http.post(server.chat(card_path + "/comments"), {{"body", "<p>first</p>"}}, demo3.token));
    d = details(http.post(server.chat(card_path + "/comments"), {{"body", "<p>second</p>"}}, demo2.token));
    ASSERT_EQ(d["comments"].size(), 2u);
    // Comments come newest first, so demo3's earlier one stands at index 1.
    EXPECT_EQ(d["comments"][1]["body"], "<p>first</p>");
    EXPECT_EQ(d["comments"][1]["createdBy"], demo3.user_id);
    std::string comment = d["comments"][1]["id"];
    // Boards, cards and checklists can be changed by other members, but a comment only goes at its
    // author's request. demo2 is a member and can see it, hence 403 and not 404.
    EXPECT_EQ(http.del(server.chat("/task-card-comments/" + comment), demo2.token).status, 403);
    d = details(http.del(server.chat("/task-card-comments/" + comment), demo3.token));
    EXPECT_EQ(d["comments"].size(), 1u);

    // Attaching takes two steps across two listeners: the core service stores the file for this
    // card, then the chat service puts it on the card by its id.
    auto upload = http.post(server.core("/upload"),
                            {{"targetType", "task-card"},
                             {"targetId", card_id},
                             {"fileName", "plan.txt"},
                             {"contentType", "text/plain"},
                             {"fileData", "cGxhbg=="}},
                            demo3.token);
    ASSERT_EQ(upload.status, 201) << upload.body;
    std::string file_id = upload.json_body["file"]["id"];
    d = details(http.post(server.chat(card_path + "/attachments"), {{"attachmentId", file_id}}, demo3.token));
    ASSERT_EQ(d["attachments"].size(), 1u);
    EXPECT_EQ(d["attachments"][0]["name"], "plan.txt");
    // The newest activity comes first, so index 0 is the line for the attachment just made.
    EXPECT_EQ(d["activities"][0]["message"], "attached plan.txt");
    EXPECT_EQ(d["activities"][0]["createdBy"], demo3.user_id);
    d = details(http.del(server.chat(card_path + "/attachments/" + file_id), demo3.token));
    EXPECT_TRUE(d["attachments"].empty());

    // Removes the renamed checklist, which leaves the one called "QA".
    d = details(http.del(server.chat("/task-checklists/" + checklist), demo3.token));
    EXPECT_EQ(d["checklists"].size(), 1u);
    std::vector<std::string> log;
    for (const auto& a : d["activities"])
        log.push_back(a["message"]);
    // Newest first. Each line keeps the title of its moment: the checklist was added as
    // "Checklist" and removed as "Launch", and "Build" was completed before it became "Build it".
    // Renaming, adding or removing an item, commenting and detaching a file leave no line.
    EXPECT_EQ(
        log, (std::vector<std::string>{"removed the checklist Launch", "attached plan.txt", "completed Build",
                                       "added the checklist QA", "added the checklist Checklist"}));
}

TEST_F(BoardsTest, CardFieldChangesAreLoggedOnceEach) {
    // The log lines carry the full name, which is fetched from the core service so that the
    // expected text does not depend on the seeded names.
    auto name_of = [&](const SignIn& who) {
        return http.get(server.core("/users/" + who.user_id), demo3.token)
            .json_body["user"]["fullName"]
            .get<std::string>();
    };
    auto ws2 = open(demo2.token);
    json b = board(demo3, "Log");
    json l = list(demo3, b["id"], "Doing");
    std::string card_id = card(demo3, l["id"], {{"title", "Ship"}})["id"];
    std::string card_path = "/task-cards/" + card_id;
    struct Case {
        json patch;
        std::vector<std::string> lines; // newest first
    };
    // These run in order on one card, and each expects the state the one before has left: the same
    // due date sent twice logs a line only the first time, and a third, different one counts as a
    // change. A new title logs nothing. The last patch sets two fields, and the assignee comes
    // first because its line is the newer.
    const std::vector<Case> cases = {
        {{{"dueDate", 86400000}}, {"set the due date"}},
        {{{"dueDate", 86400000}}, {}},
        {{{"dueDate", 172800000}}, {"changed the due date"}},
        {{{"dueDate", nullptr}}, {"removed the due date"}},
        {{{"assigneeId", demo2.user_id}}, {"assigned this card to " + name_of(demo2)}},
        {{{"assigneeId", nullptr}}, {"removed the assignee"}},
        {{{"description", "<p>a</p>"}}, {"added a description"}},
        {{{"description", "<p>b</p>"}, {"title", "Ship it"}}, {"changed the description"}},
        {{{"description", nullptr}}, {"removed the description"}},
        {{{"title", "Ship now"}}, {}},
        {{{"dueDate", 1000}, {"assigneeId", demo3.user_id}},
         {"assigned this card to " + name_of(demo3), "set the due date"}},
    };
    // Number of lines the card should have so far: new ones are added at the front and old ones
    // stay.
    std::size_t logged = 0;
    for (const auto& c : cases) {
        auto answer = http.patch(server.chat(card_path), c.patch, demo3.token);
        ASSERT_EQ(answer.status, 200) << c.patch.dump() << answer.body;
        auto d = http.get(server.chat(card_path + "/details"), demo3.token).json_body["details"];
        // Comparing the exact total also catches a line too many, which matters for the patches
        // that should log nothing.
        ASSERT_EQ(d["activities"].size(), logged + c.lines.size()) << c.patch.dump();
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(d["activities"][i]["message"], c.lines[i]) << c.patch.dump();
        // Has to be raised before the frame is checked below, because that frame carries the whole
        // log and not just the new lines.
        logged += c.lines.size();
        // Expected for each patch, also for those that log nothing, such as the repeated due date.
        ws2->expect("task-card-updated");
        // Someone else's open dialog hears of new lines as a details change.
        if (!c.lines.empty()) {
            EXPECT_EQ(ws2->expect("task-card-details-updated")["details"]["activities"].size(), logged);
        }
    }
}

TEST_F(BoardsTest, ABoardCarriesWhatItsCardTilesShow) {
    json b = board(demo3, "Tiles");
    json l = list(demo3, b["id"], "Doing");
    // One card gets something of each kind and the other stays bare, to see what the board says
    // about both.
    std::string busy = card(demo3, l["id"], {{"title", "Busy"}})["id"];
    std::string plain = card(demo3, l["id"], {{"title", "Plain"}})["id"];
    std::string path = "/task-cards/" + busy;
    auto ok = [](const HttpAnswer& answer) { EXPECT_EQ(answer.status, 200) << answer.body; };
    ok(http.post(server.chat(path + "/labels"), {{"name", "Bug"}, {"color", "#f87168"}}, demo3.token));
    ok(http.post(server.chat(path + "/labels"), {{"name", "UI"}, {"color", "#0c66e4"}}, demo3.token));
    auto first = http.post(server.chat(path + "/checklists"), json::object(), demo3.token);
    ok(first);
    std::string checklist = first.json_body["details"]["checklists"][0]["id"];
    // Three open items here and one checked item on a second checklist, so the totals have to be
    // summed over the checklists: four items, one of them done.
    for (const char* text : {"a", "b", "c"})
        ok(http.post(server.chat("/task-checklists/" + checklist + "/items"), {{"text", text}}, demo3.token));
    auto second = http.post(server.chat(path + "/checklists"), {{"title", "More"}}, demo3.token);
    std::string more = second.json_body["details"]["checklists"][1]["id"];
    auto item = http.post(server.chat("/task-checklists/" + more + "/items"), {{"text", "d"}}, demo3.token);
    std::string item_id = item.json_body["details"]["checklists"][1]["items"][0]["id"];
    ok(http.patch(server.chat("/task-checklist-items/" + item_id), {{"checked", true}}, demo3.token));
    ok(http.post(server.chat(path + "/comments"), {{"body", "<p>one</p>"}}, demo3.token));
    ok(http.post(server.chat(path + "/comments"), {{"body", "<p>two</p>"}}, demo2.token));
    auto upload = http.post(server.core("/upload"),
                            {{"targetType", "task-card"},
                             {"targetId", busy},
                             {"fileName", "plan.txt"},
                             {"contentType", "text/plain"},
                             {"fileData", "cGxhbg=="}},
                            demo3.token);
    ASSERT_EQ(upload.status, 201) << upload.body;
    ok(http.post(server.chat(path + "/attachments"), {{"attachmentId", upload.json_body["file"]["id"]}},
                 demo3.token));
    // A card of another board does not count.
    json other = list(demo3, board(demo3, "Other")["id"], "Doing");
    std::string elsewhere = card(demo3, other["id"], {{"title", "Elsewhere"}})["id"];
    // Uses a comment, which would give this card a summary of its own if the board's query did not
    // keep to its own cards.
    ok(http.post(server.chat("/task-cards/" + elsewhere + "/comments"), {{"body", "<p>x</p>"}}, demo3.token));

    // demo2 reads the board although demo3 did nearly all the work, so the totals are not tied to
    // the person asking.
    auto answer = http.get(server.chat("/task-boards/" + b["id"].get<std::string>()), demo2.token);
    ASSERT_EQ(answer.status, 200) << answer.body;
    json summaries = answer.json_body["cardSummaries"];
    // The summaries are keyed by card id, and a card with nothing to show has no entry. A client
    // has to read a missing entry as all zeros and no labels.
    ASSERT_EQ(summaries.size(), 1u) << summaries.dump();
    EXPECT_FALSE(summaries.contains(plain));
    json s = summaries[busy];
    // The labels stand in the order the card's details give them.
    json labels = http.get(server.chat(path + "/details"), demo3.token).json_body["details"]["labels"];
    ASSERT_EQ(s["labels"].size(), 2u);
    // Compares whole objects, so a label in a summary must have exactly id, name and color; one
    // more field would fail here.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(
            s["labels"][i],
            (json{{"id", labels[i]["id"]}, {"name", labels[i]["name"]}, {"color", labels[i]["color"]}}));
    EXPECT_EQ(s["checklistItems"], 4);
    EXPECT_EQ(s["checkedItems"], 1);
    EXPECT_EQ(s["comments"], 2);
    EXPECT_EQ(s["attachments"], 1);
}

TEST_F(BoardsTest, CardDetailsRefuseBadInputWithItsReason) {
    json b = board(demo3, "Checks");
    json l = list(demo3, b["id"], "Doing");
    std::string card_id = card(demo3, l["id"], {{"title", "Ship"}})["id"];
    std::string card_path = "/task-cards/" + card_id;
    // Hides the fixture's helper of the same name for the rest of this test, so that helper cannot
    // be called directly below. The card() call still works, as it uses the helper from within the
    // fixture.
    auto made = http.post(server.chat(card_path + "/checklists"), json::object(), demo3.token);
    std::string checklist = made.json_body["details"]["checklists"][0]["id"];
    std::string other_card = card(demo3, l["id"], {{"title", "Other"}})["id"];
    // A valid upload, but made for the other card. Attaching it to the first card has to fail for
    // that reason alone.
    auto other = http.post(server.core("/upload"),
                           {{"targetType", "task-card"},
                            {"targetId", other_card},
                            {"fileName", "x.txt"},
                            {"contentType", "text/plain"},
                            {"fileData", "eA=="}},
                           demo3.token);
    // Has to hold before the table is filled, because one of its requests uses the id of this
    // file.
    ASSERT_EQ(other.status, 201) << other.body;
    // As the table is built, its requests are sent in turn. A comment made of markup and spaces
    // alone counts as empty. A missing checklist or item is 404, while an upload that exists but
    // belongs to another card is 400. Without a token the answer is 401, even though that
    // checklist exists.
    struct Case {
        const char* what;
        HttpAnswer answer;
        int status;
    } cases[] = {
        {"blank checklist title",
         http.post(server.chat(card_path + "/checklists"), {{"title", " "}}, demo3.token), 400},
        {"blank item",
         http.post(server.chat("/task-checklists/" + checklist + "/items"), {{"text", ""}}, demo3.token),
         400},
        {"missing checklist",
         http.post(server.chat("/task-checklists/nope/items"), {{"text", "x"}}, demo3.token), 404},
        {"missing item", http.patch(server.chat("/task-checklist-items/nope"), json::object(), demo3.token),
         404},
        {"empty comment",
         http.post(server.chat(card_path + "/comments"), {{"body", "<p>&nbsp; </p>"}}, demo3.token), 400},
        {"another card's upload",
         http.post(server.chat(card_path + "/attachments"), {{"attachmentId", other.json_body["file"]["id"]}},
                   demo3.token),
         400},
        {"attachment not on the card", http.del(server.chat(card_path + "/attachments/nope"), demo3.token),
         404},
        {"no session",
         http.post(server.chat("/task-checklists/" + checklist + "/items"), {{"text", "x"}}, ""), 401},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer.status, c.status) << c.what << ": " << c.answer.body;
}

} // namespace
} // namespace quorvel::test
