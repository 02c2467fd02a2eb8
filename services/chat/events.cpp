// Fan-out of channel events to sockets.
#include "chat/routes.h"

namespace quorvel {

using nlohmann::json;

void to_audience(ChatContext& chat, const ChannelRow& channel, const json& frame) {
    for (const auto& user : chat.channels.audience(channel))
        chat.base.hub.to_user_in_org(user, channel.org_id, frame);
}

void send_unread_updates(ChatContext& chat, const ChannelRow& channel, const std::string& except_user) {
    // Read once, so all frames of this round carry the same latest id, while the unread count is
    // worked out per user.
    std::int64_t latest = chat.channels.latest_seq(channel.id);
    for (const auto& user : chat.channels.audience(channel)) {
        // Skipping offline users here also saves their count query.
        if (user == except_user || !chat.base.hub.user_online(user))
            continue;
        json frame = {{"type", "unread-count-update"},
                      {"channelId", channel.id},
                      {"unreadCount", chat.channels.unread_count(channel.id, user)},
                      {"lastMessageSeq", latest}};
        // Sockets that joined the channel get the event itself and count for themselves.
        chat.base.hub.to_user_in_org(user, channel.org_id, frame, channel.id);
    }
}

// Sockets joined to the channel receive the whole message; the rest of the audience gets a new
// unread count. The author is left out of the second step, because unread_count ignores a user's
// own messages and theirs has not changed.
void publish_message(ChatContext& chat, const ChannelRow& channel, const MessageRow& message) {
    chat.base.hub.to_channel(
        channel.id,
        {{"type", "message"}, {"channelId", channel.id}, {"message", chat.messages.record(message)}});
    send_unread_updates(chat, channel, message.user_id);
}

} // namespace quorvel
