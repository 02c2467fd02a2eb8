/*
 * Keeps channel messages and thread replies in SQL tables and turns their rows into the JSON
 * records sent to clients. Writes of message text also derive a lowercased plain_text column
 * through read_message_html; search matches on that column, so both must change together. Reads
 * share one column list and one row mapper per table, and record and reply_record then add what
 * lives elsewhere, such as reactions, thread counts, polls and authors. Deleting blanks a row
 * instead of removing it, so its id stays valid for paging.
 */
#include "chat/message_store.h"

#include "chat/html_text.h"
#include "chat/polls.h"
#include "common/json_util.h"

namespace quorvel {

using nlohmann::json;

namespace {

// message_from_row reads these by position, so the order here and the indexes there must change
// together.
constexpr const char* kMessageColumns =
    "id, channel_id, user_id, text, attachments, created_at, edited, deleted, "
    "is_bot, bot_name, bot_avatar_url, blocks, poll, client_id";
// parent_id sits at index 2, so user_id and the columns after it are one place further on than in
// the message list. reply_from_row depends on this order.
constexpr const char* kReplyColumns =
    "id, channel_id, parent_id, user_id, text, attachments, created_at, edited, deleted, client_id";

MessageRow message_from_row(const Row& r) {
    MessageRow m;
    m.id = r.integer(0);
    m.channel_id = r.text(1);
    m.user_id = r.text(2);
    m.text = r.text(3);
    m.attachments = r.text(4);
    m.created_at = r.integer(5);
    m.edited = r.boolean(6);
    m.deleted = r.boolean(7);
    m.is_bot = r.boolean(8);
    m.bot_name = r.optional_text(9);
    m.bot_avatar_url = r.optional_text(10);
    m.blocks = r.optional_text(11);
    m.poll = r.optional_text(12);
    m.client_id = r.optional_text(13);
    return m;
}

ReplyRow reply_from_row(const Row& r) {
    ReplyRow t;
    t.id = r.integer(0);
    t.channel_id = r.text(1);
    t.parent_id = r.integer(2);
    t.user_id = r.text(3);
    t.text = r.text(4);
    t.attachments = r.text(5);
    t.created_at = r.integer(6);
    t.edited = r.boolean(7);
    t.deleted = r.boolean(8);
    t.client_id = r.optional_text(9);
    return t;
}

// These names are stored in reactions.target_kind. The delete methods spell them out as literals
// in their SQL, so a changed name must be changed there too.
const char* kind_name(TargetKind kind) {
    return kind == TargetKind::Message ? "message" : "reply";
}

json parsed_or(const std::optional<std::string>& text, json fallback) {
    if (!text)
        return fallback;
    // With exceptions turned off, malformed JSON comes back as a discarded value and gives the
    // fallback, just as a missing column does. A stored JSON null is valid and is returned as
    // null.
    json value = json::parse(*text, nullptr, false);
    return value.is_discarded() ? fallback : value;
}

// Escapes the LIKE wildcards and the escape character itself, so a term matches literally anywhere
// in the text: 50%_a becomes %50\%\_a%. It only works with the ESCAPE clause that search adds.
std::string like_pattern(const std::string& term) {
    std::string out = "%";
    for (char c : term) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

} // namespace

std::string reply_wire_id(std::int64_t id) {
    return "thread-" + std::to_string(id);
}

std::optional<std::int64_t> parse_reply_id(const std::string& wire_id) {
    if (!wire_id.starts_with("thread-"))
        return std::nullopt;
    // The prefix is 7 characters long, so "thread-42" passes "42" on to be parsed, while a bare
    // "42" was already turned away above.
    return parse_positive_id(std::string_view(wire_id).substr(7));
}

MessageRow MessageStore::insert(const NewMessage& m) {
    std::string plain = read_message_html(m.text).plain_text;
    m_db.run("INSERT INTO messages (channel_id, user_id, text, plain_text, attachments, created_at, is_bot, "
             "bot_name, "
             "bot_avatar_url, blocks, poll, client_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {m.channel_id, m.user_id, m.text, to_lower_ascii(plain), m.attachments, m_clock.now_ms(),
              m.is_bot, m.bot_name, m.bot_avatar_url, m.blocks, m.poll, m.client_id});
    // Read back so that the result has the new id and the columns the INSERT does not set, edited
    // and deleted. last_insert_id has to be asked before another insert runs on this connection.
    return *find(m_db.last_insert_id());
}

// Deleted rows are not filtered out, so repeating a send whose message has since been deleted
// finds the blanked row instead of posting it again.
std::optional<MessageRow> MessageStore::find_sent(const std::string& user_id, const std::string& client_id) {
    auto row = m_db.one(std::string("SELECT ") + kMessageColumns +
                            " FROM messages WHERE user_id = ? AND client_id = ?",
                        {user_id, client_id});
    if (!row)
        return std::nullopt;
    return message_from_row(*row);
}

std::optional<MessageRow> MessageStore::find(std::int64_t id) {
    auto row = m_db.one(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return message_from_row(*row);
}

void MessageStore::update_text(std::int64_t id, const std::string& text) {
    // Derived again from the new text, otherwise search would go on matching the old words.
    std::string plain = to_lower_ascii(read_message_html(text).plain_text);
    m_db.run("UPDATE messages SET text = ?, plain_text = ?, edited = 1 WHERE id = ?", {text, plain, id});
}

void MessageStore::mark_deleted(std::int64_t id) {
    // The blanked row and the removal of its reactions belong together, so commit comes only after
    // both statements have run. The poll column is left as it is; record hides it by checking the
    // deleted flag.
    Db::Transaction tx(m_db);
    m_db.run("UPDATE messages SET deleted = 1, text = '', plain_text = '', attachments = '[]', blocks = NULL "
             "WHERE id = ?",
             {id});
    m_db.run("DELETE FROM reactions WHERE target_kind = 'message' AND target_id = ?", {id});
    tx.commit();
}

std::vector<MessageRow> MessageStore::page_before(const std::string& channel_id, std::int64_t before,
                                                  int limit) {
    std::vector<MessageRow> out;
    // Descending order makes LIMIT take the rows closest to `before`, and the loop below turns
    // them round. With ids 1 to 9, before 8 and limit 3, the query gives 7, 6, 5 and the caller
    // gets 5, 6, 7. Deleted messages are included.
    auto rows = before > 0
                    ? m_db.all(std::string("SELECT ") + kMessageColumns +
                                   " FROM messages WHERE channel_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
                               {channel_id, before, limit})
                    : m_db.all(std::string("SELECT ") + kMessageColumns +
                                   " FROM messages WHERE channel_id = ? ORDER BY id DESC LIMIT ?",
                               {channel_id, limit});
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        out.push_back(message_from_row(*it));
    return out;
}

std::vector<MessageRow> MessageStore::page_after(const std::string& channel_id, std::int64_t after,
                                                 int limit) {
    std::vector<MessageRow> out;
    // Ascending order already takes the rows closest to `after`, so nothing needs reversing here.
    for (const auto& row : m_db.all(std::string("SELECT ") + kMessageColumns +
                                        " FROM messages WHERE channel_id = ? AND id > ? ORDER BY id LIMIT ?",
                                    {channel_id, after, limit}))
        out.push_back(message_from_row(row));
    return out;
}

// Counts deleted rows too, as the page queries do, so a "has more" answer agrees with what the
// next page would return.
bool MessageStore::any_before(const std::string& channel_id, std::int64_t seq) {
    return m_db.one("SELECT 1 FROM messages WHERE channel_id = ? AND id < ? LIMIT 1", {channel_id, seq})
        .has_value();
}

bool MessageStore::any_after(const std::string& channel_id, std::int64_t seq) {
    return m_db.one("SELECT 1 FROM messages WHERE channel_id = ? AND id > ? LIMIT 1", {channel_id, seq})
        .has_value();
}

std::vector<SearchHit> MessageStore::search(const SearchScope& scope) {
    // Without channels nothing can match, and the loop below would build an empty IN list.
    if (scope.channel_ids.empty())
        return {};
    Params params;
    // The same conditions for both tables, each value a parameter.
    auto conditions = [&](const char* table) {
        // Placeholders are bound by position, so each value must be appended at the moment its "?"
        // is written. Both calls append the same values in the same order, so it does not matter
        // which operand of the + below is evaluated first. A condition that applied to one table
        // only would break that.
        std::string sql = std::string(table) + ".channel_id IN (";
        for (std::size_t i = 0; i < scope.channel_ids.size(); ++i) {
            sql += i == 0 ? "?" : ", ?";
            params.emplace_back(scope.channel_ids[i]);
        }
        sql += std::string(") AND ") + table + ".deleted = 0";
        if (scope.user_id) {
            sql += std::string(" AND ") + table + ".user_id = ?";
            params.emplace_back(*scope.user_id);
        }
        // Each term adds its own AND, so a hit must hold all of them, in any order. Terms are
        // lowercased in the same way as the stored plain_text.
        for (const auto& term : scope.terms) {
            sql += std::string(" AND ") + table + ".plain_text LIKE ? ESCAPE '\\'";
            params.emplace_back(like_pattern(to_lower_ascii(term)));
        }
        return sql;
    };
    // kind is 0 for a message and 1 for a reply; it is needed because the two tables number their
    // rows separately and ids can coincide. At equal times replies come before messages, then
    // higher ids first. The join drops replies whose root is deleted.
    std::string sql =
        "SELECT kind, id FROM (SELECT 0 AS kind, m.id AS id, m.created_at AS at FROM messages m WHERE " +
        conditions("m") +
        " UNION ALL SELECT 1, r.id, r.created_at FROM thread_replies r JOIN messages p ON p.id = "
        "r.parent_id AND p.deleted = 0 WHERE " +
        conditions("r") + ") ORDER BY at DESC, kind DESC, id DESC LIMIT ?";
    // The limit is the last placeholder in the statement, so it is added after both sets of
    // conditions.
    params.emplace_back(scope.limit);
    std::vector<SearchHit> out;
    for (const auto& row : m_db.all(sql, params)) {
        SearchHit hit;
        if (row.integer(0) == 0) {
            // The union returns only kind and id, so the full row is loaded here. This costs one
            // query per message hit and two per reply hit, and keeps the order of the union.
            hit.message = find(row.integer(1));
        } else {
            hit.reply = find_reply(row.integer(1));
            if (hit.reply)
                hit.parent = find(hit.reply->parent_id);
        }
        // A reply is kept only together with its parent, so callers may dereference both when
        // message is empty.
        if (hit.message || (hit.reply && hit.parent))
            out.push_back(std::move(hit));
    }
    return out;
}

ReplyRow MessageStore::insert_reply(const std::string& channel_id, std::int64_t parent_id,
                                    const std::string& user_id, const std::string& text,
                                    const std::string& attachments,
                                    const std::optional<std::string>& client_id) {
    std::string plain = to_lower_ascii(read_message_html(text).plain_text);
    m_db.run("INSERT INTO thread_replies (channel_id, parent_id, user_id, text, plain_text, attachments, "
             "created_at, client_id) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {channel_id, parent_id, user_id, text, plain, attachments, m_clock.now_ms(), client_id});
    return *find_reply(m_db.last_insert_id());
}

std::optional<ReplyRow> MessageStore::find_sent_reply(const std::string& user_id,
                                                      const std::string& client_id) {
    auto row = m_db.one(std::string("SELECT ") + kReplyColumns +
                            " FROM thread_replies WHERE user_id = ? AND client_id = ?",
                        {user_id, client_id});
    if (!row)
        return std::nullopt;
    return reply_from_row(*row);
}

std::optional<ReplyRow> MessageStore::find_reply(std::int64_t id) {
    auto row = m_db.one(std::string("SELECT ") + kReplyColumns + " FROM thread_replies WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return reply_from_row(*row);
}

// Leaves deleted replies out, whereas the channel pages keep deleted messages in their place.
std::vector<ReplyRow> MessageStore::replies(std::int64_t parent_id) {
    std::vector<ReplyRow> out;
    for (const auto& row :
         m_db.all(std::string("SELECT ") + kReplyColumns +
                      " FROM thread_replies WHERE parent_id = ? AND deleted = 0 ORDER BY id",
                  {parent_id}))
        out.push_back(reply_from_row(row));
    return out;
}

void MessageStore::update_reply_text(std::int64_t id, const std::string& text) {
    std::string plain = to_lower_ascii(read_message_html(text).plain_text);
    m_db.run("UPDATE thread_replies SET text = ?, plain_text = ?, edited = 1 WHERE id = ?",
             {text, plain, id});
}

// The row stays, but replies, search and the thread figures in record all filter on the deleted
// flag, so the reply drops out of them.
void MessageStore::mark_reply_deleted(std::int64_t id) {
    Db::Transaction tx(m_db);
    m_db.run(
        "UPDATE thread_replies SET deleted = 1, text = '', plain_text = '', attachments = '[]' WHERE id = ?",
        {id});
    // The kind must be part of the condition, since message 5 and reply 5 are different targets
    // with the same number.
    m_db.run("DELETE FROM reactions WHERE target_kind = 'reply' AND target_id = ?", {id});
    tx.commit();
}

json MessageStore::reactions(TargetKind kind, std::int64_t id) {
    json out = json::array();
    // The subquery finds the lowest rowid of each emoji. Sorting by it first puts rows of one
    // emoji next to each other, and emoji in order of their earliest remaining reaction. If a adds
    // X, b adds Y and c adds X, the rows are X a, X c, Y b; once a takes X back, Y comes first.
    for (const auto& row :
         m_db.all("SELECT r.emoji, r.user_id FROM reactions r JOIN (SELECT emoji, MIN(rowid) AS "
                  "first FROM reactions WHERE target_kind = ? AND target_id = ? GROUP BY emoji) f "
                  "ON f.emoji = r.emoji WHERE r.target_kind = ? AND r.target_id = ? "
                  "ORDER BY f.first, r.rowid",
                  {kind_name(kind), id, kind_name(kind), id})) {
        // Since equal emoji are adjacent, comparing with the last entry is enough to know when a
        // new one starts.
        if (out.empty() || out.back()["emoji"] != row.text(0))
            out.push_back({{"emoji", row.text(0)}, {"count", 0}, {"userIds", json::array()}});
        json& entry = out.back();
        entry["userIds"].push_back(row.text(1));
        entry["count"] = entry["userIds"].size();
    }
    return out;
}

bool MessageStore::set_reaction(const std::string& channel_id, TargetKind kind, std::int64_t id,
                                const std::string& emoji, const std::string& user_id, bool add) {
    if (add)
        m_db.run("INSERT INTO reactions (channel_id, target_kind, target_id, emoji, user_id, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                 {channel_id, kind_name(kind), id, emoji, user_id, m_clock.now_ms()});
    else
        m_db.run(
            "DELETE FROM reactions WHERE target_kind = ? AND target_id = ? AND emoji = ? AND user_id = ?",
            {kind_name(kind), id, emoji, user_id});
    // Refers to the statement just run, so no other may come between. Adding a reaction that
    // exists or removing one that does not changes no row and gives false.
    return m_db.changes() > 0;
}

json MessageStore::record(const MessageRow& m) {
    json participants = json::array();
    // Grouping lists each user once, ordered by their first undeleted reply: replies by b, a, b
    // give [b, a].
    for (const auto& row : m_db.all("SELECT user_id FROM thread_replies WHERE parent_id = ? AND deleted = 0 "
                                    "GROUP BY user_id ORDER BY MIN(id)",
                                    {m.id}))
        participants.push_back(row.text(0));
    auto count = m_db.one("SELECT COUNT(*) FROM thread_replies WHERE parent_id = ? AND deleted = 0", {m.id});
    json record = {{"id", m.id},
                   {"message_seq", m.id},
                   {"channel_id", m.channel_id},
                   {"user_id", m.user_id},
                   {"text", m.text},
                   {"timestamp", m.created_at},
                   {"edited", m.edited},
                   {"deleted", m.deleted},
                   {"attachments_agg", parsed_or(m.attachments, json::array())},
                   {"reactions_agg", m.deleted ? json::array() : reactions(TargetKind::Message, m.id)},
                   {"thread_count", count ? count->integer(0) : 0},
                   {"thread_participant_ids", participants},
                   {"is_bot", m.is_bot},
                   {"bot_name", m.bot_name ? json(*m.bot_name) : json(nullptr)},
                   {"bot_avatar_url", m.bot_avatar_url ? json(*m.bot_avatar_url) : json(nullptr)},
                   {"blocks", m.deleted ? json(nullptr) : parsed_or(m.blocks, nullptr)},
                   {"poll_data", nullptr}};
    // Without a client id the key is absent, unlike bot_name and the other optional fields, which
    // are sent as null.
    if (m.client_id)
        record["client_message_id"] = *m.client_id;
    // A poll's blocks are rendered afresh for each record and replace those taken from the row. A
    // deleted message still has its poll column, hence the second condition.
    if (m.poll && !m.deleted) {
        PollView view = render_poll(m_db, m_directory, m);
        record["blocks"] = view.blocks;
        record["poll_data"] = view.poll_data;
    }
    return record;
}

json MessageStore::reply_record(const ReplyRow& t) {
    // The lookup may find no such user; the record then carries a null author.
    auto author = m_directory.user(t.user_id);
    // Both ids are strings here, for example "thread-7" under parent "42", while a message record
    // sends its own id as a number.
    json record = {{"id", reply_wire_id(t.id)},
                   {"parent_message_id", std::to_string(t.parent_id)},
                   {"channel_id", t.channel_id},
                   {"user_id", t.user_id},
                   {"text", t.text},
                   {"timestamp", t.created_at},
                   {"edited", t.edited},
                   {"deleted", t.deleted},
                   {"attachments", parsed_or(t.attachments, json::array())},
                   {"reactions", t.deleted ? json::array() : reactions(TargetKind::Reply, t.id)},
                   {"author", author ? user_profile_json(*author) : json(nullptr)}};
    if (t.client_id)
        record["client_message_id"] = *t.client_id;
    return record;
}

} // namespace quorvel
