// What the workspace screen does with an invitation link opened while signed in.
import { formatAcceptedDate, type InvitationInfo, invitationReasonText } from "./invitations";

export type PromptAction = "none" | "useNewer" | "signOut" | "openWorkspace" | "join";

export interface InvitationPromptModel {
  title: string;
  text: string;
  confirmLabel: string;
  /** Only actionable prompts show a cancel button ("Dismiss"). */
  actionable: boolean;
  action: PromptAction;
  replacementToken?: string;
  orgId?: string;
}

export type InvitationDecision = { kind: "prompt"; prompt: InvitationPromptModel } | { kind: "accept" };

/** The decision for a validation answer (null: the validation failed). */
export function decideInvitation(
  answer: InvitationInfo | null,
  userEmail: string,
  activeOrgId: string | null,
): InvitationDecision {
  const prompt = (model: InvitationPromptModel): InvitationDecision => ({ kind: "prompt", prompt: model });
  const dismissOnly = (title: string, text: string) =>
    prompt({ title, text, confirmLabel: "Dismiss", actionable: false, action: "none" });
  if (!answer)
    return dismissOnly("Invitation Unavailable", "This invitation could not be validated right now.");
  const org = answer.organizationName || "this workspace";
  if (!answer.valid) {
    if (answer.replacedByNewerInvitation && answer.replacementToken) {
      return prompt({
        title: "Use the newer invite?",
        text: `This invite link was replaced by a newer invite for ${org}. Continue with the updated invite now?`,
        confirmLabel: "Use Newer Invite",
        actionable: true,
        action: "useNewer",
        replacementToken: answer.replacementToken,
      });
    }
    return dismissOnly("Invitation Unavailable", invitationReasonText(answer.reason) ?? "");
  }
  const invited = answer.email.toLowerCase();
  if (invited && invited !== userEmail.toLowerCase()) {
    return prompt({
      title: "Wrong Account for Invitation",
      text: `This invitation was sent to ${answer.email}. Sign out and continue with that account to accept it.`,
      confirmLabel: "Sign Out and Continue",
      actionable: true,
      action: "signOut",
    });
  }
  if (answer.alreadyMember) {
    const date = answer.acceptedAt ? formatAcceptedDate(answer.acceptedAt) : null;
    if (answer.organizationId && answer.organizationId === activeOrgId) {
      return prompt({
        title: `You're already in ${org}`,
        text: date ? `You already joined ${org} on ${date}.` : `You already joined ${org}.`,
        confirmLabel: "Continue",
        actionable: false,
        action: "none",
      });
    }
    const known = Boolean(answer.organizationId);
    return prompt({
      title: `Open ${org}?`,
      text: date
        ? `You already joined ${org} on ${date}. Open it now?`
        : `You are already a member of ${org}. Open it now?`,
      confirmLabel: known ? "Open Workspace" : "Continue",
      actionable: known,
      action: known ? "openWorkspace" : "none",
      orgId: answer.organizationId || undefined,
    });
  }
  return { kind: "accept" };
}

/** The prompt shown only when accepting at once failed. */
export function joinPrompt(answer: InvitationInfo): InvitationPromptModel {
  const org = answer.organizationName || "this workspace";
  return {
    title: `Join ${org}?`,
    text: `${answer.inviterName || "A team member"} invited you to join ${org}. Confirm to accept the invitation.`,
    confirmLabel: "Join Workspace",
    actionable: true,
    action: "join",
  };
}
