#pragma once

#include "chat/presence.h"
#include "common/channel_store.h"
#include "common/directory.h"
#include "common/hub.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A message or thread reply just posted, as the activity feed sees it.
struct Post {
    const ChannelRow& channel;
    std::string actor_id;
    std::string html;
    std::int64_t message_id = 0;              // the message, or the thread's parent
    std::optional<std::int64_t> reply_id;     // set for thread replies
    std::optional<std::string> parent_author; // for thread replies
};

// Activity items of each user: mentions (of them, of the channel, of who is here),
// keyword matches, replies in threads they follow, reactions to their messages and
// calls they missed. Mentions, direct messages and missed calls also raise a
// "notification" frame.
class ActivityFeed {
  public:
    ActivityFeed(Db& db, const Clock& clock, Directory& directory, ChannelStore& channels, Presence& presence,
                 Hub& hub)
        : m_db(db), m_clock(clock), m_directory(directory), m_channels(channels), m_presence(presence),
          m_hub(hub) {}

    void on_post(const Post& post);
    void on_reaction(const ChannelRow& channel, const std::string& actor_id, const std::string& author_id,
                     const std::string& emoji, std::int64_t message_id, std::optional<std::int64_t> reply_id,
                     const std::string& target_html, bool added);
    // A call ended without these members ever joining it; `message_id` is the message
    // that closed it in the channel.
    void on_missed_call(const ChannelRow& channel, const std::string& call_id, const std::string& caller_id,
                        const std::string& kind, std::int64_t message_id,
                        const std::vector<std::string>& users);
    void forget_message(std::int64_t message_id);
    void forget_reply(std::int64_t reply_id);

    struct Page {
        nlohmann::json items = nlohmann::json::array();
        std::optional<std::string> next_cursor;
        bool has_more = false;
    };
    // Newest first; `before` is a cursor from an earlier page; `mentions_only`
    // keeps the three mention kinds.
    Page page(const std::string& user_id, const std::string& org_id, int limit,
              std::optional<std::int64_t> before, bool mentions_only);
    // Marks the user's items of that workspace; ids of other items are ignored.
    void mark_read(const std::string& user_id, const std::string& org_id,
                   const std::vector<std::string>& ids);

  private:
    void add_item(const std::string& user_id, const char* kind, const ChannelRow& channel,
                  std::int64_t message_id, std::optional<std::int64_t> reply_id, const std::string& actor_id,
                  const std::string& preview, const std::optional<std::string>& emoji = std::nullopt,
                  const std::optional<std::string>& call_id = std::nullopt);
    void notify(const std::string& user_id, const ChannelRow& channel, const std::string& title,
                const std::string& body);

    Db& m_db;
    const Clock& m_clock;
    Directory& m_directory;
    ChannelStore& m_channels;
    Presence& m_presence;
    Hub& m_hub;
};

} // namespace quorvel
