#pragma once

#include "common/clock.h"
#include "common/db.h"
#include "common/directory.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Message ids are positive integers, increasing across the whole service (so per
// channel too), and double as the sequence number. Thread replies have their own
// numbers, sent as "thread-<n>" so that the two never collide as `messageId`.
struct MessageRow {
    std::int64_t id = 0;
    std::string channel_id;
    std::string user_id;
    std::string text;
    std::string attachments = "[]";
    std::int64_t created_at = 0;
    bool edited = false;
    bool deleted = false;
    bool is_bot = false;
    std::optional<std::string> bot_name;
    std::optional<std::string> bot_avatar_url;
    std::optional<std::string> blocks;
    std::optional<std::string> poll; // {question, options: [{id, text}]}
    std::optional<std::string> client_id;
};

struct ReplyRow {
    std::int64_t id = 0;
    std::string channel_id;
    std::int64_t parent_id = 0;
    std::string user_id;
    std::string text;
    std::string attachments = "[]";
    std::int64_t created_at = 0;
    bool edited = false;
    bool deleted = false;
    std::optional<std::string> client_id;
};

std::string reply_wire_id(std::int64_t id);
std::optional<std::int64_t> parse_reply_id(const std::string& wire_id);

enum class TargetKind { Message, Reply };

// What a search looks through: the channels, the words every hit holds (possibly none when
// an author is given) and, optionally, the author.
struct SearchScope {
    std::vector<std::string> channel_ids;
    std::vector<std::string> terms;
    std::optional<std::string> user_id;
    int limit = 50;
};

// One search hit: a channel message, or a thread reply beside its thread's root.
struct SearchHit {
    std::optional<MessageRow> message;
    std::optional<ReplyRow> reply;
    std::optional<MessageRow> parent;
};

class MessageStore {
  public:
    MessageStore(Db& db, const Clock& clock, Directory& directory)
        : m_db(db), m_clock(clock), m_directory(directory) {}

    struct NewMessage {
        std::string channel_id;
        std::string user_id;
        std::string text;
        std::string attachments = "[]";
        bool is_bot = false;
        std::optional<std::string> bot_name = std::nullopt;
        std::optional<std::string> bot_avatar_url = std::nullopt;
        std::optional<std::string> blocks = std::nullopt;
        std::optional<std::string> poll = std::nullopt;
        std::optional<std::string> client_id = std::nullopt;
    };
    MessageRow insert(const NewMessage& message);
    std::optional<MessageRow> find(std::int64_t id);
    // The message this user already sent under a client-made id, if any.
    std::optional<MessageRow> find_sent(const std::string& user_id, const std::string& client_id);
    void update_text(std::int64_t id, const std::string& text);
    // Keeps the row (its place in the timeline) but drops everything it said.
    void mark_deleted(std::int64_t id);

    // Up to `limit` messages before `before` (0: the newest), oldest first.
    std::vector<MessageRow> page_before(const std::string& channel_id, std::int64_t before, int limit);
    std::vector<MessageRow> page_after(const std::string& channel_id, std::int64_t after, int limit);
    bool any_before(const std::string& channel_id, std::int64_t seq);
    bool any_after(const std::string& channel_id, std::int64_t seq);
    // Messages and thread replies whose visible text holds every term, newest first across
    // the channels. A reply whose thread root was deleted cannot be opened, so it is left out.
    std::vector<SearchHit> search(const SearchScope& scope);

    ReplyRow insert_reply(const std::string& channel_id, std::int64_t parent_id, const std::string& user_id,
                          const std::string& text, const std::string& attachments,
                          const std::optional<std::string>& client_id = std::nullopt);
    std::optional<ReplyRow> find_reply(std::int64_t id);
    std::optional<ReplyRow> find_sent_reply(const std::string& user_id, const std::string& client_id);
    std::vector<ReplyRow> replies(std::int64_t parent_id);
    void update_reply_text(std::int64_t id, const std::string& text);
    void mark_reply_deleted(std::int64_t id);

    // The whole reaction list of a message or reply, oldest emoji first.
    nlohmann::json reactions(TargetKind kind, std::int64_t id);
    // True when something changed.
    bool set_reaction(const std::string& channel_id, TargetKind kind, std::int64_t id,
                      const std::string& emoji, const std::string& user_id, bool add);

    // The wire records (MessageRecord, thread-reply record).
    nlohmann::json record(const MessageRow& row);
    nlohmann::json reply_record(const ReplyRow& row);

  private:
    Db& m_db;
    const Clock& m_clock;
    Directory& m_directory;
};

} // namespace quorvel
