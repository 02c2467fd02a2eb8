import type { Call } from "@client/shared/records";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CallBanner, CallCard } from "./CallCard";
import { CallScreen } from "./CallScreen";
import type { CallController, CallSnapshot } from "./callController";
import { type CallFlow, type CallPhase, INITIAL_CALL_FLOW } from "./flow";
import type { Meeting } from "./meeting";

const ME = "me";

function FakeMeetingUi() {
  return <div data-testid="meeting-ui" />;
}

function call(
  createdBy: string,
  myStatus: string,
  status = "ringing",
  kind: "audio" | "video" = "video",
): Call {
  return {
    id: "c1",
    channelId: "ch-1",
    createdBy,
    kind,
    status,
    startedAt: 0,
    ringExpiresAt: 45_000,
    endedAt: null,
    participants: [{ userId: ME, status: myStatus, joinedAt: null, leftAt: null, declinedAt: null }],
  };
}

/** What the views read of the controller, fixed for one render. */
function stub(fields: Partial<CallSnapshot> & { channelFlow?: CallFlow }) {
  const snapshot: CallSnapshot = {
    callsByChannel: new Map(),
    activeCall: null,
    callAuthToken: null,
    callTiming: null,
    isCallOpen: true,
    callFlow: INITIAL_CALL_FLOW,
    userId: ME,
    lastFailure: null,
    ...fields,
  };
  return {
    subscribe: () => () => {},
    getSnapshot: () => snapshot,
    callFlowForChannel: () => fields.channelFlow ?? snapshot.callFlow,
    canEndForEveryone: snapshot.activeCall?.createdBy === ME,
    joinCall: vi.fn(),
    declineCall: vi.fn(),
    leaveCall: vi.fn(),
    endCall: vi.fn(),
    markSdkJoined: vi.fn(),
    handleRoomLeft: vi.fn(),
    dismissFailure: vi.fn(),
  };
}

const asController = (s: ReturnType<typeof stub>) => s as unknown as CallController;
const flow = (phase: CallPhase): CallFlow => ({ ...INITIAL_CALL_FLOW, phase, callId: "c1", kind: "video" });
const buttons = (root: HTMLElement) =>
  within(root)
    .queryAllByRole("button")
    .map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (disabled)" : ""}`);

describe("CallCard", () => {
  it.each<[string, Call, CallPhase, string, string[]]>([
    [
      "a callee, ringing",
      call("other", "invited"),
      "incoming",
      "Ringing. Join when ready.",
      ["Decline", "Join"],
    ],
    [
      "a callee, live",
      call("other", "invited", "live"),
      "incoming",
      "Live. Join when ready.",
      ["Decline", "Join"],
    ],
    ["the creator", call(ME, "joined"), "live", "Live in this conversation", ["Return"]],
    [
      "the creator, not in the room list",
      call(ME, "left"),
      "ringing",
      "Ringing in this conversation",
      ["Return"],
    ],
    [
      "a callee joining",
      call("other", "invited"),
      "joining",
      "Joining call...",
      ["Decline", "Join (disabled)"],
    ],
    ["connecting", call("other", "joined", "live"), "connecting", "Connecting...", ["Return (disabled)"]],
    ["leaving", call("other", "joined", "live"), "leaving", "Leaving...", ["Return"]],
  ])("%s", (_name, subject, phase, status, expected) => {
    const controller = stub({ channelFlow: flow(phase) });
    render(<CallCard controller={asController(controller)} call={subject} />);
    const card = screen.getByRole("region", { name: "Video call" });
    expect(within(card).getByText(status)).toBeTruthy();
    expect(buttons(card)).toEqual(expected);
  });

  it("joins and declines the call it shows", () => {
    const controller = stub({ channelFlow: flow("incoming") });
    const subject = call("other", "invited", "ringing", "audio");
    render(<CallCard controller={asController(controller)} call={subject} />);
    const card = screen.getByRole("region", { name: "Audio call" });
    fireEvent.click(within(card).getByRole("button", { name: "Join" }));
    fireEvent.click(within(card).getByRole("button", { name: "Decline" }));
    expect(controller.joinCall).toHaveBeenCalledWith(subject);
    expect(controller.declineCall).toHaveBeenCalledWith(subject);
  });

  it("shows a failed start of this channel until dismissed", () => {
    const controller = stub({ lastFailure: { channelId: "ch-1", message: "Channel is archived" } });
    const { rerender } = render(
      <CallBanner controller={asController(controller)} channelId="ch-2" call={null} />,
    );
    expect(screen.queryByRole("alert")).toBeNull();
    rerender(<CallBanner controller={asController(controller)} channelId="ch-1" call={null} />);
    expect(screen.getByRole("alert").textContent).toContain("Channel is archived");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(controller.dismissFailure).toHaveBeenCalled();
  });
});

describe("CallScreen", () => {
  const fakeMeeting = { self: { roomJoined: false, on: () => () => {} }, leave: async () => {} } as Meeting;
  const meeting = {
    initMeeting: async () => fakeMeeting,
    MeetingComponent: FakeMeetingUi,
  };

  it.each<[string, CallPhase, string | null, boolean, string, string[], "spinner" | "meeting"]>([
    ["starting", "starting", null, true, "Starting call...", ["Cancel"], "spinner"],
    ["joining", "joining", null, false, "Joining call...", ["Cancel"], "spinner"],
    ["connecting, creator", "connecting", "t", true, "Connecting...", ["End", "Leave"], "meeting"],
    ["connecting, callee", "connecting", "t", false, "Connecting...", ["Leave"], "meeting"],
    ["live, creator", "live", "t", true, "Live in this conversation", ["End", "Leave"], "meeting"],
    ["leaving", "leaving", "t", true, "Leaving...", ["End (disabled)", "Leave (disabled)"], "meeting"],
    ["ending", "ending", "t", true, "Ending...", ["End (disabled)", "Leave (disabled)"], "meeting"],
  ])("%s", async (_name, phase, token, creator, status, expected, body) => {
    const controller = stub({
      activeCall: call(creator ? ME : "other", "joined", "live"),
      callAuthToken: token,
      callFlow: flow(phase),
    });
    render(<CallScreen controller={asController(controller)} meeting={meeting} />);
    const overlay = screen.getByRole("region", { name: "Call" });
    expect(within(overlay).getByRole("heading", { name: "Video call" })).toBeTruthy();
    expect(within(overlay).getAllByText(status).length).toBeGreaterThan(0);
    expect(buttons(overlay)).toEqual(expected);
    if (body === "meeting") expect(await within(overlay).findByTestId("meeting-ui")).toBeTruthy();
    else expect(within(overlay).queryByTestId("meeting-ui")).toBeNull();
  });

  it("hangs up through the controller, and shows nothing while no call is open", () => {
    const controller = stub({
      activeCall: call(ME, "joined", "live"),
      callAuthToken: "t",
      callFlow: flow("live"),
    });
    const { unmount } = render(<CallScreen controller={asController(controller)} meeting={meeting} />);
    fireEvent.click(screen.getByRole("button", { name: "End" }));
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
    expect(controller.endCall).toHaveBeenCalledTimes(1);
    expect(controller.leaveCall).toHaveBeenCalledTimes(1);
    unmount();

    const closed = stub({ activeCall: call(ME, "joined"), isCallOpen: false });
    const { container } = render(<CallScreen controller={asController(closed)} meeting={meeting} />);
    expect(container.innerHTML).toBe("");
  });
});
