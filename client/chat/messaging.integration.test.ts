// @vitest-environment node
// Two users' messaging cores against a real quorvel-services on loopback: live delivery, and
// reconnecting with catch-up after the services restart. BUILD_DIR names the build (default build).
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { isQuorvelApiError, requestJson } from "@client/core/request";
import { buildUrl } from "@client/core/url";
import type { SocketLike } from "@client/realtime/socket";
import { fakeEnvironment } from "@client/realtime/testing";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { launchServices, type RunningServices } from "../../tests/support/services";
import { createChatApi } from "./api";
import { createMessagingCore, type MessagingCore } from "./messaging";
import { ReadMarkers } from "./readMarkers";
import { createMessageSender } from "./sendMessage";

const root = resolve(__dirname, "../..");
const binary = resolve(root, process.env.BUILD_DIR ?? "build", "bin/quorvel-services");
const password = "integration-password";

interface Member {
  name: string;
  token: string;
  userId: string;
  core: MessagingCore;
  env: ReturnType<typeof fakeEnvironment>;
  send: (text: string) => Promise<void>;
}

async function until(what: string, condition: () => boolean, timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((next) => setTimeout(next, 20));
  }
}

const timeline = (member: Member) => {
  const { messages, messageOrder } = member.core.store.getSnapshot();
  return messageOrder.map((id) => messages.get(id)!);
};
const countOf = (member: Member, text: string) => timeline(member).filter((m) => m.text === text).length;

// A restart comes back on the ports of the first start, where the clients look.
let services: RunningServices;

describe.skipIf(!existsSync(binary))(`messaging against quorvel-services (${binary})`, () => {
  beforeAll(async () => {
    services = await launchServices({ binary, env: { QUORVEL_DEMO_PASSWORD: password }, name: "messaging" });
  });

  afterAll(async () => {
    await services?.close();
  });

  async function openMember(email: string, channelName: string): Promise<Member | null> {
    const signIn = await requestJson<{ token: string; userId: string }>(
      buildUrl(services.coreUrl, "auth", "login"),
      {
        method: "POST",
        body: { email, password, explicitWorkspaceSelection: true },
      },
    );
    const env = fakeEnvironment();
    const core = createMessagingCore({
      api: createChatApi(services.chatUrl),
      chatWsUrl: services.chatWsUrl,
      socket: {
        createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
        environment: env,
        logger: () => {},
      },
    });
    const { token, userId } = signIn;
    const channels = await core.api.listChannels(token).catch((error: unknown) => {
      if (isQuorvelApiError(error) && error.status === 404) return null;
      throw error;
    });
    if (!channels) return null;
    const channel = channels.channels.find((c) => c.name === channelName);
    if (!channel) throw new Error(`no #${channelName} for ${email}`);

    // What the workspace screen does: open the channel, join it, catch up after every reconnect.
    const markers = new ReadMarkers({
      markChannelAsRead: (id, receipt) => core.realtime.socket.markChannelAsRead(id, receipt),
    });
    core.realtime.addReconnectListener(() => markers.afterReconnect(core.store, token));
    await core.store.bootstrap(channel.id, token, userId);
    core.realtime.socket.joinChannel(channel.id);
    core.realtime.socket.connect(token);
    const sender = createMessageSender({
      store: core.store,
      sendMessage: (channelId, text, attachmentIds, clientMessageId) =>
        core.api.addMessage({ channelId, token, text, attachmentIds, clientMessageId }),
    });
    // What waits for the connection goes out once the socket is back.
    core.realtime.addReconnectListener(() => sender.queue.resume());
    return {
      name: email,
      token,
      userId,
      core,
      env,
      send: (text) => sender.handleSendMessage(null, undefined, text),
    };
  }

  /** Sam and Lee with the channel open and their sockets authenticated; closed afterwards. */
  async function withSamAndLee(
    channelName: string,
    context: { skip: (note: string) => never },
    body: (sam: Member, lee: Member) => Promise<void>,
  ): Promise<void> {
    const sam = await openMember("demo2@quorvel.test", channelName);
    if (!sam)
      context.skip("the chat service answers 404 for /channels: its channel endpoints are not built yet");
    const lee = (await openMember("demo3@quorvel.test", channelName))!;
    const members = [sam, lee];
    try {
      await until("both sockets to authenticate", () =>
        members.every((m) => m.core.realtime.socket.state === "authenticated"),
      );
      await body(sam, lee);
    } finally {
      for (const member of members) {
        member.core.dispose();
      }
    }
  }

  it("delivers each message once to both users, also across a restart of the services", async (context) => {
    await withSamAndLee("general", context, async (sam, lee) => {
      const members = [sam, lee];

      const live = `<p>live ${Date.now()}</p>`;
      await sam.send(live);
      await until("Lee to receive the message", () => countOf(lee, live) === 1);
      expect(countOf(sam, live)).toBe(1);

      // Lee's machine goes offline; then the services go down and come back.
      lee.env.goOffline();
      await services.stop();
      await until("both sockets to notice", () =>
        members.every((m) => !m.core.realtime.socket.authenticated),
      );
      expect(lee.core.realtime.socket.state).toBe("offline");
      // Written while the services are down: it waits as sending, not failed.
      const whileDown = `<p>while the services were down ${Date.now()}</p>`;
      await sam.send(whileDown);
      expect(timeline(sam).find((m) => m.text === whileDown)).toMatchObject({ _optimistic: true });
      expect(timeline(sam).find((m) => m.text === whileDown)?._failed).toBeUndefined();
      await services.start();
      await until("Sam to reconnect on his own", () => sam.core.realtime.socket.state === "authenticated");
      await until("Sam's waiting send to go out", () =>
        timeline(sam).some((m) => m.text === whileDown && !m.id.startsWith("temp-")),
      );

      const whileAway = `<p>while Lee was away ${Date.now()}</p>`;
      await sam.send(whileAway);
      expect(countOf(sam, whileAway)).toBe(1);
      expect(countOf(lee, whileAway)).toBe(0);

      lee.env.goOnline();
      await until("Lee to reconnect and catch up", () => countOf(lee, whileAway) === 1);
      expect(countOf(lee, whileDown)).toBe(1);

      const afterRestart = `<p>after ${Date.now()}</p>`;
      await lee.send(afterRestart);
      await until("Sam to receive Lee's message", () => countOf(sam, afterRestart) === 1);

      for (const member of members) {
        const ids = timeline(member).map((m) => m.id);
        expect(new Set(ids).size, member.name).toBe(ids.length);
        expect(
          ids.filter((id) => id.startsWith("temp-")),
          member.name,
        ).toEqual([]);
        for (const text of [live, whileDown, whileAway, afterRestart])
          expect(countOf(member, text), member.name).toBe(1);
        // What the client holds is what a fresh load would show.
        const channelId = member.core.store.getSnapshot().channelId!;
        const fresh = await member.core.api.fetchChannelBootstrap({ channelId, token: member.token });
        const freshIds = fresh.messages.map((m) => String(m.id));
        expect(ids.slice(-freshIds.length), member.name).toEqual(freshIds);
      }
    });
  }, 60_000);

  it("brings the other user's reactions, edits, replies and deletions into the open timeline", async (context) => {
    await withSamAndLee("random", context, async (sam, lee) => {
      const members = [sam, lee];
      const text = `<p>react to me ${Date.now()}</p>`;
      await lee.send(text);
      await until("Sam to receive the message", () => countOf(sam, text) === 1);
      const channelId = sam.core.store.getSnapshot().channelId!;
      const messageId = timeline(sam).find((m) => m.text === text)!.id;
      const inLee = () => lee.core.store.getSnapshot().messages.get(messageId);

      const { api } = sam.core;
      const token = sam.token;
      await api.toggleReaction({ channelId, token, messageId, emoji: "🎉", op: "add" });
      await until("the reaction", () => inLee()?.reactions[0]?.count === 1);
      expect(inLee()?.reactions).toEqual([
        { emoji: "🎉", count: 1, userIds: [sam.userId], hasCurrentUser: false },
      ]);
      expect(sam.core.store.getSnapshot().messages.get(messageId)?.reactions[0]?.hasCurrentUser).toBe(true);

      await api.addThreadReply({ channelId, token, parentMessageId: messageId, text: "<p>a reply</p>" });
      await until("the reply count", () => inLee()?.threadCount === 1);
      expect(inLee()?.threadParticipantIds).toEqual([sam.userId]);

      await lee.core.api.editMessage({ channelId, token: lee.token, messageId, text: "<p>edited</p>" });
      await until("the edit", () => sam.core.store.getSnapshot().messages.get(messageId)?.edited === true);
      expect(sam.core.store.getSnapshot().messages.get(messageId)?.text).toBe("<p>edited</p>");

      await lee.core.api.deleteMessage({ channelId, token: lee.token, messageId });
      await until("the deletion", () =>
        members.every((m) => !m.core.store.getSnapshot().messages.has(messageId)),
      );
    });
  }, 30_000);
});
