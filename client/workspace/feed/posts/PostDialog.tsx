// The dialog that writes a post: "Create New Post" and "Edit Post" share it.

import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { Input, Label } from "@client/core/ui/Field";
import { MessageEditor } from "@client/shared/richtext/MessageEditor";
import { plainTextOf } from "@client/shared/richtext/plainText";
import { type FormEvent, type ReactElement, useEffect, useState } from "react";

export interface PostDialogProps {
  open: boolean;
  mode: "create" | "edit";
  initialTitle?: string;
  initialContent?: string;
  /** Resolves when the post is saved; a rejection keeps the dialog open with its input. */
  onSubmit(title: string, content: string): Promise<void>;
  onClose(): void;
}

const TEXTS = {
  create: {
    title: "Create New Post",
    detail: "Share knowledge, updates, or announcements with your team",
    action: "Create Post",
    busy: "Creating...",
  },
  edit: { title: "Edit Post", detail: "Update your post content", action: "Save Changes", busy: "Saving..." },
} as const;

export function PostDialog({
  open,
  mode,
  initialTitle = "",
  initialContent = "",
  onSubmit,
  onClose,
}: PostDialogProps): ReactElement {
  const [title, setTitle] = useState(initialTitle);
  const [content, setContent] = useState(initialContent);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const texts = TEXTS[mode];

  useEffect(() => {
    if (!open) return;
    setTitle(initialTitle);
    setContent(initialContent);
    setError(null);
  }, [open, initialTitle, initialContent]);

  const ready = title.trim() !== "" && plainTextOf(content).trim() !== "" && !sending;

  const close = () => {
    if (sending) return;
    setTitle("");
    setContent("");
    setError(null);
    onClose();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    setSending(true);
    setError(null);
    try {
      await onSubmit(title, content);
      setTitle("");
      setContent("");
    } catch (failure) {
      // The input stays as typed, so nothing written is lost.
      setError(failure instanceof Error && failure.message ? failure.message : "Request failed");
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent className="max-w-2xl">
        <DialogTitle>{texts.title}</DialogTitle>
        <DialogDescription>{texts.detail}</DialogDescription>
        <form onSubmit={submit} className="mt-4 flex flex-col gap-4">
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="post-title">Title</Label>
            <Input
              id="post-title"
              autoFocus
              placeholder="Enter post title..."
              value={title}
              disabled={sending}
              onChange={(event) => setTitle(event.target.value)}
            />
          </div>
          <div className="flex flex-col gap-1.5">
            <Label>Content</Label>
            <fieldset disabled={sending} className="rounded-md border border-hair px-2 py-1">
              <MessageEditor
                headings
                content={content}
                onChange={setContent}
                placeholder="Write your post content..."
                label="Content"
                submitOnEnter={false}
                members={[]}
              />
            </fieldset>
          </div>
          {error && <ErrorAlert>{error}</ErrorAlert>}
          <DialogFooter>
            <Button type="button" variant="outline" disabled={sending} onClick={close}>
              Cancel
            </Button>
            <Button type="submit" disabled={!ready}>
              {sending ? texts.busy : texts.action}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
