import { Spinner } from "@client/core/ui/Spinner";
import { InitialsAvatar } from "@client/shared/Avatar";
import { displayName, initialsOf, type PersonName } from "@client/shared/avatar";
import { type CallKind, type Channel, type ChannelPin, channelDisplayName } from "@client/shared/records";
import { Info, Phone, Pin, Video } from "lucide-react";
import type { PaneCallState } from "./callSlot";
import { ToolButton } from "./MessageToolbar";

export type PaneChannel = Pick<
  Channel,
  "id" | "name" | "description" | "isDm" | "dmOtherUserName" | "dmOtherUserEmail"
>;

export interface PaneMember extends PersonName {
  id: string;
}

const SHOWN_MEMBERS = 5;

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

export function pinsTitle(count: number): string {
  return count === 0 ? "No pinned messages" : plural(count, "pinned message");
}

export function paneTitle(channel: PaneChannel): string {
  return channelDisplayName({ ...channel, description: channel.description ?? null } as Channel);
}

function MemberRow({
  members,
  currentUserId,
}: {
  members: readonly PaneMember[];
  currentUserId: string | null;
}) {
  const unique = [...new Map(members.map((member) => [member.id, member])).values()];
  if (unique.length === 0) return null;
  const shown = unique.slice(0, SHOWN_MEMBERS);
  const others = unique.length - shown.length;
  return (
    <div className="hidden items-center sm:flex" title={plural(unique.length, "member")}>
      <div className="flex -space-x-2">
        {shown.map((member) => {
          const name = displayName(member);
          return (
            <InitialsAvatar
              key={member.id}
              colourKey={member.id}
              currentUserId={currentUserId}
              initials={initialsOf(name)}
              title={name}
              size={26}
              className="ring-2 ring-surface"
            />
          );
        })}
      </div>
      {others > 0 ? (
        <span
          title={plural(others, "more member")}
          className="ml-1 rounded-full bg-surface-sunken px-1.5 py-0.5 text-xs font-medium text-ink-muted"
        >
          +{others}
        </span>
      ) : null}
    </div>
  );
}

export interface ChannelHeaderProps {
  channel: PaneChannel;
  members: readonly PaneMember[];
  currentUserId: string | null;
  pins: readonly ChannelPin[];
  call: PaneCallState;
  onShowFirstPin: () => void;
  onStartCall: (kind: CallKind) => void;
  onDetails: () => void;
}

export function ChannelHeader(props: ChannelHeaderProps) {
  const { channel, call } = props;
  const callButton = (kind: CallKind, label: string, Icon: typeof Phone) => (
    <ToolButton
      label={label}
      title={call.available ? label : "Calls are not available in this version yet"}
      disabled={!call.available || call.busy}
      onClick={() => props.onStartCall(kind)}
      className="h-8 w-8"
    >
      {call.startingKind === kind ? <Spinner size={16} /> : <Icon aria-hidden size={16} />}
    </ToolButton>
  );
  return (
    <header className="flex h-14 shrink-0 items-center gap-3 border-b border-hair px-4">
      <div className="flex min-w-0 flex-1 items-center gap-2">
        {/* The name keeps its width; the description takes what is left and gives way first. */}
        <h2 className="min-w-0 truncate text-base font-semibold text-ink" title={paneTitle(channel)}>
          {channel.isDm ? null : <span className="mr-0.5 text-ink-muted">#</span>}
          {paneTitle(channel)}
        </h2>
        {!channel.isDm && channel.description ? (
          <p
            className="hidden min-w-0 flex-1 basis-0 truncate text-sm text-ink-muted lg:block"
            title={channel.description}
          >
            {channel.description}
          </p>
        ) : null}
      </div>
      {channel.isDm ? null : <MemberRow members={props.members} currentUserId={props.currentUserId} />}
      <div className="flex items-center gap-1">
        <ToolButton label={pinsTitle(props.pins.length)} onClick={props.onShowFirstPin} className="h-8 w-8">
          <Pin aria-hidden size={16} />
        </ToolButton>
        {callButton("audio", "Start audio call", Phone)}
        {callButton("video", "Start video call", Video)}
        <ToolButton label="Channel details" onClick={props.onDetails} className="h-8 w-8">
          <Info aria-hidden size={16} />
        </ToolButton>
      </div>
    </header>
  );
}
