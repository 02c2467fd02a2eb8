// Meeting rooms: who may enter, what the room relays, and how it ends with the call.
#include "chat_support.h"

#include <chrono>
#include <set>
#include <thread>

namespace quorvel::test {
namespace {

// Runs the meeting socket against a live server and checks who is let in, what is relayed and how
// sockets are closed. A test first starts or joins a call over HTTP, which yields a meeting token,
// and then sends that token in the first frame of a WebSocket. The order matters, because a
// well-signed token is refused while its user has not joined the call. Time comes from the
// server's own clock, so timeouts are reached by advancing it and ticking. Room counts are read
// inside the server, next to what the sockets report.
class Rooms : public ChatTest {
  protected:
    struct Started {
        std::string call_id;
        std::string token;
    };
    // The answer to starting a call already carries a meeting token, so the starter enters the
    // room without going through join_call.
    Started start(const SignIn& who, const std::string& channel_id, const std::string& kind = "video") {
        auto answer =
            http.post(server.chat("/channels/" + channel_id + "/calls"), {{"kind", kind}}, who.token);
        EXPECT_EQ(answer.status, 201) << answer.body;
        return {answer.json_body["call"].value("id", ""), answer.json_body.value("authToken", "")};
    }
    // Joins over HTTP only. The user is in the call afterwards, but is no peer in the room until
    // the returned token is sent over a socket.
    std::string join_call(const SignIn& who, const std::string& call_id) {
        auto answer = http.post(server.chat("/calls/" + call_id + "/join"), json::object(), who.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json_body.value("authToken", "");
    }
    std::string meeting_url() const {
        return "ws://127.0.0.1:" + std::to_string(server.chat_port()) + "/meeting/ws";
    }
    std::unique_ptr<WsClient> connect() {
        auto ws = std::make_unique<WsClient>(meeting_url(), std::string("quorvel://localhost"));
        EXPECT_TRUE(ws->connected());
        return ws;
    }
    static json join_frame(const std::string& call_id, const std::string& token, bool video = true) {
        return {{"type", "join"},
                {"callId", call_id},
                {"token", token},
                {"media", {{"audio", true}, {"video", video}}}};
    }
    // Enters the room; returns the socket and its "joined" frame.
    std::pair<std::unique_ptr<WsClient>, json> enter(const std::string& call_id, const std::string& token) {
        // Returns after the joined frame has been read. Entering two users one after the other
        // therefore fixes who is the newcomer.
        auto ws = connect();
        ws->send(join_frame(call_id, token));
        json joined = ws->expect("joined");
        return {std::move(ws), joined};
    }
    // Signs with the server's own token service, so a refusal of such a token has to come from its
    // claims and not from its signature.
    std::string sign_meeting(const json& claims) {
        return server.get<std::string>(
            [&](App& app) { return app.context().tokens.sign_for("meeting", claims); });
    }
    // Reads the server's clock, not the system's, because expiry has to be set against the clock
    // that the tests can move.
    std::int64_t now_s() {
        return server.get<std::int64_t>([](App& app) { return app.context().clock.now_s(); });
    }
    // The error frame must arrive before the close, so that a client learns the reason. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    void expect_refused(WsClient& ws, int close_code, const std::string& code, const std::string& label) {
        json frame = ws.expect("error");
        EXPECT_EQ(frame.value("code", ""), code) << label;
        EXPECT_FALSE(frame.value("message", "").empty()) << label;
        ASSERT_TRUE(ws.wait_closed()) << label;
        EXPECT_EQ(ws.close_code(), close_code) << label;
    }
};

TEST_F(Rooms, EntersOnlyWithTheParticipantsOwnTokenForThatLiveCall) {
    Started call = start(demo2, general);
    Started other = start(demo2, random);
    // A call that is over: its token is still well signed.
    json dm =
        http.post(server.chat("/dms"), {{"orgId", main_org}, {"otherUserId", demo3.user_id}}, demo2.token)
            .json_body["channel"];
    Started ended = start(demo2, dm["id"]);
    ASSERT_EQ(http.post(server.chat("/calls/" + ended.call_id + "/end"), json::object(), demo2.token).status,
              200);

    // The claims that stay the same, matching the live call. The lambda below adds the user and
    // the times, so a case differs from a good token in one respect; an offset of -1 puts the
    // expiry one second in the past.
    json base = {{"callId", call.call_id}, {"channelId", general}, {"kind", "video"}, {"jti", "t"}};
    auto claims = [&](const std::string& user, std::int64_t exp_in_s) {
        json c = base;
        c["sub"] = user;
        c["iat"] = now_s();
        c["exp"] = now_s() + exp_in_s;
        return c;
    };
    // Changes one character near the end and is sure to change it: an x becomes y, and anything
    // else becomes x. The token must have at least two characters.
    std::string tampered = call.token;
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'x' ? 'y' : 'x';
    // The call id is right and only the channel is wrong, which shows that both claims are
    // compared with the call.
    json foreign_channel = claims(demo2.user_id, 60);
    foreign_channel["channelId"] = random;

    struct Case {
        const char* label;
        json frame;
        int close_code;
        const char* code;
    };
    // Codes starting at 4000 are free for applications in the WebSocket protocol. Here 4401 means
    // the token does not fit, 4403 that the user has not joined the call, 4410 that the call is
    // over, and 4400 that the first frame is not a usable join. A user unknown to the call gets
    // 4401, while an invited one who has not joined gets 4403.
    const Case cases[] = {
        {"garbage token", join_frame(call.call_id, "garbage"), 4401, "invalid-token"},
        {"tampered token", join_frame(call.call_id, tampered), 4401, "invalid-token"},
        {"session token", join_frame(call.call_id, demo2.token), 4401, "invalid-token"},
        {"expired token", join_frame(call.call_id, sign_meeting(claims(demo2.user_id, -1))), 4401,
         "invalid-token"},
        {"another call's token", join_frame(call.call_id, other.token), 4401, "wrong-call"},
        {"token naming another channel", join_frame(call.call_id, sign_meeting(foreign_channel)), 4401,
         "wrong-call"},
        {"token of a user outside the call", join_frame(call.call_id, sign_meeting(claims("nobody", 60))),
         4401, "wrong-user"},
        {"invited but not joined", join_frame(call.call_id, sign_meeting(claims(demo3.user_id, 60))), 4403,
         "not-joined"},
        {"ended call", join_frame(ended.call_id, ended.token), 4410, "call-ended"},
        {"join without a token", {{"type", "join"}, {"callId", call.call_id}}, 4400, "malformed"},
        {"media that is not an object",
         {{"type", "join"}, {"callId", call.call_id}, {"token", call.token}, {"media", "yes"}},
         4400,
         "malformed"},
        {"another frame first",
         {{"type", "signal"}, {"to", "x"}, {"data", json::object()}},
         4400,
         "malformed"},
    };
    for (const auto& c : cases) {
        // A refusal closes the socket, so the next case needs a fresh one.
        auto ws = connect();
        ws->send(c.frame);
        expect_refused(*ws, c.close_code, c.code, c.label);
    }
    auto junk = connect();
    junk->send_raw("{not json");
    expect_refused(*junk, 4400, "malformed", "not JSON");

    // The genuine token still works after all the refusals, and the empty peer list shows that
    // none of the refused sockets was left behind as a peer.
    auto [ws, joined] = enter(call.call_id, call.token);
    EXPECT_EQ(joined["callId"], call.call_id);
    EXPECT_EQ(joined["userId"], demo2.user_id);
    EXPECT_EQ(joined["displayName"], "Sam Okafor");
    EXPECT_EQ(joined["kind"], "video");
    EXPECT_TRUE(joined["peers"].empty());
    EXPECT_FALSE(joined.value("peerId", "").empty());
}

TEST_F(Rooms, SocketsThatDoNotJoinInTenSecondsAreClosed) {
    auto ws = connect();
    // The client may see the handshake answered before the service has taken the socket.
    for (int i = 0; i < 200 && server.get<std::size_t>([](App& app) { return app.rooms().sockets(); }) == 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above waits at most 200 times 5 ms, about one second. Moving the clock before the
    // socket is counted could start its ten seconds late. At 9,000 ms it must still be open, and
    // at exactly 10,000 ms it is closed, so the limit itself already counts as too late.
    server.clock().advance_ms(9'000);
    server.tick();
    EXPECT_FALSE(ws->wait_closed(200));
    server.clock().advance_ms(1'000);
    server.tick();
    expect_refused(*ws, 4400, "join-timeout", "silent socket");
}

TEST_F(Rooms, RelaysSignalsAndMediaAndTellsWhoComesAndGoes) {
    Started call = start(demo2, general);
    std::string lee_token = join_call(demo3, call.call_id);
    // The caller enters first, so the second user finds one peer in the joined frame and the
    // caller is told of an arrival.
    auto [sam, sam_joined] = enter(call.call_id, call.token);
    auto [lee, lee_joined] = enter(call.call_id, lee_token);
    std::string sam_id = sam_joined["peerId"], lee_id = lee_joined["peerId"];

    ASSERT_EQ(lee_joined["peers"].size(), 1u);
    EXPECT_EQ(lee_joined["peers"][0]["peerId"], sam_id);
    EXPECT_EQ(lee_joined["peers"][0]["displayName"], "Sam Okafor");
    EXPECT_EQ(lee_joined["peers"][0]["media"], json({{"audio", true}, {"video", true}}));
    json arrived = sam->expect("peer-joined")["peer"];
    EXPECT_EQ(arrived["peerId"], lee_id);
    EXPECT_EQ(arrived["userId"], demo3.user_id);

    // The newcomer offers; candidates follow, then their end. Extra fields are not relayed.
    json offer = {{"description", {{"type", "offer"}, {"sdp", "v=0\r\n"}}}};
    // The sender names only the receiver. The frame that arrives carries the sender's peer id in
    // its from field instead.
    lee->send({{"type", "signal"}, {"to", sam_id}, {"data", offer}});
    json got = sam->expect("signal");
    EXPECT_EQ(got["from"], lee_id);
    EXPECT_EQ(got["data"], offer);
    json candidate = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                      {"sdpMid", "0"},
                      {"sdpMLineIndex", 0},
                      {"secret", "x"}};
    sam->send({{"type", "signal"}, {"to", lee_id}, {"data", {{"candidate", candidate}}}});
    // Turns the sent candidate into the expected one: the three known fields must come through
    // unchanged and only the extra one is dropped.
    candidate.erase("secret");
    EXPECT_EQ(lee->expect("signal")["data"], json({{"candidate", candidate}}));
    // A null candidate marks the end of the candidates, so it has to be relayed as null and not
    // dropped or refused as malformed.
    sam->send({{"type", "signal"}, {"to", lee_id}, {"data", {{"candidate", nullptr}}}});
    EXPECT_TRUE(lee->expect("signal")["data"]["candidate"].is_null());

    // Mistakes are answered and the peer stays in the room.
    struct Bad {
        std::string text;
        const char* code;
    };
    // The malformed signals name a real peer, so they are refused for their content, while the
    // unknown-peer row carries a good offer and fails on the address alone.
    const Bad bad[] = {
        {"not json", "malformed"},
        {json({{"type", "signal"}, {"to", "no-such-peer"}, {"data", offer}}).dump(), "unknown-peer"},
        {json({{"type", "signal"}, {"to", sam_id}, {"data", {{"description", {{"type", "rollback"}}}}}})
             .dump(),
         "malformed"},
        {json({{"type", "signal"}, {"to", sam_id}}).dump(), "malformed"},
        {json({{"type", "media"}, {"audio", "off"}}).dump(), "malformed"},
        {json({{"type", "join"}, {"callId", call.call_id}, {"token", lee_token}}).dump(), "already-joined"},
        {json({{"type", "dance"}}).dump(), "unknown-type"},
    };
    for (const auto& b : bad) {
        lee->send_raw(b.text);
        json error = lee->expect("error");
        EXPECT_EQ(error["code"], b.code) << b.text;
    }
    EXPECT_FALSE(lee->wait_closed(100));
    // This holds because the caller's earlier frames, the arrival and the offer, have already been
    // read; whatever turns up now would stem from the mistakes.
    EXPECT_TRUE(sam->collect(100).empty()) << "nothing of the mistakes reached the other peer";

    lee->send({{"type", "media"}, {"audio", false}, {"video", true}});
    json media = sam->expect("peer-media");
    EXPECT_EQ(media["peerId"], lee_id);
    EXPECT_EQ(media["media"], json({{"audio", false}, {"video", true}}));

    lee->send({{"type", "leave"}});
    EXPECT_EQ(sam->expect("peer-left")["peerId"], lee_id);
    ASSERT_TRUE(lee->wait_closed());
    EXPECT_EQ(lee->close_code(), 1000);

    // Back in, then gone without a word: the others hear of it all the same.
    auto [again, again_joined] = enter(call.call_id, lee_token);
    std::string again_id = again_joined["peerId"];
    // The same token lets the user in again, but the peer id is new, so an id stands for one stay
    // in the room and not for a user.
    EXPECT_NE(again_id, lee_id);
    EXPECT_EQ(again_joined["peers"][0]["peerId"], sam_id);
    EXPECT_EQ(sam->expect("peer-joined")["peer"]["peerId"], again_id);
    // Destroys the client without sending a leave frame, so the server has to notice the lost
    // connection by itself.
    again.reset();
    EXPECT_EQ(sam->expect("peer-left")["peerId"], again_id);
    // Read only after peer-left has arrived, so the count is already settled: just the caller
    // remains.
    EXPECT_EQ(server.get<std::size_t>([&](App& app) { return app.rooms().peers_in(call.call_id); }), 1u);
}

TEST_F(Rooms, LeavingTheCallElsewhereTakesTheUserOutOfItsRoom) {
    Started call = start(demo2, general);
    std::string lee_token = join_call(demo3, call.call_id);
    auto [sam, sam_joined] = enter(call.call_id, call.token);
    auto [lee, lee_joined] = enter(call.call_id, lee_token);
    auto [lee_too, lee_too_joined] = enter(call.call_id, lee_token); // a second window
    // Leaving over HTTP concerns the user and not one socket, so both windows must be put out.
    ASSERT_EQ(http.post(server.chat("/calls/" + call.call_id + "/leave"), json::object(), demo3.token).status,
              200);
    for (WsClient* ws : {lee.get(), lee_too.get()})
        expect_refused(*ws, 4409, "removed", "left over HTTP");
    // The two departures may be announced in either order, hence the set. Announcing the same peer
    // twice would leave one entry and fail the comparison.
    std::set<std::string> gone = {sam->expect("peer-left")["peerId"], sam->expect("peer-left")["peerId"]};
    EXPECT_EQ(gone, (std::set<std::string>{lee_joined["peerId"], lee_too_joined["peerId"]}));
    EXPECT_FALSE(sam->wait_closed(100)) << "the caller stays";
    auto again = connect();
    again->send(join_frame(call.call_id, lee_token));
    // The token itself is unchanged, so 4403 instead of 4401 shows that membership of the call is
    // checked afresh on entry.
    expect_refused(*again, 4403, "not-joined", "after leaving");
}

TEST_F(Rooms, TheRoomEndsForEveryoneWhenTheCallEnds) {
    Started call = start(demo2, general);
    std::string lee_token = join_call(demo3, call.call_id);
    auto [sam, sam_joined] = enter(call.call_id, call.token);
    auto [lee, lee_joined] = enter(call.call_id, lee_token);
    ASSERT_EQ(http.post(server.chat("/calls/" + call.call_id + "/end"), json::object(), demo2.token).status,
              200);
    // Both the user who ended the call and the other one get the frame and then a normal close
    // with 1000.
    for (WsClient* ws : {sam.get(), lee.get()}) {
        ws->expect("room-ended");
        ASSERT_TRUE(ws->wait_closed());
        EXPECT_EQ(ws->close_code(), 1000);
    }
    EXPECT_EQ(server.get<std::size_t>([&](App& app) { return app.rooms().peers_in(call.call_id); }), 0u);
    auto late = connect();
    late->send(join_frame(call.call_id, lee_token));
    expect_refused(*late, 4410, "call-ended", "after the end");

    // A ring that runs out ends the caller's room as well.
    Started ringing = start(demo2, random, "audio");
    auto [alone, alone_joined] = enter(ringing.call_id, ringing.token);
    // The join frame asked for video, yet the kind is audio: it comes from the call and not from
    // what the client sends.
    EXPECT_EQ(alone_joined["kind"], "audio");
    // Nobody else joins, so the call is still ringing when the clock reaches 45 seconds, and a
    // single tick has to end both the ring and the room.
    server.clock().advance_ms(45'000);
    server.tick();
    alone->expect("room-ended");
    EXPECT_TRUE(alone->wait_closed());
}

} // namespace
} // namespace quorvel::test
