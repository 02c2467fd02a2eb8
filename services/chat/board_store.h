#pragma once

#include "common/clock.h"
#include "common/db.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Boards of a workspace, stored as the wire records (camelCase JSON). Callers
// check access; the store only reads and writes rows.
class BoardStore {
  public:
    BoardStore(Db& db, const Clock& clock) : m_db(db), m_clock(clock) {}

    // Space between neighbours before a list's positions are renumbered: halving
    // a gap of 1024 reaches it after about thirty drops, long before doubles run out.
    static constexpr double kMinGap = 1e-6;
    static constexpr double kStep = 1024;

    std::vector<nlohmann::json> boards(const std::string& org_id);
    // The board of the workspace, as stored with its `org_id` at hand.
    std::optional<nlohmann::json> board(const std::string& org_id, const std::string& board_id);
    std::optional<nlohmann::json> list(const std::string& org_id, const std::string& list_id);
    std::optional<nlohmann::json> card(const std::string& org_id, const std::string& card_id);
    std::vector<nlohmann::json> lists_of(const std::string& board_id);
    std::vector<nlohmann::json> cards_of_board(const std::string& board_id);

    nlohmann::json create_board(const std::string& org_id, const std::string& name, const std::string& by);
    nlohmann::json rename_board(const std::string& board_id, const std::string& name);
    void delete_board(const std::string& board_id);

    nlohmann::json create_list(const std::string& board_id, const std::string& name);
    nlohmann::json update_list(const std::string& list_id, const std::optional<std::string>& name,
                               std::optional<double> position);
    void delete_list(const std::string& list_id);

    struct NewCard {
        std::string list_id;
        std::string title;
        std::optional<std::string> description;
        std::optional<std::string> assignee_id;
        std::optional<std::int64_t> due_date;
        std::string created_by;
    };
    nlohmann::json create_card(const std::string& board_id, const NewCard& card);
    // Applies the given columns of a card patch (nullopt: untouched; a null json value clears).
    nlohmann::json update_card(const std::string& card_id, const nlohmann::json& columns);
    nlohmann::json move_card(const std::string& card_id, const std::string& list_id, double position);
    void delete_card(const std::string& card_id);

    // When two neighbours of a list's cards (or a board's lists) stand closer than
    // kMinGap, every one of them gets a fresh position 1024 apart in the same order.
    // Returns the records whose position changed.
    std::vector<nlohmann::json> renumber_cards_if_crowded(const std::string& list_id);
    std::vector<nlohmann::json> renumber_lists_if_crowded(const std::string& board_id);

    // What the tiles of a board's cards show, by card id: `labels` (id, name, colour),
    // `checklistItems`, `checkedItems`, `comments` and `attachments`. Cards with none of
    // these are left out.
    nlohmann::json card_summaries(const std::string& board_id);

    // Card details without attachments: the caller adds the file records of attachment_ids.
    nlohmann::json details(const std::string& board_id, const std::string& card_id);
    std::optional<nlohmann::json> label(const std::string& board_id, const std::string& label_id);
    std::string create_label(const std::string& board_id, const std::string& name, const std::string& color,
                             const std::string& by);
    void add_card_label(const std::string& card_id, const std::string& label_id);
    bool remove_card_label(const std::string& card_id, const std::string& label_id);

    // The card a checklist, an item or a comment belongs to.
    std::optional<std::string> card_of_checklist(const std::string& checklist_id);
    std::optional<std::string> card_of_item(const std::string& item_id);
    std::optional<std::string> card_of_comment(const std::string& comment_id);
    std::optional<nlohmann::json> checklist(const std::string& checklist_id);
    std::optional<nlohmann::json> item(const std::string& item_id);
    std::optional<nlohmann::json> comment(const std::string& comment_id);

    std::string create_checklist(const std::string& card_id, const std::string& title, const std::string& by);
    void rename_checklist(const std::string& checklist_id, const std::string& title);
    void delete_checklist(const std::string& checklist_id);
    std::string add_item(const std::string& checklist_id, const std::string& text, const std::string& by);
    void update_item(const std::string& item_id, std::optional<bool> checked,
                     const std::optional<std::string>& text);
    void delete_item(const std::string& item_id);

    std::vector<std::string> attachment_ids(const std::string& card_id);
    void attach_file(const std::string& card_id, const std::string& file_id, const std::string& by);
    bool remove_attachment(const std::string& card_id, const std::string& file_id);

    std::string add_comment(const std::string& card_id, const std::string& body, const std::string& by);
    void delete_comment(const std::string& comment_id);
    // One line of the card's activity log: `message` follows the actor's name.
    void log_activity(const std::string& card_id, const std::string& by, const std::string& message);

  private:
    double next_list_position(const std::string& board_id);
    double next_card_position(const std::string& list_id);

    Db& m_db;
    const Clock& m_clock;
};

} // namespace quorvel
