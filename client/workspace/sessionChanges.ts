// Changes of session carried out from the workspace screen: switching and leaving
// workspaces, the session transition they (and accepted invitations or revoked access)
// run, and the profile update. The controller supplies its state through a port.
import type { MessagingCore } from "@client/chat";
import { switchOrganization } from "@client/core/organizations";
import { statusOf } from "@client/core/request";
import { type CurrentUser, leaveOrganization, updateProfile } from "./coreApi";
import type { WorkspaceTiming } from "./workspaceLoads";

export interface SwitchRecord {
  orgName: string | null;
  bgColor: string;
  isDark: boolean;
}

/** What the screen hands the controller: navigation and the parts it owns. */
export interface WorkspaceHost {
  /** Replaces the current history entry with these search parameters changed (null removes one). */
  setSearch(patch: Record<string, string | null>): void;
  closeThread(): void;
  /** Everything a session transition drops besides the stores: composer text, dialogs, prompts. */
  resetScreenState(): void;
  applySessionTransition(token: string, orgId: string | null): Promise<void>;
  handleSessionInvalid(): Promise<void>;
  primeNotificationPermission(): void;
  resetBoards(): void;
  /** The page's background colour and theme, for the switch splash. */
  splashLook(): { bgColor: string; isDark: boolean };
  showSwitchSplash(record: SwitchRecord): void;
  hideSwitchSplash(): void;
}

/** The controller's side of a session change. */
export interface SessionPort {
  token(): string | null;
  activeOrgId(): string | null;
  orgName(orgId: string): string | null;
  /** Holds the new token with the old session's data dropped; loads wait under `scope`. */
  beginTransition(token: string, scope: string): void;
  /** The transition is over: the loads run for the session now held. */
  endTransition(): void;
  setCurrentUser(user: CurrentUser): void;
  /** The user left a workspace: what this machine keeps of it goes. */
  left(orgId: string): void;
  /** 401: the session ends here and the screen goes to sign-in. */
  sessionInvalid(): Promise<void>;
}

export const ORG_SWITCHING_KEY = "orgSwitching";

export class SessionChanges {
  // Set by a switch before its transition starts, so that the switch names the scope.
  #transitionScope: string | null = null;

  constructor(
    private readonly core: Pick<MessagingCore, "store" | "realtime">,
    private readonly host: WorkspaceHost,
    private readonly port: SessionPort,
    private readonly timing: WorkspaceTiming,
  ) {}

  /** Switches to another workspace behind the splash; true when the switch succeeded. */
  async switchWorkspace(orgId: string): Promise<boolean> {
    const token = this.port.token();
    if (!token) return false;
    if (orgId === this.port.activeOrgId()) return true;
    const look = this.host.splashLook();
    const record: SwitchRecord = {
      orgName: this.port.orgName(orgId),
      bgColor: look.bgColor,
      isDark: look.isDark,
    };
    localStorage.setItem(ORG_SWITCHING_KEY, JSON.stringify(record));
    this.host.showSwitchSplash(record);
    const done = () => {
      localStorage.removeItem(ORG_SWITCHING_KEY);
      this.host.hideSwitchSplash();
    };
    try {
      const answer = await switchOrganization(token, orgId);
      this.#transitionScope = `transition:${answer.orgId ?? orgId}:${this.timing.now()}`;
      await this.runTransition(answer.token, answer.orgId);
      done();
      return true;
    } catch (error) {
      done();
      if (statusOf(error) === 401) {
        void this.port.sessionInvalid();
        return false;
      }
      console.error("[MainApp] Failed to switch org:", error instanceof Error ? error.message : error);
      return false;
    }
  }

  /** A new token (switch, accepted invitation, revoked access): drop the old scope and route on. */
  async runTransition(token: string, orgId: string | null): Promise<void> {
    const scope = this.#transitionScope ?? `transition:${orgId ?? "no-org"}:${this.timing.now()}`;
    this.#transitionScope = scope;
    this.port.beginTransition(token, scope);
    this.core.store.resetAll();
    this.host.resetBoards();
    this.core.realtime.socket.disconnect();
    this.host.closeThread();
    this.host.resetScreenState();
    this.host.setSearch({ channelId: null, view: null, boardId: null, createOrg: null });
    try {
      await this.host.applySessionTransition(token, orgId);
    } finally {
      this.#transitionScope = null;
      this.port.endTransition();
    }
  }

  leave(orgId: string): Promise<void> {
    return this.#asSignedInUser(async () => {
      const answer = await leaveOrganization(orgId);
      this.port.left(orgId);
      await this.runTransition(answer.token, answer.orgId);
    });
  }

  updateProfile(firstName: string, lastName: string): Promise<void> {
    return this.#asSignedInUser(async () => {
      this.port.setCurrentUser(await updateProfile(firstName, lastName));
    });
  }

  // Runs an operation for the signed-in user; a refused session ends it and says so.
  async #asSignedInUser(operation: () => Promise<void>): Promise<void> {
    if (!this.port.token()) throw new Error("Not authenticated");
    try {
      await operation();
    } catch (error) {
      if (statusOf(error) === 401) {
        void this.port.sessionInvalid();
        throw new Error("Session expired");
      }
      throw error;
    }
  }
}
