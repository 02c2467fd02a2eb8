import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { initMeeting, MeetingComponent } from "./index";
import type { MeetingSession } from "./session";
import { FakeEngine, fakeSockets, meetingToken } from "./testing";
import type { RoomLeftState } from "./types";

const sam = {
  peerId: "p-sam",
  userId: "u-sam",
  displayName: "Sam Okafor",
  media: { audio: true, video: true },
};

async function meetingFor(kind: "audio" | "video", engine = new FakeEngine()) {
  const sockets = fakeSockets();
  const meeting = (await initMeeting(
    { authToken: meetingToken({ kind }), defaults: { audio: true, video: kind === "video" } },
    { engine: async () => engine, socketFactory: sockets.factory },
  )) as MeetingSession;
  const left: RoomLeftState[] = [];
  meeting.self.on("roomLeft", (e) => left.push(e.state));
  const joinRoom = () =>
    act(() => {
      const socket = sockets.last();
      socket.open();
      socket.receive({
        type: "joined",
        peerId: "p-me",
        callId: "call-1",
        userId: "u-me",
        displayName: "Ana Lima",
        kind,
        peers: [sam],
      });
    });
  return { meeting, engine, sockets, left, joinRoom };
}

describe("MeetingComponent", () => {
  it("a video call shows the setup screen with a preview first and enters the room on Join", async () => {
    const { meeting, engine, sockets, joinRoom } = await meetingFor("video");
    render(<MeetingComponent meeting={meeting} mode="fill" showSetupScreen />);
    expect(screen.getByText("Ready to join?")).toBeTruthy();
    expect(engine.attachVideo).toHaveBeenCalledWith("self", expect.any(HTMLElement));
    fireEvent.click(screen.getByRole("button", { name: "Turn camera off" }));
    expect(engine.media).toEqual({ audio: true, video: false });
    expect(sockets.sockets).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Join the meeting" }));
    expect(sockets.sockets).toHaveLength(1);
    joinRoom();
    expect(sockets.last().sent[0]).toMatchObject({ type: "join", media: { audio: true, video: false } });
    // Camera off: the own initials stand in for the video.
    expect(within(screen.getByRole("figure", { name: "You" })).getByText("AL")).toBeTruthy();
    expect(screen.getByRole("figure", { name: "Sam Okafor" })).toBeTruthy();
    expect(engine.attachVideo).toHaveBeenCalledWith("p-sam", expect.any(HTMLElement));
  });

  it("says which own device could not be opened, and a chosen one that works clears it", async () => {
    const engine = new FakeEngine();
    engine.capturedMedia = { audio: false, video: true };
    const { meeting } = await meetingFor("video", engine);
    render(<MeetingComponent meeting={meeting} mode="fill" showSetupScreen />);
    expect(screen.getByText("Your microphone could not be opened: the others cannot hear you.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose devices" }));
    engine.capturedMedia = { audio: true, video: true };
    fireEvent.change(await screen.findByRole("combobox", { name: "Microphone" }), {
      target: { value: "mic-1" },
    });
    await waitFor(() => expect(screen.queryByText(/could not be opened/)).toBeNull());
    expect(engine.useDevice).toHaveBeenCalledWith("audioinput", "mic-1");
  });

  it("tiles show who speaks and who is muted; the buttons say what they will do", async () => {
    const { meeting, engine, sockets, left, joinRoom } = await meetingFor("audio");
    render(<MeetingComponent meeting={meeting} mode="fill" showSetupScreen={false} />);
    joinRoom();
    expect(screen.queryByRole("button", { name: /camera/ })).toBeNull();

    act(() => engine.events?.level("p-sam", 0.5));
    const tile = screen.getByRole("figure", { name: "Sam Okafor, speaking" });
    expect(tile.getAttribute("data-speaking")).toBe("true");
    act(() =>
      sockets.last().receive({ type: "peer-media", peerId: "p-sam", media: { audio: false, video: false } }),
    );
    expect(screen.getByRole("figure", { name: "Sam Okafor, muted" }).getAttribute("data-speaking")).toBe(
      "false",
    );

    fireEvent.click(screen.getByRole("button", { name: "Mute microphone" }));
    expect(sockets.last().sent.at(-1)).toEqual({ type: "media", audio: false, video: false });
    expect(screen.getByRole("figure", { name: "You, muted" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Unmute microphone" }));
    expect(engine.media).toEqual({ audio: true, video: false });

    fireEvent.click(screen.getByRole("button", { name: "Choose devices" }));
    const microphone = await screen.findByRole("combobox", { name: "Microphone" });
    expect(screen.queryByRole("combobox", { name: "Camera" })).toBeNull();
    fireEvent.change(microphone, { target: { value: "mic-1" } });
    expect(engine.useDevice).toHaveBeenCalledWith("audioinput", "mic-1");
    // The others' voices can be moved to another output; a refusal is shown.
    engine.useDevice.mockRejectedValueOnce(new Error("This browser cannot choose a speaker"));
    fireEvent.change(screen.getByRole("combobox", { name: "Speaker" }), { target: { value: "spk-1" } });
    expect(engine.useDevice).toHaveBeenCalledWith("audiooutput", "spk-1");
    expect(await screen.findByText("This browser cannot choose a speaker")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Leave the meeting" }));
    expect(left).toEqual(["left"]);
    expect(engine.stopped).toBe(true);
    expect(screen.getByText("You left the call.")).toBeTruthy();
  });
});
