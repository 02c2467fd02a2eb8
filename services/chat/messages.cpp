// Channel timelines: bootstrap, paging both ways, send, edit, delete, search.
#include "chat/html_text.h"
#include "chat/routes.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

constexpr int kBootstrapPage = 50;
constexpr int kOlderPage = 50;
constexpr int kNewerPage = 100;
constexpr int kMaxPage = 200;
// Measured on the text as sent, so markup counts towards it as well as visible words.
constexpr std::size_t kMaxMessageLength = 40'000;

// Each record runs further queries for its thread figures and, unless deleted, its reactions, so
// the cost grows with the page size.
json records(ChatContext& chat, const std::vector<MessageRow>& rows) {
    json out = json::array();
    for (const auto& row : rows)
        out.push_back(chat.messages.record(row));
    return out;
}

// Ids start at 1, so zero stands for "no message" and is sent as null.
json seq_or_null(std::int64_t seq) {
    return seq > 0 ? json(seq) : json(nullptr);
}

void check_text(const std::string& text) {
    if (utf8_length(text) > kMaxMessageLength)
        fail(bad_request("Message is too long"));
}

Response bootstrap(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    // A `before` of 0 asks for the newest page. Rows come oldest first, so rows.front() is the
    // oldest one shown. With ids 1 to 120 the page is 71 to 120, oldestSeq is 71, and hasMore is
    // true because ids below 71 exist.
    auto rows = chat.messages.page_before(channel.id, 0, kBootstrapPage);
    return Response::ok({{"messages", records(chat, rows)},
                         {"hasMore", !rows.empty() && chat.messages.any_before(channel.id, rows.front().id)},
                         {"latestSeq", seq_or_null(chat.channels.latest_seq(channel.id))},
                         {"oldestSeq", rows.empty() ? json(nullptr) : json(rows.front().id)}});
}

// beforeId and beforeSeq mean the same (ids are the sequence); afterSeq pages forward.
Response paginated(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    // beforeId wins when both are given; beforeSeq is read only in its absence.
    auto before = query_number(req, "beforeId");
    if (!before)
        before = query_number(req, "beforeSeq");
    auto after = query_number(req, "afterSeq");
    std::vector<MessageRow> rows;
    bool has_more = false;
    // Paging forward needs afterSeq alone. If a `before` is given as well, the request pages
    // backwards, and with neither it gets the newest page through value_or(0).
    if (after && !before) {
        rows = chat.messages.page_after(channel.id, *after, query_limit(req, kNewerPage, kMaxPage));
        // hasMore speaks of the direction being paged: newer messages here, older ones in the
        // other branch. An empty page reports false without a further query.
        has_more = !rows.empty() && chat.messages.any_after(channel.id, rows.back().id);
    } else {
        rows =
            chat.messages.page_before(channel.id, before.value_or(0), query_limit(req, kOlderPage, kMaxPage));
        has_more = !rows.empty() && chat.messages.any_before(channel.id, rows.front().id);
    }
    return Response::ok({{"messages", records(chat, rows)},
                         {"hasMore", has_more},
                         {"oldestSeq", rows.empty() ? json(nullptr) : json(rows.front().id)},
                         {"latestSeq", seq_or_null(chat.channels.latest_seq(channel.id))}});
}

Response add_message(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    const json& body = req.json_body();
    // Looked up before the text and attachments are examined, so a repeated send gets its stored
    // message back whatever else the body holds.
    auto client_id = client_message_id(body);
    if (client_id) {
        // A repeat of a send that was stored: the same message, with no second row or frame.
        if (auto sent = chat.messages.find_sent(session.user_id(), *client_id)) {
            // find_sent searches by user across all channels, so the id may belong to a message
            // elsewhere. Returning that one would answer for the wrong channel.
            if (sent->channel_id != channel.id)
                fail(conflict("clientMessageId was already used in another channel"));
            return Response::ok({{"message", chat.messages.record(*sent)}});
        }
    }
    // The text is stored exactly as sent: the sender's client matches its optimistic copy on it.
    std::string text = optional_string(body, "text").value_or("");
    auto attachment_ids = optional_string_list(body, "attachmentIds");
    // Resolved before the empty-text check, because a message may consist of attachments alone.
    // That check compares with the literal "[]", so attachments_for must return exactly this text
    // when there are none.
    std::string attachments = attachments_for(chat.files, session, channel, attachment_ids);
    // The trimmed copy serves only this test; the text goes on to be stored with its spaces.
    if (trim(text).empty() && attachments == "[]")
        fail(bad_request("Message text is required"));
    check_text(text);
    MessageRow message = chat.messages.insert({.channel_id = channel.id,
                                               .user_id = session.user_id(),
                                               .text = text,
                                               .attachments = attachments,
                                               .client_id = client_id});
    // Binding needs the message id, which exists only after the insert. It comes before
    // publishing, so the attachments are bound by the time others hear of the message.
    bind_attachments(chat.files, attachment_ids, message.id, std::nullopt);
    publish_message(chat, channel, message);
    chat.activity.on_post({channel, session.user_id(), text, message.id, std::nullopt, std::nullopt});
    return Response::created({{"message", chat.messages.record(message)}});
}

// Loads a message that the caller may change, for both edit and delete. Deletion is checked before
// authorship, so a deleted message is "not found" to everyone, its author included.
MessageRow own_message(ChatContext& chat, const Session& session, const ChannelRow& channel,
                       const std::string& id) {
    MessageRow message = require_message(chat, channel, id);
    if (message.deleted)
        fail(not_found("Message not found"));
    if (message.user_id != session.user_id())
        fail(forbidden("Only the author can change this message"));
    return message;
}

Response edit_message(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    MessageRow message = own_message(chat, session, channel, req.param("messageId"));
    std::string text = required_string(req.json_body(), "text");
    check_text(text);
    chat.messages.update_text(message.id, text);
    // Read again because `message` still holds the old text and edited flag. The lookup is
    // dereferenced directly, which relies on rows staying in the table even when marked deleted.
    // The same record goes to the channel and to the caller.
    json record = chat.messages.record(*chat.messages.find(message.id));
    chat.base.hub.to_channel(channel.id,
                             {{"type", "message-edited"}, {"channelId", channel.id}, {"message", record}});
    return Response::ok({{"message", record}});
}

Response delete_message(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    MessageRow message = own_message(chat, session, channel, req.param("messageId"));
    // Marked first, so the steps below work from the stored deletion. A second request is stopped
    // in own_message and sends no second frame.
    chat.messages.mark_deleted(message.id);
    chat.activity.forget_message(message.id);
    chat.base.hub.to_channel(
        channel.id, {{"type", "message-deleted"}, {"channelId", channel.id}, {"messageId", message.id}});
    send_unread_updates(chat, channel, session.user_id());
    return Response::no_content();
}

constexpr std::size_t kMaxSearchQuery = 200;
constexpr int kSearchHits = 50;

// The words of `q`: each becomes a LIKE pattern; long ones only cost time and match nothing.
std::vector<std::string> search_terms(Request& req, std::string& query) {
    // Handed back through the reference so that the response can echo the trimmed query, including
    // any words dropped below.
    query = trim(req.query_value("q").value_or(""));
    check_length(query, "q", kMaxSearchQuery);
    std::vector<std::string> terms;
    // Splits on spaces and tabs. In "foo  bar" the second space gives end equal to start, so no
    // empty term is added; an empty term would turn into a pattern that matches everything. After
    // the last word start passes the size and the loop ends.
    for (std::size_t start = 0; start < query.size();) {
        std::size_t end = query.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = query.size();
        if (end > start)
            terms.push_back(query.substr(start, end - start));
        start = end + 1;
    }
    // Each term adds a condition for both tables. Words after the tenth are ignored, so a hit need
    // not contain them.
    if (terms.size() > 10)
        terms.resize(10);
    return terms;
}

// A reply comes with its thread root's id and text, so that a hit can open the thread.
json hit_records(ChatContext& chat, const std::vector<SearchHit>& hits) {
    json out = json::array();
    for (const auto& hit : hits) {
        if (hit.message) {
            out.push_back(chat.messages.record(*hit.message));
            continue;
        }
        // search returns a hit without a message only when both reply and parent are set, which
        // makes these dereferences valid.
        json record = chat.messages.reply_record(*hit.reply);
        record["parent_message_text"] = hit.parent->text;
        out.push_back(std::move(record));
    }
    return out;
}

// Words of the query against the visible text, never the markup.
Response search_messages(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    SearchScope scope;
    scope.channel_ids = {channel.id};
    scope.limit = kSearchHits;
    std::string query;
    scope.terms = search_terms(req, query);
    // Words are required here; the workspace search also accepts a channel or an author by itself.
    if (scope.terms.empty())
        fail(bad_request("q is required"));
    return Response::ok({{"query", query}, {"messages", hit_records(chat, chat.messages.search(scope))}});
}

// One search over every channel of the caller's workspace that the caller can see; a
// channel they cannot see is never searched, so its messages cannot come back. `channelId`
// narrows it to one of those channels and `userId` to one author; with either, the words
// may be left out.
Response search_workspace_messages(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope org = chat.base.auth.require_org(session);
    SearchScope scope;
    scope.limit = kSearchHits;
    std::string query;
    scope.terms = search_terms(req, query);
    std::string only_channel = trim(req.query_value("channelId").value_or(""));
    std::string author = trim(req.query_value("userId").value_or(""));
    check_length(only_channel, "channelId", 200);
    check_length(author, "userId", 200);
    // With no words, channel or author, the search would simply list the newest messages from
    // every visible channel, so it is refused.
    if (scope.terms.empty() && only_channel.empty() && author.empty())
        fail(bad_request("q is required"));
    if (!author.empty())
        scope.user_id = author;
    // The requested channel is only a filter on the visible list and is never added directly. An
    // unknown or hidden channelId therefore leaves the scope empty, and the answer is an empty
    // list, not an error.
    for (const auto& channel : chat.channels.visible_channels(session.user_id(), org.org_id))
        if (only_channel.empty() || channel.id == only_channel)
            scope.channel_ids.push_back(channel.id);
    return Response::ok({{"query", query}, {"messages", hit_records(chat, chat.messages.search(scope))}});
}

} // namespace

void add_message_routes(Router& router, ChatContext& chat) {
    // The handlers capture chat by reference, so it must outlive the router.
    router.add(Method::Get, "/channels/{channelId}/bootstrap",
               [&chat](Request& r) { return bootstrap(chat, r); });
    router.add(Method::Get, "/channels/{channelId}/messages/paginated",
               [&chat](Request& r) { return paginated(chat, r); });
    router.add(Method::Get, "/channels/{channelId}/messages/search",
               [&chat](Request& r) { return search_messages(chat, r); });
    router.add(Method::Get, "/messages/search",
               [&chat](Request& r) { return search_workspace_messages(chat, r); });
    // Sending gets twice the default body limit: 40,000 code points can take up to 160,000 bytes
    // in UTF-8, before JSON escaping and the attachment ids.
    router.add(
        Method::Post, "/channels/{channelId}/messages", [&chat](Request& r) { return add_message(chat, r); },
        2 * kDefaultBodyLimit);
    router.add(Method::Post, "/channels/{channelId}/messages/{messageId}/edit",
               [&chat](Request& r) { return edit_message(chat, r); });
    router.add(Method::Delete, "/channels/{channelId}/messages/{messageId}",
               [&chat](Request& r) { return delete_message(chat, r); });
}

} // namespace quorvel
