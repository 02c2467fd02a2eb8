// Who people are, fetched once per session and shared by every message and panel.
import { coreRequest } from "@client/core/services";
import { type Store, ValueStore } from "@client/core/store";
import { fullNameOf } from "./avatar";

export interface WorkspaceStatus {
  statusEmoji: string | null;
  statusText: string | null;
  pauseNotifications: boolean;
}

export interface UserRecord {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
  fullName: string;
  createdAt: string | null;
  lastSeenAt: number | null;
  timezone: string | null;
  workspaceStatus: WorkspaceStatus | null;
}

export async function fetchUserRecord(userId: string, token: string, failure: string): Promise<UserRecord> {
  const body = await coreRequest.json<{ user?: UserRecord } | null>(["users", userId], {
    token,
    failureText: () => failure,
  });
  if (!body?.user) throw new Error(failure);
  return body.user;
}

/** A session's map of user records with one request in flight per id. */
export class UserCache implements Store<ReadonlyMap<string, UserRecord>> {
  // Replaced on every change, so a view follows the one record it shows by a selector.
  readonly #users = new ValueStore<ReadonlyMap<string, UserRecord>>(new Map());
  #inFlight = new Map<string, Promise<UserRecord>>();

  subscribe = (listener: () => void): (() => void) => this.#users.subscribe(listener);

  getSnapshot = (): ReadonlyMap<string, UserRecord> => this.#users.getSnapshot();

  peek(userId: string): UserRecord | undefined {
    return this.getSnapshot().get(userId);
  }

  #put(userId: string, user: UserRecord): void {
    this.#users.update((users) => new Map(users).set(userId, user));
  }

  lookup(userId: string, token: string): Promise<UserRecord> {
    const cached = this.peek(userId);
    if (cached) return Promise.resolve(cached);
    const pending = this.#inFlight.get(userId);
    if (pending) return pending;
    const request = fetchUserRecord(userId, token, "Failed to fetch user").then(
      (user) => {
        this.#inFlight.delete(userId);
        this.#put(userId, user);
        return user;
      },
      (error: unknown) => {
        this.#inFlight.delete(userId);
        console.error("[useUserCache] Failed to fetch user:", userId.slice(0, 8), error);
        throw error;
      },
    );
    this.#inFlight.set(userId, request);
    return request;
  }

  /** A new name heard live: a cached record takes it; an unknown user is fetched when shown. */
  applyProfile(change: { id: string; firstName: string; lastName: string }): void {
    const cached = this.peek(change.id);
    if (!cached) return;
    const fullName = fullNameOf(change);
    this.#put(change.id, { ...cached, firstName: change.firstName, lastName: change.lastName, fullName });
  }

  clear(): void {
    this.#users.set(new Map());
    this.#inFlight.clear();
  }
}
