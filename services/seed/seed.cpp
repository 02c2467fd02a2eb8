/*
 * Fills the database with demo data from an embedded JSON document, once per database. seed_demo
 * looks for a marker in the meta table, parses the document and hands it to DemoSeeder, which
 * opens one transaction and commits it as its last step. The document refers to people, workspaces
 * and channels by key; creating one stores its new id in a map, and later steps look it up there,
 * so users come first, then workspaces, then what refers to both. Messages and activity items are
 * created by the ordinary store calls and dated back afterwards, and the new activity items are
 * renumbered by date at the end.
 */
#include "seed/seed.h"

#include "chat/board_store.h"
#include "common/config.h"
#include "common/html_page.h"
#include "common/ids.h"
#include "core/invitations.h"
#include "core/posts.h"
#include "files/files.h"

#include <algorithm>
#include <cmath>
#include <glib.h>
#include <map>

namespace quorvel {

using nlohmann::json;

namespace {

// Meant for a single run: the key maps start empty and fill up as the document is walked. Lookups
// use map::at, so a key used before its user, workspace or channel was created throws
// std::out_of_range instead of adding an empty id.
class DemoSeeder {
  public:
    explicit DemoSeeder(ChatContext& chat) : m_chat(chat), m_ctx(chat.base) {}

    Status run(const json& doc) {
        // The argument of value_or is evaluated even when the configuration sets a password, so
        // the document must have "defaultPassword" in either case.
        std::string password =
            m_ctx.config.demo_password.value_or(doc.at("defaultPassword").get<std::string>());
        Db::Transaction tx(m_ctx.db);
        // The lowest number the seed's own activity items can get, taken before any are made. With
        // 40 as the highest seq it is 41, and in an empty table it is 1. Only items from here on
        // are renumbered at the end.
        const std::int64_t first_item =
            m_ctx.db.one("SELECT COALESCE(MAX(seq), 0) FROM activity")->integer(0) + 1;
        for (const auto& u : doc.at("users")) {
            // Hashed anew for each user, although the password is the same for all of them. A
            // failure returns before tx.commit() is reached.
            auto hash = m_ctx.passwords.hash(password);
            if (!hash)
                return ApiError{500, "cannot hash the demo password"};
            std::string id =
                m_ctx.directory.create_user(u.at("email"), *hash, u.at("firstName"), u.at("lastName"));
            m_ctx.directory.set_timezone(id, u.at("timezone"));
            m_users[u.at("key")] = id;
        }
        // Must come before the invitations, apps and access requests, which look up the workspaces
        // and channels stored here.
        for (const auto& w : doc.at("workspaces"))
            add_workspace(w);
        // Pending invitations change nobody's workspaces until they are accepted.
        for (const auto& i : doc.value("invitations", json::array()))
            create_invitation(m_ctx, m_orgs.at(i.at("workspace")),
                              m_ctx.directory.user(user(i.at("invitee")))->email, user(i.at("by")));
        // Like the invitations and access requests, this section may be absent and then counts as
        // an empty array. "users" and "workspaces" are read with at() and must be there.
        for (const auto& a : doc.value("apps", json::array())) {
            std::vector<SeedRoute> routes;
            for (const auto& r : a.at("routes"))
                routes.push_back({m_channels.at(r.at("channel")), r.at("resources"), r.at("events")});
            std::optional<std::string> account;
            if (a.contains("account"))
                account = a.at("account").get<std::string>();
            seed_app_connection(m_chat, m_orgs.at(a.at("workspace")), user(a.at("user")), a.at("provider"),
                                account, routes);
        }
        // Someone waiting for the admins' answer, shown in the workspace settings.
        for (const auto& r : doc.value("accessRequests", json::array()))
            m_ctx.db.run("INSERT INTO workspace_access_requests (id, org_id, requester_email, status, "
                         "created_at, updated_at) VALUES (?, ?, ?, 'pending', ?, ?)",
                         {random_id(), m_orgs.at(r.at("workspace")), r.at("email").get<std::string>(),
                          m_ctx.clock.now_ms(), m_ctx.clock.now_ms()});
        // Runs once all activity items exist and carry their final dates, because the new numbers
        // are worked out from those dates.
        store_activity_in_time_order(first_item);
        // The marker that seed_demo looks for at the next start. It is written before the commit,
        // so it belongs to the same transaction as the data it vouches for.
        m_ctx.db.run("INSERT INTO meta (key, value) VALUES ('seed.demo', ?)",
                     {std::to_string(m_ctx.clock.now_ms())});
        tx.commit();
        return Ok{};
    }

  private:
    const std::string& user(const std::string& key) const { return m_users.at(key); }

    // Replaces {{mention:KEY}} with a mention of that user and {{user:KEY}} with their id.
    std::string expand(std::string text) const {
        // The search goes on after the inserted text, so a replacement that happened to contain
        // the marker would not be expanded again without end.
        auto replace_all = [&](const std::string& marker, const std::string& with) {
            for (std::size_t at = text.find(marker); at != std::string::npos;
                 at = text.find(marker, at + with.size()))
                text.replace(at, marker.size(), with);
        };
        // Tries the markers of every known user, so a marker with an unknown key stays in the text
        // as written.
        for (const auto& [key, id] : m_users) {
            // The name is put both into an attribute and into the element's text, so it is escaped
            // once here for both places.
            std::string label = escape_html(m_ctx.directory.user(id)->full_name());
            replace_all("{{mention:" + key + "}}",
                        "<span data-type=\"mention\" class=\"mention\" data-id=\"" + id + "\" data-label=\"" +
                            label + "\" data-mention-suggestion-char=\"@\">@" + label + "</span>");
            replace_all("{{user:" + key + "}}", id);
        }
        return text;
    }

    // The order matters: messages find their channel through m_channels, and the read marks count
    // back over messages already stored. Channels, direct messages, messages and "unread" are
    // required; posts and boards may be absent.
    void add_workspace(const json& w) {
        // create_org wants the owner's id, so the members are searched for it before any is added.
        // The owner then goes through add_member like the rest.
        std::string owner;
        for (const auto& [key, role] : w.at("members").items())
            if (role == "owner")
                owner = user(key);
        std::optional<std::string> plan;
        if (w.contains("plan"))
            plan = w.at("plan").get<std::string>();
        std::string org = m_ctx.directory.create_org(w.at("name"), owner, plan);
        m_orgs[w.at("key")] = org;
        for (const auto& [key, role] : w.at("members").items())
            m_ctx.directory.add_member(org, user(key), role);
        // Channels look a few days old, in the order the seed lists them.
        std::int64_t created = m_ctx.clock.now_ms() - 4LL * 24 * 3600 * 1000;
        // Each channel is dated one minute after the one before: the first exactly four days ago,
        // the third two minutes later than that.
        for (const auto& c : w.at("channels")) {
            std::optional<std::string> description;
            if (c.contains("description"))
                description = c.at("description").get<std::string>();
            std::string id =
                m_chat.channels.create(org, c.at("name"), description, c.at("public"), user(c.at("by")));
            m_ctx.db.run("UPDATE channels SET created_at = ? WHERE id = ?", {created, id});
            created += 60'000;
            for (const auto& member : c.value("members", json::array()))
                m_chat.channels.add_member(id, user(member));
            // Channels and direct messages of all workspaces share this map, so a key has to be
            // unique in the whole document; a repeated one would replace the earlier id.
            m_channels[c.at("key")] = id;
        }
        for (const auto& dm : w.at("directMessages")) {
            const auto& between = dm.at("between");
            m_channels[dm.at("key")] =
                m_chat.channels.direct_message(org, user(between[0]), user(between[1])).id;
        }
        add_messages(w.at("messages"));
        mark_reads(org, w.at("unread"));
        add_posts(org, w.value("posts", json::array()));
        add_boards(org, w.value("boards", json::array()));
    }

    // Boards with their lists and cards in the order the seed lists them.
    void add_boards(const std::string& org, const json& boards) {
        // Built here over the same database handle and clock as the rest of the seed.
        BoardStore store(m_ctx.db, m_ctx.clock);
        std::int64_t day = 24LL * 3600 * 1000;
        for (const auto& b : boards) {
            std::string board_id = store.create_board(org, b.at("name"), user(b.at("by"))).at("id");
            for (const auto& l : b.at("lists")) {
                std::string list_id = store.create_list(board_id, l.at("name")).at("id");
                for (const auto& c : l.at("cards")) {
                    // Filled by position, so the values must follow the order of the struct's
                    // fields. The three empty optionals are set below only when the seed has a
                    // value for them.
                    BoardStore::NewCard card{list_id,      c.at("title"), std::nullopt,
                                             std::nullopt, std::nullopt,  user(b.at("by"))};
                    if (c.contains("description"))
                        card.description = c.at("description").get<std::string>();
                    if (c.contains("assignee"))
                        card.assignee_id = user(c.at("assignee"));
                    // Relative to the time of seeding, so the demo does not go stale: 2 is due in
                    // 172,800,000 ms, and -1 was due yesterday.
                    if (c.contains("dueInDays"))
                        card.due_date = m_ctx.clock.now_ms() + c.at("dueInDays").get<std::int64_t>() * day;
                    std::string card_id = store.create_card(board_id, card).at("id");
                    add_card_details(store, board_id, card_id, c);
                }
            }
        }
    }

    // A card's labels, checklists (items starting with "[x] " are ticked) and comments.
    void add_card_details(BoardStore& store, const std::string& board_id, const std::string& card_id,
                          const json& c) {
        // A label is created on the board first, and the id that returns is then attached to the
        // card.
        for (const auto& l : c.value("labels", json::array())) {
            std::string label_id =
                store.create_label(board_id, l.at("name"), l.at("color"), user(l.at("by")));
            store.add_card_label(card_id, label_id);
        }
        for (const auto& cl : c.value("checklists", json::array())) {
            std::string checklist_id = store.create_checklist(card_id, cl.at("title"), user(cl.at("by")));
            for (const auto& item : cl.at("items")) {
                std::string text = item.get<std::string>();
                // rfind with position 0 only tests the start of the text. "[x] Book a room" is
                // stored as "Book a room" and ticked; without the mark the text is kept whole.
                bool checked = text.rfind("[x] ", 0) == 0;
                std::string item_id =
                    store.add_item(checklist_id, checked ? text.substr(4) : text, user(cl.at("by")));
                if (checked)
                    store.update_item(item_id, true, std::nullopt);
            }
        }
        for (const auto& comment : c.value("comments", json::array()))
            store.add_comment(card_id, comment.at("body"), user(comment.at("by")));
    }

    // Inserts the oldest message first, so that ids grow with the dates; mark_reads relies on this
    // when it orders by id. The sort is stable: messages with the same "minutesAgo" keep the
    // document's order, so 90, 30, 90 becomes first 90, second 90, 30.
    void add_messages(const json& messages) {
        std::vector<json> ordered(messages.begin(), messages.end());
        std::stable_sort(ordered.begin(), ordered.end(), [](const json& a, const json& b) {
            return a.at("minutesAgo") > b.at("minutesAgo");
        });
        for (const auto& m : ordered) {
            const ChannelRow channel = *m_chat.channels.find(m_channels.at(m.at("in")));
            std::int64_t at = minutes_ago(m);
            MessageStore::NewMessage message{channel.id, user(m.at("by")), ""};
            // Three kinds of message: a poll, an integration's post or plain text. A message with
            // both "poll" and "app" is taken as a poll.
            if (m.contains("poll")) {
                const json& poll = m.at("poll");
                json options = json::array();
                // Option ids are positions counted from one, written as strings. The seed's votes
                // must name them that way: "2" is a vote for the second option.
                for (std::size_t i = 0; i < poll.at("options").size(); ++i)
                    options.push_back({{"id", std::to_string(i + 1)}, {"text", poll.at("options")[i]}});
                // The question is escaped here because this text is HTML, while the poll's JSON
                // below keeps it as written.
                message.text = "<p>" + escape_html(poll.at("question").get<std::string>()) + "</p>";
                message.poll = json{{"question", poll.at("question")}, {"options", options}}.dump();
            } else if (m.contains("app")) {
                // An integration's post: its blocks are drawn, its text is the fallback.
                const json& app = m.at("app");
                message.is_bot = true;
                message.bot_name = app.at("name").get<std::string>();
                message.blocks = app.at("blocks").dump();
                message.text = expand(m.at("text"));
            } else {
                message.text = expand(m.at("text"));
            }
            // Files are stored before the message, because the message row carries their
            // description, and bound to it afterwards, because binding needs the row's id.
            std::vector<std::string> files;
            for (const auto& a : m.value("attachments", json::array()))
                files.push_back(store_file(m_chat.files, channel.org_id, user(m.at("by")), "channel",
                                           channel.id, a.at("name"), a.at("contentType"),
                                           attachment_bytes(a)));
            if (!files.empty()) {
                // A session made up for the message's author, with nothing but the user id filled
                // in, since nobody is signed in while seeding.
                Session sender;
                sender.claims.user_id = user(m.at("by"));
                message.attachments = attachments_for(m_chat.files, sender, channel, files);
            }
            MessageRow row = m_chat.messages.insert(message);
            if (!files.empty())
                bind_attachments(m_chat.files, files, row.id, std::nullopt);
            // Reports the post as a live one would be, so the feed gets its items the usual way,
            // and then moves them to the message's time.
            backdate(
                [&] {
                    m_chat.activity.on_post(
                        {channel, row.user_id, row.text, row.id, std::nullopt, std::nullopt});
                },
                at);
            m_ctx.db.run("UPDATE messages SET created_at = ? WHERE id = ?", {at, row.id});
            // A message without a poll, or a poll without votes, gives an empty object here. It is
            // kept in a variable because items() refers to it for the whole loop.
            json votes = m.value("poll", json::object()).value("votes", json::object());
            for (const auto& [voter, option] : votes.items())
                m_ctx.db.run(
                    "INSERT INTO poll_votes (message_id, option_id, user_id, voted_at) VALUES (?, ?, ?, ?)",
                    {row.id, option.get<std::string>(), user(voter), at});
            // Replies are inserted in the document's order, not sorted, and each has its own
            // "minutesAgo". The parent's author is passed on to the activity as well.
            for (const auto& r : m.value("replies", json::array())) {
                std::int64_t reply_at = minutes_ago(r);
                ReplyRow reply = m_chat.messages.insert_reply(channel.id, row.id, user(r.at("by")),
                                                              expand(r.at("text")), "[]");
                m_ctx.db.run("UPDATE thread_replies SET created_at = ? WHERE id = ?", {reply_at, reply.id});
                backdate(
                    [&] {
                        m_chat.activity.on_post(
                            {channel, reply.user_id, reply.text, row.id, reply.id, row.user_id});
                    },
                    reply_at);
            }
            // One reaction entry names an emoji and the users who chose it. The resulting activity
            // items take the message's time, as reactions have none of their own in the seed.
            for (const auto& r : m.value("reactions", json::array()))
                for (const auto& by : r.at("by")) {
                    m_chat.messages.set_reaction(channel.id, TargetKind::Message, row.id, r.at("emoji"),
                                                 user(by), true);
                    backdate(
                        [&] {
                            m_chat.activity.on_reaction(channel, user(by), row.user_id, r.at("emoji"), row.id,
                                                        std::nullopt, row.text, true);
                        },
                        at);
                }
            if (m.contains("pinnedBy"))
                m_ctx.db.run("INSERT INTO pins (id, channel_id, message_id, pinned_by, pinned_at) VALUES (?, "
                             "?, ?, ?, ?)",
                             {random_id(), channel.id, row.id, user(m.at("pinnedBy")), at});
        }
    }

    // insert_post and insert_post_comment take the date directly, so nothing is dated back here.
    // Only the post's content has its markers expanded; titles and comments are stored as written.
    void add_posts(const std::string& org, const json& posts) {
        for (const auto& p : posts) {
            std::string post = insert_post(m_ctx, org, user(p.at("by")), p.at("title"),
                                           expand(p.at("content")), minutes_ago(p));
            for (const auto& c : p.value("comments", json::array()))
                insert_post_comment(m_ctx, post, user(c.at("by")), c.at("text"), minutes_ago(c));
        }
    }

    // A file of the seed: Base64 in the document, or a generated tone (a voice message).
    static std::string attachment_bytes(const json& a) {
        // The decoded bytes may contain zeros, so the string is built with the returned length.
        // GLib allocated the buffer, and it is released once copied.
        if (a.contains("base64")) {
            gsize length = 0;
            guchar* bytes = g_base64_decode(a.at("base64").get<std::string>().c_str(), &length);
            std::string out(reinterpret_cast<const char*>(bytes), length);
            g_free(bytes);
            return out;
        }
        // Otherwise a WAV file is built in memory. For 2.5 seconds that is 40,000 samples of two
        // bytes: 80,000 bytes of sound after a 44-byte header.
        const json& tone = a.at("tone");
        const std::uint32_t rate = 16000;
        const auto samples = static_cast<std::uint32_t>(rate * tone.at("seconds").get<double>());
        std::string wav;
        // Writes the lowest bytes of the value, least significant first, whatever the machine's
        // own byte order: put(16000, 4) gives 80 3E 00 00.
        auto put = [&wav](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                wav += static_cast<char>((value >> (8 * i)) & 0xff);
        };
        wav += "RIFF";
        // The size of everything after this field: 36 more header bytes and the samples, so 80,036
        // for the 2.5 seconds above.
        put(36 + samples * 2, 4);
        wav += "WAVEfmt ";
        put(16, 4);
        put(1, 2); // PCM
        put(1, 2); // mono
        put(rate, 4);
        // Bytes per second; the next two fields are the bytes of one sample and its bits.
        put(rate * 2, 4);
        put(2, 2);
        put(16, 2);
        wav += "data";
        put(samples * 2, 4);
        const double hz = tone.at("hz").get<double>();
        // The envelope rises from 0 to 1 and falls back three times over the whole length. The
        // peak of 9000 stays well inside the 16-bit range, so the conversion cannot overflow. With
        // zero samples the loop, and its division, never runs.
        for (std::uint32_t i = 0; i < samples; ++i) {
            // A tone that swells and fades like speech, not a flat beep.
            double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * i / samples * 3);
            auto value = static_cast<std::int16_t>(9000 * envelope * std::sin(2 * M_PI * hz * i / rate));
            put(static_cast<std::uint16_t>(value), 2);
        }
        return wav;
    }

    // Whole minutes before now, in milliseconds: 5 gives now minus 300,000. The clock is read on
    // each call.
    std::int64_t minutes_ago(const json& item) const {
        return m_ctx.clock.now_ms() - item.at("minutesAgo").get<std::int64_t>() * 60'000;
    }

    // The feed is read newest first by storage order, but the seed stores each channel's
    // story in turn and dates the items afterwards; its items are renumbered by their dates.
    void store_activity_in_time_order(std::int64_t first_item) {
        // Pairs each old number with its new one; equal dates keep their old order. If items 41,
        // 42 and 43 happened at 10:00, 9:00 and 11:00, they become 42, 41 and 43.
        m_ctx.db.run("CREATE TEMP TABLE activity_order AS SELECT seq AS old_seq, ? - 1 + ROW_NUMBER() "
                     "OVER (ORDER BY occurred_at, seq) AS new_seq FROM activity WHERE seq >= ?",
                     {first_item, first_item});
        // The old numbers are moved out of the way as negatives first, so that no new number meets
        // an old one still in use. The next statement finds these rows by their sign.
        m_ctx.db.run("UPDATE activity SET seq = -seq WHERE seq >= ?", {first_item});
        m_ctx.db.run("UPDATE activity SET seq = (SELECT new_seq FROM activity_order WHERE old_seq = "
                     "-activity.seq) WHERE seq < 0");
        m_ctx.db.run("DROP TABLE activity_order");
    }

    // Runs `make` and dates the activity items it created at `at`.
    template <typename F>
    void backdate(F&& make, std::int64_t at) {
        // Whatever gets a higher number than this while `make` runs counts as made by it, be it
        // several items or none.
        std::int64_t before = m_ctx.db.one("SELECT COALESCE(MAX(seq), 0) FROM activity")->integer(0);
        make();
        m_ctx.db.run("UPDATE activity SET occurred_at = ? WHERE seq > ?", {at, before});
    }

    // Everyone has read everything, except the unread messages the seed names.
    void mark_reads(const std::string& org, const json& unread) {
        // One time for all the read marks of this workspace.
        std::int64_t now = m_ctx.clock.now_ms();
        for (const auto& member : m_ctx.directory.org_members(org))
            for (const auto& channel : m_chat.channels.visible_channels(member.id, org))
                m_chat.channels.mark_read(channel.id, member.id, m_chat.channels.latest_seq(channel.id), now);
        for (const auto& u : unread) {
            std::string channel = m_channels.at(u.at("in"));
            // Finds the newest message that should count as read, leaving out the user's own. If
            // others wrote messages 10, 12, 15 and 18 and the count is 2, the offset skips 18 and
            // 15 and gives 12. With no more than `count` such messages there is no row, and 0
            // leaves them all unread.
            auto row = m_ctx.db.one("SELECT id FROM messages WHERE channel_id = ? AND user_id <> ? "
                                    "ORDER BY id DESC LIMIT 1 OFFSET ?",
                                    {channel, user(u.at("user")), u.at("count").get<std::int64_t>()});
            // An UPDATE adds no row, so this depends on the loop above having marked the channel
            // as read for that user.
            m_ctx.db.run("UPDATE channel_reads SET last_read_seq = ? WHERE channel_id = ? AND user_id = ?",
                         {row ? row->integer(0) : 0, channel, user(u.at("user"))});
        }
    }

    // Both are references, so the contexts must outlive the seeder; m_ctx is the base of m_chat.
    ChatContext& m_chat;
    ServiceContext& m_ctx;
    // From the document's keys to the ids created in this run.
    std::map<std::string, std::string> m_users;
    std::map<std::string, std::string> m_channels;
    std::map<std::string, std::string> m_orgs;
};

} // namespace

// A database that already has the marker is left alone, and that counts as success.
Status seed_demo(ChatContext& chat) {
    if (chat.base.db.one("SELECT 1 FROM meta WHERE key = 'seed.demo'"))
        return Ok{};
    // With exceptions switched off, text that cannot be parsed gives a discarded value, which is
    // checked next.
    json doc = json::parse(kDemoSeed, nullptr, false);
    if (doc.is_discarded())
        return ApiError{500, "the demo seed is not valid JSON"};
    // A missing field or a value of the wrong type throws from deep inside the run. It ends up
    // here as an error for the caller, and the commit is never reached.
    try {
        return DemoSeeder(chat).run(doc);
    } catch (const json::exception& e) {
        return ApiError{500, std::string("the demo seed is malformed: ") + e.what()};
    }
}

} // namespace quorvel
