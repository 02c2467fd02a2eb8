#pragma once

#include "common/clock.h"
#include "common/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ChannelRow {
    std::string id;
    std::string org_id;
    std::string name;
    std::optional<std::string> description;
    bool is_public = true;
    bool is_dm = false;
    std::optional<std::string> created_by;
    std::int64_t created_at = 0;
};

// SQL condition: channel `c` is visible to the user bound to the one parameter
// (the workspace membership is checked by the caller's own join).
inline constexpr const char* kVisibleToUser =
    "((c.is_public = 1 AND c.is_dm = 0) OR EXISTS (SELECT 1 FROM channel_members cm "
    "WHERE cm.channel_id = c.id AND cm.user_id = ?))";

struct ReadState {
    std::int64_t last_read_seq = 0;
    std::optional<std::int64_t> last_read_at;
};

// Channels, who may see them, and each member's read position. A public channel
// belongs to every member of its workspace; private channels and direct messages
// to their listed members only.
class ChannelStore {
  public:
    ChannelStore(Db& db, const Clock& clock) : m_db(db), m_clock(clock) {}

    std::optional<ChannelRow> find(const std::string& id);
    bool can_see(const std::string& user_id, const ChannelRow& channel);
    bool is_listed_member(const std::string& channel_id, const std::string& user_id);
    // Everyone who sees the channel.
    std::vector<std::string> audience(const ChannelRow& channel);
    std::vector<ChannelRow> visible_channels(const std::string& user_id, const std::string& org_id);

    std::string create(const std::string& org_id, const std::string& name,
                       const std::optional<std::string>& description, bool is_public,
                       const std::optional<std::string>& created_by);
    void add_member(const std::string& channel_id, const std::string& user_id);
    // The direct message between two members of a workspace, created on first use.
    ChannelRow direct_message(const std::string& org_id, const std::string& a, const std::string& b);

    ReadState read_state(const std::string& channel_id, const std::string& user_id);
    // Moves the read position forward only; a receipt can never un-read messages.
    ReadState mark_read(const std::string& channel_id, const std::string& user_id, std::int64_t seq,
                        std::int64_t at_ms);
    // Messages of others after the user's read position.
    std::int64_t unread_count(const std::string& channel_id, const std::string& user_id);
    std::int64_t latest_seq(const std::string& channel_id);
    // The newest message at or before a time, for receipts that carry only a time.
    std::int64_t seq_at(const std::string& channel_id, std::int64_t at_ms);

  private:
    Db& m_db;
    const Clock& m_clock;
};

} // namespace quorvel
