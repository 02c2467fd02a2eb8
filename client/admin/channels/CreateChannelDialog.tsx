import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "@client/core/ui/Dialog";
import { Input, Label } from "@client/core/ui/Field";
import type { Channel } from "@client/shared/records";
import { Globe, Lock } from "lucide-react";
import { type FormEvent, useState } from "react";
import { defaultChatApi } from "./channelAdminApi";
import { textAreaClass } from "./channelInfo";

export interface CreateChannelDialogProps {
  orgId: string;
  onClose: () => void;
  onCreated: (channel: Channel) => void;
}

type Visibility = "public" | "private";

const NAME_LIMIT = 50;

const visibilities: Array<{ value: Visibility; label: string; text: string; icon: typeof Globe }> = [
  { value: "public", label: "Public", text: "All organization members can access", icon: Globe },
  { value: "private", label: "Private", text: "Only invited members can access", icon: Lock },
];

/** A new channel of the active organization; shown while the workspace has an organization and a token. */
export function CreateChannelDialog({ orgId, onClose, onCreated }: CreateChannelDialogProps) {
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [visibility, setVisibility] = useState<Visibility>("public");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (creating || !trimmed) return;
    setCreating(true);
    setError(null);
    try {
      const answer = await defaultChatApi.createChannel({
        orgId,
        name: trimmed,
        description: description.trim() || null,
        isPublic: visibility === "public",
      });
      onCreated({ ...answer.channel, orgId: answer.channel.orgId || orgId });
      onClose();
    } catch (failure) {
      setError(`Failed to create channel: ${errorText(failure, "Request failed")}`);
    } finally {
      setCreating(false);
    }
  };

  const keepOpen = (event: Event) => creating && event.preventDefault();

  return (
    <Dialog open onOpenChange={(next) => !next && !creating && onClose()}>
      <DialogContent
        hideClose={creating}
        onEscapeKeyDown={keepOpen}
        onPointerDownOutside={keepOpen}
        onInteractOutside={keepOpen}
      >
        <DialogTitle>Create Channel</DialogTitle>
        <DialogDescription>
          Create a new channel for your organization to start conversations
        </DialogDescription>
        <form onSubmit={submit} className="mt-5 space-y-4">
          <div className="space-y-2">
            <div className="flex items-baseline justify-between">
              <Label htmlFor="create-channel-name">Channel name *</Label>
              <span id="create-channel-name-limit" className="text-xs text-ink-muted">
                {name.length}/{NAME_LIMIT}
              </span>
            </div>
            <Input
              id="create-channel-name"
              autoFocus
              aria-required
              aria-describedby="create-channel-name-limit"
              aria-invalid={error ? true : undefined}
              maxLength={NAME_LIMIT}
              placeholder="e.g. team-announcements"
              value={name}
              onChange={(event) => {
                setName(event.target.value);
                setError(null);
              }}
            />
          </div>
          <div className="space-y-2">
            <Label htmlFor="create-channel-description">Description (optional)</Label>
            <textarea
              id="create-channel-description"
              maxLength={200}
              rows={3}
              placeholder="What is this channel about?"
              value={description}
              onChange={(event) => setDescription(event.target.value)}
              className={textAreaClass}
            />
          </div>
          <fieldset className="space-y-2">
            <legend className="text-sm font-medium text-ink">Visibility</legend>
            <div className="grid grid-cols-2 gap-2">
              {visibilities.map(({ value, label, text, icon: Icon }) => (
                <label
                  key={value}
                  className={cn(
                    "flex cursor-pointer items-start gap-2 rounded-lg border p-3",
                    "has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring",
                    visibility === value ? "border-input-focus bg-hover" : "border-hair hover:bg-hover",
                  )}
                >
                  <input
                    type="radio"
                    name="create-channel-visibility"
                    value={value}
                    checked={visibility === value}
                    onChange={() => setVisibility(value)}
                    className="sr-only"
                  />
                  <Icon aria-hidden size={16} className="mt-0.5 shrink-0 text-ink-muted" />
                  <span>
                    <span className="block text-sm font-medium text-ink">{label}</span>
                    <span className="block text-xs text-ink-muted">{text}</span>
                  </span>
                </label>
              ))}
            </div>
          </fieldset>
          {error ? <ErrorAlert>{error}</ErrorAlert> : null}
          <DialogFooter>
            <Button variant="outline" disabled={creating} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={creating}>
              {creating ? "Creating..." : "Create Channel"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
