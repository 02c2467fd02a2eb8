// A session's messaging core over fake sockets, for views that need the session's services.
import { FakeSocket, fakeEnvironment } from "@client/realtime/testing";
import { createChatApi } from "./api";
import { createMessagingCore } from "./messaging";

export function testMessaging(apiUrl = "http://chat.test") {
  return createMessagingCore({
    api: createChatApi(apiUrl),
    chatWsUrl: "ws://chat.test/ws",
    socket: { createSocket: (url) => new FakeSocket(url), environment: fakeEnvironment(), logger: () => {} },
  });
}
