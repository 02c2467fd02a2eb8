// Pinned messages of a channel, and every pin of the workspace for the home view.
#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

// Deleted messages stay in the list, because the query filters on the channel alone and passes the
// flag on as message_deleted, so the client decides how to show them.
Response channel_pins(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    json pins = json::array();
    // The newest pin comes first. Two pins made in the same millisecond share pinned_at, so rowid
    // breaks the tie and keeps the order stable between requests.
    for (const auto& row :
         chat.base.db.all("SELECT p.id, p.message_id, p.pinned_by, p.pinned_at, m.text, m.deleted, "
                          "m.user_id FROM pins p JOIN messages m ON m.id = p.message_id "
                          "WHERE p.channel_id = ? ORDER BY p.pinned_at DESC, p.rowid DESC",
                          {channel.id}))
        pins.push_back({{"id", row.text(0)},
                        {"message_id", row.integer(1)},
                        {"pinned_by", row.text(2)},
                        {"pinned_at", row.integer(3)},
                        {"message_text", row.text(4)},
                        {"message_deleted", row.boolean(5)},
                        {"message_user_id", row.text(6)}});
    return Response::ok({{"pins", pins}});
}

Response all_pins(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    json pins = json::array();
    // This text holds one placeholder, for the workspace. The second bound value, the user id,
    // belongs to the condition in kVisibleToUser, so the condition must stay behind c.org_id or
    // the two values swap places.
    std::string sql = std::string("SELECT p.id, c.id, c.name, p.message_id, m.text, m.deleted, p.pinned_at "
                                  "FROM pins p JOIN channels c ON c.id = p.channel_id JOIN messages m "
                                  "ON m.id = p.message_id WHERE c.org_id = ? AND ") +
                      kVisibleToUser + " ORDER BY p.pinned_at DESC, p.rowid DESC";
    for (const auto& row : chat.base.db.all(sql, {scope.org_id, session.user_id()}))
        pins.push_back({{"pin_id", row.text(0)},
                        {"channel_id", row.text(1)},
                        {"channel_name", row.text(2)},
                        {"message_id", row.integer(3)},
                        {"message_text", row.text(4)},
                        {"message_deleted", row.boolean(5)},
                        {"pinned_at", row.integer(6)}});
    return Response::ok({{"pins", pins}});
}

Response pin(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    const json& body = req.json_body();
    // The body field is turned into text first, so that it passes the same check as an id taken
    // from a path. A missing messageId arrives there as JSON null.
    MessageRow message = require_message(chat, channel, id_text(body.value("messageId", json(nullptr))));
    // This guards new pins only. A message deleted after it was pinned keeps its row, and unpin
    // still accepts it.
    if (message.deleted)
        fail(bad_request("A deleted message cannot be pinned"));
    // Pinning twice succeeds without a second row or event, and the first user and time stay on
    // record.
    if (chat.base.db.one("SELECT 1 FROM pins WHERE channel_id = ? AND message_id = ?",
                         {channel.id, message.id}))
        return Response::no_content();
    std::string id = random_id();
    // Read once, so that the stored row and the event carry the same time.
    std::int64_t now = chat.base.clock.now_ms();
    chat.base.db.run(
        "INSERT INTO pins (id, channel_id, message_id, pinned_by, pinned_at) VALUES (?, ?, ?, ?, ?)",
        {id, channel.id, message.id, session.user_id(), now});
    // Sent after the insert, so a client that reloads the list on this event finds the pin. The
    // keys here are camelCase, unlike the snake_case of the two listings.
    chat.base.hub.to_channel(
        channel.id,
        {{"type", "message-pinned"},
         {"channelId", channel.id},
         {"pin",
          {{"id", id}, {"messageId", message.id}, {"pinnedBy", session.user_id()}, {"pinnedAt", now}}}});
    return Response::no_content();
}

Response unpin(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    MessageRow message = require_message(chat, channel, req.param("messageId"));
    chat.base.db.run("DELETE FROM pins WHERE channel_id = ? AND message_id = ?", {channel.id, message.id});
    // changes() speaks of the latest statement, so nothing may run between it and the DELETE. When
    // no row was removed, the answer is the same but no event goes out.
    if (chat.base.db.changes() > 0)
        chat.base.hub.to_channel(
            channel.id, {{"type", "message-unpinned"}, {"channelId", channel.id}, {"messageId", message.id}});
    return Response::no_content();
}

} // namespace

// The handlers hold chat by reference, so it must outlive the router.
void add_pin_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/channels/{channelId}/pins",
               [&chat](Request& r) { return channel_pins(chat, r); });
    router.add(Method::Get, "/pins", [&chat](Request& r) { return all_pins(chat, r); });
    router.add(Method::Post, "/channels/{channelId}/pins", [&chat](Request& r) { return pin(chat, r); });
    router.add(Method::Delete, "/channels/{channelId}/pins/{messageId}",
               [&chat](Request& r) { return unpin(chat, r); });
}

} // namespace quorvel
