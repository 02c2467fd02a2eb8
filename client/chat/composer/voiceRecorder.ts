// Records a voice message: through the shell's microphone recorder when it is there,
// else through the web view's media capture (which can also pause).
import { isDesktopHost } from "@client/core/host/bridge";
import { readRecording, startRecording, stopRecording } from "@client/core/host/microphone";
import { useCallback, useEffect, useRef, useState } from "react";

export type RecordingState = "idle" | "recording" | "paused";

/** The text shown when the shell's recorder could not start. */
export function nativeStartError(error: unknown): string {
  const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const lower = message.toLowerCase();
  if (lower.includes("permission") || lower.includes("denied"))
    return "Microphone access denied. Please allow microphone permissions in system settings.";
  if (lower.includes("not found") || lower.includes("no device"))
    return "No microphone found. Please connect a microphone.";
  return `Failed to start recording: ${message || "Unknown error"}`;
}

/** The text shown when media capture could not start. */
export function captureStartError(error: unknown): string {
  const name = (error as { name?: string } | null)?.name ?? "";
  if (name === "NotAllowedError" || name === "PermissionDeniedError")
    return "Microphone access denied. Please allow microphone permissions.";
  if (name === "NotFoundError" || name === "DevicesNotFoundError")
    return "No microphone found. Please connect a microphone.";
  return "Failed to start recording. Please try again.";
}

const CAPTURE_TYPES = ["audio/webm", "audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/ogg"];

export interface VoiceRecorder {
  recordingState: RecordingState;
  duration: number;
  error: string | null;
  startRecording(): Promise<void>;
  pauseRecording(): void;
  resumeRecording(): void;
  stopRecording(): Promise<File | null>;
  cancelRecording(): void;
}

export function useVoiceRecorder(): VoiceRecorder {
  const [recordingState, setState] = useState<RecordingState>("idle");
  const [duration, setDuration] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const chunks = useRef<Blob[]>([]);
  const native = isDesktopHost();

  const stopTimer = useCallback(() => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  }, []);
  const startTimer = useCallback(() => {
    stopTimer();
    timer.current = setInterval(() => setDuration((d) => d + 1), 1000);
  }, [stopTimer]);
  const releaseStream = useCallback(() => {
    for (const track of stream.current?.getTracks() ?? []) track.stop();
    stream.current = null;
  }, []);
  const reset = useCallback(() => {
    stopTimer();
    setState("idle");
    setDuration(0);
  }, [stopTimer]);

  useEffect(
    () => () => {
      stopTimer();
      releaseStream();
    },
    [stopTimer, releaseStream],
  );

  const start = useCallback(async () => {
    setError(null);
    if (native) {
      try {
        await startRecording();
      } catch (cause) {
        setError(nativeStartError(cause));
        return;
      }
      setDuration(0);
      setState("recording");
      startTimer();
      return;
    }
    try {
      const media = await navigator.mediaDevices.getUserMedia({ audio: true });
      const type = CAPTURE_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
      if (!type) {
        for (const track of media.getTracks()) track.stop();
        throw new Error("No supported recording format");
      }
      stream.current = media;
      chunks.current = [];
      const next = new MediaRecorder(media, { mimeType: type });
      next.ondataavailable = (event) => {
        if (event.data.size > 0) chunks.current.push(event.data);
      };
      next.start();
      recorder.current = next;
      setDuration(0);
      setState("recording");
      startTimer();
    } catch (cause) {
      setError(captureStartError(cause));
    }
  }, [native, startTimer]);

  const pause = useCallback(() => {
    if (native) {
      console.warn("[VoiceRecorder] Pause is not supported by native recording");
      return;
    }
    if (recorder.current?.state !== "recording") return;
    recorder.current.pause();
    stopTimer();
    setState("paused");
  }, [native, stopTimer]);

  const resume = useCallback(() => {
    if (native) {
      console.warn("[VoiceRecorder] Resume is not supported by native recording");
      return;
    }
    if (recorder.current?.state !== "paused") return;
    recorder.current.resume();
    setState("recording");
    startTimer();
  }, [native, startTimer]);

  const stop = useCallback(async (): Promise<File | null> => {
    if (native) {
      try {
        const path = await stopRecording();
        reset();
        if (!path) return null;
        const blob = await readRecording(path);
        return new File([blob], `voice-message-${Date.now()}.wav`, { type: "audio/wav" });
      } catch (cause) {
        console.error("[VoiceRecorder] Failed to save the recording:", cause);
        reset();
        return null;
      }
    }
    const active = recorder.current;
    if (!active) return null;
    return new Promise<File | null>((resolve) => {
      active.onstop = () => {
        const type = active.mimeType || "audio/webm";
        const file = new File(chunks.current, `voice-message-${Date.now()}.webm`, { type });
        chunks.current = [];
        releaseStream();
        recorder.current = null;
        reset();
        resolve(file);
      };
      active.stop();
    });
  }, [native, reset, releaseStream]);

  const cancel = useCallback(() => {
    if (native) {
      stopRecording().catch(() => undefined);
    } else {
      const active = recorder.current;
      if (active) {
        active.onstop = null;
        if (active.state !== "inactive") active.stop();
      }
      recorder.current = null;
      chunks.current = [];
      releaseStream();
    }
    reset();
    setError(null);
  }, [native, reset, releaseStream]);

  return {
    recordingState,
    duration,
    error,
    startRecording: start,
    pauseRecording: pause,
    resumeRecording: resume,
    stopRecording: stop,
    cancelRecording: cancel,
  };
}
