// A quiet strip across the top of the workspace while the connection is down. The live
// region is always there, empty while all is well, so that a screen reader hears each
// change once.
import type { Store } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import type { ConnectionKind } from "@client/realtime";

export const CONNECTION_STRIP_TEXT: Record<Exclude<ConnectionKind, "online">, string> = {
  reconnecting: "Reconnecting…",
  offline: "You're offline. Messages will be sent when you're back.",
};

export function ConnectionStrip({ status }: { status: Store<ConnectionKind> }) {
  const kind = useStore(status);
  const text = kind === "online" ? null : CONNECTION_STRIP_TEXT[kind];
  return (
    <div
      role="status"
      aria-live="polite"
      aria-atomic="true"
      data-connection={kind}
      className={
        text
          ? "border-b border-hair bg-surface-sunken px-3 py-1 text-center text-xs text-ink-muted"
          : undefined
      }
    >
      {text}
    </div>
  );
}
