import type { ChannelPatch } from "@client/chat";
import { useEscapeLayer } from "@client/core/escapeStack";
import { errorText } from "@client/core/request";
import { ErrorAlert } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { cn } from "@client/core/ui/cn";
import { Input } from "@client/core/ui/Field";
import { usePrefersReducedMotion } from "@client/core/ui/hooks";
import { Spinner } from "@client/core/ui/Spinner";
import { displayName } from "@client/shared/avatar";
import type { Channel, OrgMember } from "@client/shared/records";
import { Hash, Trash2, X } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useMemo, useState } from "react";
import { AddMemberSection } from "./AddMemberSection";
import { defaultChatApi, type SubscribeNames, type SubscribePresence } from "./channelAdminApi";
import {
  avatarTile,
  channelTitle,
  descriptionChange,
  type InfoChannel,
  kindChip,
  memberCountText,
  memberInitials,
  presenceColor,
  renameChange,
  SESSION_EXPIRED,
  textAreaClass,
  typeLabel,
} from "./channelInfo";
import { DeleteChannelDialog } from "./DeleteChannelDialog";
import { useChannelMembers } from "./useChannelMembers";

export interface ChannelInfoPanelProps {
  channel: InfoChannel;
  token: string | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The fields that changed: `name`, or `description` (null when it was removed). */
  onChannelUpdated: (fields: Partial<Channel>) => void;
  onChannelDeleted: () => void;
  /** The session's realtime presence batches. */
  subscribePresence: SubscribePresence;
  /** New names the session hears live. */
  subscribeNames: SubscribeNames;
}

const PANEL_WIDTH = "min(100%, 28rem)";
const api = defaultChatApi;

/** A channel's or a direct conversation's details, members and settings, beside the timeline. */
export function ChannelInfoPanel(props: ChannelInfoPanelProps) {
  const reducedMotion = usePrefersReducedMotion();
  const [grown, setGrown] = useState(false);
  useEscapeLayer(props.open, () => props.onOpenChange(false));

  useEffect(() => {
    if (!props.open) {
      setGrown(false);
      return;
    }
    const frame = requestAnimationFrame(() => setGrown(true));
    return () => cancelAnimationFrame(frame);
  }, [props.open]);

  if (!props.open) return null;
  return (
    // Below 1024 px a column would squeeze the timeline, so the panel lies over it instead.
    <aside
      aria-label="Channel Information"
      className="h-full shrink-0 overflow-hidden border-l border-hair bg-surface max-lg:fixed max-lg:inset-y-0 max-lg:right-0 max-lg:z-30 max-lg:shadow-pop"
      style={{
        width: grown || reducedMotion ? PANEL_WIDTH : 0,
        transition: reducedMotion ? undefined : "width 0.28s ease-out",
      }}
    >
      <div className="flex h-full w-[28rem] max-w-[100vw] flex-col">
        <div className="flex items-start justify-between gap-2 border-b border-hair px-4 py-3">
          <div className="min-w-0">
            <h2 className="text-base font-semibold text-ink">Channel Information</h2>
            <p className="text-xs text-ink-muted">View and manage channel details</p>
          </div>
          <button
            type="button"
            aria-label="Close panel"
            title="Close panel"
            onClick={() => props.onOpenChange(false)}
            className="cursor-pointer rounded-md p-1 text-ink-muted hover:bg-hover hover:text-ink"
          >
            <X aria-hidden size={16} />
          </button>
        </div>
        <PanelBody {...props} />
      </div>
    </aside>
  );
}

function PanelBody({
  channel,
  token,
  onOpenChange,
  onChannelUpdated,
  onChannelDeleted,
  subscribePresence,
  subscribeNames,
}: ChannelInfoPanelProps) {
  const { members, loading, error, setError, reload } = useChannelMembers({
    open: true,
    channelId: channel.id,
    token,
    api,
    subscribePresence,
    subscribeNames,
  });
  const [editingName, setEditingName] = useState(false);
  const [enteredName, setEnteredName] = useState(channel.name);
  const [editingDescription, setEditingDescription] = useState(false);
  const [enteredDescription, setEnteredDescription] = useState(channel.description ?? "");
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const isDm = channel.isDm;
  const memberIds = useMemo(() => new Set(members.map((member) => member.id)), [members]);

  // A change from elsewhere (a rename here, a realtime update) resets both entered texts.
  useEffect(() => {
    setEnteredName(channel.name);
    setEnteredDescription(channel.description ?? "");
  }, [channel.name, channel.description]);

  const cancelName = () => {
    setEditingName(false);
    setEnteredName(channel.name);
  };

  // Name and description share one saving flag and one way to report the change.
  const saveChange = async (change: ChannelPatch, fallback: string, leave: () => void, reset: () => void) => {
    if (!token) {
      setError(SESSION_EXPIRED);
      return;
    }
    setSaving(true);
    try {
      await api.updateChannel({ channelId: channel.id, body: change });
      onChannelUpdated(change);
      leave();
    } catch (failure) {
      setError(errorText(failure, fallback));
      reset();
    } finally {
      setSaving(false);
    }
  };

  const saveName = async () => {
    if (saving) return;
    const change = renameChange(enteredName, channel.name);
    if (!change) cancelName();
    else
      await saveChange(
        change,
        "Failed to update name",
        () => setEditingName(false),
        () => setEnteredName(channel.name),
      );
  };

  const cancelDescription = () => {
    setEditingDescription(false);
    setEnteredDescription(channel.description ?? "");
  };

  const saveDescription = async () => {
    if (saving) return;
    const change = descriptionChange(enteredDescription, channel.description);
    if (!change) setEditingDescription(false);
    else
      await saveChange(
        change,
        "Failed to update description",
        () => setEditingDescription(false),
        () => setEnteredDescription(channel.description ?? ""),
      );
  };

  const confirmDelete = async () => {
    if (deleting) return;
    if (!token) {
      setConfirmingDelete(false);
      setError(SESSION_EXPIRED);
      return;
    }
    setDeleting(true);
    try {
      await api.deleteChannel({ channelId: channel.id });
      setConfirmingDelete(false);
      onChannelDeleted();
      onOpenChange(false);
    } catch (failure) {
      // The panel's error area sits behind the confirmation, so the confirmation goes.
      setConfirmingDelete(false);
      setError(errorText(failure, "Failed to delete channel"));
    } finally {
      setDeleting(false);
    }
  };

  const nameKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void saveName();
    } else if (event.key === "Escape") {
      event.preventDefault();
      cancelName();
    }
  };

  const descriptionKeys = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      cancelDescription();
    }
  };

  const type = typeLabel(channel);
  const count = members.length;

  return (
    <div
      // biome-ignore lint/a11y/noNoninteractiveTabindex: a scrolling region is reached by keyboard
      tabIndex={0}
      className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4 focus-visible:outline-2 focus-visible:outline-ring"
    >
      {error ? <ErrorAlert>{error}</ErrorAlert> : null}

      <section aria-label="Channel header" className="rounded-lg border border-hair p-4">
        <div className="flex items-start gap-3">
          <div
            aria-hidden
            className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg bg-surface-sunken text-lg font-semibold text-ink"
          >
            {isDm ? avatarTile(channel) : <Hash size={20} />}
          </div>
          <div className="min-w-0 flex-1 space-y-1">
            {editingName ? (
              <div className="flex items-center gap-2">
                <Input
                  autoFocus
                  aria-label="Channel name"
                  value={enteredName}
                  onChange={(event) => setEnteredName(event.target.value)}
                  onKeyDown={nameKeys}
                  className="h-8"
                />
                <Button size="sm" disabled={saving || !enteredName.trim()} onClick={saveName}>
                  {saving ? "Saving..." : "Save"}
                </Button>
                <Button size="sm" variant="outline" disabled={saving} onClick={cancelName}>
                  Cancel
                </Button>
              </div>
            ) : (
              <div className="flex flex-wrap items-center gap-2">
                {isDm ? (
                  <h3 className="truncate text-lg font-semibold text-ink">{channelTitle(channel)}</h3>
                ) : (
                  <h3 className="min-w-0">
                    <button
                      type="button"
                      title="Click to edit"
                      onClick={() => setEditingName(true)}
                      className="max-w-full cursor-pointer truncate rounded text-left text-lg font-semibold text-ink hover:bg-hover"
                    >
                      {channelTitle(channel)}
                    </button>
                  </h3>
                )}
                <span className="rounded-full bg-surface-sunken px-2 py-0.5 text-xs font-medium text-ink-muted">
                  {kindChip(channel)}
                </span>
              </div>
            )}
            {isDm ? null : (
              <DescriptionEditor
                description={channel.description}
                editing={editingDescription}
                entered={enteredDescription}
                saving={saving}
                onStart={() => setEditingDescription(true)}
                onChange={setEnteredDescription}
                onKeyDown={descriptionKeys}
                onSave={saveDescription}
                onCancel={cancelDescription}
              />
            )}
            <p className="text-xs text-ink-muted">
              {type} · {memberCountText(count)}
            </p>
          </div>
        </div>
      </section>

      <div className="grid grid-cols-2 gap-2">
        <InfoCard label="Type">{type}</InfoCard>
        <InfoCard label="Members">{count}</InfoCard>
        {isDm ? null : (
          <InfoCard label="Description" wide>
            {channel.description || "No description set"}
          </InfoCard>
        )}
      </div>

      <section aria-label="Members" className="space-y-3">
        <div className="flex items-center justify-between gap-2">
          <h3 className="text-sm font-semibold text-ink">Members ({count})</h3>
          {!isDm && !channel.isPublic ? (
            <AddMemberSection
              channelId={channel.id}
              orgId={channel.orgId}
              token={token}
              memberIds={memberIds}
              onAdded={reload}
            />
          ) : null}
        </div>
        {loading ? (
          <div role="status" aria-label="Loading members" className="flex justify-center py-6">
            <Spinner size={18} className="text-ink-muted" />
          </div>
        ) : count === 0 ? (
          <p className="py-4 text-center text-sm text-ink-muted">No members found</p>
        ) : (
          <ul aria-label="Channel members" className="max-h-80 space-y-1 overflow-y-auto">
            {members.map((member) => (
              <MemberRow key={member.id} member={member} />
            ))}
          </ul>
        )}
      </section>

      {/* The service keeps #general, the channel every workspace opens on. */}
      {isDm || channel.name.toLowerCase() === "general" ? null : (
        <div className="border-t border-hair pt-4">
          <Button
            variant="destructive"
            className="w-full"
            disabled={deleting}
            onClick={() => setConfirmingDelete(true)}
          >
            <Trash2 aria-hidden size={14} />
            Delete Channel
          </Button>
          <DeleteChannelDialog
            open={confirmingDelete}
            channelName={channel.name}
            deleting={deleting}
            onCancel={() => setConfirmingDelete(false)}
            onConfirm={confirmDelete}
          />
        </div>
      )}
    </div>
  );
}

function DescriptionEditor(props: {
  description: string | null | undefined;
  editing: boolean;
  entered: string;
  saving: boolean;
  onStart: () => void;
  onChange: (text: string) => void;
  onKeyDown: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  if (!props.editing) {
    return (
      <button
        type="button"
        title="Click to edit"
        onClick={props.onStart}
        className={cn(
          "block w-full cursor-pointer whitespace-pre-wrap rounded text-left text-sm hover:bg-hover",
          props.description ? "text-ink" : "text-ink-muted",
        )}
      >
        {props.description || "Add a description..."}
      </button>
    );
  }
  return (
    <div className="space-y-2">
      <textarea
        // biome-ignore lint/a11y/noAutofocus: the field opens because the user asked to edit it
        autoFocus
        aria-label="Channel description"
        rows={3}
        placeholder="Add a description..."
        value={props.entered}
        onChange={(event) => props.onChange(event.target.value)}
        onKeyDown={props.onKeyDown}
        className={textAreaClass}
      />
      <div className="flex gap-2">
        <Button size="sm" disabled={props.saving} onClick={props.onSave}>
          {props.saving ? "Saving..." : "Save"}
        </Button>
        <Button size="sm" variant="outline" disabled={props.saving} onClick={props.onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

function InfoCard({ label, wide, children }: { label: string; wide?: boolean; children: ReactNode }) {
  return (
    <div className={cn("rounded-lg border border-hair px-3 py-2", wide && "col-span-2")}>
      <p className="text-xs font-medium uppercase tracking-wide text-ink-muted">{label}</p>
      <p className="mt-0.5 whitespace-pre-wrap break-words text-sm text-ink">{children}</p>
    </div>
  );
}

function MemberRow({ member }: { member: OrgMember }) {
  const dot = presenceColor(member.presence);
  return (
    <li className="flex items-center gap-3 rounded-md px-2 py-1.5 hover:bg-hover">
      <span className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-surface-sunken text-xs font-semibold text-ink-muted">
        {memberInitials(member)}
        {dot ? (
          <span
            role="img"
            aria-label={member.presence === "online" ? "Online" : "Away"}
            data-presence={member.presence}
            className="absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-surface"
            style={{ backgroundColor: dot }}
          />
        ) : null}
      </span>
      <span className="min-w-0">
        <span className="block truncate text-sm font-medium text-ink">{displayName(member, "address")}</span>
        <span className="block truncate text-xs text-ink-muted">{member.email}</span>
      </span>
    </li>
  );
}
