/*
 * Reads and writes task boards through SQL: boards hold lists, lists hold cards, and cards carry
 * labels, checklists, comments, attachments and an activity log. Rows come back as JSON objects,
 * built by small record functions that read columns by index, so a SELECT and its record function
 * must change together. Lookups that take an organisation id confine the result to it, while the
 * other methods trust the ids they get, so callers resolve and check those first. Lists, cards,
 * checklists and items are ordered by a floating-point position: new ones go at the end, and lists
 * and cards can be spread out again once neighbours get too close. State lives in the database
 * handle and the clock, and no method here opens a transaction.
 */
#include "chat/board_store.h"

#include "common/ids.h"

namespace quorvel {

using nlohmann::json;

namespace {

// The column order here is what board_record reads by index. The trailing space lets callers
// append a WHERE clause directly.
constexpr const char* kBoardColumns = "SELECT id, name, created_by, created_at, updated_at FROM task_boards ";
constexpr const char* kListColumns =
    "SELECT id, board_id, name, position, created_at, updated_at FROM task_lists ";
// card_record depends on this order: description, assignee_id and due_date sit at 4, 5 and 6, the
// three columns it checks for NULL.
constexpr const char* kCardColumns =
    "SELECT id, board_id, list_id, title, description, assignee_id, due_date, position, created_by, "
    "created_at, updated_at FROM task_cards ";

// Keeps SQL NULL apart from an empty string: NULL becomes JSON null, while a stored "" stays "".
json optional_text(const Row& row, std::size_t i) {
    return row.is_null(i) ? json(nullptr) : json(row.text(i));
}

json board_record(const Row& row) {
    return {{"id", row.text(0)},
            {"name", row.text(1)},
            {"createdBy", row.text(2)},
            {"createdAt", row.integer(3)},
            {"updatedAt", row.integer(4)}};
}

json list_record(const Row& row) {
    return {{"id", row.text(0)},       {"boardId", row.text(1)},      {"name", row.text(2)},
            {"position", row.real(3)}, {"createdAt", row.integer(4)}, {"updatedAt", row.integer(5)}};
}

// The unset optional fields appear as JSON null rather than being left out, so a card object has
// the same keys whatever its content.
json card_record(const Row& row) {
    return {{"id", row.text(0)},
            {"boardId", row.text(1)},
            {"listId", row.text(2)},
            {"title", row.text(3)},
            {"description", optional_text(row, 4)},
            {"assigneeId", optional_text(row, 5)},
            {"dueDate", row.is_null(6) ? json(nullptr) : json(row.integer(6))},
            {"position", row.real(7)},
            {"createdBy", row.text(8)},
            {"createdAt", row.integer(9)},
            {"updatedAt", row.integer(10)}};
}

// Column order for item_record, used both when a whole checklist is read and when one item is
// looked up.
constexpr const char* kItemColumns =
    "SELECT id, checklist_id, text, checked, position, created_by, created_at, "
    "updated_at FROM task_checklist_items ";

json item_record(const Row& row) {
    return {{"id", row.text(0)},           {"checklistId", row.text(1)}, {"text", row.text(2)},
            {"checked", row.boolean(3)},   {"position", row.real(4)},    {"createdBy", row.text(5)},
            {"createdAt", row.integer(6)}, {"updatedAt", row.integer(7)}};
}

json comment_record(const Row& row) {
    return {{"id", row.text(0)},        {"cardId", row.text(1)},       {"body", row.text(2)},
            {"createdBy", row.text(3)}, {"createdAt", row.integer(4)}, {"updatedAt", row.integer(5)}};
}

// Maps rows to JSON in query order, so the ORDER BY of the statement is the order of the answer.
// No rows give an empty vector.
template <typename Make>
std::vector<json> records(std::vector<Row> rows, Make make) {
    std::vector<json> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(make(row));
    return out;
}

// Positions in display order (position, then id) crowd when two neighbours are too close.
bool crowded(const std::vector<Row>& ordered) {
    // Starts at 1 to compare a row with its predecessor, so zero or one row never counts as
    // crowded. The difference is meaningful only because the rows arrive sorted by position, and a
    // gap of exactly kMinGap still passes.
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i].real(1) - ordered[i - 1].real(1) < BoardStore::kMinGap)
            return true;
    return false;
}

// Spreads the rows of one parent (the cards of a list, the lists of a board) evenly again once
// two neighbours crowd; answers the records of the rows that moved. Table and column names
// are this file's own, never input.
std::vector<json> renumber_if_crowded(Db& db, const Clock& clock, const std::string& table,
                                      const std::string& parent_column, const std::string& parent_id,
                                      const char* columns, json (*record)(const Row&)) {
    // Position must be the second column, because crowded reads index 1, and id the first, for the
    // updates below. The id in the ORDER BY gives rows with equal positions a fixed order, which
    // the new numbers then make permanent.
    auto ordered =
        db.all("SELECT id, position FROM " + table + " WHERE " + parent_column + " = ? ORDER BY position, id",
               {parent_id});
    std::vector<json> changed;
    if (!crowded(ordered))
        return changed;
    // One timestamp for the whole pass, so the rows moved together share the same updated_at.
    std::int64_t now = clock.now_ms();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // Rows land on kStep, 2 * kStep, 3 * kStep and so on, the same spacing that appending at
        // the end produces. The order is unchanged, since the index comes from the sorted rows.
        double position = BoardStore::kStep * static_cast<double>(i + 1);
        // Rows already in place keep their updated_at and stay out of the answer. With rows at
        // kStep, a hair above kStep, and 3 * kStep, just the second is written, to 2 * kStep.
        if (ordered[i].real(1) == position)
            continue;
        db.run("UPDATE " + table + " SET position = ?, updated_at = ? WHERE id = ?",
               {position, now, ordered[i].text(0)});
        // Read back after the update so that the record carries the new position and updated_at.
        // The dereference relies on the row still being there.
        changed.push_back(record(*db.one(std::string(columns) + "WHERE id = ?", {ordered[i].text(0)})));
    }
    return changed;
}

} // namespace

std::vector<json> BoardStore::boards(const std::string& org_id) {
    return records(
        m_db.all(std::string(kBoardColumns) + "WHERE org_id = ? ORDER BY created_at, id", {org_id}),
        board_record);
}

// An unknown id and a board of another organisation both give nullopt, so a caller can't tell the
// two apart.
std::optional<json> BoardStore::board(const std::string& org_id, const std::string& board_id) {
    auto row = m_db.one(std::string(kBoardColumns) + "WHERE id = ? AND org_id = ?", {board_id, org_id});
    if (!row)
        return std::nullopt;
    return board_record(*row);
}

// A list is tied to its organisation through its board, so the subquery does the ownership check
// that the board lookup does with org_id directly.
std::optional<json> BoardStore::list(const std::string& org_id, const std::string& list_id) {
    auto row = m_db.one(std::string(kListColumns) +
                            "WHERE id = ? AND board_id IN (SELECT id FROM task_boards WHERE org_id = ?)",
                        {list_id, org_id});
    if (!row)
        return std::nullopt;
    return list_record(*row);
}

// Ownership runs through the card's own board_id, not through its list.
std::optional<json> BoardStore::card(const std::string& org_id, const std::string& card_id) {
    auto row = m_db.one(std::string(kCardColumns) +
                            "WHERE id = ? AND board_id IN (SELECT id FROM task_boards WHERE org_id = ?)",
                        {card_id, org_id});
    if (!row)
        return std::nullopt;
    return card_record(*row);
}

// Takes the board id as already checked; there is no organisation filter here.
std::vector<json> BoardStore::lists_of(const std::string& board_id) {
    return records(
        m_db.all(std::string(kListColumns) + "WHERE board_id = ? ORDER BY position, id", {board_id}),
        list_record);
}

// Cards of one list come out together and in display order, but the lists themselves follow by id,
// not by their position. Match them to lists through listId.
std::vector<json> BoardStore::cards_of_board(const std::string& board_id) {
    return records(
        m_db.all(std::string(kCardColumns) + "WHERE board_id = ? ORDER BY list_id, position, id", {board_id}),
        card_record);
}

json BoardStore::create_board(const std::string& org_id, const std::string& name, const std::string& by) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    m_db.run(
        "INSERT INTO task_boards (id, org_id, name, created_by, created_at, updated_at) VALUES (?, ?, ?, "
        "?, ?, ?)",
        {id, org_id, name, by, now, now});
    // Reads the row back through the organisation-scoped lookup, which finds it because it was
    // just inserted with the same org_id.
    return *board(org_id, id);
}

// The board must exist: an unknown id updates nothing, and the read-back then has no row to
// dereference. Ownership is not checked here either, so resolve the board first.
json BoardStore::rename_board(const std::string& board_id, const std::string& name) {
    m_db.run("UPDATE task_boards SET name = ?, updated_at = ? WHERE id = ?",
             {name, m_clock.now_ms(), board_id});
    return board_record(*m_db.one(std::string(kBoardColumns) + "WHERE id = ?", {board_id}));
}

// Issues a delete for the board row alone. An unknown id deletes nothing and is not reported.
void BoardStore::delete_board(const std::string& board_id) {
    m_db.run("DELETE FROM task_boards WHERE id = ?", {board_id});
}

double BoardStore::next_list_position(const std::string& board_id) {
    // MAX without GROUP BY yields one row even for a board without lists, with NULL as its value.
    // That is why the row is dereferenced unchecked and the NULL is tested instead.
    auto row = m_db.one("SELECT MAX(position) FROM task_lists WHERE board_id = ?", {board_id});
    // The first list gets kStep; after that it is the highest position plus kStep. Lists at kStep
    // and 2.5 * kStep put the next one at 3.5 * kStep, so gaps left by deletes or moves aren't
    // reused.
    return row->is_null(0) ? kStep : row->real(0) + kStep;
}

// Same rule as for lists, but counted within one list, so positions in different lists are
// unrelated.
double BoardStore::next_card_position(const std::string& list_id) {
    auto row = m_db.one("SELECT MAX(position) FROM task_cards WHERE list_id = ?", {list_id});
    return row->is_null(0) ? kStep : row->real(0) + kStep;
}

json BoardStore::create_list(const std::string& board_id, const std::string& name) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    m_db.run(
        "INSERT INTO task_lists (id, board_id, name, position, created_at, updated_at) VALUES (?, ?, ?, ?, "
        "?, ?)",
        {id, board_id, name, next_list_position(board_id), now, now});
    return list_record(*m_db.one(std::string(kListColumns) + "WHERE id = ?", {id}));
}

// A missing argument leaves its column alone. With neither given nothing is written, updated_at
// stays, and the current record is returned, so the list must exist in any case. The position is
// stored as given; respacing is a separate call to renumber_lists_if_crowded.
json BoardStore::update_list(const std::string& list_id, const std::optional<std::string>& name,
                             std::optional<double> position) {
    std::int64_t now = m_clock.now_ms();
    if (name)
        m_db.run("UPDATE task_lists SET name = ?, updated_at = ? WHERE id = ?", {*name, now, list_id});
    if (position)
        m_db.run("UPDATE task_lists SET position = ?, updated_at = ? WHERE id = ?",
                 {*position, now, list_id});
    return list_record(*m_db.one(std::string(kListColumns) + "WHERE id = ?", {list_id}));
}

void BoardStore::delete_list(const std::string& list_id) {
    m_db.run("DELETE FROM task_lists WHERE id = ?", {list_id});
}

// The board id and the card's list id are stored independently, so the caller must make sure that
// the list belongs to that board. The card goes to the end of its list.
json BoardStore::create_card(const std::string& board_id, const NewCard& card) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    m_db.run("INSERT INTO task_cards (id, board_id, list_id, title, description, assignee_id, due_date, "
             "position, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {id, board_id, card.list_id, card.title, card.description, card.assignee_id, card.due_date,
              next_card_position(card.list_id), card.created_by, now, now});
    return card_record(*m_db.one(std::string(kCardColumns) + "WHERE id = ?", {id}));
}

// Takes a JSON object keyed by column name. An absent key keeps the stored value, and null clears
// it: {"title": "A", "due_date": null} changes the title, removes the due date and leaves
// description and assignee as they are. Keys not handled here are ignored. Values must already
// have the right type, since get throws on a mismatch, after earlier columns may have been
// written.
json BoardStore::update_card(const std::string& card_id, const json& columns) {
    std::int64_t now = m_clock.now_ms();
    for (const char* text_column : {"title", "description", "assignee_id"}) {
        if (!columns.contains(text_column))
            continue;
        const json& value = columns.at(text_column);
        // The column name is concatenated because it can't be a bound parameter; it comes from the
        // fixed list above, not from the keys of the input.
        std::string sql =
            std::string("UPDATE task_cards SET ") + text_column + " = ?, updated_at = ? WHERE id = ?";
        if (value.is_null())
            m_db.run(sql, {nullptr, now, card_id});
        else
            m_db.run(sql, {value.get<std::string>(), now, card_id});
    }
    if (columns.contains("due_date")) {
        const json& value = columns.at("due_date");
        // Both branches are wrapped in DbValue because the conditional operator needs one common
        // type for null and integer.
        m_db.run("UPDATE task_cards SET due_date = ?, updated_at = ? WHERE id = ?",
                 {value.is_null() ? DbValue(nullptr) : DbValue(value.get<std::int64_t>()), now, card_id});
    }
    return card_record(*m_db.one(std::string(kCardColumns) + "WHERE id = ?", {card_id}));
}

// Changes list and position but not board_id, so the target list must be on the card's own board;
// otherwise the card would still be listed under the old one. Call renumber_cards_if_crowded on
// the target list afterwards if the new position may be close to a neighbour.
json BoardStore::move_card(const std::string& card_id, const std::string& list_id, double position) {
    m_db.run("UPDATE task_cards SET list_id = ?, position = ?, updated_at = ? WHERE id = ?",
             {list_id, position, m_clock.now_ms(), card_id});
    return card_record(*m_db.one(std::string(kCardColumns) + "WHERE id = ?", {card_id}));
}

void BoardStore::delete_card(const std::string& card_id) {
    m_db.run("DELETE FROM task_cards WHERE id = ?", {card_id});
}

// Answers the cards whose position changed, or an empty vector when the spacing was fine, so the
// caller knows which records it holds are stale.
std::vector<json> BoardStore::renumber_cards_if_crowded(const std::string& list_id) {
    return renumber_if_crowded(m_db, m_clock, "task_cards", "list_id", list_id, kCardColumns, card_record);
}

std::vector<json> BoardStore::renumber_lists_if_crowded(const std::string& board_id) {
    return renumber_if_crowded(m_db, m_clock, "task_lists", "board_id", board_id, kListColumns, list_record);
}

// Builds an object keyed by card id from four queries over the whole board, instead of querying
// per card. A card with no labels, items, comments or counted attachments has no entry, so readers
// must treat a missing key as all zero.
json BoardStore::card_summaries(const std::string& board_id) {
    json summaries = json::object();
    auto entry = [&summaries](const std::string& card_id) -> json& {
        // Indexing a JSON object with an unknown key inserts null, so null marks the first visit
        // to a card. The defaults are filled in then, whichever query meets the card first, and
        // later queries overwrite just their own fields.
        json& summary = summaries[card_id];
        if (summary.is_null())
            summary = {{"labels", json::array()},
                       {"checklistItems", 0},
                       {"checkedItems", 0},
                       {"comments", 0},
                       {"attachments", 0}};
        return summary;
    };
    // One row per label on a card, in the order the labels were added, which is the order they get
    // in the array.
    for (const auto& row : m_db.all("SELECT cl.card_id, l.id, l.name, l.color FROM task_card_labels cl JOIN "
                                    "task_labels l ON l.id = cl.label_id JOIN task_cards c ON c.id = "
                                    "cl.card_id WHERE c.board_id = ? ORDER BY cl.card_id, cl.added_at, l.id",
                                    {board_id}))
        entry(row.text(0))["labels"].push_back(
            {{"id", row.text(1)}, {"name", row.text(2)}, {"color", row.text(3)}});
    // Counts run over the checklists of a card together: two items with one checked plus three
    // items all checked give checklistItems 5 and checkedItems 4. The sum works because checked is
    // stored as 0 or 1. Checklists without items produce no row here.
    for (const auto& row :
         m_db.all("SELECT ch.card_id, COUNT(*), SUM(i.checked) FROM task_checklist_items i JOIN "
                  "task_checklists ch ON ch.id = i.checklist_id JOIN task_cards c ON c.id = ch.card_id "
                  "WHERE c.board_id = ? GROUP BY ch.card_id",
                  {board_id})) {
        json& summary = entry(row.text(0));
        summary["checklistItems"] = row.integer(1);
        summary["checkedItems"] = row.integer(2);
    }
    for (const auto& row :
         m_db.all("SELECT m.card_id, COUNT(*) FROM task_card_comments m JOIN task_cards c ON "
                  "c.id = m.card_id WHERE c.board_id = ? GROUP BY m.card_id",
                  {board_id}))
        entry(row.text(0))["comments"] = row.integer(1);
    // The join with files drops attachments whose file row no longer exists, so this count can be
    // lower than the number of ids from attachment_ids, which doesn't join.
    for (const auto& row : m_db.all("SELECT a.card_id, COUNT(*) FROM task_card_attachments a JOIN files f ON "
                                    "f.id = a.file_id JOIN task_cards c ON c.id = a.card_id WHERE c.board_id "
                                    "= ? GROUP BY a.card_id",
                                    {board_id}))
        entry(row.text(0))["attachments"] = row.integer(1);
    return summaries;
}

// Gathers what a single card view needs. The board id serves just to list the labels on offer, and
// nothing here checks that the card is on that board, so pass the card's own board. The
// attachments array is left empty; the file ids come from attachment_ids.
json BoardStore::details(const std::string& board_id, const std::string& card_id) {
    // Shared by the two label queries below, which must therefore select the same seven columns in
    // the same order.
    auto label_record = [](const Row& row) {
        return json{{"id", row.text(0)},          {"boardId", row.text(1)},   {"name", row.text(2)},
                    {"color", row.text(3)},       {"createdBy", row.text(4)}, {"createdAt", row.integer(5)},
                    {"updatedAt", row.integer(6)}};
    };
    json labels = records(m_db.all("SELECT l.id, l.board_id, l.name, l.color, l.created_by, l.created_at, "
                                   "l.updated_at FROM task_card_labels cl JOIN task_labels l ON l.id = "
                                   "cl.label_id WHERE cl.card_id = ? ORDER BY cl.added_at, l.id",
                                   {card_id}),
                          label_record);
    json available =
        records(m_db.all("SELECT id, board_id, name, color, created_by, created_at, updated_at FROM "
                         "task_labels WHERE board_id = ? ORDER BY created_at, id",
                         {board_id}),
                label_record);
    json checklists = json::array();
    // Goes through checklist() for each id, so the shape with nested items is defined in one
    // place, at the cost of two queries per checklist. The dereference expects the checklist not
    // to vanish between the queries.
    for (const auto& row :
         m_db.all("SELECT id FROM task_checklists WHERE card_id = ? ORDER BY position, id", {card_id}))
        checklists.push_back(*checklist(row.text(0)));
    // Newest first. Several comments can share a millisecond, and random ids say nothing about
    // age, so rowid breaks the tie in favour of the later insert.
    json comments =
        records(m_db.all("SELECT id, card_id, body, created_by, created_at, updated_at FROM "
                         "task_card_comments WHERE card_id = ? ORDER BY created_at DESC, rowid DESC",
                         {card_id}),
                comment_record);
    json activities = records(
        m_db.all("SELECT id, created_by, created_at, message FROM task_card_activities WHERE card_id = ? "
                 "ORDER BY created_at DESC, rowid DESC",
                 {card_id}),
        [](const Row& row) {
            return json{{"id", row.text(0)},
                        {"createdBy", row.text(1)},
                        {"createdAt", row.integer(2)},
                        {"message", row.text(3)}};
        });
    return {{"labels", labels},         {"availableLabels", available},
            {"checklists", checklists}, {"attachments", json::array()},
            {"comments", comments},     {"activities", activities}};
}

// Finds the card behind a checklist, without an organisation check. Passing the result to card()
// with the organisation id supplies that check.
std::optional<std::string> BoardStore::card_of_checklist(const std::string& checklist_id) {
    auto row = m_db.one("SELECT card_id FROM task_checklists WHERE id = ?", {checklist_id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

// An item knows just its checklist, so the card is reached through the join. An unknown item gives
// nullopt.
std::optional<std::string> BoardStore::card_of_item(const std::string& item_id) {
    auto row = m_db.one("SELECT c.card_id FROM task_checklist_items i JOIN task_checklists c ON c.id = "
                        "i.checklist_id WHERE i.id = ?",
                        {item_id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

std::optional<std::string> BoardStore::card_of_comment(const std::string& comment_id) {
    auto row = m_db.one("SELECT card_id FROM task_card_comments WHERE id = ?", {comment_id});
    return row ? std::optional(row->text(0)) : std::nullopt;
}

// A checklist without items has an empty items array; nullopt means that the checklist itself is
// unknown.
std::optional<json> BoardStore::checklist(const std::string& checklist_id) {
    auto row = m_db.one("SELECT id, card_id, title, position, created_by, created_at, updated_at FROM "
                        "task_checklists WHERE id = ?",
                        {checklist_id});
    if (!row)
        return std::nullopt;
    json items = records(
        m_db.all(std::string(kItemColumns) + "WHERE checklist_id = ? ORDER BY position, id", {checklist_id}),
        item_record);
    return json{{"id", row->text(0)},           {"cardId", row->text(1)},
                {"title", row->text(2)},        {"position", row->real(3)},
                {"createdBy", row->text(4)},    {"createdAt", row->integer(5)},
                {"updatedAt", row->integer(6)}, {"items", items}};
}

std::optional<json> BoardStore::item(const std::string& item_id) {
    auto row = m_db.one(std::string(kItemColumns) + "WHERE id = ?", {item_id});
    return row ? std::optional(item_record(*row)) : std::nullopt;
}

std::optional<json> BoardStore::comment(const std::string& comment_id) {
    auto row = m_db.one(
        "SELECT id, card_id, body, created_by, created_at, updated_at FROM task_card_comments WHERE id = ?",
        {comment_id});
    return row ? std::optional(comment_record(*row)) : std::nullopt;
}

std::string BoardStore::create_checklist(const std::string& card_id, const std::string& title,
                                         const std::string& by) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    // Appends by the same rule as lists and cards: kStep for the first checklist of a card,
    // otherwise the highest position plus kStep. MAX returns a row even when there are none.
    auto last = m_db.one("SELECT MAX(position) FROM task_checklists WHERE card_id = ?", {card_id});
    m_db.run("INSERT INTO task_checklists (id, card_id, title, position, created_by, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {id, card_id, title, last->is_null(0) ? kStep : last->real(0) + kStep, by, now, now});
    return id;
}

void BoardStore::rename_checklist(const std::string& checklist_id, const std::string& title) {
    m_db.run("UPDATE task_checklists SET title = ?, updated_at = ? WHERE id = ?",
             {title, m_clock.now_ms(), checklist_id});
}

void BoardStore::delete_checklist(const std::string& checklist_id) {
    m_db.run("DELETE FROM task_checklists WHERE id = ?", {checklist_id});
}

// Puts an unchecked item at the end of the checklist and answers its id, not its record; item()
// reads that.
std::string BoardStore::add_item(const std::string& checklist_id, const std::string& text,
                                 const std::string& by) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    auto last =
        m_db.one("SELECT MAX(position) FROM task_checklist_items WHERE checklist_id = ?", {checklist_id});
    m_db.run("INSERT INTO task_checklist_items (id, checklist_id, text, checked, position, created_by, "
             "created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?, ?)",
             {id, checklist_id, text, last->is_null(0) ? kStep : last->real(0) + kStep, by, now, now});
    // Adding an item also counts as a change to the checklist, with the same timestamp as the
    // item. update_item and delete_item leave the checklist's updated_at alone.
    m_db.run("UPDATE task_checklists SET updated_at = ? WHERE id = ?", {now, checklist_id});
    return id;
}

// Writes the given fields and keeps the others; with neither given nothing changes. An unknown id
// passes silently, as nothing is read back.
void BoardStore::update_item(const std::string& item_id, std::optional<bool> checked,
                             const std::optional<std::string>& text) {
    std::int64_t now = m_clock.now_ms();
    if (checked)
        m_db.run("UPDATE task_checklist_items SET checked = ?, updated_at = ? WHERE id = ?",
                 {static_cast<std::int64_t>(*checked ? 1 : 0), now, item_id});
    if (text)
        m_db.run("UPDATE task_checklist_items SET text = ?, updated_at = ? WHERE id = ?",
                 {*text, now, item_id});
}

void BoardStore::delete_item(const std::string& item_id) {
    m_db.run("DELETE FROM task_checklist_items WHERE id = ?", {item_id});
}

std::vector<std::string> BoardStore::attachment_ids(const std::string& card_id) {
    std::vector<std::string> ids;
    for (const auto& row :
         m_db.all("SELECT file_id FROM task_card_attachments WHERE card_id = ? ORDER BY added_at, file_id",
                  {card_id}))
        ids.push_back(row.text(0));
    return ids;
}

// With OR IGNORE a row that would break a uniqueness constraint is skipped without an error, so
// the existing row keeps its added_by and added_at.
void BoardStore::attach_file(const std::string& card_id, const std::string& file_id, const std::string& by) {
    m_db.run(
        "INSERT OR IGNORE INTO task_card_attachments (card_id, file_id, added_by, added_at) VALUES (?, ?, "
        "?, ?)",
        {card_id, file_id, by, m_clock.now_ms()});
}

bool BoardStore::remove_attachment(const std::string& card_id, const std::string& file_id) {
    m_db.run("DELETE FROM task_card_attachments WHERE card_id = ? AND file_id = ?", {card_id, file_id});
    // Counts the rows of the delete just run, so no other statement may come between the two.
    // False means that the file was not attached to this card.
    return m_db.changes() > 0;
}

// Answers the new id; comment() reads the full record. No activity is logged as part of this.
std::string BoardStore::add_comment(const std::string& card_id, const std::string& body,
                                    const std::string& by) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    m_db.run(
        "INSERT INTO task_card_comments (id, card_id, body, created_by, created_at, updated_at) VALUES (?, "
        "?, ?, ?, ?, ?)",
        {id, card_id, body, by, now, now});
    return id;
}

void BoardStore::delete_comment(const std::string& comment_id) {
    m_db.run("DELETE FROM task_card_comments WHERE id = ?", {comment_id});
}

// Called separately from the changes it describes: no method here logs on its own, so the caller
// decides what appears in a card's history. The message is stored as given.
void BoardStore::log_activity(const std::string& card_id, const std::string& by, const std::string& message) {
    m_db.run(
        "INSERT INTO task_card_activities (id, card_id, message, created_by, created_at) VALUES (?, ?, ?, "
        "?, ?)",
        {random_id(), card_id, message, by, m_clock.now_ms()});
}

// Serves as a check that the label exists on this board: the object holds just the id, and a label
// of another board gives nullopt.
std::optional<json> BoardStore::label(const std::string& board_id, const std::string& label_id) {
    auto row = m_db.one("SELECT id FROM task_labels WHERE id = ? AND board_id = ?", {label_id, board_id});
    if (!row)
        return std::nullopt;
    return json{{"id", row->text(0)}};
}

std::string BoardStore::create_label(const std::string& board_id, const std::string& name,
                                     const std::string& color, const std::string& by) {
    std::string id = random_id();
    std::int64_t now = m_clock.now_ms();
    m_db.run(
        "INSERT INTO task_labels (id, board_id, name, color, created_by, created_at, updated_at) VALUES (?, "
        "?, ?, ?, ?, ?, ?)",
        {id, board_id, name, color, by, now, now});
    return id;
}

// Doesn't compare the boards of card and label, so check the label with label() first. A repeat
// that hits a uniqueness constraint is ignored and keeps the first added_at, and with it the
// label's place in the order.
void BoardStore::add_card_label(const std::string& card_id, const std::string& label_id) {
    m_db.run("INSERT OR IGNORE INTO task_card_labels (card_id, label_id, added_at) VALUES (?, ?, ?)",
             {card_id, label_id, m_clock.now_ms()});
}

// Takes the label off the card but leaves the label itself on the board. False means that the card
// didn't have it.
bool BoardStore::remove_card_label(const std::string& card_id, const std::string& label_id) {
    m_db.run("DELETE FROM task_card_labels WHERE card_id = ? AND label_id = ?", {card_id, label_id});
    return m_db.changes() > 0;
}

} // namespace quorvel
