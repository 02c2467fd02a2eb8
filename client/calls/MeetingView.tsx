// Binds one call to the meeting layer: initialises the meeting once per participant token and
// call kind, tells the controller when the room is joined or left, and leaves the meeting a
// little after the view goes away (a view shown again at once keeps its meeting).

import { errorText } from "@client/core/request";
import { Spinner } from "@client/core/ui/Spinner";
import type { Call } from "@client/shared/records";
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

type InitMeeting = NonNullable<MeetingViewProps["initMeeting"]>;

/** One meeting per token and kind, shared by every view that shows it. */
interface MeetingEntry {
  promise: Promise<Meeting>;
  meeting: Meeting | null;
  startedAt: number;
  /** Views showing it now; the leave waits until none has for a while. */
  views: number;
  leaveTimer: ReturnType<typeof setTimeout> | null;
  left: boolean;
}

// Per meeting layer (tests hand in their own), the meetings by "token\nkind".
const registries = new WeakMap<InitMeeting, Map<string, MeetingEntry>>();
// Meetings this side left: their "roomLeft" is not the user's doing.
const selfLeft = new WeakSet<Meeting>();
// Meetings whose room joining was already reported.
const reportedJoined = new WeakSet<Meeting>();

function registryOf(init: InitMeeting): Map<string, MeetingEntry> {
  let registry = registries.get(init);
  if (!registry) {
    registry = new Map();
    registries.set(init, registry);
  }
  return registry;
}

function leaveMeeting(meeting: Meeting): void {
  selfLeft.add(meeting);
  meeting.leave().catch((error: unknown) => console.error("Failed to leave RealtimeKit room:", error));
}

/** The view let go of the meeting: leave it unless a view shows it again soon. */
function release(registry: Map<string, MeetingEntry>, key: string, entry: MeetingEntry): void {
  entry.views--;
  if (entry.views > 0 || entry.leaveTimer !== null) return;
  entry.leaveTimer = setTimeout(() => {
    entry.leaveTimer = null;
    if (entry.views > 0) return;
    entry.left = true;
    if (registry.get(key) === entry) registry.delete(key);
    if (entry.meeting) leaveMeeting(entry.meeting);
    else entry.promise.then(leaveMeeting, () => undefined);
  }, DEFERRED_LEAVE_MS);
}

function hold(entry: MeetingEntry): void {
  entry.views++;
  if (entry.leaveTimer !== null) {
    clearTimeout(entry.leaveTimer);
    entry.leaveTimer = null;
  }
}

type ViewState = { key: string; meeting: Meeting | null; error: string | null };

export function MeetingView(props: MeetingViewProps) {
  const { authToken, call } = props;
  const init = props.initMeeting ?? defaultInitMeeting;
  const Component = props.MeetingComponent ?? DefaultMeetingComponent;
  const kind = call.kind;
  const key = `${authToken}\n${kind}`;
  const [state, setState] = useState<ViewState>({ key: "", meeting: null, error: null });
  const latest = useRef(props);
  latest.current = props;

  // 1. One initialisation per token and kind; 4. the leave, 500 ms after the last view let go.
  useEffect(() => {
    const registry = registryOf(init);
    let entry = registry.get(key);
    if (!entry) {
      logCallTiming(latest.current.trace, "sdk_init_start");
      const created: MeetingEntry = {
        promise: init({ authToken, defaults: { audio: true, video: kind === "video" } }),
        meeting: null,
        startedAt: monotonicNow(),
        views: 0,
        leaveTimer: null,
        left: false,
      };
      created.promise.then(
        (meeting) => {
          created.meeting = meeting;
        },
        (error: unknown) => {
          // A later view of the same pair may try again.
          if (registry.get(key) === created) registry.delete(key);
          // Superseded: no view shows this meeting any more.
          if (created.left || created.views === 0) return;
          const message = errorText(error, "");
          logCallTiming(latest.current.trace, "sdk_init_error", {
            message: message || "Unknown SDK init error",
          });
        },
      );
      registry.set(key, created);
      entry = created;
    }
    const held = entry;
    hold(held);
    let shown = true;
    if (held.meeting) setState({ key, meeting: held.meeting, error: null });
    else
      held.promise.then(
        (meeting) => shown && setState({ key, meeting, error: null }),
        (error: unknown) =>
          shown &&
          setState({ key, meeting: null, error: errorText(error, "") || "Failed to initialize call" }),
      );
    return () => {
      shown = false;
      release(registry, key, held);
    };
  }, [key, authToken, kind, init]);

  const current = state.key === key ? state : null;
  const meeting = current?.meeting ?? null;

  // 2-3. The room's joined and left reports.
  useEffect(() => {
    if (!meeting) return;
    const entry = registryOf(init).get(key);
    let inRoom = meeting.self.roomJoined;
    const joined = () => {
      inRoom = true;
      if (reportedJoined.has(meeting)) return;
      reportedJoined.add(meeting);
      logCallTiming(latest.current.trace, "sdk_room_joined", {
        sdkInitElapsedMs: entry ? Math.round(monotonicNow() - entry.startedAt) : null,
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
      if (counts && !selfLeft.has(meeting)) latest.current.onRoomLeft(leftState);
      inRoom = false;
    });
    return () => {
      offJoined();
      offLeft();
    };
  }, [meeting, init, key]);

  if (current?.error)
    return (
      <div className="flex h-full items-center justify-center p-6">
        <p role="alert" className="text-sm text-red-500">
          {current.error}
        </p>
      </div>
    );
  if (meeting) return <Component meeting={meeting} mode="fill" showSetupScreen={kind === "video"} />;
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-sm text-white/80">
      <Spinner size={24} />
      <p>Connecting...</p>
    </div>
  );
}
