// The call overlay: covers the workspace's main area while a call is open.
import { Button } from "@client/core/ui/Button";
import { Spinner } from "@client/core/ui/Spinner";
import { useStore } from "@client/core/useStore";
import type { CallController } from "./callController";
import { callStatusText, callTitle } from "./flow";
import { MeetingView, type MeetingViewProps } from "./MeetingView";

export interface CallScreenProps {
  controller: CallController;
  /** The meeting layer for the view; tests hand in a fake. */
  meeting?: Pick<MeetingViewProps, "initMeeting" | "MeetingComponent">;
}

export function CallScreen({ controller, meeting }: CallScreenProps) {
  const snapshot = useStore(controller);
  const call = snapshot.activeCall;
  if (!snapshot.isCallOpen || !call) return null;
  const { callFlow: flow, callAuthToken: authToken } = snapshot;
  const status = callStatusText(flow.phase, call);
  const hangingUp = flow.phase === "leaving" || flow.phase === "ending";
  const cancels = !authToken || flow.phase === "starting" || flow.phase === "joining";
  const title = callTitle(call.kind);
  return (
    <section
      aria-label="Call"
      className="absolute inset-0 z-30 flex flex-col bg-black text-white"
      data-call-phase={flow.phase}
    >
      <header className="flex shrink-0 items-center gap-3 border-b border-white/10 px-4 py-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold text-white">{title}</h2>
          <p className="truncate text-xs text-white/70" data-part="call-status">
            {status}
          </p>
        </div>
        {controller.canEndForEveryone && authToken ? (
          <Button
            variant="destructive"
            size="sm"
            disabled={hangingUp}
            onClick={() => void controller.endCall()}
          >
            End
          </Button>
        ) : null}
        <Button
          variant={cancels ? "secondary" : "destructive"}
          size="sm"
          disabled={hangingUp}
          onClick={() => void controller.leaveCall()}
        >
          {cancels ? "Cancel" : "Leave"}
        </Button>
      </header>
      <div className="relative min-h-0 flex-1">
        {authToken ? (
          <MeetingView
            authToken={authToken}
            call={call}
            trace={snapshot.callTiming}
            onJoined={() => controller.markSdkJoined()}
            onRoomLeft={(state) => void controller.handleRoomLeft(state)}
            {...meeting}
          />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-3 text-sm text-white/80">
            <Spinner size={24} />
            <p>{status}</p>
          </div>
        )}
      </div>
    </section>
  );
}

export default CallScreen;
