// "Create Poll": a question and two to ten options, sent as one request. The poll message
// itself arrives through the channel's realtime events.
import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { Input, Label } from "@client/core/ui/Field";
import { Plus, X } from "lucide-react";
import { type FormEvent, useRef, useState } from "react";
import type { ChatApi } from "../api";
import {
  POLL_MAX_OPTIONS,
  POLL_MIN_OPTIONS,
  POLL_OPTION_MAX,
  POLL_QUESTION_MAX,
  pollRequest,
} from "./pollForm";

export type CreatePoll = ChatApi["createPoll"];

export interface PollDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  channelId: string;
  token: string | null;
  createPoll: CreatePoll;
}

const EMPTY_OPTIONS = ["", ""];

interface Option {
  key: number;
  text: string;
}

export function PollDialog({ open, onOpenChange, channelId, token, createPoll }: PollDialogProps) {
  const nextKey = useRef(EMPTY_OPTIONS.length);
  const fresh = () => EMPTY_OPTIONS.map((text, key) => ({ key, text }));
  const [question, setQuestion] = useState("");
  const [options, setOptions] = useState<Option[]>(fresh);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const questionRef = useRef<HTMLInputElement>(null);

  const reset = () => {
    setQuestion("");
    setOptions(fresh());
    setError(null);
  };

  const close = () => {
    if (busy) return;
    reset();
    onOpenChange(false);
  };

  const setOption = (key: number, text: string) =>
    setOptions((current) => current.map((option) => (option.key === key ? { key, text } : option)));

  const addOption = () =>
    setOptions((current) =>
      current.length < POLL_MAX_OPTIONS ? [...current, { key: nextKey.current++, text: "" }] : current,
    );

  const removeOption = (key: number) =>
    setOptions((current) =>
      current.length > POLL_MIN_OPTIONS ? current.filter((option) => option.key !== key) : current,
    );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    const request = pollRequest(
      question,
      options.map((option) => option.text),
    );
    if (!request.ok) {
      setError(request.error);
      return;
    }
    setBusy(true);
    try {
      if (!token) throw new Error("Not authenticated");
      await createPoll({ channelId, question: request.question, options: request.options });
      reset();
      onOpenChange(false);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : "Failed to create poll");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent
        hideClose
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          questionRef.current?.focus();
        }}
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onInteractOutside={(event) => busy && event.preventDefault()}
      >
        <DialogTitle>Create Poll</DialogTitle>
        <DialogDescription className="sr-only">
          Ask the channel a question with a few answers.
        </DialogDescription>
        <button
          type="button"
          aria-label="Close dialog"
          disabled={busy}
          onClick={close}
          className="absolute right-4 top-4 cursor-pointer rounded-sm text-ink-subtle hover:text-ink disabled:opacity-50"
        >
          <X aria-hidden size={16} />
        </button>
        <form onSubmit={submit} className="mt-4 flex flex-col gap-4" noValidate>
          <div className="flex flex-col gap-2">
            <Label htmlFor="poll-question">
              Question <span className="text-danger">*</span>
            </Label>
            <Input
              id="poll-question"
              ref={questionRef}
              value={question}
              onChange={(event) => setQuestion(event.target.value)}
              placeholder="What would you like to ask?"
              maxLength={POLL_QUESTION_MAX}
              disabled={busy}
              required
            />
          </div>
          <fieldset className="flex flex-col gap-2" disabled={busy}>
            <legend className="mb-2 text-sm font-medium text-ink">
              Options <span className="text-danger">*</span>{" "}
              <span className="font-normal text-ink-muted">(at least 2 required)</span>
            </legend>
            {options.map((option, index) => (
              <div key={option.key} className="flex items-center gap-2">
                <Input
                  aria-label={`Option ${index + 1}`}
                  value={option.text}
                  onChange={(event) => setOption(option.key, event.target.value)}
                  placeholder={`Option ${index + 1}`}
                  maxLength={POLL_OPTION_MAX}
                />
                {options.length > POLL_MIN_OPTIONS ? (
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`Remove option ${index + 1}`}
                    title={`Remove option ${index + 1}`}
                    onClick={() => removeOption(option.key)}
                  >
                    <X aria-hidden size={14} />
                  </Button>
                ) : null}
              </div>
            ))}
            {options.length < POLL_MAX_OPTIONS ? (
              <Button variant="outline" size="sm" className="self-start" onClick={addOption}>
                <Plus aria-hidden size={14} />
                Add Option
              </Button>
            ) : (
              <p className="text-xs text-ink-muted">Maximum 10 options allowed</p>
            )}
          </fieldset>
          {error ? (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          ) : null}
          <DialogFooter>
            <Button variant="outline" onClick={close} disabled={busy}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy}>
              {busy ? "Creating..." : "Create Poll"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
