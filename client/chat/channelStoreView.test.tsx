import { useStore } from "@client/core/useStore";
import { act, renderHook } from "@testing-library/react";
import { expect, it } from "vitest";
import { ChannelStore } from "./channelStore";

it("re-renders with each new snapshot of the store", async () => {
  const store = new ChannelStore({
    fetchChannelBootstrap: async () => ({ messages: [{ id: 1, text: "hi", user_id: "u", timestamp: 1 }] }),
    fetchOlderChannelMessages: async () => ({ messages: [] }),
    fetchChannelMessagesAfterSeq: async () => ({ messages: [] }),
  });
  const { result } = renderHook(() => useStore(store));
  expect(result.current.channelId).toBeNull();
  await act(() => store.bootstrap("A", "tok", "me"));
  expect(result.current).toMatchObject({ channelId: "A", messageOrder: ["1"], loading: false });
  act(() => store.clear());
  expect(result.current.messageOrder).toEqual([]);
});
