// The workspace's members for "@" suggestions, given to every editor below the provider.
// Kept apart from the editor so that hosts can provide them before the editor has loaded.
import { createContext, type ReactNode, useContext } from "react";
import type { MentionMember } from "./suggestions";

const NO_MEMBERS: readonly MentionMember[] = [];

const MentionMembersContext = createContext<readonly MentionMember[]>(NO_MEMBERS);

/** Gives every editor below it the workspace's members for "@" suggestions. */
export function MentionMembersProvider({
  members,
  children,
}: {
  members: readonly MentionMember[];
  children: ReactNode;
}) {
  return <MentionMembersContext.Provider value={members}>{children}</MentionMembersContext.Provider>;
}

export function useMentionMembers(): readonly MentionMember[] {
  return useContext(MentionMembersContext);
}
