// The Apps screen: connect outside services and route their events into channels.
import { errorText, isQuorvelApiError, statusOf } from "@client/core/request";
import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { Spinner } from "@client/core/ui/Spinner";
import { Check } from "lucide-react";
import { type ReactElement, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type AppsApi, appsApi, type CatalogEntry, type Installation, type OutsideResource } from "./api";
import {
  LIMITED_RESOURCES,
  PROVIDERS,
  type ProviderKey,
  providerInfo,
  VERCEL_TARGETS,
  type VercelTarget,
} from "./providers";
import {
  chooseRoute,
  completionFor,
  destinationChannels,
  eventSummary,
  isSafeInstallUrl,
  type RouteGroup,
  resourceSummary,
  routeCount,
  routeGroups,
  savedResourceIds,
  toggleAllResources,
  toggleEvent,
  toggleResource,
  toggleTrelloList,
  trelloListSummary,
} from "./routeLogic";

export interface AppsScreenProps {
  token: string | null;
  channels: { id: string; name: string; isDm: boolean }[];
  onSessionInvalid(): void;
  /** For tests: another service. */
  api?: AppsApi;
}

const NEW_ROUTE = "__new__";
type Tab = "marketplace" | "installed";

const allEvents = (p: ProviderKey) => providerInfo(p).events.map(([id]) => id);
const isLimited = (p: ProviderKey) => p === "google_drive" || p === "google_calendar";

export function AppsScreen({
  token,
  channels,
  onSessionInvalid,
  api = appsApi,
}: AppsScreenProps): ReactElement {
  const [catalog, setCatalog] = useState<CatalogEntry[]>([]);
  const [installations, setInstallations] = useState<Installation[]>([]);
  const [resources, setResources] = useState<Record<string, OutsideResource[]>>({});
  const [chosenConnection, setChosenConnection] = useState<Partial<Record<ProviderKey, string>>>({});
  const [provider, setProvider] = useState<ProviderKey>("github");
  const [tab, setTab] = useState<Tab>("marketplace");
  const [route, setRoute] = useState<string | null>(null);
  const [channelId, setChannelId] = useState<string>("");
  const [selected, setSelected] = useState<Partial<Record<ProviderKey, string[]>>>({});
  const [events, setEvents] = useState<Partial<Record<ProviderKey, string[]>>>({});
  const [board, setBoard] = useState<string | null>(null);
  const [lists, setLists] = useState<string[]>([]);
  const [target, setTarget] = useState<VercelTarget>("all");
  const [loading, setLoading] = useState(false);
  const [starting, setStarting] = useState<ProviderKey | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Installation | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const loadedFor = useRef(new Set<string>());
  const removingRef = useRef<string | null>(null);

  const info = providerInfo(provider);
  const destinations = useMemo(() => destinationChannels(channels), [channels]);

  const fail = useCallback(
    (err: unknown, fallback: string) => {
      if (isQuorvelApiError(err) && err.status === 401) {
        onSessionInvalid();
        return;
      }
      setError(errorText(err, fallback));
    },
    [onSessionInvalid],
  );

  const load = useCallback(async () => {
    if (!token) {
      setCatalog([]);
      setInstallations([]);
      return;
    }
    setLoading(true);
    try {
      const [apps, list] = await Promise.all([api.listCatalog(), api.listInstallations()]);
      setCatalog(apps);
      setInstallations(list);
    } catch (err) {
      fail(err, "Failed to load apps");
    } finally {
      setLoading(false);
    }
  }, [api, token, fail]);

  useEffect(() => {
    void load();
  }, [load]);

  const manageable = useCallback(
    (p: ProviderKey) => installations.filter((i) => i.provider === p && i.canManage),
    [installations],
  );
  const connectionOf = (p: ProviderKey): Installation | undefined => {
    const own = manageable(p);
    return own.find((i) => i.id === chosenConnection[p]) ?? own[0];
  };
  const connection = connectionOf(provider);

  const resetSelection = useCallback((p: ProviderKey, loaded: OutsideResource[]) => {
    if (p === "trello") {
      setBoard((b) => (b && loaded.some((r) => r.id === b) ? b : (loaded[0]?.id ?? null)));
      setLists([]);
    } else {
      setSelected((s) => ({ ...s, [p]: isLimited(p) ? [] : loaded.map((r) => r.sendId) }));
    }
  }, []);

  // Resources of the selected connection, once per installation.
  useEffect(() => {
    if (!token || !connection || loadedFor.current.has(connection.id)) return;
    const inst = connection;
    loadedFor.current.add(inst.id);
    const p = providerInfo(inst.provider);
    api.ops[inst.provider]
      .listResources(inst.id)
      .then((loaded) => {
        setResources((r) => ({ ...r, [inst.id]: loaded }));
        resetSelection(inst.provider, loaded);
      })
      .catch((err) => {
        loadedFor.current.delete(inst.id);
        if (statusOf(err) === 404 && removingRef.current === inst.id) return;
        fail(err, p.resourceFallback);
      });
  }, [api, token, connection, fail, resetSelection]);

  // A provider's return: complete its connection once, then clean the address.
  const completing = useRef(false);
  useEffect(() => {
    if (!token || completing.current) return;
    const completion = completionFor(window.location.href, window.sessionStorage);
    if (!completion) return;
    completing.current = true;
    const p = providerInfo(completion.provider);
    const clean = () => window.history.replaceState(window.history.state, "", completion.cleanUrl);
    if (completion.error || !completion.body) {
      if (completion.error) {
        setError(completion.error);
        window.sessionStorage.removeItem(p.installStateKey);
      }
      // The token in the fragment leaves the address at once.
      clean();
      return;
    }
    const body = completion.body;
    if (completion.provider === "trello") clean();
    setFinishing(true);
    api.ops[completion.provider]
      .completeInstall(body)
      .then((inst) => {
        window.sessionStorage.removeItem(p.installStateKey);
        setInstallations((list) => [inst, ...list.filter((i) => i.id !== inst.id)]);
        setTab("installed");
        setProvider(completion.provider);
        setChosenConnection((c) => ({ ...c, [completion.provider]: inst.id }));
        setNotice(`${p.name} connection is ready. Create a route next.`);
        clean();
      })
      .catch((err) => {
        fail(err, `Failed to complete ${p.name} connection`);
        clean();
      })
      .finally(() => setFinishing(false));
  }, [api, token, fail]);

  const startConnection = async (p: ProviderKey) => {
    const pi = providerInfo(p);
    setProvider(p);
    setStarting(p);
    setError(null);
    try {
      const { installUrl, state } = await api.ops[p].createInstallUrl();
      if (!isSafeInstallUrl(installUrl)) throw new Error(`Failed to start ${pi.name} connection`);
      window.sessionStorage.setItem(pi.installStateKey, state);
      window.location.assign(installUrl);
    } catch (err) {
      fail(err, `Failed to start ${pi.name} connection`);
      setStarting(null);
    }
  };

  const removeConnection = async (inst: Installation) => {
    const pi = providerInfo(inst.provider);
    setRemoving(inst.id);
    removingRef.current = inst.id;
    try {
      await api.removeInstallation(inst.id).catch((err) => {
        if (statusOf(err) !== 404) throw err;
      });
      setInstallations((list) => list.filter((i) => i.id !== inst.id));
      setResources((r) => {
        const { [inst.id]: _gone, ...rest } = r;
        return rest;
      });
      setChosenConnection((c) => (c[inst.provider] === inst.id ? { ...c, [inst.provider]: undefined } : c));
      setRoute(null);
      setNotice(`${pi.name} connection removed.`);
    } catch (err) {
      if (statusOf(err) === 401) onSessionInvalid();
      else setError(errorText(err, `Failed to remove ${pi.name} connection`));
    } finally {
      setRemoving(null);
      setConfirm(null);
    }
  };

  const loaded = connection ? resources[connection.id] : undefined;
  const groups = connection ? routeGroups(connection, channels) : [];
  const providerEvents = events[provider] ?? allEvents(provider);
  const providerSelected = selected[provider] ?? [];

  const startNewRoute = () => {
    setError(null);
    setNotice(null);
    setRoute(NEW_ROUTE);
    if (!channelId && destinations[0]) setChannelId(destinations[0].id);
    setEvents((e) => ({ ...e, [provider]: allEvents(provider) }));
    if (provider === "trello") {
      setBoard(loaded?.[0]?.id ?? null);
      setLists([]);
    } else
      setSelected((s) => ({
        ...s,
        [provider]: isLimited(provider) ? [] : (loaded ?? []).map((r) => r.sendId),
      }));
  };

  const selectGroup = (group: RouteGroup) => {
    if (group.legacy) {
      setRoute(null);
      setNotice("This legacy subscription can be removed. Create a new route to change its settings.");
      return;
    }
    setRoute(group.key);
    setNotice(null);
    setChannelId(group.channelId);
    setEvents((e) => ({ ...e, [provider]: group.events }));
    if (provider === "trello") setBoard(group.resourceIds[0] ?? null);
    else if (provider === "google_drive")
      setSelected((s) => ({
        ...s,
        [provider]: group.resourceIds.map((id) => loaded?.find((r) => r.id === id)?.sendId ?? id),
      }));
    else setSelected((s) => ({ ...s, [provider]: group.resourceIds }));
  };

  const count = providerSelected.length;
  const canSave =
    !!token &&
    !!connection?.canManage &&
    !!channelId &&
    providerEvents.length > 0 &&
    !saving &&
    (provider === "trello"
      ? !!board
      : isLimited(provider)
        ? count >= 1 && count <= LIMITED_RESOURCES
        : count >= 1);

  const saveRoute = async () => {
    if (!connection || !token) return;
    const inst = connection;
    const before = new Set(inst.subscriptions.map((s) => s.routeId).filter((id): id is string => !!id));
    const editing =
      route && route !== NEW_ROUTE ? (groups.find((g) => g.key === route)?.routeId ?? null) : null;
    setError(null);
    setNotice(null);
    setSaving(true);
    const body: Record<string, unknown> = { installationId: inst.id, channelId, events: providerEvents };
    if (editing) body.routeId = editing;
    const ids = providerSelected;
    if (provider === "github") body.repositoryIds = ids;
    else if (provider === "google_drive") body.resourceKeys = ids;
    else if (provider === "google_calendar") body.calendarIds = ids;
    else if (provider === "trello") Object.assign(body, { boardId: board, listIds: lists });
    else body.projectIds = ids;
    if (provider === "vercel") body.target = target;
    const saved = savedResourceIds(provider, ids, loaded ?? [], board);
    try {
      const answer = await api.ops[provider].saveSubscriptions(body as never);
      const chosen = chooseRoute(answer, channelId, saved, before, editing);
      setInstallations((list) =>
        list.some((i) => i.id === answer.id)
          ? list.map((i) => (i.id === answer.id ? answer : i))
          : [answer, ...list],
      );
      setRoute(chosen);
      setNotice(
        provider === "railway"
          ? "Railway route saved. Quorvel created the Railway webhooks automatically."
          : `${info.name} route saved.`,
      );
      // A fresh list in the background; the selection moves only if nothing else was picked.
      api
        .listInstallations()
        .then((fresh) => {
          const again = fresh.find((i) => i.id === answer.id);
          const preferred = editing ?? chosen;
          const pick = again ? chooseRoute(again, channelId, saved, before, preferred) : null;
          setInstallations(fresh);
          setRoute((current) =>
            current === null || current === NEW_ROUTE || current === preferred ? pick : current,
          );
        })
        .catch(() => {});
    } catch (err) {
      fail(err, `Failed to save ${info.name} route`);
    } finally {
      setSaving(false);
    }
  };

  const deleteGroup = async (group: RouteGroup) => {
    if (!token) return;
    setError(null);
    setNotice(null);
    if (route === group.key) setRoute(null);
    try {
      if (group.routeId) await api.ops[provider].deleteRoute(group.routeId);
      else await Promise.all(group.subscriptions.map((s) => api.ops[provider].deleteSubscription(s.id)));
      const gone = new Set(group.subscriptions.map((s) => s.id));
      setInstallations((list) =>
        list.map((i) => ({ ...i, subscriptions: i.subscriptions.filter((s) => !gone.has(s.id)) })),
      );
      setNotice(`${info.name} route removed.`);
    } catch (err) {
      fail(err, `Failed to remove ${info.name} route`);
    }
  };

  const visibleRoutes = (p: ProviderKey) =>
    installations
      .filter((i) => i.provider === p)
      .flatMap((i) => i.subscriptions.map((s) => ({ inst: i, sub: s })));
  const hasAnything = (p: ProviderKey) => manageable(p).length > 0 || visibleRoutes(p).length > 0;
  // Every listed connection counts, one's own and those seen through channels' routes.
  const connectionsCount = installations.length;

  // The Connections tab moves to a provider that has something to show.
  useEffect(() => {
    if (tab !== "installed" || hasAnything(provider)) return;
    const first = PROVIDERS.find((p) => hasAnything(p.key));
    if (first) setProvider(first.key);
  });

  const pickProvider = (p: ProviderKey) => {
    setProvider(p);
    setRoute(null);
  };

  const resourceField = () => {
    if (!loaded) return <p className="text-sm text-zinc-500">{info.loadingText}</p>;
    if (provider === "trello") {
      const current = loaded.find((r) => r.id === board);
      const allLists = current?.lists ?? [];
      return (
        <div className="space-y-2">
          <label className="block text-sm font-medium">
            Board
            <select
              className="mt-1 block w-full rounded border px-2 py-1"
              value={board ?? ""}
              onChange={(e) => {
                setBoard(e.target.value || null);
                setLists([]);
              }}
            >
              <option value="">Select board</option>
              {loaded.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </label>
          <fieldset>
            <legend className="text-sm font-medium">
              Lists <span className="text-zinc-500">{trelloListSummary(lists)}</span>
            </legend>
            {current && allLists.length === 0 ? (
              <p className="text-sm">This board has no open lists.</p>
            ) : null}
            {allLists.length > 0 ? (
              <label className="flex gap-2 text-sm">
                <input type="checkbox" checked={lists.length === 0} onChange={() => setLists([])} />
                All
              </label>
            ) : null}
            {allLists.map((l) => (
              <label key={l.id} className="flex gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={lists.length === 0 || lists.includes(l.id)}
                  onChange={() =>
                    setLists(
                      toggleTrelloList(
                        lists,
                        allLists.map((x) => x.id),
                        l.id,
                      ),
                    )
                  }
                />
                {l.name}
              </label>
            ))}
          </fieldset>
        </div>
      );
    }
    const all = loaded.map((r) => r.sendId);
    const limited = isLimited(provider);
    return (
      <fieldset>
        <legend className="text-sm font-medium">
          {info.resourcesLabel}{" "}
          <span className="text-zinc-500">
            {limited ? `${count} of ${LIMITED_RESOURCES} selected` : `${count} selected`}
          </span>
        </legend>
        {!limited ? (
          <label className="flex gap-2 text-sm">
            <input
              type="checkbox"
              checked={all.length > 0 && all.every((id) => providerSelected.includes(id))}
              onChange={() =>
                setSelected((s) => ({ ...s, [provider]: toggleAllResources(providerSelected, all) }))
              }
            />
            All
          </label>
        ) : null}
        {loaded.map((r) => (
          <label key={r.sendId} className="flex gap-2 text-sm">
            <input
              type="checkbox"
              checked={providerSelected.includes(r.sendId)}
              disabled={limited && !providerSelected.includes(r.sendId) && count >= LIMITED_RESOURCES}
              onChange={() =>
                setSelected((s) => ({
                  ...s,
                  [provider]: toggleResource(provider, providerSelected, r.sendId),
                }))
              }
            />
            {r.name}
            {r.detail ? <span className="text-zinc-500">{r.detail}</span> : null}
          </label>
        ))}
      </fieldset>
    );
  };

  const editingGroup = route && route !== NEW_ROUTE ? groups.find((g) => g.key === route) : undefined;
  const connectionName = (i: Installation) =>
    i.externalAccountLogin ?? `${providerInfo(i.provider).name} connection`;

  return (
    <div className="flex h-full min-w-0 flex-col overflow-y-auto p-6" data-testid="apps-screen">
      <header className="flex items-center justify-between">
        <h1 className="text-xl font-semibold">Apps</h1>
        <Button variant="outline" size="sm" disabled={loading} onClick={() => void load()}>
          Refresh
        </Button>
      </header>
      <div className="mt-4 flex flex-wrap items-center gap-2" role="tablist">
        <Button
          role="tab"
          aria-selected={tab === "marketplace"}
          variant={tab === "marketplace" ? "secondary" : "ghost"}
          size="sm"
          onClick={() => setTab("marketplace")}
        >
          Available apps <span>{PROVIDERS.length}</span>
        </Button>
        <Button
          role="tab"
          aria-selected={tab === "installed"}
          variant={tab === "installed" ? "secondary" : "ghost"}
          size="sm"
          onClick={() => setTab("installed")}
        >
          Connections <span>{connectionsCount}</span>
        </Button>
        {finishing ? (
          <span className="flex items-center gap-1 text-sm">
            <Spinner /> Finishing setup
          </span>
        ) : null}
      </div>
      {error ? (
        <p role="alert" className="mt-2 text-sm text-red-600">
          {error}
        </p>
      ) : null}
      {notice ? (
        <p role="status" className="mt-2 flex items-center gap-1 text-sm text-green-700">
          <Check size={14} /> {notice}
        </p>
      ) : null}

      {tab === "marketplace" ? (
        <section className="mt-4">
          <p className="text-sm text-zinc-500">
            Choose an app, create a private connection, then add routes.
          </p>
          {loading ? <p className="text-sm">Loading apps</p> : null}
          <div className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(min(100%,18rem),1fr))] gap-3">
            {PROVIDERS.map((p) => {
              const entry = catalog.find((c) => c.provider === p.key);
              const own = manageable(p.key);
              const n = installations.filter((i) => i.provider === p.key).length;
              return (
                <article key={p.key} className="min-w-0 rounded-lg border p-4" data-provider={p.key}>
                  <h2 className="font-medium">{p.name}</h2>
                  {!entry?.configured ? <span className="text-xs text-zinc-500">Unavailable</span> : null}
                  <p className="text-sm">{entry?.description ?? p.description}</p>
                  <p className="text-xs text-zinc-500">
                    {n === 0
                      ? `No ${p.name} connections`
                      : n === 1
                        ? `1 ${p.name} connection`
                        : `${n} ${p.name} connections`}
                  </p>
                  {own.map((i) => (
                    // The name gives way first; the buttons move under it rather than out of the card.
                    <div key={i.id} className="mt-2 flex flex-wrap items-center gap-x-2 gap-y-1 text-sm">
                      <span className="min-w-0 flex-[1_1_7rem] truncate" title={connectionName(i)}>
                        {connectionName(i)}
                      </span>
                      <span className="shrink-0 whitespace-nowrap text-zinc-500">
                        {routeCount(routeGroups(i, channels).length)}
                      </span>
                      <span className="ml-auto flex shrink-0 gap-1">
                        <Button
                          size="sm"
                          variant="ghost"
                          title={`Reconnect ${connectionName(i)}`}
                          disabled={!token || starting !== null}
                          onClick={() => void startConnection(p.key)}
                        >
                          Reconnect
                        </Button>
                        <Button
                          size="sm"
                          variant="ghost"
                          title={`Remove ${connectionName(i)}`}
                          onClick={() => setConfirm(i)}
                        >
                          Remove
                        </Button>
                      </span>
                    </div>
                  ))}
                  <Button
                    className="mt-3 max-w-full"
                    size="sm"
                    disabled={!token || !entry?.configured || starting !== null}
                    onClick={() => void startConnection(p.key)}
                  >
                    <span className="truncate">
                      {own.length === 0 ? `Connect ${p.name}` : `Add ${p.name} connection`}
                    </span>
                  </Button>
                </article>
              );
            })}
          </div>
        </section>
      ) : (
        <section className="mt-4">
          <p className="text-sm text-zinc-500">Select a private connection, then manage its routes below.</p>
          {loading ? <p className="text-sm">Loading connections</p> : null}
          {connectionsCount === 0 && !loading ? (
            <div className="mt-3">
              <h2 className="font-medium">No connections yet</h2>
              <p className="text-sm">Create a connection to start routing events into channels.</p>
              <Button size="sm" variant="outline" onClick={() => setTab("marketplace")}>
                Browse available apps
              </Button>
            </div>
          ) : (
            <>
              <div className="mt-3 flex flex-wrap gap-3">
                {PROVIDERS.filter((p) => manageable(p.key).length > 0).map((p) => (
                  <div key={p.key} className="min-w-0 max-w-full rounded border p-2">
                    <h3 className="text-sm font-medium">{`${p.name} connections`}</h3>
                    {manageable(p.key).map((i) => (
                      <Button
                        key={i.id}
                        className="max-w-full"
                        title={connectionName(i)}
                        size="sm"
                        variant={provider === p.key && connection?.id === i.id ? "secondary" : "ghost"}
                        onClick={() => {
                          pickProvider(p.key);
                          setChosenConnection((c) => ({ ...c, [p.key]: i.id }));
                          const r = resources[i.id];
                          if (r) resetSelection(p.key, r);
                        }}
                      >
                        <span className="truncate">
                          {connectionName(i)} · {routeCount(routeGroups(i, channels).length)}
                        </span>
                      </Button>
                    ))}
                  </div>
                ))}
                {PROVIDERS.some((p) => manageable(p.key).length === 0 && visibleRoutes(p.key).length > 0) ? (
                  <div className="rounded border p-2">
                    <h3 className="text-sm font-medium">Apps with visible routes</h3>
                    {PROVIDERS.filter(
                      (p) => manageable(p.key).length === 0 && visibleRoutes(p.key).length > 0,
                    ).map((p) => (
                      <Button key={p.key} size="sm" variant="ghost" onClick={() => pickProvider(p.key)}>
                        {p.name}
                      </Button>
                    ))}
                  </div>
                ) : null}
              </div>

              <section className="mt-6" aria-label={`${info.name} routes`}>
                <h2 className="text-lg font-semibold">{`${info.name} routes`}</h2>
                <p className="text-sm text-zinc-500">
                  {info.subtitle} {connection?.externalAccountLogin ?? ""}
                </p>
                {connection ? (
                  <div className="mt-3 grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,2fr)]">
                    <div className="min-w-0">
                      <h3 className="font-medium">Routes</h3>
                      <p className="text-xs text-zinc-500">Connection: {connectionName(connection)}</p>
                      <Button size="sm" variant="outline" onClick={startNewRoute}>
                        Add new route
                      </Button>
                      <ul className="mt-2 space-y-1">
                        {groups.length === 0 && route !== NEW_ROUTE ? (
                          <li className="text-sm">No routes yet. Add a route to start sending events.</li>
                        ) : null}
                        {route === NEW_ROUTE ? (
                          <li className="rounded border p-2 text-sm">
                            New route <span>Draft</span> <span>Configure this route below.</span>
                          </li>
                        ) : null}
                        {groups.map((g) => (
                          <li key={g.key} className="flex items-center gap-2 rounded border p-2 text-sm">
                            <button
                              type="button"
                              className="min-w-0 flex-1 break-words text-left"
                              onClick={() => selectGroup(g)}
                            >
                              {`#${g.channelName}`} {route === g.key ? <span>Selected route</span> : null}
                              {g.legacy ? <span>Legacy</span> : null}{" "}
                              <span className="text-zinc-500">
                                {resourceSummary(g.resourceNames)} - {eventSummary(g.events)}
                              </span>{" "}
                              <span>
                                {g.legacy && g.canManage
                                  ? "Remove only"
                                  : g.canManage
                                    ? "Configurable"
                                    : "Channel access"}
                              </span>
                            </button>
                            {g.canManage ? (
                              <Button
                                size="sm"
                                variant="ghost"
                                className="shrink-0 whitespace-nowrap"
                                onClick={() => void deleteGroup(g)}
                              >
                                Remove route
                              </Button>
                            ) : null}
                          </li>
                        ))}
                      </ul>
                    </div>
                    <div className="min-w-0 space-y-3">
                      <h3 className="font-medium">Route settings</h3>
                      <p className="text-sm">
                        {editingGroup ? "Editing route" : "New route"}:{" "}
                        {editingGroup
                          ? `Editing #${editingGroup.channelName}: ${resourceSummary(editingGroup.resourceNames)}.`
                          : `Create a ${info.name} route from ${connectionName(connection)} to a channel.`}
                      </p>
                      <label className="block text-sm font-medium">
                        Destination channel
                        <select
                          className="mt-1 block w-full rounded border px-2 py-1"
                          value={channelId}
                          onChange={(e) => setChannelId(e.target.value)}
                        >
                          <option value="">Select channel</option>
                          {destinations.map((c) => (
                            <option key={c.id} value={c.id}>{`#${c.name}`}</option>
                          ))}
                        </select>
                      </label>
                      {provider === "vercel" ? (
                        <label className="block text-sm font-medium">
                          Target
                          <select
                            className="mt-1 block w-full rounded border px-2 py-1"
                            value={target}
                            onChange={(e) => setTarget(e.target.value as VercelTarget)}
                          >
                            {VERCEL_TARGETS.map(([id, label]) => (
                              <option key={id} value={id}>
                                {label}
                              </option>
                            ))}
                          </select>
                        </label>
                      ) : null}
                      {resourceField()}
                      {provider === "railway" ? (
                        <p className="text-xs text-zinc-500">
                          Quorvel creates and removes Railway webhooks for the selected projects
                          automatically.
                        </p>
                      ) : null}
                      <fieldset>
                        <legend className="text-sm font-medium">Events</legend>
                        {info.events.map(([id, label]) => (
                          <label key={id} className="flex gap-2 text-sm">
                            <input
                              type="checkbox"
                              checked={providerEvents.includes(id)}
                              onChange={() =>
                                setEvents((e) => ({ ...e, [provider]: toggleEvent(providerEvents, id) }))
                              }
                            />
                            {label}
                          </label>
                        ))}
                      </fieldset>
                      <Button disabled={!canSave} onClick={() => void saveRoute()}>
                        Save route
                      </Button>
                    </div>
                  </div>
                ) : visibleRoutes(provider).length > 0 ? (
                  <div className="mt-3">
                    <h3 className="font-medium">Routes</h3>
                    <p className="text-sm text-zinc-500">Routes visible through channels you can access.</p>
                    <ul>
                      {visibleRoutes(provider).map(({ sub }) => (
                        <li key={sub.id} className="text-sm">
                          {info.name} ·{" "}
                          {`#${channels.find((c) => c.id === sub.channelId)?.name ?? "channel"}`} ·{" "}
                          {sub.externalResourceName} · {eventSummary(sub.events)} ·{" "}
                          {sub.canManage ? "Configurable" : "Channel access"}
                        </li>
                      ))}
                    </ul>
                    <p className="text-sm">{`Create a ${info.name} connection to configure your own routes.`}</p>
                  </div>
                ) : (
                  <div className="mt-3">
                    <h3 className="font-medium">{`Create ${info.name} connection`}</h3>
                    <p className="text-sm">{info.emptyDescription}</p>
                  </div>
                )}
              </section>
            </>
          )}
        </section>
      )}

      <ConfirmDialog
        open={confirm !== null}
        onOpenChange={(open) => {
          if (!open && !removing) setConfirm(null);
        }}
        title={confirm ? `Remove ${connectionName(confirm)}?` : ""}
        description={
          confirm
            ? `This removes the private connection, its tokens, and ${routeCount(routeGroups(confirm, channels).length)}. Messages already posted in channels will stay visible.`
            : ""
        }
        confirmLabel="Remove connection"
        cancelLabel="Cancel"
        working={removing !== null}
        onConfirm={() => (confirm ? removeConnection(confirm) : undefined)}
      />
    </div>
  );
}

export default AppsScreen;
