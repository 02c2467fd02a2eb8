// Reaching channels and messages, and the channel record.
#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"
#include "common/time_util.h"

namespace quorvel {

using nlohmann::json;

// An absent id is allowed and yields nullopt, while one that is present but malformed fails the
// request instead of being ignored.
std::optional<std::string> client_message_id(const json& body) {
    auto id = optional_string(body, "clientMessageId");
    if (!id)
        return std::nullopt;
    // size() counts bytes, so 128 characters pass and 129 do not. The empty check is needed
    // because the loop below would leave an empty string marked visible.
    bool visible = !id->empty() && id->size() <= 128;
    // Space, control characters and DEL fail the range test. Bytes of 0x80 and up fail too: where
    // char is signed they are negative, otherwise they exceed 0x7f.
    for (char c : *id)
        visible = visible && c > ' ' && c < 0x7f;
    if (!visible)
        fail(bad_request("clientMessageId must be 1 to 128 visible ASCII characters"));
    return id;
}

// "before" wins when both parameters are given. The test is for presence, so a "before" of 0 still
// counts.
std::optional<std::int64_t> query_cursor(const Request& req) {
    auto cursor = query_number(req, "before");
    return cursor ? cursor : query_number(req, "cursor");
}

ChannelRow require_channel(ChatContext& chat, const Session& session, const std::string& channel_id) {
    if (!is_valid_id(channel_id))
        fail(bad_request("Invalid channel id"));
    OrgScope scope = chat.base.auth.require_org(session);
    auto channel = chat.channels.find(channel_id);
    // A channel in another organisation gets the same answer as one that does not exist. This must
    // precede the membership check, whose different error would reveal the channel.
    if (!channel || channel->org_id != scope.org_id)
        fail(not_found("Channel not found"));
    if (!chat.channels.can_see(session.user_id(), *channel))
        fail(forbidden("You are not a member of this channel"));
    // The dereference relies on fail() never returning.
    return *channel;
}

MessageRow require_message(ChatContext& chat, const ChannelRow& channel, const std::string& message_id) {
    auto id = parse_positive_id(std::string_view(message_id));
    if (!id)
        fail(bad_request("Invalid message id"));
    auto message = chat.messages.find(*id);
    // Ids are looked up across all channels, so this comparison ties the message to the channel
    // the caller has already resolved.
    if (!message || message->channel_id != channel.id)
        fail(not_found("Message not found"));
    return *message;
}

// The result depends on the viewer: unread count, read position and the DM partner are all worked
// out for viewer_id.
json channel_record(ChatContext& chat, const ChannelRow& channel, const std::string& viewer_id) {
    ReadState read = chat.channels.read_state(channel.id, viewer_id);
    json record = {{"id", channel.id},
                   {"name", channel.name},
                   {"description", channel.description ? json(*channel.description) : json(nullptr)},
                   {"is_public", channel.is_public && !channel.is_dm},
                   {"is_dm", channel.is_dm},
                   {"org_id", channel.org_id},
                   {"created_by", channel.created_by ? json(*channel.created_by) : json(nullptr)},
                   {"created_at", iso8601(channel.created_at)},
                   {"unread_count", chat.channels.unread_count(channel.id, viewer_id)},
                   {"last_read_at", read.last_read_at ? json(iso8601(*read.last_read_at)) : json(nullptr)},
                   {"last_read_seq", read.last_read_seq}};
    // "Last" means highest id among undeleted messages: with 7, 8 and a deleted 9, it is 8.
    auto last =
        chat.base.db.one("SELECT id, text, user_id, created_at FROM messages WHERE channel_id = ? AND "
                         "deleted = 0 ORDER BY id DESC LIMIT 1",
                         {channel.id});
    record["last_message_id"] = last ? json(last->integer(0)) : json(nullptr);
    // The message id doubles as its sequence number.
    record["last_message_seq"] = last ? json(last->integer(0)) : json(nullptr);
    record["last_message_text"] = last ? json(last->text(1)) : json(nullptr);
    record["last_message_user_id"] = last ? json(last->text(2)) : json(nullptr);
    // Passed on as the stored integer, unlike created_at above, which is formatted as ISO 8601.
    record["last_message_timestamp"] = last ? json(last->integer(3)) : json(nullptr);
    if (channel.is_dm) {
        // Starting from the viewer means a DM with no other member shows the viewer's own details.
        std::string other = viewer_id;
        for (const auto& member : chat.channels.audience(channel))
            if (member != viewer_id)
                other = member;
        // If the lookup finds nobody, the dm_other_user keys are left out, not set to null.
        if (auto user = chat.base.directory.user(other)) {
            record["dm_other_user_name"] = user->full_name().empty() ? user->email : user->full_name();
            record["dm_other_user_email"] = user->email;
            record["dm_other_user_id"] = user->id;
        }
    }
    return record;
}

} // namespace quorvel
