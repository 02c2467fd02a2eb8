import { addPinFromEvent, type ChannelPin, removeUnpinned } from "@client/shared/records";
import { useEffect, useState } from "react";
import { usePaneServices } from "./services";

const NO_PINS: ChannelPin[] = [];

/**
 * The pin list of a channel: loaded when the channel or token changes, then kept by the
 * "pinned" and "unpinned" events only. Pinning never changes it locally.
 */
export function usePins(channelId: string | null, token: string | null): ChannelPin[] {
  const { api, events } = usePaneServices();
  const [state, setState] = useState<{ key: string; pins: ChannelPin[] }>({ key: "", pins: NO_PINS });
  const key = channelId && token ? `${channelId}\n${token}` : "";

  useEffect(() => {
    if (!channelId || !token) return;
    let current = true;
    setState({ key, pins: NO_PINS });
    api.fetchChannelPins({ channelId }).then(
      (answer) => {
        if (!current) return;
        const fetched = Array.isArray(answer.pins) ? answer.pins : NO_PINS;
        // Events that arrived while the list was on its way are kept in front of it.
        setState((previous) => {
          const announced = previous.pins.filter(
            (pin) => !fetched.some((entry) => String(entry.messageId) === String(pin.messageId)),
          );
          return { key, pins: [...announced, ...fetched] };
        });
      },
      (error: unknown) => {
        if (!current) return;
        console.error("[usePins] Error fetching pins:", error);
        setState({ key, pins: NO_PINS });
      },
    );
    const offPinned = events.on("messagePinned", (eventChannelId, pin) => {
      if (eventChannelId !== channelId) return;
      setState((previous) => ({
        key,
        pins: addPinFromEvent(previous.key === key ? previous.pins : [], pin),
      }));
    });
    const offUnpinned = events.on("messageUnpinned", (eventChannelId, messageId) => {
      if (eventChannelId !== channelId) return;
      setState((previous) => ({
        key,
        pins: removeUnpinned(previous.key === key ? previous.pins : [], messageId),
      }));
    });
    return () => {
      current = false;
      offPinned();
      offUnpinned();
    };
  }, [api, events, channelId, token, key]);

  return state.key === key ? state.pins : NO_PINS;
}
