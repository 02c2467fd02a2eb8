import {
  decideInvitation,
  type InvitationInfo,
  type InvitationPromptModel,
  joinPrompt,
  validateInvitationForUser,
} from "@client/accounts";
import { signOut } from "@client/core/sessionFlow";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { coreUrl } from "@client/core/url";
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
      const response = await fetch(coreUrl("/invitations/accept"), {
        method: "POST",
        headers: { Authorization: `Bearer ${propsRef.current.token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ token: invitation }),
      });
      if (response.status === 401) {
        propsRef.current.onSessionInvalid();
        return { ok: false, error: "Session expired" };
      }
      const body = (await response.json().catch(() => ({}))) as {
        token?: string;
        orgId?: string;
        error?: string;
      };
      if (!response.ok || !body.token)
        return { ok: false, error: body.error || "Failed to accept invitation" };
      await propsRef.current.onTransition(body.token, body.orgId ?? null);
      return { ok: true };
    } catch {
      return { ok: false, error: "Failed to accept invitation" };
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
