// Channel calls: one active call per channel, ringing, joining, leaving, ending,
// and the lifecycle messages the channel shows as call chips.
#include "chat/routes.h"
#include "common/ids.h"
#include "common/json_util.h"

namespace quorvel {

namespace {

// Runs a channel's calls from the first ring to the closing message. Handlers authenticate, load
// the call together with its channel, change rows in calls and call_participants, then re-read the
// call and send it to the channel's audience. A call starts as "ringing" and becomes "live" when
// someone other than the caller joins. Declining, leaving, ending and ring expiry all close it
// through Calls::finish, which chooses the final status. The state lives in the database, so
// nothing is carried from one request to the next.
constexpr std::int64_t kMeetingTokenLifetimeS = 4 * 3600;

// A snapshot of one row. It does not follow later updates, which is why the handlers fetch the
// call again after writing.
struct CallRow {
    std::string id;
    std::string channel_id;
    std::string created_by;
    std::string kind;
    std::string status; // "ringing", "live", then "ended", "missed" or "cancelled"
    std::int64_t started_at = 0;
    // From this moment on, a call that is still ringing is picked up by expire_rings.
    std::int64_t ring_expires_at = 0;
    // Set once, when the call is first answered. finish relies on its presence to tell an ended
    // call from one nobody took.
    std::optional<std::int64_t> live_at;
    std::optional<std::int64_t> ended_at;
    bool active() const { return status == "ringing" || status == "live"; }
};

constexpr const char* kCallColumns =
    "id, channel_id, created_by, kind, status, started_at, ring_expires_at, live_at, ended_at";

// The braces fill CallRow by position, so kCallColumns, these indexes and the field order must
// agree. The first five are all strings, so swapping two of them would still compile.
CallRow call_from_row(const Row& r) {
    return {r.text(0),
            r.text(1),
            r.text(2),
            r.text(3),
            r.text(4),
            r.integer(5),
            r.integer(6),
            r.optional_integer(7),
            r.optional_integer(8)};
}

std::optional<CallRow> find_call(Db& db, const std::string& id) {
    auto row = db.one(std::string("SELECT ") + kCallColumns + " FROM calls WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return call_from_row(*row);
}

// The two statuses repeat CallRow::active(), and a new active status has to be added in both
// places.
std::optional<CallRow> active_call(Db& db, const std::string& channel_id) {
    auto row = db.one(
        std::string("SELECT ") + kCallColumns +
            " FROM calls WHERE channel_id = ? AND status IN ('ringing', 'live') ORDER BY started_at DESC",
        {channel_id});
    if (!row)
        return std::nullopt;
    return call_from_row(*row);
}

json optional_ms(const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

// The participants are read fresh from the database but the other fields come from the row passed
// in. Handing over a row loaded before an update would pair the old status with the new
// participants. Ordering by rowid keeps people in the order they were added, and rejoining does
// not move them, because the upsert keeps the row.
json call_json(Db& db, const CallRow& call) {
    json participants = json::array();
    for (const auto& row :
         db.all("SELECT user_id, status, joined_at, left_at, declined_at FROM call_participants "
                "WHERE call_id = ? ORDER BY rowid",
                {call.id}))
        participants.push_back({{"userId", row.text(0)},
                                {"status", row.text(1)},
                                {"joinedAt", optional_ms(row.optional_integer(2))},
                                {"leftAt", optional_ms(row.optional_integer(3))},
                                {"declinedAt", optional_ms(row.optional_integer(4))}});
    return {{"id", call.id},
            {"channelId", call.channel_id},
            {"createdBy", call.created_by},
            {"kind", call.kind},
            {"status", call.status},
            {"startedAt", call.started_at},
            {"ringExpiresAt", call.ring_expires_at},
            {"endedAt", optional_ms(call.ended_at)},
            {"participants", participants}};
}

// Gives an empty string for someone without a row, such as a person who gained access to the
// channel after the call began. That compares unequal to "joined", so callers need no separate
// test.
std::string participant_status(Db& db, const std::string& call_id, const std::string& user_id) {
    auto row =
        db.one("SELECT status FROM call_participants WHERE call_id = ? AND user_id = ?", {call_id, user_id});
    return row ? row->text(0) : "";
}

// Inserts or updates the person's row, then stamps one time column and leaves the others as they
// were. A column name cannot be bound as a parameter, so time_column is pasted into the SQL and
// must be a literal from the code. The two statements are atomic only if the caller has opened a
// transaction, as create_call and join_call do.
void set_participant(Db& db, const std::string& call_id, const std::string& user_id,
                     const std::string& status, const char* time_column, std::int64_t at) {
    db.run("INSERT INTO call_participants (call_id, user_id, status) VALUES (?, ?, ?) "
           "ON CONFLICT (call_id, user_id) DO UPDATE SET status = excluded.status",
           {call_id, user_id, status});
    db.run(std::string("UPDATE call_participants SET ") + time_column +
               " = ? WHERE call_id = ? AND user_id = ?",
           {at, call_id, user_id});
}

// "1h 2m 5s", "4m 5s" or "5s", as the call chip reads it back.
std::string duration_label(std::int64_t ms) {
    // Whole seconds, rounded down. A negative span, possible if the clock was set back, shows as
    // "0s".
    std::int64_t s = std::max<std::int64_t>(ms / 1000, 0);
    std::int64_t h = s / 3600, m = (s % 3600) / 60;
    // Reduced only after the hours and minutes are taken from the full count: 3725 s gives h = 1,
    // m = 125 / 60 = 2 and then s = 5, so "1h 2m 5s". Exactly 3600 s gives "1h 0m 0s".
    s %= 60;
    if (h)
        return std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(s) + "s";
    if (m)
        return std::to_string(m) + "m " + std::to_string(s) + "s";
    return std::to_string(s) + "s";
}

// Steps that several handlers share. It holds only references, so it is cheap to build for each
// request but must not outlive the ChatContext.
class Calls {
  public:
    explicit Calls(ChatContext& chat) : m_chat(chat), m_db(chat.base.db) {}

    // Sends the whole call, participants included, so the row passed in should be re-read after
    // any write.
    void announce(const ChannelRow& channel, const char* type, const CallRow& call) {
        to_audience(m_chat, channel,
                    {{"type", type}, {"channelId", channel.id}, {"call", call_json(m_db, call)}});
    }

    void ring_stopped(const ChannelRow& channel, const CallRow& call, const char* reason) {
        to_audience(m_chat, channel,
                    {{"type", "call-ringing-stopped"},
                     {"channelId", channel.id},
                     {"callId", call.id},
                     {"reason", reason}});
    }

    // Stored as a message from user_id and then published. The text goes into the markup
    // unchanged, so callers pass only fixed wording and formatted durations.
    MessageRow lifecycle_message(const ChannelRow& channel, const std::string& user_id,
                                 const std::string& text) {
        MessageRow message = m_chat.messages.insert({channel.id, user_id, "<p>" + text + "</p>"});
        publish_message(m_chat, channel, message);
        return message;
    }

    // The times are in seconds, unlike the millisecond times in the calls table. The random "jti"
    // makes two tokens differ even when the same user asks twice within a second. Someone already
    // in the call gets a fresh token by joining again.
    std::string meeting_token(const CallRow& call, const std::string& user_id) {
        std::int64_t now = m_chat.base.clock.now_s();
        return m_chat.base.tokens.sign_for("meeting", {{"sub", user_id},
                                                       {"callId", call.id},
                                                       {"channelId", call.channel_id},
                                                       {"kind", call.kind},
                                                       {"iat", now},
                                                       {"exp", now + kMeetingTokenLifetimeS},
                                                       {"jti", random_token(12)}});
    }

    // Ends a call for everyone. A call that was never answered is "cancelled",
    // or "missed" when its ring ran out.
    CallRow finish(const ChannelRow& channel, CallRow call, const std::string& by, bool ring_ran_out) {
        std::int64_t now = m_chat.base.clock.now_ms();
        // Taken now because call is replaced further down by the re-read row, which is no longer
        // ringing.
        bool was_ringing = call.status == "ringing";
        // live_at is tested first, so an answered call is "ended" whatever ring_ran_out says. A
        // caller who gives up while it rings has no live_at and passes false, which gives
        // "cancelled"; expire_rings passes true, which gives "missed".
        std::string status = call.live_at ? "ended" : ring_ran_out ? "missed" : "cancelled";
        // Members rung who never joined nor declined: they missed the call.
        std::vector<std::string> missed;
        // Must run before the updates below, which turn "invited" into "missed". It applies to
        // answered calls too: someone who never reacted while others talked has still missed the
        // call.
        for (const auto& row : m_db.all(
                 "SELECT user_id FROM call_participants WHERE call_id = ? AND status = 'invited'", {call.id}))
            missed.push_back(row.text(0));
        // The call and its participants change together, and the frames go out only after the
        // commit, so nobody hears of a change that was rolled back.
        Db::Transaction tx(m_db);
        m_db.run("UPDATE calls SET status = ?, ended_at = ? WHERE id = ?", {status, now, call.id});
        m_db.run("UPDATE call_participants SET status = 'left', left_at = ? WHERE call_id = ? AND status = "
                 "'joined'",
                 {now, call.id});
        m_db.run("UPDATE call_participants SET status = 'missed' WHERE call_id = ? AND status = 'invited'",
                 {call.id});
        tx.commit();
        call = *find_call(m_db, call.id);
        if (was_ringing)
            ring_stopped(channel, call, ring_ran_out ? "missed" : "cancelled");
        // A cancelled call is also sent as "call-ended"; clients tell the two apart by the status
        // inside the call.
        announce(channel, status == "missed" ? "call-missed" : "call-ended", call);
        if (m_chat.call_finished)
            m_chat.call_finished(call.id);
        // The duration runs from the answer, not from the first ring: live_at 245,000 ms before
        // now gives "Call ended · 4m 5s". live_at can be dereferenced here because the status is
        // "ended" only when it is set. An ended call is signed by the person whose action closed
        // it, an unanswered one by the caller.
        MessageRow closing =
            status == "ended"
                ? lifecycle_message(channel, by, "Call ended · " + duration_label(now - *call.live_at))
                : lifecycle_message(channel, call.created_by,
                                    status == "missed" ? "Call missed" : "Call cancelled");
        // Comes last because the activity entry needs the id of the closing message.
        if (!missed.empty())
            m_chat.activity.on_missed_call(channel, call.id, call.created_by, call.kind, closing.id, missed);
        return call;
    }

    // A ring that runs out exactly now counts as expired. Answered calls are not touched, since
    // they have left "ringing", and a call whose channel cannot be found is skipped.
    void expire_rings() {
        std::int64_t now = m_chat.base.clock.now_ms();
        for (const auto& row : m_db.all(std::string("SELECT ") + kCallColumns +
                                            " FROM calls WHERE status = 'ringing' AND ring_expires_at <= ?",
                                        {now})) {
            CallRow call = call_from_row(row);
            if (auto channel = m_chat.channels.find(call.channel_id))
                finish(*channel, call, call.created_by, true);
        }
    }

    struct Found {
        ChannelRow channel;
        CallRow call;
    };
    // The call id says nothing about access, so the channel is taken from the stored row and put
    // through require_channel before anything is returned.
    Found require_call(const Session& session, const std::string& id) {
        if (!is_valid_id(id))
            fail(bad_request("Invalid call id"));
        auto call = find_call(m_db, id);
        if (!call)
            fail(not_found("Call not found"));
        ChannelRow channel = require_channel(m_chat, session, call->channel_id);
        return {channel, *call};
    }
    // For handlers that change a call. get_call uses require_call instead, so finished calls stay
    // readable.
    Found require_active(const Session& session, const std::string& id) {
        Found found = require_call(session, id);
        if (!found.call.active())
            fail(conflict("This call has ended"));
        return found;
    }

    ChatContext& m_chat;
    Db& m_db;
};

Response create_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    std::string kind = optional_string(req.json_body_or_empty(), "kind").value_or("audio");
    if (kind != "audio" && kind != "video")
        fail(bad_request("kind must be \"audio\" or \"video\""));
    Calls calls(chat);
    // The 409 carries the active call, so the client can offer to join it without another request.
    if (auto existing = active_call(chat.base.db, channel.id))
        fail(ApiError{
            409, "A call is already active in this channel", {{"call", call_json(chat.base.db, *existing)}}});
    std::int64_t now = chat.base.clock.now_ms();
    std::string id = random_id();
    const std::string& me = session.user_id();
    // The call, the caller's row and all invitations appear together. decline_call counts the
    // invited rows to decide whether anyone is left, so a partly written list could end a call
    // early.
    Db::Transaction tx(chat.base.db);
    chat.base.db.run(
        "INSERT INTO calls (id, channel_id, created_by, kind, status, started_at, ring_expires_at) "
        "VALUES (?, ?, ?, ?, 'ringing', ?, ?)",
        {id, channel.id, me, kind, now, now + chat.base.config.call_ring_ms});
    // The caller counts as joined from the start, and inserting them first puts them at the head
    // of the participants list.
    set_participant(chat.base.db, id, me, "joined", "joined_at", now);
    std::vector<std::string> invited;
    for (const auto& user : chat.channels.audience(channel))
        if (user != me) {
            chat.base.db.run(
                "INSERT INTO call_participants (call_id, user_id, status) VALUES (?, ?, 'invited')",
                {id, user});
            invited.push_back(user);
        }
    tx.commit();
    CallRow call = *find_call(chat.base.db, id);
    calls.announce(channel, "call-started", call);
    calls.lifecycle_message(channel, me, kind == "video" ? "Started a video call" : "Started an audio call");
    auto caller = chat.base.directory.user(me);
    std::string name = caller ? caller->full_name() : "Someone";
    // A channel call reads "Audio call in #general"; a direct message leaves the place out and
    // reads "Audio call".
    std::string where = channel.is_dm ? "" : " in #" + channel.name;
    for (const auto& user : invited)
        chat.base.hub.to_user_in_org(
            user, channel.org_id,
            {{"type", "notification"},
             {"title", name + " is calling"},
             {"body", std::string(kind == "video" ? "Video call" : "Audio call") + where},
             {"channelId", channel.id}});
    return Response::created(
        {{"call", call_json(chat.base.db, call)}, {"authToken", calls.meeting_token(call, me)}});
}

Response active_call_of(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    ChannelRow channel = require_channel(chat, session, req.param("channelId"));
    auto call = active_call(chat.base.db, channel.id);
    // No active call is a normal answer here: 200 with a null call, not 404.
    return Response::ok({{"call", call ? call_json(chat.base.db, *call) : json(nullptr)}});
}

Response get_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    auto found = Calls(chat).require_call(session, req.param("callId"));
    return Response::ok({{"call", call_json(chat.base.db, found.call)}});
}

// The first member to join besides the caller makes a ringing call live.
Response join_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    Calls calls(chat);
    auto [channel, call] = calls.require_active(session, req.param("callId"));
    std::int64_t now = chat.base.clock.now_ms();
    const std::string& me = session.user_id();
    Db::Transaction tx(chat.base.db);
    set_participant(chat.base.db, call.id, me, "joined", "joined_at", now);
    // set_participant leaves left_at alone, so without this someone who left and came back would
    // be shown as joined with a leaving time.
    chat.base.db.run("UPDATE call_participants SET left_at = NULL WHERE call_id = ? AND user_id = ?",
                     {call.id, me});
    // The caller is already in the call, so joining again must not answer their own ring. Later
    // joiners find the call live and leave live_at at the first answer.
    bool answered = call.status == "ringing" && me != call.created_by;
    if (answered)
        chat.base.db.run("UPDATE calls SET status = 'live', live_at = ? WHERE id = ?", {now, call.id});
    tx.commit();
    call = *find_call(chat.base.db, call.id);
    if (answered)
        calls.ring_stopped(channel, call, "answered");
    calls.announce(channel, "call-joined", call);
    return Response::ok(
        {{"call", call_json(chat.base.db, call)}, {"authToken", calls.meeting_token(call, me)}});
}

Response decline_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    Calls calls(chat);
    auto [channel, call] = calls.require_active(session, req.param("callId"));
    const std::string& me = session.user_id();
    std::string status = participant_status(chat.base.db, call.id, me);
    // Only leave_call checks whether the call has become empty. Turning "joined" into "declined"
    // here would bypass that check.
    if (me == call.created_by || status == "joined")
        fail(conflict("You are in this call; leave it instead"));
    set_participant(chat.base.db, call.id, me, "declined", "declined_at", chat.base.clock.now_ms());
    call = *find_call(chat.base.db, call.id);
    calls.announce(channel, "call-declined", call);
    // Nobody is left to answer a ringing call: it is over.
    auto waiting = chat.base.db.one(
        "SELECT COUNT(*) FROM call_participants WHERE call_id = ? AND status = 'invited'", {call.id});
    // With two members invited, the first refusal leaves a count of 1 and the ring goes on; the
    // second leaves 0, and finish records "cancelled". A live call is never ended by a refusal.
    if (call.status == "ringing" && waiting && waiting->integer(0) == 0)
        call = calls.finish(channel, call, me, false);
    return Response::ok({{"ok", true}, {"call", call_json(chat.base.db, call)}});
}

Response leave_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    Calls calls(chat);
    auto [channel, call] = calls.require_active(session, req.param("callId"));
    const std::string& me = session.user_id();
    if (participant_status(chat.base.db, call.id, me) != "joined")
        fail(conflict("You are not in this call"));
    set_participant(chat.base.db, call.id, me, "left", "left_at", chat.base.clock.now_ms());
    auto remaining = chat.base.db.one(
        "SELECT COUNT(*) FROM call_participants WHERE call_id = ? AND status = 'joined'", {call.id});
    // The last person out closes the call. During the ring only the caller is joined, so their
    // leaving cancels it. With two people in a live call, the first to leave yields a count of 1
    // and "call-left", and the second yields 0 and an ended call. finish sends its own frames, so
    // "call-left" is not sent as well.
    if (remaining && remaining->integer(0) == 0) {
        call = calls.finish(channel, call, me, false);
    } else {
        call = *find_call(chat.base.db, call.id);
        calls.announce(channel, "call-left", call);
        if (chat.participant_left)
            chat.participant_left(call.id, me);
    }
    return Response::ok({{"call", call_json(chat.base.db, call)}});
}

Response end_call(ChatContext& chat, Request& req) {
    Session session = chat.base.auth.require(req);
    Calls calls(chat);
    auto [channel, call] = calls.require_active(session, req.param("callId"));
    if (call.created_by != session.user_id())
        fail(forbidden("Only the person who started the call can end it for everyone"));
    call = calls.finish(channel, call, session.user_id(), false);
    return Response::ok({{"call", call_json(chat.base.db, call)}});
}

} // namespace

// Makes one sweep and returns. A ring past its time still counts as active until this is called.
void expire_calls(ChatContext& chat) {
    Calls(chat).expire_rings();
}

// Starting a call and asking for the active one go through the channel, as the client has no call
// id yet. The other routes take the call id and find the channel from it.
void add_call_routes(Router& router, ChatContext& chat) {
    router.add(Method::Post, "/channels/{channelId}/calls",
               [&chat](Request& r) { return create_call(chat, r); });
    router.add(Method::Get, "/channels/{channelId}/calls/active",
               [&chat](Request& r) { return active_call_of(chat, r); });
    router.add(Method::Get, "/calls/{callId}", [&chat](Request& r) { return get_call(chat, r); });
    router.add(Method::Post, "/calls/{callId}/join", [&chat](Request& r) { return join_call(chat, r); });
    router.add(Method::Post, "/calls/{callId}/decline",
               [&chat](Request& r) { return decline_call(chat, r); });
    router.add(Method::Post, "/calls/{callId}/leave", [&chat](Request& r) { return leave_call(chat, r); });
    router.add(Method::Post, "/calls/{callId}/end", [&chat](Request& r) { return end_call(chat, r); });
}

} // namespace quorvel
