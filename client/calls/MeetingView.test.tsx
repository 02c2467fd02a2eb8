import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MeetingView, type MeetingViewProps } from "./MeetingView";
import type { Meeting, MeetingComponentProps, RoomLeftState } from "./meeting";

/** A meeting whose room reports the test sends. */
function fakeMeeting(inRoom = false) {
  const listeners = {
    roomJoined: new Set<() => void>(),
    roomLeft: new Set<(e: { state: RoomLeftState }) => void>(),
  };
  const self = {
    roomJoined: inRoom,
    on(event: "roomJoined" | "roomLeft", listener: never) {
      const set = listeners[event] as Set<unknown>;
      set.add(listener);
      return () => set.delete(listener);
    },
  };
  const meeting = { self, leave: vi.fn(async () => {}) } as unknown as Meeting & {
    leave: ReturnType<typeof vi.fn>;
  };
  return {
    meeting,
    joinRoom() {
      self.roomJoined = true;
      for (const listener of [...listeners.roomJoined]) listener();
    },
    leaveRoom(state: RoomLeftState) {
      self.roomJoined = false;
      for (const listener of [...listeners.roomLeft]) listener({ state });
    },
  };
}

function FakeMeetingUi(props: MeetingComponentProps) {
  return <div data-testid="meeting-ui" data-setup={String(props.showSetupScreen)} data-mode={props.mode} />;
}

const TRACE = { traceId: "join:c1:1:abcdef", action: "join" as const, callId: "c1", startedAt: 0 };

function setup(options: { meetings?: ReturnType<typeof fakeMeeting>[]; failWith?: unknown } = {}) {
  const meetings = options.meetings ?? [fakeMeeting()];
  let next = 0;
  const initMeeting = vi.fn(async () => {
    if (options.failWith !== undefined) throw options.failWith;
    const made = meetings[next++];
    if (!made) throw new Error("no more fake meetings");
    return made.meeting;
  });
  const onJoined = vi.fn();
  const onRoomLeft = vi.fn();
  const props = (token: string, kind: "audio" | "video" = "video"): MeetingViewProps => ({
    authToken: token,
    call: { id: "c1", kind },
    trace: TRACE,
    onJoined,
    onRoomLeft,
    initMeeting,
    MeetingComponent: FakeMeetingUi,
  });
  const view = (token: string, kind?: "audio" | "video") => (
    <StrictMode>
      <MeetingView {...props(token, kind)} />
    </StrictMode>
  );
  return { meetings, initMeeting, onJoined, onRoomLeft, view };
}

const flush = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("MeetingView", () => {
  it("initialises once per token and kind, with the call's default media, and shows the meeting", async () => {
    const env = setup({ meetings: [fakeMeeting(), fakeMeeting()] });
    const rendered = render(env.view("token-1", "video"));
    expect(screen.getByText("Connecting...")).toBeTruthy();
    await flush();
    rendered.rerender(env.view("token-1", "video"));
    await flush();
    expect(env.initMeeting).toHaveBeenCalledTimes(1);
    expect(env.initMeeting).toHaveBeenCalledWith({
      authToken: "token-1",
      defaults: { audio: true, video: true },
    });
    const ui = screen.getByTestId("meeting-ui");
    expect(ui.dataset).toMatchObject({ setup: "true", mode: "fill" });

    rendered.rerender(env.view("token-1", "audio"));
    await flush();
    expect(env.initMeeting).toHaveBeenCalledTimes(2);
    expect(env.initMeeting).toHaveBeenLastCalledWith({
      authToken: "token-1",
      defaults: { audio: true, video: false },
    });
    expect(screen.getByTestId("meeting-ui").dataset.setup).toBe("false");
    // The replaced meeting is left, half a second later.
    expect(env.meetings[0].meeting.leave).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(500));
    expect(env.meetings[0].meeting.leave).toHaveBeenCalledTimes(1);
    expect(env.meetings[1].meeting.leave).not.toHaveBeenCalled();
  });

  it("leaves 500 ms after the view goes, unless the same meeting is shown again in time", async () => {
    const env = setup();
    const first = render(env.view("token-2"));
    await flush();
    first.unmount();
    act(() => vi.advanceTimersByTime(499));
    const again = render(env.view("token-2"));
    await flush();
    act(() => vi.advanceTimersByTime(1000));
    expect(env.initMeeting).toHaveBeenCalledTimes(1);
    expect(env.meetings[0].meeting.leave).not.toHaveBeenCalled();

    again.unmount();
    act(() => vi.advanceTimersByTime(499));
    expect(env.meetings[0].meeting.leave).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(env.meetings[0].meeting.leave).toHaveBeenCalledTimes(1);
  });

  it("leaves a meeting whose initialisation finishes after the view went away", async () => {
    let resolve: (meeting: Meeting) => void = () => {};
    const fake = fakeMeeting();
    const initMeeting = vi.fn(() => new Promise<Meeting>((done) => (resolve = done)));
    const rendered = render(
      <MeetingView
        authToken="token-slow"
        call={{ id: "c1", kind: "audio" }}
        trace={null}
        onJoined={() => {}}
        onRoomLeft={() => {}}
        initMeeting={initMeeting}
        MeetingComponent={FakeMeetingUi}
      />,
    );
    rendered.unmount();
    act(() => vi.advanceTimersByTime(500));
    resolve(fake.meeting);
    await flush();
    expect(fake.meeting.leave).toHaveBeenCalledTimes(1);
  });

  it("reports the room joined once, with the time since initialisation began", async () => {
    const env = setup();
    const rendered = render(env.view("token-3"));
    await flush();
    expect(env.onJoined).not.toHaveBeenCalled();
    act(() => env.meetings[0].joinRoom());
    act(() => env.meetings[0].joinRoom());
    rendered.rerender(env.view("token-3"));
    expect(env.onJoined).toHaveBeenCalledTimes(1);
    const joined = vi
      .mocked(console.info)
      .mock.calls.find(([, r]) => (r as { phase: string }).phase === "sdk_room_joined");
    expect(joined?.[1]).toMatchObject({ traceId: TRACE.traceId, sdkInitElapsedMs: expect.any(Number) });
  });

  it("counts a meeting already in the room when it arrives", async () => {
    const env = setup({ meetings: [fakeMeeting(true)] });
    render(env.view("token-4"));
    await flush();
    expect(env.onJoined).toHaveBeenCalledTimes(1);
  });

  it.each<[string, boolean, RoomLeftState, boolean]>([
    ["left before the room was joined", false, "left", false],
    ["left after the room was joined", true, "left", true],
    ["ended before joining", false, "ended", true],
    ["kicked", true, "kicked", true],
    ["rejected", false, "rejected", true],
    ["disconnected", true, "disconnected", false],
    ["failed", true, "failed", false],
  ])("room left: %s reaches the controller: %s", async (_name, joinedFirst, state, reported) => {
    const env = setup();
    render(env.view(`token-left-${state}-${joinedFirst}`));
    await flush();
    if (joinedFirst) act(() => env.meetings[0].joinRoom());
    act(() => env.meetings[0].leaveRoom(state));
    expect(env.onRoomLeft).toHaveBeenCalledTimes(reported ? 1 : 0);
    if (reported) expect(env.onRoomLeft).toHaveBeenCalledWith(state);
  });

  it("shows an initialisation failure and tries again for the same token when shown again", async () => {
    const env = setup();
    env.initMeeting.mockRejectedValueOnce(new Error("Camera is busy"));
    const first = render(env.view("token-5"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Camera is busy");
    const logged = vi
      .mocked(console.info)
      .mock.calls.find(([, r]) => (r as { phase: string }).phase === "sdk_init_error");
    expect(logged?.[1]).toMatchObject({ message: "Camera is busy" });
    first.unmount();

    render(env.view("token-5"));
    await flush();
    expect(env.initMeeting).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("meeting-ui")).toBeTruthy();
  });

  it("falls back to its own texts for a failure without a message, and never logs the token", async () => {
    const env = setup({ failWith: {} });
    render(env.view("token-6"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Failed to initialize call");
    const logged = JSON.stringify(vi.mocked(console.info).mock.calls);
    expect(logged).toContain("Unknown SDK init error");
    expect(logged).not.toContain("token-6");
  });
});
