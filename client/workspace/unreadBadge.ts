// The unread count in the window's title ("(3) Quorvel") and, inside the desktop shell, on the
// launcher's badge, which is urgent while something the service notified waits unseen.
import { invoke, isDesktopHost } from "@client/core/host/bridge";

export const PRODUCT_TITLE = "Quorvel";

export interface BadgeState {
  count: number;
  urgent: boolean;
}

/** Every unread message of the workspace's channels and direct messages. */
export function unreadCount(channels: readonly { unreadCount: number }[]): number {
  return channels.reduce((sum, channel) => sum + Math.max(0, Math.floor(channel.unreadCount) || 0), 0);
}

export function unreadTitle(count: number): string {
  return count > 0 ? `(${count}) ${PRODUCT_TITLE}` : PRODUCT_TITLE;
}

export interface BadgeTarget {
  setTitle(title: string): void;
  /** Inside the shell: the window title and the launcher badge. */
  report(state: BadgeState): Promise<unknown>;
  hasFocus(): boolean;
  onFocus(listener: () => void): () => void;
}

const pageTarget: BadgeTarget = {
  setTitle: (title) => {
    document.title = title;
  },
  report: (state) =>
    isDesktopHost() ? invoke("plugin:badge|set_count", { ...state }) : Promise.resolve(null),
  hasFocus: () => document.hasFocus(),
  onFocus: (listener) => {
    window.addEventListener("focus", listener);
    return () => window.removeEventListener("focus", listener);
  },
};

export class UnreadBadge {
  #state: BadgeState = { count: 0, urgent: false };
  #reported: BadgeState | null = null;

  constructor(private readonly target: BadgeTarget = pageTarget) {}

  /** Clears the urgency when the window gets focus; the returned function ends it all. */
  start(): () => void {
    const stop = this.target.onFocus(() => this.#change({ urgent: false }));
    return () => {
      stop();
      this.#change({ count: 0, urgent: false });
    };
  }

  setCount(count: number): void {
    this.#change({ count });
  }

  /** The service notified something (a mention, a direct message, a call) while the window was away. */
  attention(): void {
    if (!this.target.hasFocus()) this.#change({ urgent: true });
  }

  #change(patch: Partial<BadgeState>): void {
    this.#state = { ...this.#state, ...patch };
    const next = this.#state;
    if (this.#reported && this.#reported.count === next.count && this.#reported.urgent === next.urgent)
      return;
    this.#reported = next;
    this.target.setTitle(unreadTitle(next.count));
    this.target.report(next).catch((error: unknown) => {
      console.warn("[MainApp] Could not update the unread badge:", error);
    });
  }
}
