// The activity feed: items per user, notification frames, and its routes.
#include "chat/activity.h"

#include "chat/html_text.h"
#include "chat/routes.h"
#include "common/html_page.h"
#include "common/ids.h"
#include "common/json_util.h"

#include <map>
#include <set>

namespace quorvel {

using nlohmann::json;

namespace {

// Turns posts, reactions and missed calls into stored activity rows and live frames, and serves
// the feed and the keyword list over HTTP. on_post first settles one kind per affected user, then
// writes the rows, then sends the notifications; reactions and missed calls go straight to
// add_item. Rows are inserted before their frame goes out, because a client answers the frame by
// loading the feed again. page reads the rows back newest first by seq, and mark_read and the
// forget methods update or delete them. The route handlers take the user and workspace from the
// session, so a request cannot name another user's feed.
constexpr std::size_t kMaxPreviewBytes = 2000;
constexpr std::size_t kMaxKeywordLength = 100;

// Which kind wins when one post concerns a user several ways (lower is stronger).
int strength(const std::string& kind) {
    static const std::map<std::string, int> order = {
        {"mention", 0}, {"channel_mention", 1}, {"here_mention", 2}, {"thread_reply", 3}, {"keyword", 4}};
    return order.at(kind);
}

// Markup of up to 2000 bytes is kept whole. Longer markup is not cut, since a cut could fall
// inside a tag; the plain text is shortened instead, escaped again and wrapped in one paragraph.
// So 2000 bytes stay as they are and 2001 become a short paragraph.
std::string preview_of(const std::string& html, const std::string& plain) {
    return html.size() <= kMaxPreviewBytes ? html : "<p>" + escape_html(shorten(plain, 280)) + "</p>";
}

} // namespace

// Callers decide who deserves an item; nothing is filtered or deduplicated here. read_at is left
// out of the insert, and page reports a row as unread while that column is NULL.
void ActivityFeed::add_item(const std::string& user_id, const char* kind, const ChannelRow& channel,
                            std::int64_t message_id, std::optional<std::int64_t> reply_id,
                            const std::string& actor_id, const std::string& preview,
                            const std::optional<std::string>& emoji,
                            const std::optional<std::string>& call_id) {
    m_db.run(
        "INSERT INTO activity (user_id, kind, channel_id, message_id, reply_id, actor_id, emoji, preview, "
        "occurred_at, call_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {user_id, kind, channel.id, message_id, reply_id, actor_id, emoji, preview, m_clock.now_ms(),
         call_id});
    // An open feed loads its first page again; the frame itself carries nothing to read.
    m_hub.to_user_in_org(user_id, channel.org_id, {{"type", "activity-added"}, {"channelId", channel.id}});
}

// Sends a frame and stores nothing. Paused notifications therefore silence only the pop-up: the
// activity item has been written separately and still shows in the feed.
void ActivityFeed::notify(const std::string& user_id, const ChannelRow& channel, const std::string& title,
                          const std::string& body) {
    auto user = m_directory.user(user_id);
    if (!user || user->pause_notifications)
        return;
    m_hub.to_user_in_org(
        user_id, channel.org_id,
        {{"type", "notification"}, {"title", title}, {"body", body}, {"channelId", channel.id}});
}

void ActivityFeed::on_post(const Post& post) {
    const ChannelRow& channel = post.channel;
    MessageContent content = read_message_html(post.html);
    // The audience is read once and kept as a set, so the membership test in concern is cheap and
    // the broadcast loops go over the same people.
    std::vector<std::string> audience_list = m_channels.audience(channel);
    std::set<std::string> audience(audience_list.begin(), audience_list.end());
    // One entry per user, so a post gives each user at most one activity item however many ways it
    // concerns them.
    std::map<std::string, std::string> kinds;
    // Drops the poster and anyone outside the audience, then keeps the strongest kind. For
    // example, a user first recorded as "here_mention" (2) and then named directly becomes
    // "mention" (0); a later "channel_mention" (1) changes nothing. The order in which mentions
    // appear in the text therefore does not matter.
    auto concern = [&](const std::string& user, const std::string& kind) {
        if (user == post.actor_id || !audience.count(user))
            return;
        auto it = kinds.find(user);
        if (it == kinds.end() || strength(kind) < strength(it->second))
            kinds[user] = kind;
    };
    for (const auto& id : content.mention_ids) {
        if (id == "broadcast:channel") {
            for (const auto& user : audience)
                concern(user, "channel_mention");
        } else if (id == "broadcast:here") {
            // Presence is read at the moment of posting. Any state other than "offline" counts as
            // here, and someone who connects later gets no item for this post.
            for (const auto& user : audience)
                if (m_presence.state_of(user) != "offline")
                    concern(user, "here_mention");
        } else {
            // Other ids are taken as user ids. One that does not belong to the channel's audience
            // is dropped inside concern.
            concern(id, "mention");
        }
    }
    if (post.reply_id) {
        if (post.parent_author)
            concern(*post.parent_author, "thread_reply");
        // Everyone with an undeleted reply in the thread follows it, besides the parent's author.
        // The reply just posted is left out of the search by its id, so it does not count as
        // earlier participation.
        for (const auto& row : m_db.all("SELECT DISTINCT user_id FROM thread_replies WHERE parent_id = ? AND "
                                        "deleted = 0 AND id <> ?",
                                        {post.message_id, *post.reply_id}))
            concern(row.text(0), "thread_reply");
    }
    // Text and keywords are both lowered before comparing. The match is a plain substring search,
    // so the keyword "art" also hits "start".
    std::string lower = to_lower_ascii(content.plain_text);
    // Reads the keywords of the whole workspace, not just of this channel. Users who already have
    // a kind are skipped before the search, since "keyword" is the weakest and could not replace
    // it; concern then removes people outside the audience.
    for (const auto& row :
         m_db.all("SELECT user_id, keyword FROM notification_keywords WHERE org_id = ?", {channel.org_id}))
        if (!kinds.count(row.text(0)) && lower.find(to_lower_ascii(row.text(1))) != std::string::npos)
            concern(row.text(0), "keyword");

    std::string preview = preview_of(post.html, content.plain_text);
    for (const auto& [user, kind] : kinds)
        add_item(user, kind.c_str(), channel, post.message_id, post.reply_id, post.actor_id, preview);

    auto actor = m_directory.user(post.actor_id);
    std::string actor_name =
        actor ? (actor->full_name().empty() ? actor->email : actor->full_name()) : "Someone";
    std::string where = channel.is_dm ? "a direct message" : "#" + channel.name;
    std::string body = shorten(content.plain_text, 200);
    // Only the three mention kinds raise a notification. Thread replies and keyword matches stop
    // at the activity item and its "activity-added" frame.
    for (const auto& [user, kind] : kinds) {
        if (kind == "mention")
            notify(user, channel, actor_name + " mentioned you in " + where, body);
        else if (kind == "channel_mention")
            notify(user, channel, actor_name + " mentioned everyone in " + where, body);
        else if (kind == "here_mention")
            notify(user, channel, actor_name + " mentioned everyone here in " + where, body);
    }
    // Members of a direct message who got no kind above receive a frame but no stored item, so an
    // ordinary direct message does not fill the feed. Thread replies in a direct message do not
    // take this path.
    if (channel.is_dm && !post.reply_id)
        for (const auto& user : audience)
            if (user != post.actor_id && !kinds.count(user))
                notify(user, channel, "New message from " + actor_name, body);
}

// The item belongs to the author of the reacted message or reply, and the person reacting is its
// actor. Adding inserts a row and removing deletes the matching one, so the feed follows the
// reaction's current state.
void ActivityFeed::on_reaction(const ChannelRow& channel, const std::string& actor_id,
                               const std::string& author_id, const std::string& emoji,
                               std::int64_t message_id, std::optional<std::int64_t> reply_id,
                               const std::string& target_html, bool added) {
    if (actor_id == author_id)
        return;
    if (added) {
        add_item(author_id, "reaction", channel, message_id, reply_id, actor_id,
                 preview_of(target_html, read_message_html(target_html).plain_text), emoji);
        return;
    }
    // "reply_id IS ?" is needed because the value is NULL for a reaction to a channel message.
    // With "=" the comparison with NULL would not be true and the item would stay after the
    // reaction was removed.
    m_db.run(
        "DELETE FROM activity WHERE user_id = ? AND kind = 'reaction' AND actor_id = ? AND emoji = ? AND "
        "message_id = ? AND reply_id IS ?",
        {author_id, actor_id, emoji, message_id, reply_id});
}

void ActivityFeed::on_missed_call(const ChannelRow& channel, const std::string& call_id,
                                  const std::string& caller_id, const std::string& kind,
                                  std::int64_t message_id, const std::vector<std::string>& users) {
    auto caller = m_directory.user(caller_id);
    // Prefers the first name, then the full name, then the email, which differs from on_post,
    // where the full name comes first. "Someone" stands in when the directory has no such user.
    std::string name = !caller                        ? "Someone"
                       : !caller->first_name.empty()  ? caller->first_name
                       : !caller->full_name().empty() ? caller->full_name()
                                                      : caller->email;
    const std::string what = kind == "video" ? "Video call" : "Audio call";
    const std::string title = "Missed call from " + name + (channel.is_dm ? "" : " in #" + channel.name);
    // The list is used as given, without an audience or caller check. Storing call_id with the
    // item is what makes page report its source as a call rather than as the closing message.
    for (const auto& user : users) {
        add_item(user, "missed_call", channel, message_id, std::nullopt, caller_id, "<p>" + what + "</p>",
                 std::nullopt, call_id);
        notify(user, channel, title, what);
    }
}

// Items about replies carry the parent's message_id too, so the NULL test limits this to items
// about the message itself. Those of its replies go through forget_reply.
void ActivityFeed::forget_message(std::int64_t message_id) {
    m_db.run("DELETE FROM activity WHERE message_id = ? AND reply_id IS NULL", {message_id});
}

void ActivityFeed::forget_reply(std::int64_t reply_id) {
    m_db.run("DELETE FROM activity WHERE reply_id = ?", {reply_id});
}

// Pages by seq rather than by offset, so items added while someone scrolls do not shift or repeat
// the older pages.
ActivityFeed::Page ActivityFeed::page(const std::string& user_id, const std::string& org_id, int limit,
                                      std::optional<std::int64_t> before, bool mentions_only) {
    // kVisibleToUser brings one placeholder of its own, which is why user_id is bound a second
    // time, after org_id. Visibility is tested at reading time, so an item in a channel the user
    // can no longer see is hidden though its row remains.
    std::string sql =
        std::string(
            "SELECT a.seq, a.kind, c.id, c.name, c.is_dm, a.message_id, a.reply_id, a.actor_id, "
            "a.emoji, a.preview, a.occurred_at, a.read_at, a.call_id FROM activity a JOIN channels c ON "
            "c.id = a.channel_id WHERE a.user_id = ? AND c.org_id = ? AND ") +
        kVisibleToUser + " AND (? = 0 OR a.seq < ?)" +
        (mentions_only ? " AND a.kind IN ('mention', 'channel_mention', 'here_mention')" : "") +
        " ORDER BY a.seq DESC LIMIT ?";
    // Zero stands for no cursor and switches off the seq condition in the query.
    std::int64_t cursor = before.value_or(0);
    // One row more than the limit is asked for to learn whether another page exists. With a limit
    // of 30, 31 rows set has_more and the extra one is dropped; 30 or fewer mean this is the last
    // page.
    auto rows = m_db.all(sql, {user_id, org_id, user_id, cursor, cursor, limit + 1});
    Page page;
    page.has_more = static_cast<int>(rows.size()) > limit;
    if (page.has_more)
        rows.pop_back();
    for (const auto& row : rows) {
        auto actor = m_directory.user(row.text(7));
        std::optional<std::int64_t> reply = row.optional_integer(6);
        std::string message_id = std::to_string(row.integer(5));
        // A call id outranks a reply id, which outranks the message, when choosing the source. The
        // column numbers here follow the SELECT list above, so both must change together.
        const bool call = !row.is_null(12);
        page.items.push_back({{"id", std::to_string(row.integer(0))},
                              {"kind", row.text(1)},
                              {"sourceType", call    ? "call"
                                             : reply ? "thread_reply"
                                                     : "message"},
                              {"sourceId", call    ? row.text(12)
                                           : reply ? reply_wire_id(*reply)
                                                   : message_id},
                              {"channelId", row.text(2)},
                              {"channelName", row.text(3)},
                              {"isDm", row.boolean(4)},
                              {"messageId", message_id},
                              {"threadId", reply ? json(reply_wire_id(*reply)) : json(nullptr)},
                              {"actorUserId", row.text(7)},
                              {"actorEmail", actor ? json(actor->email) : json(nullptr)},
                              {"actorName", actor ? json(actor->full_name()) : json(nullptr)},
                              {"emoji", row.is_null(8) ? json(nullptr) : json(row.text(8))},
                              {"previewText", row.text(9)},
                              {"occurredAt", row.integer(10)},
                              {"unread", row.is_null(11)}});
    }
    // The cursor is the seq of the last row kept, and the next page asks for smaller ones. The
    // empty test matters for a limit of 0, where dropping the extra row leaves nothing for back()
    // to refer to.
    if (page.has_more && !rows.empty())
        page.next_cursor = std::to_string(rows.back().integer(0));
    return page;
}

void ActivityFeed::mark_read(const std::string& user_id, const std::string& org_id,
                             const std::vector<std::string>& ids) {
    Db::Transaction tx(m_db);
    // Ids that do not parse are skipped without an error. The read_at test keeps the time of the
    // first reading when an item is marked again.
    for (const auto& id : ids)
        if (auto seq = parse_positive_id(std::string_view(trim(id))))
            m_db.run("UPDATE activity SET read_at = ? WHERE seq = ? AND user_id = ? AND read_at IS NULL AND "
                     "channel_id IN (SELECT id FROM channels WHERE org_id = ?)",
                     {m_clock.now_ms(), *seq, user_id, org_id});
    tx.commit();
}

namespace {

Response feed(ChatContext& chat, Request& req, bool mentions_only) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    auto page = chat.activity.page(session.user_id(), scope.org_id, query_limit(req, 30, 100),
                                   query_cursor(req), mentions_only);
    return Response::ok({{mentions_only ? "mentions" : "activity", page.items},
                         {"next_cursor", page.next_cursor ? json(*page.next_cursor) : json(nullptr)},
                         {"has_more", page.has_more}});
}

Response mark_read(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    auto ids = optional_string_list(req.json_body(), "ids");
    if (!ids || ids->empty())
        fail(bad_request("ids is required"));
    // Each id costs one UPDATE, all inside a single transaction, so this bounds how long that
    // transaction can grow.
    if (ids->size() > 500)
        fail(bad_request("At most 500 ids at a time"));
    chat.activity.mark_read(session.user_id(), scope.org_id, *ids);
    return Response::no_content();
}

// Expects id, keyword and created_at in that order; the queries in list_keywords and add_keyword
// both select them so.
json keyword_json(const Row& row) {
    return {{"id", row.text(0)}, {"keyword", row.text(1)}, {"createdAt", row.integer(2)}};
}

Response list_keywords(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    json keywords = json::array();
    for (const auto& row : chat.base.db.all("SELECT id, keyword, created_at FROM notification_keywords WHERE "
                                            "user_id = ? AND org_id = ? ORDER BY created_at",
                                            {session.user_id(), scope.org_id}))
        keywords.push_back(keyword_json(row));
    return Response::ok({{"keywords", keywords}});
}

Response add_keyword(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    // Trimmed before the length check and the lookup, so " launch " and "launch" end up as the
    // same keyword.
    std::string keyword = trim(required_string(req.json_body(), "keyword"));
    check_length(keyword, "keyword", kMaxKeywordLength);
    // Used before the insert to find a duplicate and after it to read the new row back. Adding a
    // keyword twice therefore returns the existing entry with an ok response instead of storing a
    // second one.
    const char* find =
        "SELECT id, keyword, created_at FROM notification_keywords WHERE user_id = ? AND org_id = ? "
        "AND keyword = ?";
    if (auto existing = chat.base.db.one(find, {session.user_id(), scope.org_id, keyword}))
        return Response::ok({{"keyword", keyword_json(*existing)}});
    chat.base.db.run("INSERT INTO notification_keywords (id, user_id, org_id, keyword, created_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {random_id(), session.user_id(), scope.org_id, keyword, chat.base.clock.now_ms()});
    return Response::created(
        {{"keyword", keyword_json(*chat.base.db.one(find, {session.user_id(), scope.org_id, keyword}))}});
}

Response delete_keyword(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    OrgScope scope = chat.base.auth.require_org(session);
    const std::string& id = req.param("keywordId");
    if (!is_valid_id(id))
        fail(bad_request("Invalid keyword id"));
    chat.base.db.run("DELETE FROM notification_keywords WHERE id = ? AND user_id = ? AND org_id = ?",
                     {id, session.user_id(), scope.org_id});
    // Must follow the DELETE directly, as it asks how many rows that statement removed. A keyword
    // of another user or workspace gives the same not-found answer as one that does not exist.
    if (chat.base.db.changes() == 0)
        fail(not_found("Keyword not found"));
    return Response::no_content();
}

} // namespace

// The handlers keep a reference to chat, so it has to outlive the router.
void add_activity_routes(Router& router, ChatContext& chat) {
    router.add(Method::Get, "/activity", [&chat](Request& r) { return feed(chat, r, false); });
    router.add(Method::Get, "/mentions", [&chat](Request& r) { return feed(chat, r, true); });
    router.add(Method::Post, "/activity/read", [&chat](Request& r) { return mark_read(chat, r); });
    router.add(Method::Get, "/activity/keywords", [&chat](Request& r) { return list_keywords(chat, r); });
    router.add(Method::Post, "/activity/keywords", [&chat](Request& r) { return add_keyword(chat, r); });
    router.add(Method::Delete, "/activity/keywords/{keywordId}",
               [&chat](Request& r) { return delete_keyword(chat, r); });
}

} // namespace quorvel
