// Thread replies under channel messages.
#include "chat/routes.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

// Both add_reply and edit_reply compare this with utf8_length, not with the byte size. A reply of
// exactly 40,000 passes and one of 40,001 is refused.
constexpr std::size_t kMaxReplyLength = 40'000;

// The gate in front of edit_reply and delete_reply. The order of the checks decides the answer: a
// malformed id gives 400, a missing or already deleted reply gives 404, and only then does a live
// reply of someone else give 403.
ReplyRow own_reply(ChatContext& chat, const Session& session, const ChannelRow& channel,
                   const std::string& id) {
    auto reply_id = parse_reply_id(id);
    if (!reply_id)
        fail(bad_request("Invalid thread reply id"));
    auto reply = chat.messages.find_reply(*reply_id);
    // Access was checked for the channel in the path, while the reply id is a separate path part.
    // Without the channel comparison, a reply from any other channel could be changed through a
    // channel the caller can see.
    if (!reply || reply->channel_id != channel.id || reply->deleted)
        fail(not_found("Thread reply not found"));
    if (reply->user_id != session.user_id())
        fail(forbidden("Only the author can change this reply"));
    return *reply;
}

Response fetch_threads(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    MessageRow parent = require_message(chat, channel, req.param("parentMessageId"));
    // Starts as an explicit array so that a message without replies answers with an empty list
    // instead of null.
    json threads = json::array();
    for (const auto& reply : chat.messages.replies(parent.id))
        threads.push_back(chat.messages.reply_record(reply));
    return Response::ok({{"threads", threads}});
}

Response add_reply(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    const json& body = req.json_body();
    if (!body.contains("parentMessageId"))
        fail(bad_request("parentMessageId is required"));
    MessageRow parent = require_message(chat, channel, id_text(body["parentMessageId"]));
    auto client_id = client_message_id(body);
    // Makes a resend with the same client id harmless: the stored reply is answered with ok
    // instead of created, and nothing is inserted, broadcast or passed to activity again. This
    // comes before the parent's deleted check, so a client that lost the first answer still gets
    // its reply after the parent was deleted.
    if (client_id) {
        if (auto sent = chat.messages.find_sent_reply(session.user_id(), *client_id)) {
            // The lookup goes by user and client id only, so it can find a reply under another
            // parent. Answering with that one would tell the client that its new reply had been
            // posted here.
            if (sent->parent_id != parent.id)
                fail(conflict("clientMessageId was already used in another thread"));
            return Response::ok(chat.messages.reply_record(*sent));
        }
    }
    if (parent.deleted)
        fail(not_found("Message not found"));
    std::string text = optional_string(body, "text").value_or("");
    auto attachment_ids = optional_string_list(body, "attachmentIds");
    std::string attachments = attachments_for(chat.files, session, channel, attachment_ids);
    // Attachments are held as JSON text, so "[]" means none. A reply may consist of attachments
    // alone; trim serves only this test, and the text is stored with its outer spaces.
    if (trim(text).empty() && attachments == "[]")
        fail(bad_request("Reply text is required"));
    if (utf8_length(text) > kMaxReplyLength)
        fail(bad_request("Reply is too long"));
    ReplyRow reply =
        chat.messages.insert_reply(channel.id, parent.id, session.user_id(), text, attachments, client_id);
    // Has to follow the insert, because the reply's id exists only from then on.
    bind_attachments(chat.files, attachment_ids, parent.id, reply.id);
    json record = chat.messages.reply_record(reply);
    // Sent after the insert and the binding, with the same record the author gets as the answer,
    // so the other clients and the author hold identical data.
    chat.base.hub.to_channel(channel.id,
                             {{"type", "thread-added"}, {"channelId", channel.id}, {"thread", record}});
    chat.activity.on_post({channel, session.user_id(), text, parent.id, reply.id, parent.user_id});
    return Response::created(record);
}

Response edit_reply(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    // Looks the reply up only within the channel that require_channel has just accepted, and ends
    // the request unless the caller wrote it.
    ReplyRow reply = own_reply(chat, session, channel, req.param("threadId"));
    std::string text = required_string(req.json_body(), "text");
    if (utf8_length(text) > kMaxReplyLength)
        fail(bad_request("Reply is too long"));
    chat.messages.update_reply_text(reply.id, text);
    // Read again because `reply` still holds the text from before the update.
    json record = chat.messages.reply_record(*chat.messages.find_reply(reply.id));
    chat.base.hub.to_channel(channel.id,
                             {{"type", "thread-edited"}, {"channelId", channel.id}, {"thread", record}});
    return Response::ok({{"thread", record}});
}

Response delete_reply(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    ReplyRow reply = own_reply(chat, session, channel, req.param("threadId"));
    // The row is marked, not removed. Since own_reply treats a marked reply as not found, a second
    // delete answers 404 and sends no second event. The copy in `reply` still supplies the parent
    // id for the event below.
    chat.messages.mark_reply_deleted(reply.id);
    chat.activity.forget_reply(reply.id);
    chat.base.hub.to_channel(channel.id, {{"type", "thread-deleted"},
                                          {"channelId", channel.id},
                                          {"threadId", reply_wire_id(reply.id)},
                                          {"parentMessageId", reply.parent_id}});
    return Response::no_content();
}

// Threads the user follows (wrote the parent or a reply), latest reply first.
Response user_threads(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    int page = query_limit(req, 20, 100);
    // Zero stands for no cursor: the HAVING clause then lets every thread through, which gives the
    // first page.
    std::int64_t before = query_cursor(req).value_or(0);
    const std::string& me = session.user_id();
    // Groups live replies by parent, so a thread whose replies are all deleted drops out. The
    // cursor is tested in HAVING, on the newest reply of the whole group. With replies 5 and 9 and
    // a cursor of 8, the thread is left out, as its last is 9; a WHERE on r.id would keep reply 5
    // and list the thread a second time with a wrong count.
    std::string sql =
        std::string("SELECT r.parent_id, MAX(r.id) AS last, COUNT(*), c.id, c.name, m.text, m.user_id, "
                    "MAX(r.created_at) FROM thread_replies r JOIN messages m ON m.id = r.parent_id "
                    "JOIN channels c ON c.id = r.channel_id WHERE c.org_id = ? AND r.deleted = 0 AND ") +
        kVisibleToUser +
        " AND (m.user_id = ? OR EXISTS (SELECT 1 FROM thread_replies x WHERE x.parent_id = r.parent_id "
        "AND x.user_id = ? AND x.deleted = 0)) GROUP BY r.parent_id HAVING (? = 0 OR last < ?) "
        "ORDER BY last DESC LIMIT ?";
    // The values follow the placeholders in text order: the workspace, the user for
    // kVisibleToUser, for the parent's author and for the reply's author, the cursor twice, then
    // the limit. One row beyond the page is fetched to learn whether more follow: for a page of
    // 20, a 21st row sets has_more and is dropped.
    auto rows = chat.base.db.all(sql, {scope.org_id, me, me, me, before, before, page + 1});
    bool has_more = static_cast<int>(rows.size()) > page;
    if (has_more)
        rows.pop_back();
    json threads = json::array();
    for (const auto& row : rows)
        threads.push_back({{"parentMessageId", row.integer(0)},
                           {"lastReplyId", reply_wire_id(row.integer(1))},
                           {"replyCount", row.integer(2)},
                           {"channelId", row.text(3)},
                           {"channelName", row.text(4)},
                           {"parentText", row.text(5)},
                           {"parentUserId", row.text(6)},
                           {"lastReplyAt", row.integer(7)}});
    // Taken after the extra row was dropped, so it is the last reply id of the final thread shown,
    // and the next page starts strictly below it. It is the plain number as text, not the wire id
    // used in lastReplyId.
    json next = has_more && !rows.empty() ? json(std::to_string(rows.back().integer(1))) : json(nullptr);
    return Response::ok({{"threads", threads}, {"next_cursor", next}, {"has_more", has_more}});
}

} // namespace

// The handlers keep a reference to `chat`, so it must outlive the router.
void add_thread_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/channels/{channelId}/messages/{parentMessageId}/threads",
               [&chat](Request& r) { return fetch_threads(chat, r); });
    router.add(Method::Post, "/channels/{channelId}/threads",
               [&chat](Request& r) { return add_reply(chat, r); });
    router.add(Method::Post, "/channels/{channelId}/threads/{threadId}/edit",
               [&chat](Request& r) { return edit_reply(chat, r); });
    router.add(Method::Delete, "/channels/{channelId}/threads/{threadId}",
               [&chat](Request& r) { return delete_reply(chat, r); });
    router.add(Method::Get, "/threads", [&chat](Request& r) { return user_threads(chat, r); });
}

} // namespace quorvel
