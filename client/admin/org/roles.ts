// Which member-administration controls a viewer sees. The core service applies
// the same table and refuses the rest; this only keeps buttons that would fail away.

export type MemberControl = "makeAdmin" | "makeMember" | "transfer" | "remove";

export function isManager(role: string): boolean {
  return role === "owner" || role === "admin";
}

export function canEditWorkspaceName(role: string): boolean {
  return isManager(role);
}

/** The "Invite Members" section: every workspace role, hidden for unknown roles. */
export function canInvite(role: string): boolean {
  return isManager(role) || role === "member";
}

/** The controls offered on one membership row. */
export function rowControls(viewerRole: string, targetRole: string, ownRow: boolean): MemberControl[] {
  if (ownRow || targetRole === "owner") return [];
  if (viewerRole === "owner") {
    return [targetRole === "admin" ? "makeMember" : "makeAdmin", "transfer", "remove"];
  }
  if (viewerRole === "admin" && targetRole !== "admin") return ["remove"];
  return [];
}

export function roleLabel(role: string): string {
  if (role === "owner") return "Owner";
  if (role === "admin") return "Admin";
  return "Member";
}
