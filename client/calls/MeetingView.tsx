// Binds one call to the meeting layer: initialises the meeting once per participant token and
// call kind, tells the controller when the room is joined or left, and leaves the meeting a
// little after the view goes away (a view shown again at once keeps its meeting).
import type { Call } from "@client/chat";
import { Spinner } from "@client/core/ui/Spinner";
import { type JSX, useEffect, useRef, useState } from "react";
import {
  MeetingComponent as DefaultMeetingComponent,
  initMeeting as defaultInitMeeting,
  type Meeting,
  type MeetingComponentProps,
  type MeetingMedia,
  type RoomLeftState,
} from "./meeting";
import { type CallTimingTrace, logCallTiming, monotonicNow } from "./timing";

/** How long a meeting outlives its view, so a view shown again at once keeps it. */
export const DEFERRED_LEAVE_MS = 500;

export interface MeetingViewProps {
  /** The participant token; held here and in the controller only. */
  authToken: string;
  call: Pick<Call, "id" | "kind">;
  trace: CallTimingTrace | null;
  onJoined(): void;
  onRoomLeft(state: RoomLeftState): void;
  /** The meeting layer; tests hand in a fake. */
  initMeeting?: (options: { authToken: string; defaults: MeetingMedia }) => Promise<Meeting>;
  MeetingComponent?: (props: MeetingComponentProps) => JSX.Element;
}

type InitState = { key: string; meeting: Meeting | null; error: string | null };

/** Leaves that wait for their view to come back; shared by every view of one screen. */
class DeferredLeaves {
  private readonly timers = new Map<Meeting, ReturnType<typeof setTimeout>>();
  /** Meetings this view left itself: their "roomLeft" is not the user's doing. */
  readonly selfLeft = new WeakSet<Meeting>();

  schedule(meeting: Meeting): void {
    this.cancel(meeting);
    this.timers.set(
      meeting,
      setTimeout(() => {
        this.timers.delete(meeting);
        this.leaveNow(meeting);
      }, DEFERRED_LEAVE_MS),
    );
  }

  cancel(meeting: Meeting): void {
    const timer = this.timers.get(meeting);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.timers.delete(meeting);
  }

  leaveNow(meeting: Meeting): void {
    this.selfLeft.add(meeting);
    meeting.leave().catch((error: unknown) => console.error("Failed to leave RealtimeKit room:", error));
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

export function MeetingView(props: MeetingViewProps) {
  const { authToken, call, trace } = props;
  const init = props.initMeeting ?? defaultInitMeeting;
  const Component = props.MeetingComponent ?? DefaultMeetingComponent;
  const key = `${authToken}\n${call.kind}`;
  const [state, setState] = useState<InitState>({ key: "", meeting: null, error: null });
  const leaves = useRef<DeferredLeaves | null>(null);
  leaves.current ??= new DeferredLeaves();
  // The pair whose initialisation runs or ran; cleared after a failure so it may run again.
  const initKey = useRef<string | null>(null);
  const initStartedAt = useRef<number | null>(null);
  const mounted = useRef(false);
  const reported = useRef(new WeakSet<Meeting>());
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // 1. One initialisation per token and kind.
  useEffect(() => {
    if (initKey.current === key) return;
    initKey.current = key;
    const kind = call.kind;
    logCallTiming(trace, "sdk_init_start");
    initStartedAt.current = monotonicNow();
    init({ authToken, defaults: { audio: true, video: kind === "video" } }).then(
      (meeting) => {
        if (initKey.current !== key || !mounted.current) {
          // Nobody shows this meeting any more.
          leaves.current?.leaveNow(meeting);
          return;
        }
        setState({ key, meeting, error: null });
      },
      (error: unknown) => {
        if (initKey.current !== key) return;
        const message = messageOf(error);
        logCallTiming(trace, "sdk_init_error", { message: message || "Unknown SDK init error" });
        initKey.current = null;
        setState({ key, meeting: null, error: message || "Failed to initialize call" });
      },
    );
  }, [key, authToken, call.kind, init, trace]);

  const current = state.key === key ? state : null;
  const meeting = current?.meeting ?? null;

  // 2-4. The room's joined and left reports, and the deferred leave when the view goes.
  useEffect(() => {
    if (!meeting) return;
    const deferred = leaves.current as DeferredLeaves;
    deferred.cancel(meeting);
    let inRoom = meeting.self.roomJoined;
    const joined = () => {
      inRoom = true;
      if (reported.current.has(meeting)) return;
      reported.current.add(meeting);
      const started = initStartedAt.current;
      logCallTiming(latest.current.trace, "sdk_room_joined", {
        sdkInitElapsedMs: started === null ? null : Math.round(monotonicNow() - started),
      });
      latest.current.onJoined();
    };
    if (inRoom) joined();
    const offJoined = meeting.self.on("roomJoined", joined);
    const offLeft = meeting.self.on("roomLeft", ({ state: leftState }) => {
      const counts =
        leftState === "ended" ||
        leftState === "kicked" ||
        leftState === "rejected" ||
        (leftState === "left" && inRoom);
      if (!deferred.selfLeft.has(meeting) && counts) latest.current.onRoomLeft(leftState);
      inRoom = false;
    });
    return () => {
      offJoined();
      offLeft();
      deferred.schedule(meeting);
    };
  }, [meeting]);

  if (current?.error)
    return (
      <div className="flex h-full items-center justify-center p-6">
        <p role="alert" className="text-sm text-red-500">
          {current.error}
        </p>
      </div>
    );
  if (meeting) return <Component meeting={meeting} mode="fill" showSetupScreen={call.kind === "video"} />;
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-sm text-white/80">
      <Spinner size={24} />
      <p>Connecting...</p>
    </div>
  );
}
