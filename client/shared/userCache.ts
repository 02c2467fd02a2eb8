// Who people are, fetched once per run and shared by every message and panel.
import { coreRequest } from "@client/core/services";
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

type Listener = () => void;

/** A process-wide map of user records with one request in flight per id. */
export class UserCache {
  #users = new Map<string, UserRecord>();
  #inFlight = new Map<string, Promise<UserRecord>>();
  #listeners = new Set<Listener>();

  peek(userId: string): UserRecord | undefined {
    return this.#users.get(userId);
  }

  lookup(userId: string, token: string): Promise<UserRecord> {
    const cached = this.#users.get(userId);
    if (cached) return Promise.resolve(cached);
    const pending = this.#inFlight.get(userId);
    if (pending) return pending;
    const request = fetchUserRecord(userId, token, "Failed to fetch user").then(
      (user) => {
        this.#users.set(userId, user);
        this.#inFlight.delete(userId);
        for (const listener of this.#listeners) listener();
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
    const cached = this.#users.get(change.id);
    if (!cached) return;
    const fullName = fullNameOf(change);
    this.#users.set(change.id, {
      ...cached,
      firstName: change.firstName,
      lastName: change.lastName,
      fullName,
    });
    for (const listener of this.#listeners) listener();
  }

  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  clear(): void {
    this.#users.clear();
    this.#inFlight.clear();
  }
}

export const userCache = new UserCache();
