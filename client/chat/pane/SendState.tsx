// What a message or reply of one's own says while the service has not stored it: sending,
// waiting for the connection, or not sent with a way to try again.
import type { Store } from "@client/core/store";
import { useStore } from "@client/core/useStore";
import type { ConnectionKind } from "@client/realtime";

export const SEND_STATE_TEXT = {
  sending: "Sending…",
  waiting: "Waiting for connection",
  failed: "Not sent",
} as const;

/** A send on its way; while the connection is down it says that it waits for it. */
export function PendingSend({ connection }: { connection: Store<ConnectionKind> }) {
  const online = useStore(connection, (kind) => kind === "online");
  return (
    <span className="text-xs text-ink-muted">
      {online ? SEND_STATE_TEXT.sending : SEND_STATE_TEXT.waiting}
    </span>
  );
}

/** A send the service refused: the reason is its tooltip, and "Retry" sends it again. */
export function FailedSend({ error, onRetry }: { error?: string; onRetry: () => void }) {
  return (
    <>
      <span className="text-xs text-danger" title={error}>
        {SEND_STATE_TEXT.failed}
      </span>
      <button
        type="button"
        onClick={onRetry}
        className="cursor-pointer text-xs font-medium text-signal hover:underline"
      >
        Retry
      </button>
    </>
  );
}
