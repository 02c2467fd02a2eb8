// The recorder over the whole window: time, level bars, pause or resume, discard and send.

import { formatClock } from "@client/shared/attachments/format";
import { Pause, Play, Trash2, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { useVoiceRecorder } from "./voiceRecorder";

export function VoiceRecorderDialog({
  onClose,
  onRecorded,
}: {
  onClose: () => void;
  onRecorded: (file: File) => void;
}) {
  const recorder = useVoiceRecorder();
  const started = useRef(false);
  const latest = useRef(recorder);
  latest.current = recorder;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void latest.current.startRecording();
  }, []);

  useEffect(() => {
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = overflow;
    };
  }, []);

  const { recordingState: state, duration, error } = recorder;
  const cancel = () => {
    recorder.cancelRecording();
    onClose();
  };
  const send = async () => {
    const file = await recorder.stopRecording();
    onClose();
    if (file) onRecorded(file);
  };
  const title = state === "recording" ? "Recording..." : state === "paused" ? "Paused" : "Voice Message";
  const hint =
    state === "recording"
      ? "Click pause to pause recording"
      : state === "paused"
        ? "Click play to resume recording"
        : "Click send to add voice message";

  return (
    // biome-ignore lint/a11y/useKeyWithClickEvents: the backdrop only cancels; the dialog has buttons
    // biome-ignore lint/a11y/noStaticElementInteractions: a click beside the dialog cancels it
    <div
      className="fixed inset-0 z-[90] flex items-center justify-center bg-black/50"
      onClick={(e) => e.target === e.currentTarget && cancel()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="flex w-80 flex-col items-center gap-4 rounded-xl bg-surface p-5 text-ink shadow-xl"
      >
        <div className="flex w-full items-center">
          <h2 className="flex-1 text-base font-semibold">{title}</h2>
          <button
            type="button"
            aria-label="Cancel"
            onClick={cancel}
            className="cursor-pointer rounded p-1 hover:bg-hover"
          >
            <X size={16} />
          </button>
        </div>
        {error && (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        )}
        <div className="flex h-10 items-end gap-1" aria-hidden>
          {[0, 1, 2, 3, 4].map((i) => (
            <span
              key={i}
              className={`w-1.5 rounded bg-primary ${state === "recording" ? "animate-pulse" : ""}`}
              style={{ height: state === "recording" ? `${30 + ((i * 37 + duration * 23) % 70)}%` : "20%" }}
            />
          ))}
        </div>
        <div className="flex items-center gap-2 font-mono text-2xl" data-testid="recording-time">
          {state === "recording" && <span className="h-2.5 w-2.5 rounded-full bg-danger" />}
          {formatClock(duration)}
        </div>
        <div className="flex items-center gap-2">
          {state === "recording" && (
            <button
              type="button"
              aria-label="Pause recording"
              onClick={recorder.pauseRecording}
              className="cursor-pointer rounded-full border border-hair p-2 hover:bg-hover"
            >
              <Pause size={16} />
            </button>
          )}
          {state === "paused" && (
            <button
              type="button"
              aria-label="Resume recording"
              onClick={recorder.resumeRecording}
              className="cursor-pointer rounded-full border border-hair p-2 hover:bg-hover"
            >
              <Play size={16} />
            </button>
          )}
          <button
            type="button"
            aria-label="Discard recording"
            onClick={cancel}
            className="cursor-pointer rounded-full border border-hair p-2 hover:bg-hover"
          >
            <Trash2 size={16} />
          </button>
          <button
            type="button"
            disabled={duration === 0}
            onClick={send}
            className="cursor-pointer rounded-md bg-primary px-4 py-1.5 text-sm font-medium text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
          >
            Send
          </button>
        </div>
        <p className="text-xs text-ink-muted">{hint}</p>
      </div>
    </div>
  );
}
