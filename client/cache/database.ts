// The cache's records in IndexedDB, in the web view's own storage. One object store; a
// record's key starts with its user and workspace, so that everything of one user (or one
// workspace of one user) goes in a single range deletion.
import type { CacheRecord, RecordOwner } from "./policy";

const DATABASE = "quorvel-cache";
// The database's own version: a store laid out differently starts empty.
const SCHEMA = 1;
const STORE = "records";

export type RecordKey = [string, string, "workspace"] | [string, string, "page", string];

export function workspaceKey(owner: RecordOwner): RecordKey {
  return [owner.userId, owner.orgId, "workspace"];
}

export function pageKey(owner: RecordOwner, channelId: string): RecordKey {
  return [owner.userId, owner.orgId, "page", channelId];
}

/** What the cache needs of a storage: reads by key and range, one transaction per write. */
export interface CacheDatabase {
  get(keys: RecordKey[]): Promise<unknown[]>;
  pages(owner: RecordOwner): Promise<unknown[]>;
  write(puts: Array<[RecordKey, CacheRecord]>, deletes: RecordKey[]): Promise<void>;
  deleteUser(userId: string): Promise<void>;
  deleteWorkspace(owner: RecordOwner): Promise<void>;
  /** Deletes the records of every user but this one. */
  deleteOthers(userId: string): Promise<void>;
}

// An array sorts after every string, so [id, []] bounds every key that starts with id.
const userRange = (userId: string) => IDBKeyRange.bound([userId], [userId, []]);
const workspaceRange = (owner: RecordOwner) =>
  IDBKeyRange.bound([owner.userId, owner.orgId], [owner.userId, owner.orgId, []]);
const pageRange = (owner: RecordOwner) =>
  IDBKeyRange.bound([owner.userId, owner.orgId, "page"], [owner.userId, owner.orgId, "page", []]);

function done(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error ?? new Error("Cache transaction aborted"));
    transaction.onerror = () => reject(transaction.error ?? new Error("Cache transaction failed"));
  });
}

function result<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function open(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(DATABASE, SCHEMA);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of [...db.objectStoreNames]) db.deleteObjectStore(name);
      db.createObjectStore(STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error("Cache database blocked"));
  });
}

/** The database of this profile; null where the page has no IndexedDB. */
export function indexedDbCache(factory: IDBFactory | undefined = globalThis.indexedDB): CacheDatabase | null {
  if (!factory) return null;
  let opening: Promise<IDBDatabase> | null = null;
  const db = () => {
    opening ??= open(factory).then((database) => {
      // Another window upgrading the database closes this one; the next use opens it again.
      database.onversionchange = () => {
        database.close();
        opening = null;
      };
      return database;
    });
    return opening;
  };
  const run = async (mode: IDBTransactionMode, work: (store: IDBObjectStore) => void): Promise<void> => {
    const transaction = (await db()).transaction(STORE, mode);
    work(transaction.objectStore(STORE));
    await done(transaction);
  };
  return {
    async get(keys) {
      const store = (await db()).transaction(STORE, "readonly").objectStore(STORE);
      return Promise.all(keys.map((key) => result(store.get(key))));
    },
    async pages(owner) {
      const store = (await db()).transaction(STORE, "readonly").objectStore(STORE);
      return result(store.getAll(pageRange(owner)));
    },
    write: (puts, deletes) =>
      run("readwrite", (store) => {
        for (const key of deletes) store.delete(key);
        for (const [key, record] of puts) store.put(record, key);
      }),
    deleteUser: (userId) => run("readwrite", (store) => store.delete(userRange(userId))),
    deleteWorkspace: (owner) => run("readwrite", (store) => store.delete(workspaceRange(owner))),
    deleteOthers: (userId) =>
      run("readwrite", (store) => {
        store.delete(IDBKeyRange.upperBound([userId], true));
        store.delete(IDBKeyRange.lowerBound([userId, []], true));
      }),
  };
}
