import { describe, expect, it } from "vitest";
import { captureStartError, nativeStartError } from "./voiceRecorder";

describe("recorder start failures", () => {
  it.each([
    [
      "Permission to record was refused",
      "Microphone access denied. Please allow microphone permissions in system settings.",
    ],
    [
      "device busy: access DENIED",
      "Microphone access denied. Please allow microphone permissions in system settings.",
    ],
    ["capture device not found", "No microphone found. Please connect a microphone."],
    ["No device to record from", "No microphone found. Please connect a microphone."],
    ["the buffer broke", "Failed to start recording: the buffer broke"],
    ["", "Failed to start recording: Unknown error"],
  ])("native %j", (message, text) => {
    expect(nativeStartError(message)).toBe(text);
    expect(nativeStartError(new Error(message))).toBe(text);
  });

  it.each([
    ["NotAllowedError", "Microphone access denied. Please allow microphone permissions."],
    ["PermissionDeniedError", "Microphone access denied. Please allow microphone permissions."],
    ["NotFoundError", "No microphone found. Please connect a microphone."],
    ["AbortError", "Failed to start recording. Please try again."],
  ])("media capture %s", (name, text) => {
    expect(captureStartError(Object.assign(new Error("x"), { name }))).toBe(text);
  });
});
