import { errorText } from "@client/core/request";
import { Input } from "@client/core/ui/Field";
import { Spinner } from "@client/core/ui/Spinner";
import { displayName } from "@client/shared/avatar";
import * as Popover from "@radix-ui/react-popover";
import { UserPlus } from "lucide-react";
import { type ReactNode, useRef, useState } from "react";
import { type ChannelAdminChatApi, defaultChatApi, defaultLoadOrgMembers } from "./channelAdminApi";
import {
  addCandidates,
  candidateInitials,
  filterCandidates,
  type PersonRecord,
  SESSION_EXPIRED,
} from "./channelInfo";

export interface AddMemberSectionProps {
  channelId: string;
  orgId: string | null | undefined;
  token: string | null;
  /** Ids of the channel's current members; they are not offered. */
  memberIds: ReadonlySet<string>;
  /** After a member was added; the panel reloads its members. */
  onAdded: () => void;
  api?: Pick<ChannelAdminChatApi, "inviteChannelMember">;
  loadOrgMembers?: (orgId: string) => Promise<PersonRecord[]>;
}

/** "Add Members" of a private channel: a searchable picker of organization members. */
export function AddMemberSection({
  channelId,
  orgId,
  token,
  memberIds,
  onAdded,
  api = defaultChatApi,
  loadOrgMembers = defaultLoadOrgMembers,
}: AddMemberSectionProps) {
  const [open, setOpen] = useState(false);
  const [orgMembers, setOrgMembers] = useState<PersonRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [query, setQuery] = useState("");
  const [adding, setAdding] = useState(false);
  const request = useRef(0);

  const changeOpen = (next: boolean) => {
    setOpen(next);
    if (!next) return;
    setQuery("");
    if (!token || !orgId) return;
    const mine = ++request.current;
    const current = () => mine === request.current;
    setLoading(true);
    setError("");
    loadOrgMembers(orgId)
      .then(
        (list) => current() && setOrgMembers(list),
        (failure: unknown) => current() && setError(errorText(failure, "Failed to fetch org members")),
      )
      .finally(() => current() && setLoading(false));
  };

  const choose = async (userId: string) => {
    if (adding) return;
    if (!token) {
      setError(SESSION_EXPIRED);
      return;
    }
    setAdding(true);
    setError("");
    try {
      await api.inviteChannelMember({ channelId, userId });
      setOpen(false);
      onAdded();
    } catch (failure) {
      setError(errorText(failure, "Request failed"));
    } finally {
      setAdding(false);
    }
  };

  const candidates = addCandidates(orgMembers, memberIds);
  const shown = filterCandidates(candidates, query);

  let body: ReactNode;
  if (loading) {
    body = (
      <div role="status" aria-label="Loading org members" className="flex justify-center py-6">
        <Spinner size={18} className="text-ink-muted" />
      </div>
    );
  } else if (error) {
    body = <p className="px-3 py-4 text-sm text-danger">{error}</p>;
  } else if (candidates.length === 0) {
    body = (
      <p className="px-3 py-4 text-center text-sm text-ink-muted">
        {orgMembers.length === 0 ? "No org members found" : "All org members are already in this channel"}
      </p>
    );
  } else {
    body = (
      <ul aria-label="Org members" className="max-h-64 overflow-y-auto py-1">
        {shown.map((person) => (
          <li key={person.id}>
            <button
              type="button"
              disabled={adding}
              onClick={() => choose(person.id)}
              className="flex w-full cursor-pointer items-center gap-3 px-3 py-2 text-left hover:bg-hover disabled:cursor-default disabled:opacity-50"
            >
              <span
                aria-hidden
                className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-surface-sunken text-xs font-semibold text-ink-muted"
              >
                {candidateInitials(person)}
              </span>
              <span className="min-w-0">
                <span className="block truncate text-sm font-medium text-ink">
                  {displayName(person, "address")}
                </span>
                <span className="block truncate text-xs text-ink-muted">{person.email}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="space-y-2">
      <Popover.Root open={open} onOpenChange={changeOpen}>
        <Popover.Trigger asChild>
          <button
            type="button"
            className="inline-flex h-8 cursor-pointer items-center gap-2 rounded-md border border-hair-strong bg-surface px-3 text-sm font-medium text-ink hover:bg-hover"
          >
            <UserPlus aria-hidden size={14} />
            Add Members
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            align="start"
            sideOffset={6}
            aria-label="Add members"
            className="z-50 w-72 rounded-lg border border-hair bg-popover text-popover-foreground shadow-pop"
          >
            <div className="border-b border-hair p-2">
              <Input
                autoFocus
                aria-label="Search members"
                placeholder="Search members..."
                value={query}
                onChange={(event) => setQuery(event.target.value)}
                className="h-8"
              />
            </div>
            {body}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {error ? <p className="text-xs text-danger">{error}</p> : null}
    </div>
  );
}
