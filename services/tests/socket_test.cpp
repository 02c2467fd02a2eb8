// The realtime socket with real clients: handshake, close codes, joins, read
// receipts, presence and routing.
#include "support.h"

namespace quorvel::test {
namespace {

using Socket = DemoTest;

TEST_F(Socket, ClosesWith4001ForEveryTokenItCannotAccept) {
    std::string expired = server.get<std::string>([&](App& app) {
        TokenClaims claims{demo2.user_id, demo2.org_id, 0, app.context().clock.now_s(), "expired-token"};
        return app.context().tokens.sign(claims);
    });
    std::string tampered = demo2.token;
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'x' ? 'y' : 'x';
    for (const std::string& token : {std::string("garbage"), tampered, expired, std::string()}) {
        WsClient ws(server.ws_url());
        ASSERT_TRUE(ws.connected());
        ws.send(token.empty() ? json{{"type", "auth"}} : json{{"type", "auth"}, {"token", token}});
        expect_closed(ws, kCloseSessionInvalid, kReasonSessionInvalid);
    }
}

TEST_F(Socket, LogoutClosesTheSocketsOfThatToken) {
    auto ws = open(demo2.token);
    auto other = open(sign_in(http, server, kDemo2).token);
    ASSERT_EQ(http.post(server.core("/auth/logout"), json::object(), demo2.token).status, 200);
    expect_closed(*ws, kCloseSessionInvalid, kReasonSessionInvalid);
    other->send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_TRUE(other->expect("joined").is_object());
}

TEST_F(Socket, UnauthenticatedSocketsAreClosedAfterTenSeconds) {
    WsClient ws(server.ws_url());
    ws.send({{"type", "join"}, {"channelId", channel("general")}});
    EXPECT_EQ(ws.expect("error")["error"], "Not authenticated");
    server.clock().advance_ms(9'000);
    server.tick();
    EXPECT_FALSE(ws.wait_closed(200));
    server.clock().advance_ms(1'000);
    server.tick();
    expect_closed(ws, kCloseSessionInvalid, kReasonSessionInvalid);
}

TEST_F(Socket, RefusesPagesOfOtherOrigins) {
    WsClient evil(server.ws_url(), std::string("https://evil.example.test"));
    EXPECT_FALSE(evil.connected());
    EXPECT_EQ(evil.handshake_status(), 403);
    WsClient dev(server.ws_url(), std::string("http://127.0.0.1:18080"));
    EXPECT_TRUE(dev.connected());
}

TEST_F(Socket, JoinsOnlyChannelsTheUserMaySee) {
    auto ws = open(demo3.token);
    struct Case {
        std::string channel_id;
        const char* answer;
    };
    const Case cases[] = {{channel("general"), "joined"},
                          {channel("design"), "error"}, // private, demo3 is not in it
                          {"no-such-channel", "error"},
                          {"../../etc", "error"}};
    for (const auto& c : cases) {
        ws->send({{"type", "join"}, {"channelId", c.channel_id}});
        json frame = ws->next().value_or(json::object());
        EXPECT_EQ(frame.value("type", ""), c.answer) << c.channel_id;
    }
    ws->send_raw("not json");
    EXPECT_EQ(ws->expect("error")["error"], "Malformed frame");
    ws->send({{"type", "bogus"}});
    EXPECT_EQ(ws->expect("error")["error"], "Unknown frame type");
    // A join carrying someone else's token ends the socket.
    ws->send({{"type", "join"}, {"channelId", channel("general")}, {"token", demo2.token}});
    expect_closed(*ws, kCloseSessionInvalid, kReasonSessionInvalid);
}

TEST_F(Socket, ReachesChannelsOnlyThroughItsOwnWorkspace) {
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    auto channel_of = [&](const std::string& org, const char* name) {
        return server.get<std::string>([&](App& app) {
            auto row =
                app.context().db.one("SELECT id FROM channels WHERE org_id = ? AND name = ?", {org, name});
            return row ? row->text(0) : std::string();
        });
    };
    std::string dm = server.get<std::string>([&](App& app) {
        return app.context()
            .db.one("SELECT id FROM channels WHERE org_id = ? AND is_dm = 1", {main_org})
            ->text(0);
    });
    auto bound_to_side = http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token);
    ASSERT_EQ(bound_to_side.status, 200);
    auto in_side = open(bound_to_side.json_body["token"]);
    auto unbound = open(sign_in(http, server, kDemo1).token);
    struct Case {
        const char* name;
        WsClient* socket;
        std::string channel_id;
        bool joins;
    };
    // Dana sees every one of these channels, but only through the main workspace.
    const Case cases[] = {
        {"own workspace", in_side.get(), channel_of(side_org, "general"), true},
        {"public channel elsewhere", in_side.get(), channel_of(main_org, "general"), false},
        {"private channel elsewhere", in_side.get(), channel_of(main_org, "design"), false},
        {"direct message elsewhere", in_side.get(), dm, false},
        {"no workspace chosen", unbound.get(), channel_of(main_org, "general"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.socket->send({{"type", "join"}, {"channelId", c.channel_id}});
        json frame = c.socket->expect(c.joins ? "joined" : "error");
        EXPECT_EQ(frame.value("channelId", ""), c.channel_id);
        if (!c.joins) {
            EXPECT_EQ(frame.value("error", ""), "Channel not found");
        }
        c.socket->send({{"type", "mark-read"}, {"channelId", c.channel_id}});
        c.socket->expect(c.joins ? "mark-read-ack" : "error");
    }
}

TEST_F(Socket, MarkReadLowersTheCountAndTellsTheUsersOtherSockets) {
    std::string general = channel("general");
    auto latest = server.get<std::int64_t>([&](App& app) { return app.chat().channels.latest_seq(general); });
    auto unread = [&] {
        return server.get<std::int64_t>(
            [&](App& app) { return app.chat().channels.unread_count(general, demo1.user_id); });
    };
    ASSERT_EQ(unread(), 2); // from the demo seed
    auto window = open(demo1.token);
    auto second_window = open(demo1.token);
    window->send(
        {{"type", "mark-read"}, {"channelId", general}, {"timestamp", 1}, {"lastReadSeq", latest - 1}});
    json ack = window->expect("mark-read-ack");
    EXPECT_EQ(ack["channelId"], general);
    EXPECT_EQ(ack["unreadCount"], 1);
    EXPECT_EQ(ack["lastReadSeq"], latest - 1);
    json update = second_window->expect("unread-count-update");
    EXPECT_EQ(update["unreadCount"], 1);
    EXPECT_EQ(update["lastMessageSeq"], latest);

    // Without a sequence number the time decides; an older receipt never un-reads.
    window->send({{"type", "mark-read"}, {"channelId", general}, {"timestamp", server.clock().now_ms()}});
    EXPECT_EQ(window->expect("mark-read-ack")["unreadCount"], 0);
    window->send({{"type", "mark-read"}, {"channelId", general}, {"lastReadSeq", 1}});
    EXPECT_EQ(window->expect("mark-read-ack")["lastReadSeq"], latest);
    window->send({{"type", "mark-read"}, {"channelId", general}, {"lastReadSeq", latest + 1000}});
    EXPECT_EQ(window->expect("mark-read-ack")["lastReadSeq"], latest);
    auto lee = open(demo3.token);
    lee->send({{"type", "mark-read"}, {"channelId", channel("design")}, {"lastReadSeq", latest}});
    EXPECT_EQ(lee->expect("error")["error"], "Channel not found");
}

TEST_F(Socket, PresenceFollowsHeartbeatsAndGoesOfflineAfterSeventySeconds) {
    auto watcher = open(demo3.token);
    auto sam = open(demo2.token);
    // demo1's socket is bound to the main workspace too; a socket of another
    // workspace must not hear about demo2.
    SignIn side = demo1;
    std::string side_org = http.get(server.core("/user/orgs"), demo1.token).json_body["orgs"][1]["id"];
    side.token =
        http.post(server.core("/auth/switch-org"), {{"orgId", side_org}}, demo1.token).json_body["token"];
    auto elsewhere = open(side.token);

    // The next state announced for `user`, skipping batches about others.
    auto presence_of = [&](WsClient& ws, const std::string& user) -> std::string {
        for (;;) {
            json batch = ws.expect("presence-batch");
            if (!batch.is_object())
                return "absent";
            for (const auto& entry : batch["users"])
                if (entry["userId"] == user)
                    return entry["presence"];
        }
    };
    sam->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "online");
    sam->send({{"type", "presence-heartbeat"}, {"state", "away"}});
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "away");
    sam->send({{"type", "presence-heartbeat"}, {"state", "away"}});
    // Frames are handled in order: once "joined" is back, the heartbeat was seen.
    sam->send({{"type", "join"}, {"channelId", channel("general")}});
    sam->expect("joined");
    server.clock().advance_ms(69'000);
    server.tick();
    EXPECT_TRUE(watcher->collect(100).empty()) << "no change, no batch";
    server.clock().advance_ms(1'000);
    server.tick();
    EXPECT_EQ(presence_of(*watcher, demo2.user_id), "offline");
    for (const auto& frame : elsewhere->collect(100))
        EXPECT_NE(frame["type"], "presence-batch") << frame.dump();

    // A user whose last socket closes is offline at once.
    watcher->send({{"type", "presence-heartbeat"}, {"state", "online"}});
    EXPECT_EQ(presence_of(*sam, demo3.user_id), "online");
    watcher.reset();
    EXPECT_EQ(presence_of(*sam, demo3.user_id), "offline");
}

TEST_F(Socket, TheHubRoutesToExactlyTheAddressedSockets) {
    std::string general = channel("general");
    auto joined = open(demo2.token);
    auto not_joined = open(demo3.token);
    auto joined_too = open(demo1.token);
    for (auto* ws : {joined.get(), joined_too.get()}) {
        ws->send({{"type", "join"}, {"channelId", general}});
        ws->expect("joined");
    }
    auto received = [](WsClient& ws, const std::string& tag) {
        for (const auto& frame : ws.collect(150))
            if (frame.value("tag", "") == tag)
                return true;
        return false;
    };
    server.run([&](App& app) {
        app.context().hub.to_channel(general, {{"type", "probe"}, {"tag", "channel"}});
    });
    EXPECT_TRUE(received(*joined, "channel"));
    EXPECT_TRUE(received(*joined_too, "channel"));
    EXPECT_FALSE(received(*not_joined, "channel"));
    server.run([&](App& app) {
        app.context().hub.to_user(demo3.user_id, {{"type", "probe"}, {"tag", "user"}});
    });
    EXPECT_FALSE(received(*joined, "user"));
    EXPECT_TRUE(received(*not_joined, "user"));
    server.run([&](App& app) { app.context().hub.to_org(main_org, {{"type", "probe"}, {"tag", "org"}}); });
    EXPECT_TRUE(received(*joined, "org"));
    EXPECT_TRUE(received(*not_joined, "org"));
}

TEST_F(Socket, RemovalFromAWorkspaceHandsOverAReplacementAndCloses4003) {
    auto lee = open(demo3.token);
    auto dana = open(demo1.token);
    server.run([&](App& app) {
        app.context().db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?",
                             {main_org, demo3.user_id});
        revoke_workspace_access(app.context(), demo3.user_id, main_org);
    });
    json revoked = lee->expect("workspace-access-revoked");
    EXPECT_EQ(revoked["orgId"], main_org);
    EXPECT_FALSE(revoked.contains("replacementOrgId")) << "demo3 has no other workspace";
    expect_closed(*lee, kCloseAccessRevoked, kReasonAccessRevoked);
    auto orgs = http.get(server.core("/user/orgs"), revoked["replacementToken"].get<std::string>());
    EXPECT_EQ(orgs.status, 200);
    EXPECT_TRUE(orgs.json_body["orgs"].empty());
    // A token still bound to the lost workspace gets the same treatment at "auth".
    WsClient again(server.ws_url());
    again.send({{"type", "auth"}, {"token", demo3.token}});
    EXPECT_EQ(again.expect("workspace-access-revoked")["orgId"], main_org);
    expect_closed(again, kCloseAccessRevoked, kReasonAccessRevoked);

    server.run([&](App& app) {
        app.context().db.run("DELETE FROM memberships WHERE org_id = ? AND user_id = ?",
                             {main_org, demo1.user_id});
        revoke_workspace_access(app.context(), demo1.user_id, main_org);
    });
    json replaced = dana->expect("workspace-access-revoked");
    ASSERT_TRUE(replaced.contains("replacementOrgId"));
    EXPECT_NE(replaced["replacementOrgId"], main_org);
}

} // namespace
} // namespace quorvel::test
