// Who people are, fetched once per session and shared by every message and panel. The names
// learnt are kept per signed-in user, so that someone who has since left (whose lookup
// answers 404) keeps the name their old messages showed.
import { statusOf } from "@client/core/request";
import { coreRequest } from "@client/core/services";
import { decodeTokenClaims, knownNamesKey, tokenUserId } from "@client/core/session";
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

type Fields = Record<string, unknown>;

const textOr = <T>(value: unknown, fallback: T): string | T => (typeof value === "string" ? value : fallback);

/** The `user` of GET /users/{id}; a former member's answer carries only the id and the names. */
export function toUserRecord(fields: Fields): UserRecord {
  const firstName = textOr(fields.firstName, "");
  const lastName = textOr(fields.lastName, "");
  const status =
    typeof fields.workspaceStatus === "object" ? (fields.workspaceStatus as Fields | null) : null;
  return {
    id: textOr(fields.id, ""),
    email: textOr(fields.email, ""),
    firstName,
    lastName,
    fullName: textOr(fields.fullName, "") || fullNameOf({ firstName, lastName }),
    createdAt: textOr(fields.createdAt, null),
    lastSeenAt: typeof fields.lastSeenAt === "number" ? fields.lastSeenAt : null,
    timezone: textOr(fields.timezone, null),
    workspaceStatus: status
      ? {
          statusEmoji: textOr(status.statusEmoji, null),
          statusText: textOr(status.statusText, null),
          pauseNotifications: status.pauseNotifications === true,
        }
      : null,
  };
}

export async function fetchUserRecord(userId: string, token: string, failure: string): Promise<UserRecord> {
  const body = await coreRequest.json<{ user?: unknown } | null>(["users", userId], {
    token,
    failureText: () => failure,
  });
  if (typeof body?.user !== "object" || body.user === null) throw new Error(failure);
  return toUserRecord(body.user as Fields);
}

type KnownName = Pick<UserRecord, "firstName" | "lastName" | "fullName">;
type NameStorage = Pick<Storage, "getItem" | "setItem">;

/** How many people's names are kept per signed-in user; the oldest learnt go first. */
export const KNOWN_NAMES_LIMIT = 500;

/** The names a signed-in user's client has learnt, oldest first, in local storage. */
class KnownNames {
  constructor(private readonly storage: NameStorage | null) {}

  #read(viewerId: string): Array<[string, KnownName]> {
    try {
      const stored: unknown = JSON.parse(this.storage?.getItem(knownNamesKey(viewerId)) ?? "[]");
      return Array.isArray(stored)
        ? stored.filter(
            (entry): entry is [string, KnownName] =>
              Array.isArray(entry) && typeof entry[0] === "string" && typeof entry[1]?.fullName === "string",
          )
        : [];
    } catch {
      return [];
    }
  }

  get(viewerId: string, userId: string): KnownName | undefined {
    return this.#read(viewerId).find(([id]) => id === userId)?.[1];
  }

  remember(viewerId: string, user: UserRecord): void {
    if (!this.storage || !user.fullName) return;
    const name: KnownName = { firstName: user.firstName, lastName: user.lastName, fullName: user.fullName };
    const known = this.#read(viewerId);
    const last = known.at(-1);
    if (last?.[0] === user.id && last[1].fullName === name.fullName) return;
    const next = [...known.filter(([id]) => id !== user.id), [user.id, name]].slice(-KNOWN_NAMES_LIMIT);
    try {
      this.storage.setItem(knownNamesKey(viewerId), JSON.stringify(next));
    } catch (error) {
      // A full storage costs the names of former members only.
      console.warn("[useUserCache] Could not keep a known name:", error);
    }
  }
}

function viewerOf(token: string): string | undefined {
  const claims = decodeTokenClaims(token);
  return claims ? tokenUserId(claims) : undefined;
}

/** A session's map of user records with one request in flight per id. */
export class UserCache implements Store<ReadonlyMap<string, UserRecord>> {
  // Replaced on every change, so a view follows the one record it shows by a selector.
  readonly #users = new ValueStore<ReadonlyMap<string, UserRecord>>(new Map());
  #inFlight = new Map<string, Promise<UserRecord>>();
  readonly #known: KnownNames;
  // Records kept from an earlier run, looked up again once to be current.
  readonly #primed = new Set<string>();
  // The signed-in user of the latest lookup, whose known names a name heard live updates.
  #viewer: string | undefined;

  constructor(storage: NameStorage | null = typeof localStorage === "undefined" ? null : localStorage) {
    this.#known = new KnownNames(storage);
  }

  subscribe = (listener: () => void): (() => void) => this.#users.subscribe(listener);

  getSnapshot = (): ReadonlyMap<string, UserRecord> => this.#users.getSnapshot();

  peek(userId: string): UserRecord | undefined {
    return this.getSnapshot().get(userId);
  }

  /** Whether this session has looked the user up (a record kept from an earlier run is not). */
  isCurrent(userId: string): boolean {
    return this.peek(userId) !== undefined && !this.#primed.has(userId);
  }

  #put(userId: string, user: UserRecord): void {
    this.#users.update((users) => new Map(users).set(userId, user));
  }

  lookup(userId: string, token: string): Promise<UserRecord> {
    const cached = this.peek(userId);
    if (cached && !this.#primed.has(userId)) return Promise.resolve(cached);
    const pending = this.#inFlight.get(userId);
    if (pending) return pending;
    const viewer = viewerOf(token);
    this.#viewer = viewer;
    const request = fetchUserRecord(userId, token, "Failed to fetch user").then(
      (user) => {
        this.#inFlight.delete(userId);
        this.#primed.delete(userId);
        this.#put(userId, user);
        if (viewer) this.#known.remember(viewer, user);
        return user;
      },
      (error: unknown) => {
        this.#inFlight.delete(userId);
        // A record kept from an earlier run stays shown while the services cannot be reached.
        const primed = this.#primed.has(userId) ? this.peek(userId) : undefined;
        if (primed) return primed;
        // Someone no longer to be found (they left every workspace shared with the viewer)
        // keeps the name this client last knew.
        const known = viewer && statusOf(error) === 404 ? this.#known.get(viewer, userId) : undefined;
        if (known) {
          const user = toUserRecord({ id: userId, ...known });
          this.#put(userId, user);
          return user;
        }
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
    const user = { ...cached, firstName: change.firstName, lastName: change.lastName, fullName };
    this.#put(change.id, user);
    if (this.#viewer) this.#known.remember(this.#viewer, user);
  }

  /** Records kept from an earlier run: shown until a lookup of this session replaces them. */
  prime(users: readonly UserRecord[]): void {
    const fresh = users.filter((user) => user.id && !this.peek(user.id));
    if (fresh.length === 0) return;
    this.#users.update((known) => {
      const next = new Map(known);
      for (const user of fresh) {
        next.set(user.id, user);
        this.#primed.add(user.id);
      }
      return next;
    });
  }

  clear(): void {
    this.#primed.clear();
    this.#users.set(new Map());
    this.#inFlight.clear();
  }
}
