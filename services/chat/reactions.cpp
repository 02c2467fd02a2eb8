// Reactions on messages and on thread replies; every change sends the whole list.
#include "chat/routes.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

// Counted in bytes, not characters: sixteen four-byte emoji just fit, and one byte more is
// refused.
constexpr std::size_t kMaxEmojiBytes = 64;

// What a reaction is attached to, in one shape for messages and replies, so that storing,
// notifying and broadcasting need no second lookup.
struct Target {
    TargetKind kind;
    std::int64_t id;
    std::string author;
    std::string html;
    std::int64_t message_id; // the message, or the reply's parent
    std::optional<std::int64_t> reply_id;
    // A reply keeps its text form, while a message goes out as a number even when the request sent
    // "12" as a string.
    json wire_id;
};

// `messageId` names a message (a number) or a thread reply ("thread-<n>").
Target find_target(ChatContext& chat, const ChannelRow& channel, const json& id_value) {
    std::string text = id_text(id_value);
    if (auto reply_id = parse_reply_id(text)) {
        auto reply = chat.messages.find_reply(*reply_id);
        // A reply of another channel gets the same answer as a missing or deleted one.
        if (!reply || reply->channel_id != channel.id || reply->deleted)
            fail(not_found("Message not found"));
        return {TargetKind::Reply, reply->id, reply->user_id, reply->text, reply->parent_id, reply->id, text};
    }
    MessageRow message = require_message(chat, channel, text);
    if (message.deleted)
        fail(not_found("Message not found"));
    return {TargetKind::Message, message.id,   message.user_id, message.text,
            message.id,          std::nullopt, message.id};
}

// The caller names the direction in `op` instead of flipping the stored state, so repeating an
// "add" does not undo it.
Response toggle_reaction(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    const json& body = req.json_body();
    // Must come before `body["messageId"]` is read: indexing a const JSON object by a missing key
    // is undefined behaviour.
    if (!body.contains("messageId"))
        fail(bad_request("messageId is required"));
    Target target = find_target(chat, channel, body["messageId"]);
    std::string emoji = trim(required_string(body, "emoji"));
    if (emoji.size() > kMaxEmojiBytes)
        fail(bad_request("emoji is too long"));
    std::string op = optional_string(body, "op").value_or("");
    if (op != "add" && op != "remove")
        fail(bad_request("op must be \"add\" or \"remove\""));
    bool add = op == "add";
    // The activity feed is told only when the store returns true; the broadcast below goes out
    // either way, with the list read after the change.
    if (chat.messages.set_reaction(channel.id, target.kind, target.id, emoji, session.user_id(), add))
        chat.activity.on_reaction(channel, session.user_id(), target.author, emoji, target.message_id,
                                  target.reply_id, target.html, add);
    chat.base.hub.to_channel(channel.id, {{"type", "reaction-toggled"},
                                          {"channelId", channel.id},
                                          {"messageId", target.wire_id},
                                          {"reactions", chat.messages.reactions(target.kind, target.id)}});
    return Response::no_content();
}

Response list_reactions(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    // The path gives the id as a string, so "thread-5" finds a reply here just as it does in a
    // POST body.
    Target target = find_target(chat, channel, req.param("messageId"));
    return Response::ok({{"reactions", chat.messages.reactions(target.kind, target.id)}});
}

} // namespace

void add_reaction_routes(Router& router, ChatContext& chat) {
    router.add(Method::Post, "/channels/{channelId}/reactions",
               [&chat](Request& r) { return toggle_reaction(chat, r); });
    router.add(Method::Get, "/channels/{channelId}/messages/{messageId}/reactions",
               [&chat](Request& r) { return list_reactions(chat, r); });
}

} // namespace quorvel
