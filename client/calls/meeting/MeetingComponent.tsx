// The meeting's own UI: participant tiles with a speaking indicator, mute, camera, devices,
// leave, and for video calls a setup screen with a preview before the room is entered.
import { cn } from "@client/core/ui/cn";
import { Spinner } from "@client/core/ui/Spinner";
import { useStore } from "@client/core/useStore";
import { Expand, Mic, MicOff, PhoneOff, Settings2, Shrink, Video, VideoOff } from "lucide-react";
import { type JSX, useEffect, useRef, useState } from "react";
import type { MediaDevice } from "./engine";
import {
  type MeetingSession,
  type MeetingSnapshot,
  type PeerView,
  MeetingSession as Session,
} from "./session";
import type { MeetingComponentProps, RoomLeftState } from "./types";
import { videoOverlayAttribute } from "./videoPlacement";

// Marks what stays readable on top of video the shell draws itself.
const overVideo = { [videoOverlayAttribute]: "" };

/** Whole pictures with bars, or tiles filled with the edges cut. */
export type VideoFit = "contain" | "cover";

// Loudness (0..1) above which a tile shows its speaker as speaking.
const speakingLevel = 0.06;

export function MeetingComponent({ meeting, mode, showSetupScreen }: MeetingComponentProps): JSX.Element {
  if (!(meeting instanceof Session))
    return <p className="p-4 text-sm text-red-400">This meeting cannot be shown here.</p>;
  return <MeetingUi session={meeting} fill={mode === "fill"} showSetupScreen={showSetupScreen} />;
}

function MeetingUi({
  session,
  fill,
  showSetupScreen,
}: {
  session: MeetingSession;
  fill: boolean;
  showSetupScreen: boolean;
}) {
  const snap = useStore(session);
  const [fit, setFit] = useState<VideoFit>("contain");
  const view = { fit, setFit };
  useEffect(() => {
    if (!showSetupScreen) session.enter();
  }, [session, showSetupScreen]);

  let body: JSX.Element;
  if (snap.phase === "setup" && showSetupScreen)
    body = <SetupScreen session={session} snap={snap} view={view} />;
  else if (snap.phase === "left") body = <LeftNotice state={snap.leftState ?? "left"} error={snap.error} />;
  else if (snap.phase === "setup" || snap.phase === "joining") body = <Waiting text="Joining the room..." />;
  else body = <Room session={session} snap={snap} view={view} />;

  return (
    <section
      aria-label="Meeting"
      className={cn("flex min-h-0 flex-col bg-black text-white", fill && "h-full w-full")}
      data-meeting-phase={snap.phase}
    >
      {body}
    </section>
  );
}

function Waiting({ text }: { text: string }) {
  return (
    <div className="flex flex-1 items-center justify-center gap-2 text-sm text-white/80" role="status">
      <Spinner size={18} />
      {text}
    </div>
  );
}

const leftTexts: Record<RoomLeftState, string> = {
  left: "You left the call.",
  ended: "The call has ended.",
  kicked: "You were removed from the call.",
  rejected: "The call's room did not let you in",
  disconnected: "The connection to the call was lost.",
  failed: "The call could not be connected",
};

function LeftNotice({ state, error }: { state: RoomLeftState; error: string | null }) {
  const base = leftTexts[state];
  const text = state === "rejected" || state === "failed" ? `${base}${error ? `: ${error}` : "."}` : base;
  return (
    <div
      className="flex flex-1 items-center justify-center p-6 text-center text-sm text-white/80"
      role="status"
    >
      {text}
    </div>
  );
}

function initials(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  if (!parts.length) return "?";
  return (parts[0][0] + (parts.length > 1 ? parts[parts.length - 1][0] : "")).toUpperCase();
}

function VideoView({ session, who, fit }: { session: MeetingSession; who: string; fit: VideoFit }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    return session.engine.attachVideo(who, element);
  }, [session, who]);
  // Inside the tile's outline, so that the speaking ring stays visible around the picture.
  return (
    <div
      ref={box}
      data-fit={fit}
      className="absolute inset-[2px] overflow-hidden rounded-md *:object-contain data-[fit=cover]:*:object-cover"
    />
  );
}

interface TileProps {
  session: MeetingSession;
  who: string;
  name: string;
  /** Whose initials stand in for the video (default: the name's). */
  initialsOf?: string;
  audio: boolean;
  video: boolean;
  level: number;
  connection?: PeerView["connection"];
  large?: boolean;
  fit: VideoFit;
}

function Tile({ session, who, name, initialsOf, audio, video, level, connection, large, fit }: TileProps) {
  const speaking = audio && level >= speakingLevel;
  const label = `${name}${audio ? "" : ", muted"}${speaking ? ", speaking" : ""}`;
  return (
    <figure
      aria-label={label}
      data-peer={who}
      data-speaking={speaking ? "true" : "false"}
      className={cn(
        "relative flex min-h-0 items-center justify-center overflow-hidden rounded-lg bg-neutral-900",
        "outline outline-2 outline-offset-[-2px] transition-[outline-color] duration-150",
        speaking ? "outline-emerald-400" : "outline-transparent",
        large ? "aspect-video w-full max-w-2xl" : "h-full w-full",
      )}
    >
      {video ? (
        <VideoView session={session} who={who} fit={fit} />
      ) : (
        <div
          aria-hidden
          className="flex h-20 w-20 items-center justify-center rounded-full bg-neutral-700 text-2xl font-semibold"
        >
          {initials(initialsOf || name)}
        </div>
      )}
      <figcaption
        {...overVideo}
        className="absolute bottom-2 left-2 flex max-w-[80%] items-center gap-1.5 rounded bg-black/60 px-2 py-0.5 text-xs"
      >
        {audio ? (
          <Mic aria-hidden size={12} className={speaking ? "text-emerald-400" : undefined} />
        ) : (
          <MicOff aria-hidden size={12} className="text-red-400" />
        )}
        <span className="truncate">{name}</span>
      </figcaption>
      {connection && connection !== "connected" && (
        <div
          {...overVideo}
          className="absolute top-2 right-2 rounded bg-black/60 px-2 py-0.5 text-xs text-white/80"
        >
          {connection === "failed" ? "Connection failed" : "Connecting..."}
        </div>
      )}
    </figure>
  );
}

/** Says which own device could not be opened, so nobody wonders why they are not heard. */
function CaptureNote({ snap }: { snap: MeetingSnapshot }) {
  const missing = [
    !snap.captured.audio && "Your microphone could not be opened: the others cannot hear you.",
    snap.callKind === "video" &&
      !snap.captured.video &&
      "Your camera could not be opened: the others cannot see you.",
  ].filter(Boolean);
  if (!missing.length) return null;
  return (
    <p className="px-4 pb-1 text-center text-xs text-amber-300" role="status">
      {missing.join(" ")}
    </p>
  );
}

function gridColumns(count: number): string {
  if (count <= 1) return "grid-cols-1";
  if (count <= 4) return "grid-cols-2";
  return "grid-cols-3";
}

/** How the tiles fit their pictures, chosen in the controls. */
interface ViewChoice {
  fit: VideoFit;
  setFit: (fit: VideoFit) => void;
}

interface ScreenProps {
  session: MeetingSession;
  snap: MeetingSnapshot;
  view: ViewChoice;
}

function Room({ session, snap, view }: ScreenProps) {
  const isVideo = snap.callKind === "video";
  const count = snap.peers.length + 1;
  return (
    <>
      {snap.phase === "reconnecting" && (
        <div className="bg-amber-500/20 px-4 py-1.5 text-center text-xs text-amber-200" role="status">
          Reconnecting...
        </div>
      )}
      <div className={cn("grid min-h-0 flex-1 auto-rows-fr gap-3 p-3", gridColumns(count))}>
        <Tile
          session={session}
          who="self"
          name="You"
          initialsOf={snap.selfName}
          audio={snap.media.audio}
          video={isVideo && snap.media.video && snap.captured.video}
          level={snap.selfLevel}
          fit={view.fit}
        />
        {snap.peers.map((peer) => (
          <Tile
            key={peer.peerId}
            session={session}
            who={peer.peerId}
            name={peer.displayName || "Guest"}
            audio={peer.media.audio}
            video={isVideo && peer.media.video}
            level={peer.level}
            connection={peer.connection}
            fit={view.fit}
          />
        ))}
      </div>
      <CaptureNote snap={snap} />
      {snap.peers.length === 0 && snap.phase === "joined" && (
        <p className="pb-1 text-center text-xs text-white/60">Waiting for others to join...</p>
      )}
      <Controls session={session} snap={snap} view={view}>
        <button
          type="button"
          aria-label="Leave the meeting"
          onClick={() => {
            session.leave().catch(() => {});
          }}
          className="inline-flex h-10 items-center gap-2 rounded-full bg-destructive px-4 text-sm font-medium text-white hover:bg-destructive-dark cursor-pointer"
        >
          <PhoneOff aria-hidden size={16} />
          Leave
        </button>
      </Controls>
    </>
  );
}

const toggleClass =
  "inline-flex h-10 items-center gap-2 rounded-full px-4 text-sm font-medium cursor-pointer " +
  "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-white";

function Controls({ session, snap, view, children }: ScreenProps & { children?: React.ReactNode }) {
  const [devicesOpen, setDevicesOpen] = useState(false);
  const { audio, video } = snap.media;
  const isVideo = snap.callKind === "video";
  return (
    <div className="relative flex flex-wrap items-center justify-center gap-2 border-t border-white/10 px-3 py-3">
      <button
        type="button"
        aria-label={audio ? "Mute microphone" : "Unmute microphone"}
        aria-pressed={!audio}
        onClick={() => session.setMedia({ audio: !audio, video })}
        className={cn(
          toggleClass,
          audio ? "bg-neutral-800 hover:bg-neutral-700" : "bg-red-600 hover:bg-red-500",
        )}
      >
        {audio ? <Mic aria-hidden size={16} /> : <MicOff aria-hidden size={16} />}
        {audio ? "Mute" : "Unmute"}
      </button>
      {isVideo && (
        <button
          type="button"
          aria-label={video ? "Turn camera off" : "Turn camera on"}
          aria-pressed={!video}
          onClick={() => session.setMedia({ audio, video: !video })}
          className={cn(
            toggleClass,
            video ? "bg-neutral-800 hover:bg-neutral-700" : "bg-red-600 hover:bg-red-500",
          )}
        >
          {video ? <Video aria-hidden size={16} /> : <VideoOff aria-hidden size={16} />}
          {video ? "Stop video" : "Start video"}
        </button>
      )}
      {isVideo && (
        <button
          type="button"
          aria-label={view.fit === "cover" ? "Show whole pictures" : "Fill the tiles"}
          aria-pressed={view.fit === "cover"}
          onClick={() => view.setFit(view.fit === "cover" ? "contain" : "cover")}
          className={cn(toggleClass, "bg-neutral-800 hover:bg-neutral-700")}
        >
          {view.fit === "cover" ? <Shrink aria-hidden size={16} /> : <Expand aria-hidden size={16} />}
          {view.fit === "cover" ? "Fit" : "Fill"}
        </button>
      )}
      <button
        type="button"
        aria-label="Choose devices"
        aria-expanded={devicesOpen}
        onClick={() => setDevicesOpen((open) => !open)}
        className={cn(toggleClass, "bg-neutral-800 hover:bg-neutral-700")}
      >
        <Settings2 aria-hidden size={16} />
        Devices
      </button>
      {children}
      {devicesOpen && (
        <div
          {...overVideo}
          className="absolute bottom-full left-1/2 mb-2 w-80 max-w-[90vw] -translate-x-1/2 rounded-lg border border-white/10 bg-neutral-900 p-3 shadow-lg"
        >
          <DevicePicker session={session} isVideo={isVideo} />
        </div>
      )}
    </div>
  );
}

function DevicePicker({ session, isVideo }: { session: MeetingSession; isVideo: boolean }) {
  const [devices, setDevices] = useState<MediaDevice[] | null>(null);
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    session.engine
      .devices()
      .then((list) => live && setDevices(list))
      .catch(
        (e: unknown) => live && setError(e instanceof Error ? e.message : "Devices could not be listed"),
      );
    return () => {
      live = false;
    };
  }, [session]);

  const choose = (kind: MediaDevice["kind"], deviceId: string) => {
    setChosen((c) => ({ ...c, [kind]: deviceId }));
    setError(null);
    session.chooseDevice(kind, deviceId).catch((e: unknown) => {
      setError(e instanceof Error ? e.message : "That device could not be opened");
    });
  };

  if (!devices && !error) return <Waiting text="Looking for devices..." />;
  const kinds: Array<{ kind: MediaDevice["kind"]; label: string }> = [
    { kind: "audioinput", label: "Microphone" },
    ...(isVideo ? [{ kind: "videoinput" as const, label: "Camera" }] : []),
    { kind: "audiooutput", label: "Speaker" },
  ];
  return (
    <div className="flex flex-col gap-3 text-sm">
      {kinds.map(({ kind, label }) => {
        const options = (devices ?? []).filter((d) => d.kind === kind);
        return (
          <label key={kind} className="flex flex-col gap-1">
            <span className="text-xs text-white/70">{label}</span>
            <select
              className="h-9 rounded-md border border-white/15 bg-neutral-800 px-2 text-white"
              value={chosen[kind] ?? ""}
              disabled={!options.length}
              onChange={(event) => choose(kind, event.target.value)}
            >
              <option value="" disabled>
                {options.length ? "Default" : `No ${label.toLowerCase()} found`}
              </option>
              {options.map((d) => (
                <option key={d.deviceId} value={d.deviceId}>
                  {d.label}
                </option>
              ))}
            </select>
          </label>
        );
      })}
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

function SetupScreen({ session, snap, view }: ScreenProps) {
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-4 overflow-auto p-4">
      {/* White on the call's black in either theme: the page's heading colour follows the theme. */}
      <h2 className="text-lg font-semibold text-white">Ready to join?</h2>
      <Tile
        session={session}
        who="self"
        name="You"
        audio={snap.media.audio}
        video={snap.callKind === "video" && snap.media.video && snap.captured.video}
        level={snap.selfLevel}
        large
        fit={view.fit}
      />
      <CaptureNote snap={snap} />
      <Controls session={session} snap={snap} view={view}>
        <button
          type="button"
          aria-label="Join the meeting"
          onClick={() => session.enter()}
          className={cn(
            "inline-flex h-10 items-center rounded-full bg-white px-7 text-sm font-semibold text-black cursor-pointer",
            "hover:bg-white/85 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-white",
          )}
        >
          Join
        </button>
      </Controls>
    </div>
  );
}
