#pragma once

#include "chat/activity.h"
#include "chat/message_store.h"
#include "chat/presence.h"
#include "common/channel_store.h"
#include "common/context.h"
#include "common/http.h"
#include "files/files.h"

#include <functional>

namespace quorvel {

// What the chat features work with beyond the shared context.
struct ChatContext {
    ServiceContext& base;
    ChannelStore& channels;
    Presence& presence;
    MessageStore& messages;
    ActivityFeed& activity;
    FileContext& files; // attachments of messages, replies and cards
    // Told when a call ends for everyone, so that its meeting room closes.
    std::function<void(const std::string& call_id)> call_finished = {};
    // Told when a user leaves a call that goes on, so that their place in its room ends too.
    std::function<void(const std::string& call_id, const std::string& user_id)> participant_left = {};
};

// Access. A channel is reached through the token's workspace: another
// workspace's channel is "not found" (404), a private channel of one's own
// workspace without membership is refused (403).
ChannelRow require_channel(ChatContext& chat, const Session& session, const std::string& channel_id);
// A message of that channel; malformed ids answer 400, others 404.
MessageRow require_message(ChatContext& chat, const ChannelRow& channel, const std::string& message_id);

// A feed cursor sent as `before` or `cursor` (query_number's rules).
std::optional<std::int64_t> query_cursor(const Request& req);

// The id a client made for a send (`clientMessageId`), so that a repeated request
// is answered with what the first one stored: 1 to 128 visible ASCII characters.
std::optional<std::string> client_message_id(const nlohmann::json& body);

// The Channel record as `viewer_id` sees it (read position, unread count, DM partner).
nlohmann::json channel_record(ChatContext& chat, const ChannelRow& channel, const std::string& viewer_id);

// Fan-out. Channel events go to the sockets that joined the channel; everyone
// else who sees the channel learns about new messages from an unread update.
void publish_message(ChatContext& chat, const ChannelRow& channel, const MessageRow& message);
void send_unread_updates(ChatContext& chat, const ChannelRow& channel, const std::string& except_user);
// A frame for every member of the channel, on their sockets of its workspace.
void to_audience(ChatContext& chat, const ChannelRow& channel, const nlohmann::json& frame);

// Each feature of the chat service adds its own routes.
void add_channel_routes(Router& router, ChatContext& chat);
void add_message_routes(Router& router, ChatContext& chat);
void add_reaction_routes(Router& router, ChatContext& chat);
void add_thread_routes(Router& router, ChatContext& chat);
void add_pin_routes(Router& router, ChatContext& chat);
void add_bookmark_routes(Router& router, ChatContext& chat);
void add_activity_routes(Router& router, ChatContext& chat);
void add_presence_routes(Router& router, ChatContext& chat);
void add_poll_routes(Router& router, ChatContext& chat);
void add_call_routes(Router& router, ChatContext& chat);
void add_board_routes(Router& router, ChatContext& chat);
void add_app_routes(Router& router, ChatContext& chat);
// The demo seed's connections: one per call, with its routes.
struct SeedRoute {
    std::string channel_id;
    std::vector<std::string> resource_ids;
    std::vector<std::string> events;
};
void seed_app_connection(ChatContext& chat, const std::string& org_id, const std::string& user_id,
                         const std::string& provider_key, const std::optional<std::string>& account,
                         const std::vector<SeedRoute>& routes);
// Demo only: the stand-in providers' event trigger.
void add_app_demo_routes(Router& router, ChatContext& chat);
// Periodic: rings that ran out become missed calls.
void expire_calls(ChatContext& chat);

} // namespace quorvel
