/*
 * Stores channels, their listed members and read positions, and decides who sees a channel. The
 * same visibility rule exists in three forms that must agree: can_see tests one user, audience
 * lists all users, and visible_channels applies it in SQL through kVisibleToUser. Read positions
 * are message ids, so mark_read, unread_count, latest_seq and seq_at all work on the ids of the
 * messages table.
 */
#include "common/channel_store.h"

#include "common/ids.h"

#include <algorithm>

namespace quorvel {

// channel_from_row reads these by position, so a change in the order or number of columns must be
// made in both places.
static constexpr const char* kChannelColumns =
    "id, org_id, name, description, is_public, is_dm, created_by, created_at";

static ChannelRow channel_from_row(const Row& row) {
    return ChannelRow{row.text(0),    row.text(1),    row.text(2),          row.optional_text(3),
                      row.boolean(4), row.boolean(5), row.optional_text(6), row.integer(7)};
}

std::optional<ChannelRow> ChannelStore::find(const std::string& id) {
    if (!is_valid_id(id))
        return std::nullopt;
    auto row = m_db.one(std::string("SELECT ") + kChannelColumns + " FROM channels WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return channel_from_row(*row);
}

bool ChannelStore::is_listed_member(const std::string& channel_id, const std::string& user_id) {
    return m_db
        .one("SELECT 1 FROM channel_members WHERE channel_id = ? AND user_id = ?", {channel_id, user_id})
        .has_value();
}

// Workspace membership is tested first, so someone who left the workspace sees nothing even if a
// channel_members row remains. A direct message needs a listed member even when is_public is set.
bool ChannelStore::can_see(const std::string& user_id, const ChannelRow& channel) {
    if (!m_db.one("SELECT 1 FROM memberships WHERE org_id = ? AND user_id = ?", {channel.org_id, user_id}))
        return false;
    return (channel.is_public && !channel.is_dm) || is_listed_member(channel.id, user_id);
}

std::vector<std::string> ChannelStore::audience(const ChannelRow& channel) {
    std::vector<std::string> out;
    // The join with memberships drops listed members who are no longer in the workspace, matching
    // the first test in can_see.
    auto rows = channel.is_public && !channel.is_dm
                    ? m_db.all("SELECT user_id FROM memberships WHERE org_id = ?", {channel.org_id})
                    : m_db.all("SELECT c.user_id FROM channel_members c JOIN memberships m "
                               "ON m.user_id = c.user_id AND m.org_id = ? WHERE c.channel_id = ?",
                               {channel.org_id, channel.id});
    for (const auto& row : rows)
        out.push_back(row.text(0));
    return out;
}

std::vector<ChannelRow> ChannelStore::visible_channels(const std::string& user_id,
                                                       const std::string& org_id) {
    std::vector<ChannelRow> out;
    // The table must carry the alias `c`, which kVisibleToUser refers to. The user's membership of
    // the workspace is not tested here. The rowid gives channels created in the same millisecond a
    // stable order.
    std::string sql = std::string("SELECT ") + kChannelColumns + " FROM channels c WHERE org_id = ? AND " +
                      kVisibleToUser + " ORDER BY created_at, rowid";
    for (const auto& row : m_db.all(sql, {org_id, user_id}))
        out.push_back(channel_from_row(row));
    return out;
}

// Writes no member row, not even for the creator, so a private channel is visible to nobody until
// add_member is called.
std::string ChannelStore::create(const std::string& org_id, const std::string& name,
                                 const std::optional<std::string>& description, bool is_public,
                                 const std::optional<std::string>& created_by) {
    std::string id = random_id();
    m_db.run("INSERT INTO channels (id, org_id, name, description, is_public, is_dm, created_by, created_at) "
             "VALUES (?, ?, ?, ?, ?, 0, ?, ?)",
             {id, org_id, name, description, is_public, created_by, m_clock.now_ms()});
    return id;
}

void ChannelStore::add_member(const std::string& channel_id, const std::string& user_id) {
    m_db.run("INSERT INTO channel_members (channel_id, user_id, added_at) VALUES (?, ?, ?) "
             "ON CONFLICT DO NOTHING",
             {channel_id, user_id, m_clock.now_ms()});
}

ChannelRow ChannelStore::direct_message(const std::string& org_id, const std::string& a,
                                        const std::string& b) {
    // Sorting makes the key independent of who starts the conversation: "u2" with "u1" and "u1"
    // with "u2" both give "u1:u2". If both ids are equal, the second add_member does nothing.
    std::string first = std::min(a, b);
    std::string second = std::max(a, b);
    std::string key = first + ":" + second;
    auto row =
        m_db.one(std::string("SELECT ") + kChannelColumns + " FROM channels WHERE org_id = ? AND dm_key = ?",
                 {org_id, key});
    if (row)
        return channel_from_row(*row);
    // The channel and its two members are committed together. Otherwise a failure in between could
    // leave a channel that the key lookup keeps returning although a participant cannot see it.
    Db::Transaction tx(m_db);
    std::string id = random_id();
    m_db.run("INSERT INTO channels (id, org_id, name, description, is_public, is_dm, dm_key, created_by, "
             "created_at) "
             "VALUES (?, ?, ?, NULL, 0, 1, ?, ?, ?)",
             {id, org_id, "DM-" + id.substr(0, 8), key, a, m_clock.now_ms()});
    add_member(id, first);
    add_member(id, second);
    tx.commit();
    return *find(id);
}

ReadState ChannelStore::read_state(const std::string& channel_id, const std::string& user_id) {
    auto row =
        m_db.one("SELECT last_read_seq, last_read_at FROM channel_reads WHERE channel_id = ? AND user_id = ?",
                 {channel_id, user_id});
    // A user who has read nothing here has no row and gets position 0 without a time.
    if (!row)
        return {};
    return {row->integer(0), row->optional_integer(1)};
}

ReadState ChannelStore::mark_read(const std::string& channel_id, const std::string& user_id, std::int64_t seq,
                                  std::int64_t at_ms) {
    // Positions only move forward, so one beyond the newest message would hide later messages from
    // the unread count for good. With a latest id of 40, 55 becomes 40 and -3 becomes 0; in an
    // empty channel the result is 0.
    seq = std::clamp<std::int64_t>(seq, 0, latest_seq(channel_id));
    at_ms = std::min(at_ms, m_clock.now_ms());
    // Each field keeps its own maximum. A stored position 30 at time 1000 and a receipt of 25 at
    // time 2000 give 30 at 2000. COALESCE is needed because SQLite's two-argument MAX returns NULL
    // if either value is NULL.
    m_db.run(
        "INSERT INTO channel_reads (channel_id, user_id, last_read_seq, last_read_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (channel_id, user_id) DO UPDATE SET "
        "last_read_seq = MAX(last_read_seq, excluded.last_read_seq), "
        "last_read_at = MAX(COALESCE(last_read_at, 0), excluded.last_read_at)",
        {channel_id, user_id, seq, at_ms});
    // Returns what is stored, which may be ahead of the receipt just given.
    return read_state(channel_id, user_id);
}

// With a read position of 12, an own message 13, a deleted 14 and another user's 15, the count is
// 1. COUNT yields a row even without matches, so the result can be dereferenced.
std::int64_t ChannelStore::unread_count(const std::string& channel_id, const std::string& user_id) {
    return m_db
        .one("SELECT COUNT(*) FROM messages WHERE channel_id = ? AND deleted = 0 AND user_id <> ? AND id > "
             "COALESCE((SELECT last_read_seq FROM channel_reads WHERE channel_id = ? AND user_id = ?), 0)",
             {channel_id, user_id, channel_id, user_id})
        ->integer(0);
}

// Deleted messages count here, so a read position can still reach the end when the newest message
// was deleted.
std::int64_t ChannelStore::latest_seq(const std::string& channel_id) {
    return m_db.one("SELECT COALESCE(MAX(id), 0) FROM messages WHERE channel_id = ?", {channel_id})
        ->integer(0);
}

// Gives 0 if no message is that old, and passing 0 to mark_read leaves an existing position where
// it is.
std::int64_t ChannelStore::seq_at(const std::string& channel_id, std::int64_t at_ms) {
    return m_db
        .one("SELECT COALESCE(MAX(id), 0) FROM messages WHERE channel_id = ? AND created_at <= ?",
             {channel_id, at_ms})
        ->integer(0);
}

} // namespace quorvel
