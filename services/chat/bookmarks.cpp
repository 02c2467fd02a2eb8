// Each user's own bookmarks of messages.
#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

// Lets users save messages as bookmarks, list them and remove them. Each handler authenticates
// first and binds the session's user id in its SQL, so a request touches only that user's rows.
// The workspace listing and the add route share one SELECT, whose rows this function turns into
// JSON, while the per-channel listing returns bare message ids.
json bookmark_summary(const Row& row) {
    return {{"bookmark_id", row.text(0)},  {"channel_id", row.text(1)},
            {"channel_name", row.text(2)}, {"message_id", row.integer(3)},
            {"message_text", row.text(4)}, {"message_deleted", row.boolean(5)},
            {"created_at", row.integer(6)}};
}

// bookmark_summary reads these columns by position, 0 to 6, so the two must change together. The
// trailing space lets callers append a WHERE clause. Both joins are inner: a bookmark without its
// channel or message row drops out of the result.
constexpr const char* kSummaryColumns =
    "SELECT b.id, c.id, c.name, b.message_id, m.text, m.deleted, b.created_at FROM bookmarks b "
    "JOIN channels c ON c.id = b.channel_id JOIN messages m ON m.id = b.message_id ";

Response channel_bookmarks(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    json ids = json::array();
    for (const auto& row :
         chat.base.db.all("SELECT message_id FROM bookmarks WHERE user_id = ? AND channel_id = ? "
                          "ORDER BY created_at DESC",
                          {session.user_id(), channel.id}))
        ids.push_back(row.integer(0));
    return Response::ok({{"messageIds", ids}});
}

Response all_bookmarks(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    json bookmarks = json::array();
    // The rowid settles the order of bookmarks created in the same millisecond, newest insert
    // first.
    std::string sql = std::string(kSummaryColumns) + "WHERE b.user_id = ? AND c.org_id = ? AND " +
                      kVisibleToUser + " ORDER BY b.created_at DESC, b.rowid DESC";
    // The user id is bound twice, for the bookmark's owner and for the placeholder inside
    // kVisibleToUser.
    for (const auto& row : chat.base.db.all(sql, {session.user_id(), scope.org_id, session.user_id()}))
        bookmarks.push_back(bookmark_summary(row));
    return Response::ok({{"bookmarks", bookmarks}});
}

Response add_bookmark(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    const json& body = req.json_body();
    ChannelRow channel = require_channel(chat, session, id_text(body.value("channelId", json(nullptr))));
    MessageRow message = require_message(chat, channel, id_text(body.value("messageId", json(nullptr))));
    std::string sql = std::string(kSummaryColumns) + "WHERE b.user_id = ? AND b.message_id = ?";
    // Adding the same message again inserts nothing: the caller gets the existing bookmark with
    // 200 instead of 201.
    if (auto existing = chat.base.db.one(sql, {session.user_id(), message.id}))
        return Response::ok({{"bookmark", bookmark_summary(*existing)}});
    chat.base.db.run(
        "INSERT INTO bookmarks (id, user_id, channel_id, message_id, created_at) VALUES (?, ?, ?, ?, ?)",
        {random_id(), session.user_id(), channel.id, message.id, chat.base.clock.now_ms()});
    // Read back through the join because the insert alone does not supply the channel name and
    // message text the summary needs.
    return Response::created(
        {{"bookmark", bookmark_summary(*chat.base.db.one(sql, {session.user_id(), message.id}))}});
}

Response delete_bookmark(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    const std::string& id = req.param("bookmarkId");
    if (!is_valid_id(id))
        fail(bad_request("Invalid bookmark id"));
    // Only bookmarks of the token's workspace, as everything else reached through it.
    chat.base.db.run("DELETE FROM bookmarks WHERE id = ? AND user_id = ? AND channel_id IN "
                     "(SELECT id FROM channels WHERE org_id = ?)",
                     {id, session.user_id(), scope.org_id});
    // Must directly follow the DELETE whose rows it counts. An unknown id, another user's bookmark
    // and one from another workspace all end in the same 404.
    if (chat.base.db.changes() == 0)
        fail(not_found("Bookmark not found"));
    return Response::no_content();
}

} // namespace

// The handlers hold chat by reference, so it must outlive the router.
void add_bookmark_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/channels/{channelId}/bookmarks",
               [&chat](Request& r) { return channel_bookmarks(chat, r); });
    router.add(Method::Get, "/bookmarks", [&chat](Request& r) { return all_bookmarks(chat, r); });
    router.add(Method::Post, "/bookmarks", [&chat](Request& r) { return add_bookmark(chat, r); });
    router.add(Method::Delete, "/bookmarks/{bookmarkId}",
               [&chat](Request& r) { return delete_bookmark(chat, r); });
}

} // namespace quorvel
