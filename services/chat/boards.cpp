// Boards of the workspace: every member of the token's workspace reads and changes
// them; another workspace's board is "not found". Each change goes out as a "task-"
// event, with the acting user, to every socket bound to the workspace.
#include "chat/board_store.h"
#include "chat/html_text.h"
#include "chat/routes.h"
#include "common/json_util.h"
#include "common/text.h"

#include <cmath>
#include <memory>

namespace quorvel {

namespace {

// Counted in characters by utf8_length, so a name of 120 letters passes and one of 121 is refused,
// however many bytes the letters take.
constexpr std::size_t kNameMax = 120;
constexpr std::size_t kTitleMax = 500;
constexpr std::size_t kDescriptionMax = 20000;
constexpr std::size_t kItemMax = 1000;
// Applies to the raw HTML of a comment, markup included, so the visible text a user can send is
// shorter than this when it is formatted.
constexpr std::size_t kCommentMax = 20000;

// One instance serves all the board routes, so handlers keep what belongs to a request in locals
// and share only chat and the store. The usual path is scope, a require_ or card_of lookup, checks
// on the body, the write, then the event and the answer. chat is held by reference and has to
// outlive the routes.
struct Boards {
    ChatContext& chat;
    BoardStore store;

    // The session and workspace of one request. Lookups are bound to org_id, and events go out to
    // that same org_id.
    struct Scope {
        Session session;
        std::string org_id;
    };

    Scope scope(Request& req) {
        // require_org needs the session, so it runs before the session is moved into the result.
        Session session = chat.base.auth.require(req);
        OrgScope org = chat.base.auth.require_org(session);
        return {std::move(session), org.org_id};
    }

    // The frame is taken by value, so actorId is added to a copy and the caller's json stays as it
    // was. Handlers that open a transaction call this after the commit, so sockets do not hear of
    // a change that was not kept.
    void publish(const Scope& scope, json frame) {
        frame["actorId"] = scope.session.user_id();
        chat.base.hub.to_org(scope.org_id, frame);
    }
    // Renumbered neighbours carry no actor: the acting client does not hold them either.
    void publish_renumbered(const Scope& scope, const char* type, const char* field,
                            const std::vector<json>& records, const std::string& except_id) {
        // except_id is the record the user moved. Its handler has already published it with its
        // final position and the actor, so sending it again here would be a duplicate.
        for (const auto& record : records)
            if (record.at("id") != except_id)
                chat.base.hub.to_org(scope.org_id, {{"type", type}, {field, record}});
    }

    // This is the workspace check for what follows: store calls such as rename_board, delete_board
    // and lists_of take only a board id, so an id from a request has to pass through here first.
    // The code relies on fail not returning, because the optional is dereferenced straight after
    // it.
    json require_board(const Scope& scope, const std::string& id) {
        auto board = store.board(scope.org_id, id);
        if (!board)
            fail(not_found("Board not found"));
        return *board;
    }
    // The returned record also carries boardId, which handlers use instead of asking the client
    // for the board.
    json require_list(const Scope& scope, const std::string& id) {
        auto list = store.list(scope.org_id, id);
        if (!list)
            fail(not_found("List not found"));
        return *list;
    }
    // The record shows the card as it was before the handler's change. The move and delete
    // handlers depend on that for the old listId and boardId.
    json require_card(const Scope& scope, const std::string& id) {
        auto card = store.card(scope.org_id, id);
        if (!card)
            fail(not_found("Card not found"));
        return *card;
    }

    // A missing field is treated as an empty one, and emptiness is tested after cleaning, so a
    // name that clean_name_text reduces to nothing is refused too. `what` is the label shown in
    // the error, while `field` is the json key.
    static std::string name_field(const json& body, const char* field, const char* what) {
        std::string name = clean_name_text(optional_string(body, field).value_or(""));
        if (name.empty())
            fail(bad_request(std::string(what) + " is required"));
        if (utf8_length(name) > kNameMax)
            fail(bad_request(std::string(what) + " is too long"));
        check_length(name, field, kNameMax);
        return name;
    }

    // Unlike a name, a position has no default: leaving it out is an error. NaN is refused because
    // it is neither below nor above any number and so could not be put in order. Negative values
    // and zero pass.
    static double position_field(const json& body) {
        auto position = optional_number(body, "position");
        if (!position || !std::isfinite(*position))
            fail(bad_request("position must be a number"));
        return *position;
    }

    // The card fields of a create or update body, as table columns.
    json card_columns(const Scope& scope, const json& body, bool creating) {
        // Only keys present in the body become columns, which is how update_card tells "leave
        // alone" from "clear". A patch with just a description gives an object with that one key.
        // Creating forces the title branch, so create_card can read the title without testing for
        // it.
        json columns = json::object();
        if (creating || body.contains("title")) {
            std::string title = clean_name_text(optional_string(body, "title").value_or(""));
            if (title.empty())
                fail(bad_request("Card title is required"));
            if (utf8_length(title) > kTitleMax)
                fail(bad_request("Card title is too long"));
            check_length(title, "title", kTitleMax);
            columns["title"] = title;
        }
        if (body.contains("description")) {
            auto description = optional_string(body, "description");
            if (description)
                check_length(*description, "description", kDescriptionMax);
            // A key that is present but yields no value becomes a json null, and the store takes
            // that as an order to clear the column. The assignee and the due date below work the
            // same way.
            columns["description"] = description ? json(*description) : json(nullptr);
        }
        if (body.contains("assigneeId")) {
            auto assignee = optional_string(body, "assigneeId");
            // The membership row must be in the caller's own workspace, so a user known only to
            // another workspace cannot be assigned. Clearing the assignee skips the query.
            if (assignee && !chat.base.db.one("SELECT 1 FROM memberships WHERE org_id = ? AND user_id = ?",
                                              {scope.org_id, *assignee}))
                fail(bad_request("The assignee is not a member of this workspace"));
            columns["assignee_id"] = assignee ? json(*assignee) : json(nullptr);
        }
        if (body.contains("dueDate")) {
            auto due = optional_number(body, "dueDate");
            if (due && !std::isfinite(*due))
                fail(bad_request("dueDate must be a number"));
            // The cast drops the fraction towards zero, so 1500.9 is stored as 1500.
            columns["due_date"] = due ? json(static_cast<std::int64_t>(*due)) : json(nullptr);
        }
        return columns;
    }

    // Boards.
    Response list_boards(Request& req) {
        Scope s = scope(req);
        // The json library turns a braced list of pairs whose first parts are strings into an
        // object, so this gives {"boards": [...]}, with an empty array when there are no boards.
        return Response::ok({{"boards", store.boards(s.org_id)}});
    }
    Response create_board(Request& req) {
        Scope s = scope(req);
        // The name is checked while the arguments are evaluated, before the store is entered, so a
        // bad name writes nothing and publishes nothing.
        json board = store.create_board(s.org_id, name_field(req.json_body(), "name", "Board name"),
                                        s.session.user_id());
        publish(s, {{"type", "task-board-created"}, {"board", board}});
        return Response::created({{"board", board}});
    }
    Response get_board(Request& req) {
        Scope s = scope(req);
        json board = require_board(s, req.param("boardId"));
        std::string id = board.at("id");
        // The summaries are keyed by card id and leave out cards with nothing to show, so a reader
        // has to take a missing key as "no labels, items, comments or attachments".
        return Response::ok({{"board", board},
                             {"lists", store.lists_of(id)},
                             {"cards", store.cards_of_board(id)},
                             {"cardSummaries", store.card_summaries(id)}});
    }
    Response rename_board(Request& req) {
        Scope s = scope(req);
        json board = require_board(s, req.param("boardId"));
        board = store.rename_board(board.at("id"), name_field(req.json_body(), "name", "Board name"));
        publish(s, {{"type", "task-board-updated"}, {"board", board}});
        return Response::ok({{"board", board}});
    }
    Response delete_board(Request& req) {
        Scope s = scope(req);
        // The id is copied out of the temporary record, because the event below still needs it
        // once the row is gone. That one event stands for the whole board: no separate ones go out
        // for its lists or cards.
        std::string id = require_board(s, req.param("boardId")).at("id");
        store.delete_board(id);
        publish(s, {{"type", "task-board-deleted"}, {"boardId", id}});
        return Response::no_content();
    }

    // Lists.
    Response create_list(Request& req) {
        Scope s = scope(req);
        std::string board_id = require_board(s, req.param("boardId")).at("id");
        json list = store.create_list(board_id, name_field(req.json_body(), "name", "List name"));
        publish(s, {{"type", "task-list-created"}, {"list", list}});
        return Response::created({{"list", list}});
    }
    Response update_list(Request& req) {
        Scope s = scope(req);
        json list = require_list(s, req.param("listId"));
        const json& body = req.json_body();
        std::optional<std::string> name;
        std::optional<double> position;
        if (body.contains("name"))
            name = name_field(body, "name", "List name");
        if (body.contains("position"))
            position = position_field(body);
        // A present but invalid name or position has already failed above, so this catches only a
        // body with neither key.
        if (!name && !position)
            fail(bad_request("name or position is required"));
        // The store was built on this same db, so the new position and any renumbering it sets off
        // are committed together. Without that, a failure between the two could leave the list
        // crowded.
        Db::Transaction tx(chat.base.db);
        list = store.update_list(list.at("id"), name, position);
        std::vector<json> renumbered;
        // A rename cannot bring two lists closer together, so only a new position leads to the
        // crowding check. If the edited list is itself renumbered, its record is replaced, so that
        // the event and the answer carry the final position and not the one the client sent.
        if (position) {
            renumbered = store.renumber_lists_if_crowded(list.at("boardId"));
            for (const auto& r : renumbered)
                if (r.at("id") == list.at("id"))
                    list = r;
        }
        tx.commit();
        publish(s, {{"type", "task-list-updated"}, {"list", list}});
        publish_renumbered(s, "task-list-updated", "list", renumbered, list.at("id"));
        return Response::ok({{"list", list}});
    }
    Response delete_list(Request& req) {
        Scope s = scope(req);
        // Read before the delete, because the event needs the boardId and the row can no longer
        // supply it afterwards.
        json list = require_list(s, req.param("listId"));
        store.delete_list(list.at("id"));
        publish(s,
                {{"type", "task-list-deleted"}, {"listId", list.at("id")}, {"boardId", list.at("boardId")}});
        return Response::no_content();
    }

    // Cards.
    Response create_card(Request& req) {
        Scope s = scope(req);
        json list = require_list(s, req.param("listId"));
        json columns = card_columns(s, req.json_body(), true);
        // The optional fields start empty and are filled below only from columns that are not
        // null, since asking a json null for a string or an integer throws. On creation an
        // explicit null therefore means the same as leaving the field out.
        BoardStore::NewCard card{list.at("id"), columns.at("title"), std::nullopt,
                                 std::nullopt,  std::nullopt,        s.session.user_id()};
        if (columns.contains("description") && !columns["description"].is_null())
            card.description = columns["description"].get<std::string>();
        if (columns.contains("assignee_id") && !columns["assignee_id"].is_null())
            card.assignee_id = columns["assignee_id"].get<std::string>();
        if (columns.contains("due_date") && !columns["due_date"].is_null())
            card.due_date = columns["due_date"].get<std::int64_t>();
        json created = store.create_card(list.at("boardId"), card);
        publish(s, {{"type", "task-card-created"}, {"card", created}});
        return Response::created({{"card", created}});
    }
    Response update_card(Request& req) {
        Scope s = scope(req);
        // This snapshot has to be taken before the update, as field_changes compares it with the
        // stored result. Sending a value the card already has adds no activity line, and neither
        // does a new title, which field_changes does not look at.
        json before = require_card(s, req.param("cardId"));
        Db::Transaction tx(chat.base.db);
        json card = store.update_card(before.at("id"), card_columns(s, req.json_body(), false));
        std::vector<std::string> changes = field_changes(before, card);
        for (const auto& message : changes)
            log(s, card, message);
        tx.commit();
        publish(s, {{"type", "task-card-updated"}, {"card", card}});
        // Open dialogs show the log: its new lines reach them as a details change.
        if (!changes.empty())
            details_answer(s, card, true);
        return Response::ok({{"card", card}});
    }
    Response move_card(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        const json& body = req.json_body();
        json target = require_list(s, optional_string(body, "toListId").value_or(""));
        // Labels are looked up by board, so a card stays within its own. The check comes before
        // the transaction and before any write.
        if (target.at("boardId") != card.at("boardId"))
            fail(bad_request("The list belongs to another board"));
        double position = position_field(body);
        Db::Transaction tx(chat.base.db);
        // Must be worked out before the next line: once card holds the moved record, its listId
        // already equals the target's. A reorder within one list leaves this false and logs
        // nothing.
        bool other_list = card.at("listId") != target.at("id");
        card = store.move_card(card.at("id"), target.at("id"), position);
        if (other_list)
            store.log_activity(card.at("id"), s.session.user_id(),
                               "moved this card to " + target.at("name").get<std::string>());
        // Only the target list can become crowded, since taking a card out of a list only widens a
        // gap. Example: a card dropped at 1024.0000005 between 1024 and 1024.000001 stands 5e-7
        // from each neighbour, below kMinGap, so the list's cards are spaced 1024 apart again.
        std::vector<json> renumbered = store.renumber_cards_if_crowded(target.at("id"));
        for (const auto& r : renumbered)
            if (r.at("id") == card.at("id"))
                card = r;
        tx.commit();
        publish(s, {{"type", "task-card-moved"}, {"card", card}});
        publish_renumbered(s, "task-card-updated", "card", renumbered, card.at("id"));
        return Response::ok({{"card", card}});
    }
    Response delete_card(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        store.delete_card(card.at("id"));
        publish(s, {{"type", "task-card-deleted"},
                    {"cardId", card.at("id")},
                    {"listId", card.at("listId")},
                    {"boardId", card.at("boardId")}});
        return Response::no_content();
    }

    // Falls back from the full name to the email, and to a fixed phrase when the directory has no
    // such user. The result is written into the log message as text, so it shows the name as it
    // was at the time of the change.
    std::string person_name(const std::string& user_id) {
        auto user = chat.base.directory.user(user_id);
        if (!user)
            return "a former member";
        return user->full_name().empty() ? user->email : user->full_name();
    }

    // The activity lines of a card update: the due date, the assignee and the description,
    // each only when its value changed.
    std::vector<std::string> field_changes(const json& before, const json& after) {
        std::vector<std::string> lines;
        // These helpers take the record's camelCase keys, not the column names of card_columns.
        // at() throws on a missing key, so both records must hold all three fields, with null for
        // an unset one. Example: a due date going from null to 5 is "set", from 5 to 7 "changed",
        // and from 5 to null "removed".
        auto changed = [&](const char* field) { return before.at(field) != after.at(field); };
        auto was_set = [&](const char* field) { return !before.at(field).is_null(); };
        auto is_set = [&](const char* field) { return !after.at(field).is_null(); };
        if (changed("dueDate"))
            lines.push_back(!is_set("dueDate")   ? "removed the due date"
                            : was_set("dueDate") ? "changed the due date"
                                                 : "set the due date");
        if (changed("assigneeId"))
            lines.push_back(is_set("assigneeId") ? "assigned this card to " +
                                                       person_name(after.at("assigneeId").get<std::string>())
                                                 : "removed the assignee");
        if (changed("description"))
            lines.push_back(!is_set("description")   ? "removed the description"
                            : was_set("description") ? "changed the description"
                                                     : "added a description");
        return lines;
    }

    // Card details.
    json details_of(const json& card) {
        json details = store.details(card.at("boardId"), card.at("id"));
        // The store knows only the file ids; the records come from chat.files. An id without a
        // record is skipped, so the list can be shorter than the ids stored for the card.
        for (const auto& file_id : store.attachment_ids(card.at("id"))) {
            json record = attachment_record(chat.files, file_id);
            if (!record.is_null())
                details["attachments"].push_back(record);
        }
        return details;
    }
    // Common ending of the handlers that touch a card's details. It reads the details again from
    // the store, so it has to run after the write, and it uses only the ids of the card passed in,
    // which may be an older copy. The event carries the full details, the same json as the answer,
    // so a client can replace what it holds.
    Response details_answer(const Scope& s, const json& card, bool changed) {
        json details = details_of(card);
        if (changed)
            publish(s, {{"type", "task-card-details-updated"},
                        {"cardId", card.at("id")},
                        {"boardId", card.at("boardId")},
                        {"details", details}});
        return Response::ok({{"details", details}});
    }
    Response get_details(Request& req) {
        Scope s = scope(req);
        return details_answer(s, require_card(s, req.param("cardId")), false);
    }
    Response add_label(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        const json& body = req.json_body();
        std::string board_id = card.at("boardId");
        std::string label_id;
        // A labelId picks an existing label and has to belong to the card's own board; any name or
        // color sent with it is ignored. Without one, a new label is created on the board and then
        // put on the card like an existing one.
        if (auto existing = optional_string(body, "labelId")) {
            if (!store.label(board_id, *existing))
                fail(not_found("Label not found"));
            label_id = *existing;
        } else {
            std::string name = name_field(body, "name", "Label name");
            std::string color = trim(optional_string(body, "color").value_or(""));
            if (color.empty())
                fail(bad_request("Label color is required"));
            check_length(color, "color", 64);
            label_id = store.create_label(board_id, name, color, s.session.user_id());
        }
        store.add_card_label(card.at("id"), label_id);
        // Read back by id because the two branches above share only label_id: the name is not at
        // hand when an existing label was chosen.
        auto label_name = chat.base.db.one("SELECT name FROM task_labels WHERE id = ?", {label_id});
        log(s, card, "added the label " + label_name->text(0));
        return details_answer(s, card, true);
    }
    Response remove_label(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        if (!store.remove_card_label(card.at("id"), req.param("labelId")))
            fail(not_found("Label not found"));
        return details_answer(s, card, true);
    }

    // Works like name_field but trims instead of using clean_name_text, and the caller gives the
    // limit.
    static std::string text_field(const json& body, const char* field, const char* what, std::size_t max) {
        std::string text = trim(optional_string(body, field).value_or(""));
        if (text.empty())
            fail(bad_request(std::string(what) + " is required"));
        if (utf8_length(text) > max)
            fail(bad_request(std::string(what) + " is too long"));
        // A UTF-8 character takes at most four bytes, so an item text of 1000 characters stays
        // within the 4000 given here even when counted in bytes.
        check_length(text, field, max * 4);
        return text;
    }
    // The card of a checklist, item or comment, seen through the caller's workspace.
    json card_of(const Scope& s, const std::optional<std::string>& card_id, const char* missing) {
        // The card id comes from a lookup that knows nothing of workspaces, so the second lookup,
        // through org_id, is what keeps other workspaces out. An unknown id and a foreign one end
        // in the same message. Handlers must call this before they use the checklist, item or
        // comment id.
        auto card = card_id ? store.card(s.org_id, *card_id) : std::nullopt;
        if (!card)
            fail(not_found(missing));
        return *card;
    }
    void log(const Scope& s, const json& card, const std::string& message) {
        store.log_activity(card.at("id"), s.session.user_id(), message);
    }

    Response create_checklist(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        const json& body = req.json_body();
        // Leaving the title out gives the default, but a title that is present and empty is still
        // refused by name_field.
        std::string title =
            body.contains("title") ? name_field(body, "title", "Checklist title") : "Checklist";
        Db::Transaction tx(chat.base.db);
        store.create_checklist(card.at("id"), title, s.session.user_id());
        log(s, card, "added the checklist " + title);
        tx.commit();
        return details_answer(s, card, true);
    }
    Response rename_checklist(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("checklistId");
        json card = card_of(s, store.card_of_checklist(id), "Checklist not found");
        store.rename_checklist(id, name_field(req.json_body(), "title", "Checklist title"));
        return details_answer(s, card, true);
    }
    Response delete_checklist(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("checklistId");
        json card = card_of(s, store.card_of_checklist(id), "Checklist not found");
        Db::Transaction tx(chat.base.db);
        // The log line comes first because it quotes the title, which cannot be read once the
        // checklist is deleted.
        log(s, card, "removed the checklist " + store.checklist(id)->at("title").get<std::string>());
        store.delete_checklist(id);
        tx.commit();
        return details_answer(s, card, true);
    }
    Response add_item(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("checklistId");
        json card = card_of(s, store.card_of_checklist(id), "Checklist not found");
        store.add_item(id, text_field(req.json_body(), "text", "Item text", kItemMax), s.session.user_id());
        return details_answer(s, card, true);
    }
    Response update_item(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("itemId");
        json card = card_of(s, store.card_of_item(id), "Checklist item not found");
        const json& body = req.json_body();
        std::optional<bool> checked;
        std::optional<std::string> text;
        if (body.contains("checked")) {
            // Tested by hand because get<bool> throws a library error on any other type, and the
            // client should get a plain bad request. Numbers such as 0 and 1 are refused too.
            if (!body.at("checked").is_boolean())
                fail(bad_request("checked must be true or false"));
            checked = body.at("checked").get<bool>();
        }
        if (body.contains("text"))
            text = text_field(body, "text", "Item text", kItemMax);
        if (!checked && !text)
            fail(bad_request("checked or text is required"));
        Db::Transaction tx(chat.base.db);
        // Read before the update, for the old state and the old text. Checking an item that is
        // already checked logs nothing. A patch that checks "Buy milk" and renames it in one go
        // logs "completed Buy milk".
        json before = *store.item(id);
        store.update_item(id, checked, text);
        if (checked && *checked != before.at("checked").get<bool>())
            log(s, card,
                std::string(*checked ? "completed " : "marked incomplete ") +
                    before.at("text").get<std::string>());
        tx.commit();
        return details_answer(s, card, true);
    }
    Response delete_item(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("itemId");
        // The card has to be found while the item still exists, since the item's id is the only
        // way to it.
        json card = card_of(s, store.card_of_item(id), "Checklist item not found");
        store.delete_item(id);
        return details_answer(s, card, true);
    }

    // Only the workspace's own uploads for this card can be attached to it.
    Response attach_file(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        std::string file_id = optional_string(req.json_body(), "attachmentId").value_or("");
        // The file must already be stored with this card as its target, so the upload comes before
        // this call. An empty id or one over 64 bytes is answered without a query. The row also
        // supplies the file name for the log line.
        auto file =
            file_id.empty() || file_id.size() > 64
                ? std::nullopt
                : chat.base.db.one("SELECT name FROM files WHERE id = ? AND org_id = ? AND target_type = "
                                   "'task-card' AND target_id = ?",
                                   {file_id, s.org_id, card.at("id").get<std::string>()});
        if (!file)
            fail(bad_request("Unknown attachment"));
        Db::Transaction tx(chat.base.db);
        store.attach_file(card.at("id"), file_id, s.session.user_id());
        log(s, card, "attached " + file->text(0));
        tx.commit();
        return details_answer(s, card, true);
    }
    Response remove_attachment(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        if (!store.remove_attachment(card.at("id"), req.param("attachmentId")))
            fail(not_found("Attachment not found"));
        return details_answer(s, card, true);
    }

    // Comment bodies are the editor's HTML; clients sanitise it before showing it.
    Response add_comment(Request& req) {
        Scope s = scope(req);
        json card = require_card(s, req.param("cardId"));
        std::string body = optional_string(req.json_body(), "body").value_or("");
        check_length(body, "body", kCommentMax);
        // The plain text serves only to decide whether the comment is empty; what gets stored is
        // the original HTML body.
        std::string text = read_message_html(body).plain_text;
        // These two bytes are the UTF-8 form of a no-break space, which an editor may leave in an
        // empty paragraph. Each becomes an ordinary space so that trim can remove it, and a
        // comment made only of them counts as empty. Each pass removes one, so the loop ends.
        for (auto at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0"))
            text.replace(at, 2, " ");
        if (trim(text).empty())
            fail(bad_request("Comment is required"));
        store.add_comment(card.at("id"), body, s.session.user_id());
        return details_answer(s, card, true);
    }
    // Only its author deletes a comment: the others' words are not theirs to remove.
    Response delete_comment(Request& req) {
        Scope s = scope(req);
        std::string id = req.param("commentId");
        json card = card_of(s, store.card_of_comment(id), "Comment not found");
        // card_of has already run, so a user of another workspace gets "not found", and only
        // fellow members can learn that the comment exists.
        if (store.comment(id)->at("createdBy") != s.session.user_id())
            fail(forbidden("Only the author can delete this comment"));
        store.delete_comment(id);
        return details_answer(s, card, true);
    }
};

} // namespace

void add_board_routes(Router& router, ChatContext& chat) {
    // Lives as long as the routes that use it: the router holds the last reference.
    auto boards = std::shared_ptr<Boards>(new Boards{chat, BoardStore(chat.base.db, chat.base.clock)});
    // The helper borrows the router just for the length of this function. The lambda it registers
    // holds its own copy of the shared pointer and the member pointer, so it stays valid after the
    // return.
    auto on = [&router, boards](Method method, const char* path, Response (Boards::*handler)(Request&)) {
        router.add(method, path, [boards, handler](Request& r) { return ((*boards).*handler)(r); });
    };
    // The names in braces have to match the req.param calls in the handlers. Lists are created
    // under a board and cards under a list, but afterwards each is addressed by its own id, and
    // the handler takes the parent ids from the stored record.
    on(Method::Get, "/task-boards", &Boards::list_boards);
    on(Method::Post, "/task-boards", &Boards::create_board);
    on(Method::Get, "/task-boards/{boardId}", &Boards::get_board);
    on(Method::Patch, "/task-boards/{boardId}", &Boards::rename_board);
    on(Method::Delete, "/task-boards/{boardId}", &Boards::delete_board);
    on(Method::Post, "/task-boards/{boardId}/lists", &Boards::create_list);
    on(Method::Patch, "/task-lists/{listId}", &Boards::update_list);
    on(Method::Delete, "/task-lists/{listId}", &Boards::delete_list);
    on(Method::Post, "/task-lists/{listId}/cards", &Boards::create_card);
    on(Method::Patch, "/task-cards/{cardId}", &Boards::update_card);
    on(Method::Post, "/task-cards/{cardId}/move", &Boards::move_card);
    on(Method::Delete, "/task-cards/{cardId}", &Boards::delete_card);
    on(Method::Get, "/task-cards/{cardId}/details", &Boards::get_details);
    on(Method::Post, "/task-cards/{cardId}/labels", &Boards::add_label);
    on(Method::Delete, "/task-cards/{cardId}/labels/{labelId}", &Boards::remove_label);
    on(Method::Post, "/task-cards/{cardId}/checklists", &Boards::create_checklist);
    on(Method::Patch, "/task-checklists/{checklistId}", &Boards::rename_checklist);
    on(Method::Delete, "/task-checklists/{checklistId}", &Boards::delete_checklist);
    on(Method::Post, "/task-checklists/{checklistId}/items", &Boards::add_item);
    on(Method::Patch, "/task-checklist-items/{itemId}", &Boards::update_item);
    on(Method::Delete, "/task-checklist-items/{itemId}", &Boards::delete_item);
    on(Method::Post, "/task-cards/{cardId}/attachments", &Boards::attach_file);
    on(Method::Delete, "/task-cards/{cardId}/attachments/{attachmentId}", &Boards::remove_attachment);
    on(Method::Post, "/task-cards/{cardId}/comments", &Boards::add_comment);
    on(Method::Delete, "/task-card-comments/{commentId}", &Boards::delete_comment);
}

} // namespace quorvel
