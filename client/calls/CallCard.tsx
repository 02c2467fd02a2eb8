import { Button } from "@client/core/ui/Button";
import { useStore } from "@client/core/useStore";
import type { Call } from "@client/shared/records";
import { Phone, Video, X } from "lucide-react";
import type { CallController } from "./callController";
import { callStatusText, callTitle, isInCall } from "./flow";

export interface CallCardProps {
  controller: CallController;
  call: Call;
}

/** The banner of a channel's active call, under the channel header. */
export function CallCard({ controller, call }: CallCardProps) {
  const snapshot = useStore(controller);
  const flow = controller.callFlowForChannel(call.channelId);
  const inCall = isInCall(call, snapshot.userId);
  const Icon = call.kind === "video" ? Video : Phone;
  const title = callTitle(call.kind);
  return (
    <section
      aria-label={title}
      className="flex shrink-0 items-center gap-3 border-b border-hair bg-surface-sunken px-4 py-2"
    >
      <span className="flex h-8 w-8 items-center justify-center rounded-full bg-primary text-primary-foreground">
        <Icon aria-hidden size={16} />
      </span>
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold text-ink">{title}</p>
        <p className="truncate text-xs text-ink-muted" data-part="call-status">
          {callStatusText(flow.phase, call)}
        </p>
      </div>
      {inCall ? null : (
        <Button variant="outline" size="sm" onClick={() => void controller.declineCall(call)}>
          Decline
        </Button>
      )}
      <Button
        size="sm"
        disabled={flow.phase === "joining" || flow.phase === "connecting"}
        onClick={() => void controller.joinCall(call)}
      >
        {inCall ? "Return" : "Join"}
      </Button>
    </section>
  );
}

/** Why the last start or join in this channel failed, until dismissed or tried again. */
export function CallFailureNotice({
  controller,
  channelId,
}: {
  controller: CallController;
  channelId: string;
}) {
  const lastFailure = useStore(controller, (snapshot) => snapshot.lastFailure);
  if (!lastFailure || lastFailure.channelId !== channelId) return null;
  return (
    <div role="alert" className="flex shrink-0 items-center gap-3 border-b border-hair px-4 py-2 text-sm">
      <span className="font-semibold text-danger">Call failed</span>
      <span className="min-w-0 flex-1 truncate text-ink-muted">{lastFailure.message}</span>
      <button
        type="button"
        aria-label="Dismiss"
        className="cursor-pointer rounded-md p-1 text-ink-muted hover:bg-hover"
        onClick={() => controller.dismissFailure()}
      >
        <X aria-hidden size={14} />
      </button>
    </div>
  );
}

/** What the channel pane shows under its header for calls: the card, and a failure. */
export function CallBanner({
  controller,
  channelId,
  call,
}: {
  controller: CallController;
  channelId: string;
  call: Call | null;
}) {
  return (
    <>
      {call ? <CallCard controller={controller} call={call} /> : null}
      <CallFailureNotice controller={controller} channelId={channelId} />
    </>
  );
}
