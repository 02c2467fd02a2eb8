// Polls: a message whose blocks the service writes, and single-choice voting.
#include "chat/polls.h"

#include "chat/routes.h"
#include "common/html_page.h"
#include "common/json_util.h"

#include <map>

namespace quorvel {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxQuestion = 200;
constexpr std::size_t kMaxOption = 100;
constexpr int kBarCells = 10;

// The piece is a string and not a char because the bar characters take several bytes in UTF-8. A
// count of zero gives an empty string.
std::string repeat(const char* piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each break or tab becomes one space and runs are not merged, so "a\r\nb" ends up with two spaces
// between the letters. Text made only of such characters comes back empty.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return trim(text);
}

} // namespace

PollView render_poll(Db& db, Directory& directory, const MessageRow& message) {
    // Parsing runs without exceptions: broken JSON gives a discarded value, which is not an object
    // and is replaced by an empty one. The poll then renders with an empty question and no
    // options.
    json poll = json::parse(message.poll.value_or("{}"), nullptr, false);
    if (!poll.is_object())
        poll = json::object();
    // Votes are grouped by option id in the order they were cast, which is also the order of the
    // voters in poll_data. The vote handler keeps one row per user and message, so total is also
    // the number of people who voted.
    std::map<std::string, std::vector<std::string>> votes;
    std::size_t total = 0;
    for (const auto& row : db.all("SELECT option_id, user_id FROM poll_votes WHERE message_id = ? "
                                  "ORDER BY voted_at, rowid",
                                  {message.id})) {
        votes[row.text(0)].push_back(row.text(1));
        ++total;
    }
    std::string question = poll.value("question", "");
    PollView view;
    view.blocks = json::array({{{"type", "header"},
                                {"block_id", "poll_question"},
                                {"text", {{"type", "plain_text"}, {"text", question}}}}});
    json options = json::array();
    for (const auto& option : poll.value("options", json::array())) {
        std::string id = option.value("id", "");
        // operator[] adds an empty list for an option nobody chose, so the count below is simply
        // 0.
        const auto& voted = votes[id];
        std::size_t count = voted.size();
        // Rounds half up in whole numbers. With 1 of 3 votes this is (200 + 3) / 6 = 33, with 2 of
        // 3 it is 403 / 6 = 67, and with 1 of 8 it is 208 / 16 = 13. Each option is rounded alone,
        // so three equal shares show 33% each and add up to 99. A poll without votes skips the
        // division by zero.
        int percent = total ? static_cast<int>((200 * count + total) / (2 * total)) : 0;
        // Rounds to the nearest tenth: 33% fills 3 cells, 67% fills 7, 4% fills none and 100%
        // gives 105 / 10 = 10, which leaves no empty cells.
        int filled = (percent + 5) / 10;
        std::string tally = repeat("▓", filled) + repeat("░", kBarCells - filled) + " " +
                            std::to_string(percent) + "% (" + std::to_string(count) +
                            (count == 1 ? " vote)" : " votes)");
        view.blocks.push_back(
            {{"type", "section"},
             {"block_id", "poll_option_" + id},
             {"text", {{"type", "mrkdwn"}, {"text", option.value("text", "") + "\n" + tally}}},
             {"accessory",
              {{"type", "button"},
               {"action_id", "poll_vote_" + id},
               {"value", id},
               {"text", {{"type", "plain_text"}, {"text", "Vote"}}}}}});
        json voters = json::array();
        for (const auto& user_id : voted) {
            // A voter the directory does not find still counts and is listed by id, with empty
            // names.
            auto user = directory.user(user_id);
            voters.push_back({{"userId", user_id},
                              {"firstName", user ? user->first_name : ""},
                              {"lastName", user ? user->last_name : ""}});
        }
        options.push_back(
            {{"id", id}, {"text", option.value("text", "")}, {"votes", voted}, {"voters", voters}});
    }
    // Without a known author the context line shows the vote count alone.
    auto author = directory.user(message.user_id);
    std::string by = author ? author->full_name() : "";
    view.blocks.push_back(
        {{"type", "context"},
         {"elements", json::array({{{"type", "mrkdwn"},
                                    {"text", std::to_string(total) + (total == 1 ? " vote" : " votes") +
                                                 (by.empty() ? "" : " · Poll by " + by)}}})}});
    view.poll_data = {{"question", question}, {"options", options}, {"totalVotes", total}};
    return view;
}

namespace {

Response create_poll(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    const json& body = req.json_body();
    // Line breaks are flattened before the length check, so the limit applies to the text that is
    // stored.
    std::string question = one_line(required_string(body, "question"));
    check_length(question, "question", kMaxQuestion);
    auto texts = optional_string_list(body, "options");
    if (!texts || texts->size() < 2 || texts->size() > 10)
        fail(bad_request("A poll needs 2 to 10 options"));
    json options = json::array();
    for (std::size_t i = 0; i < texts->size(); ++i) {
        std::string text = one_line((*texts)[i]);
        if (text.empty())
            fail(bad_request("Poll options must not be empty"));
        check_length(text, "option", kMaxOption);
        // Ids are positions counted from 1, as text: the first option is "1". They are stored with
        // each vote and built into the button's action_id, so two options with the same wording
        // still collect votes separately.
        options.push_back({{"id", std::to_string(i + 1)}, {"text", text}});
    }
    json poll = {{"question", question}, {"options", options}};
    // The question is escaped here because the message text is HTML. The poll JSON keeps it
    // unescaped, since render_poll places it in a plain_text block.
    MessageRow message = chat.messages.insert({.channel_id = channel.id,
                                               .user_id = session.user_id(),
                                               .text = "<p>" + escape_html(question) + "</p>",
                                               .poll = poll.dump()});
    publish_message(chat, channel, message);
    return Response::created({{"ok", true}, {"message", chat.messages.record(message)}});
}

// Single choice: voting for another option moves the vote, voting for the same
// option again takes it back.
Response vote(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    const json& body = req.json_body();
    auto message_id = parse_positive_id(body.value("messageId", json(nullptr)));
    if (!message_id)
        fail(bad_request("messageId is required"));
    // The route names no channel, so the message is loaded first and access is then checked
    // against the channel it belongs to.
    auto message = chat.messages.find(*message_id);
    if (!message)
        fail(not_found("Poll not found"));
    ChannelRow channel = require_channel(chat, session, message->channel_id);
    if (!message->poll || message->deleted)
        fail(not_found("Poll not found"));
    std::string action = optional_string(body, "actionId").value_or("");
    if (!action.starts_with("poll_vote_"))
        fail(bad_request("actionId must name a poll option"));
    // 10 is the length of "poll_vote_", the prefix render_poll puts before the option id, so
    // "poll_vote_3" leaves "3".
    std::string option = action.substr(10);
    json poll = json::parse(*message->poll, nullptr, false);
    bool known = false;
    // An id outside the poll must not be stored: its vote would raise the total while no option
    // showed it.
    for (const auto& o : poll.value("options", json::array()))
        known = known || o.value("id", "") == option;
    if (!known)
        fail(bad_request("Unknown poll option"));
    // The button sends the option id twice, in the action and as its value. The value may be
    // absent, but a differing one is refused.
    if (auto value = optional_string(body, "value"); value && *value != option)
        fail(bad_request("value does not match actionId"));

    auto current = chat.base.db.one("SELECT option_id FROM poll_votes WHERE message_id = ? AND user_id = ?",
                                    {message->id, session.user_id()});
    // For a user whose vote is on "2", sending "2" deletes the row, while sending "3" changes the
    // same row through the conflict clause. That clause relies on message_id and user_id being
    // unique together. A moved vote also gets a new voted_at, so the user goes to the end of the
    // new option's voters.
    if (current && current->text(0) == option)
        chat.base.db.run("DELETE FROM poll_votes WHERE message_id = ? AND user_id = ?",
                         {message->id, session.user_id()});
    else
        chat.base.db.run(
            "INSERT INTO poll_votes (message_id, option_id, user_id, voted_at) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (message_id, user_id) DO UPDATE SET option_id = excluded.option_id, "
            "voted_at = excluded.voted_at",
            {message->id, option, session.user_id(), chat.base.clock.now_ms()});
    // Rendered after the write, so the tallies include this vote. The message read earlier is
    // still good enough, because voting touches only poll_votes.
    PollView view = render_poll(chat.base.db, chat.base.directory, *message);
    json update = {{"messageId", message->id}, {"blocks", view.blocks}, {"pollData", view.poll_data}};
    // The channel receives the same blocks and poll data as the voter's own response, so both show
    // one state.
    chat.base.hub.to_channel(channel.id, {{"type", "message_updated"},
                                          {"channelId", channel.id},
                                          {"messageId", message->id},
                                          {"payload", update}});
    return Response::ok({{"blocks", view.blocks}, {"pollData", view.poll_data}});
}

} // namespace

void add_poll_routes(Router& router, ChatContext& chat) {
    router.add(Method::Post, "/channels/{channelId}/polls",
               [&chat](Request& r) { return create_poll(chat, r); });
    router.add(Method::Post, "/polls/vote", [&chat](Request& r) { return vote(chat, r); });
}

} // namespace quorvel
