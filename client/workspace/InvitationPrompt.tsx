import {
  ACCEPT_FAILED,
  acceptInvitation,
  decideInvitation,
  type InvitationInfo,
  type InvitationPromptModel,
  joinPrompt,
  validateInvitationForUser,
} from "@client/accounts";
import { errorText, statusOf } from "@client/core/request";
import { signOut } from "@client/core/sessionFlow";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { useEffect, useRef, useState } from "react";

export interface InvitationPromptProps {
  inviteToken: string | null;
  token: string;
  userEmail: string;
  activeOrgId: string | null;
  /** Drops `inviteToken`, `flow` and `createOrg` from the address (replacing the entry). */
  clearParams: () => void;
  /** Opens "/" with another invitation (replacing the entry). */
  openInvite: (inviteToken: string) => void;
  onTransition: (token: string, orgId: string | null) => Promise<void> | void;
  onSwitch: (orgId: string) => Promise<boolean>;
  onSessionInvalid: () => void;
}

type Accepted = { ok: true } | { ok: false; error: string };

/** The prompt for an invitation link opened while signed in. */
export function InvitationPrompt(props: InvitationPromptProps) {
  const { inviteToken, token, userEmail } = props;
  const [prompt, setPrompt] = useState<InvitationPromptModel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const shownFor = useRef(inviteToken ?? "");
  const accepting = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  const accept = async (invitation: string): Promise<Accepted> => {
    accepting.current = true;
    setWorking(true);
    try {
      const accepted = await acceptInvitation(invitation);
      await propsRef.current.onTransition(accepted.token, accepted.orgId);
      return { ok: true };
    } catch (failure) {
      if (statusOf(failure) === 401) {
        propsRef.current.onSessionInvalid();
        return { ok: false, error: "Session expired" };
      }
      return { ok: false, error: errorText(failure, ACCEPT_FAILED) };
    } finally {
      accepting.current = false;
      setWorking(false);
    }
  };

  // biome-ignore lint/correctness/useExhaustiveDependencies: accept reads the latest props through a ref
  useEffect(() => {
    if (!inviteToken || accepting.current) return;
    // A newer run replaces what an older one would show.
    let current = true;
    const controller = new AbortController();
    const show = (model: InvitationPromptModel, failure: string | null = null) => {
      if (!current) return;
      shownFor.current = inviteToken;
      setPrompt(model);
      setError(failure);
      propsRef.current.clearParams();
    };
    void (async () => {
      let answer: InvitationInfo | null = null;
      try {
        answer = await validateInvitationForUser(inviteToken, token, controller.signal);
      } catch {
        if (controller.signal.aborted) return;
      }
      if (!current) return;
      const decision = decideInvitation(answer, userEmail, propsRef.current.activeOrgId);
      if (decision.kind === "prompt") return show(decision.prompt);
      const accepted = await accept(inviteToken);
      if (!accepted.ok && answer && accepted.error !== "Session expired")
        show(joinPrompt(answer), accepted.error);
    })();
    return () => {
      current = false;
      controller.abort();
    };
  }, [inviteToken, token, userEmail]);

  const close = () => {
    setPrompt(null);
    setError(null);
  };

  const confirm = async () => {
    if (!prompt) return;
    switch (prompt.action) {
      case "none":
        return close();
      case "useNewer":
        if (!prompt.replacementToken) return setError("The newer invite could not be loaded right now.");
        close();
        return props.openInvite(prompt.replacementToken);
      case "signOut":
        return signOut({ inviteToken: shownFor.current, redirectTo: "accept_invite_signup" });
      case "openWorkspace": {
        if (!prompt.orgId) return setError("This workspace could not be switched right now.");
        const switched = await props.onSwitch(prompt.orgId);
        if (switched) close();
        else setError("Failed to switch workspace");
        return;
      }
      case "join": {
        const accepted = await accept(shownFor.current);
        if (accepted.ok) close();
        else setError(accepted.error);
        return;
      }
    }
  };

  if (!prompt) return null;
  return (
    <ConfirmDialog
      open
      onOpenChange={(open) => !open && close()}
      title={prompt.title}
      description={prompt.text}
      error={error}
      confirmLabel={prompt.confirmLabel}
      cancelLabel="Dismiss"
      showCancel={prompt.actionable}
      working={working}
      onConfirm={confirm}
    />
  );
}

export default InvitationPrompt;
