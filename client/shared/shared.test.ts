import { makeToken } from "@client/testing/fixtures";
import { afterEach, describe, expect, it, vi } from "vitest";
import { avatarStyle, displayName, fullNameOf, hash31, initialsOf } from "./avatar";
import { UserCache } from "./userCache";

describe("avatars and names", () => {
  it("colours people by a hash of their id and keeps the fixed tones", () => {
    expect(hash31("a")).toBe(97);
    expect(hash31("ab")).toBe(97 * 31 + 98);
    expect(avatarStyle("a").background).toBe(
      ["#2b2b2b", "#3d5cc4", "#8a8a8a", "#5c5c5c", "#d9531a", "#2e49a8"][97 % 6],
    );
    expect(avatarStyle("me", "me")).toEqual({ background: "#3f3f46", color: "#ffffff" });
    expect(avatarStyle("x", null, "bot")).toEqual({ background: "#040404", color: "#f6641f" });
    expect(avatarStyle("x", null, "app")).toEqual({ background: "#1f2328", color: "#ffffff" });
    // Large ids stay within 32 bits.
    expect(hash31("x".repeat(1000))).toBeLessThan(2 ** 32);
  });

  it.each([
    [{ firstName: "Ada", lastName: "Lovelace", email: "ada@x.test" }, "Ada Lovelace", "AL"],
    [{ firstName: "", lastName: "", email: "grace@x.test" }, "grace", "GR"],
    [{ firstName: " ", lastName: null, email: "@x.test" }, "@x.test", "@X"],
  ])("names %j", (member, name, initials) => {
    expect(displayName(member)).toBe(name);
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    [
      "a full name, trimmed",
      { firstName: " Ada", lastName: "Lovelace " },
      "Ada Lovelace",
      "Ada Lovelace",
      "Ada Lovelace",
    ],
    ["a first name only", { firstName: "Ada", lastName: "", email: "ada@x.test" }, "Ada", "Ada", "Ada"],
    ["no name", { firstName: null, lastName: " ", email: "grace@x.test" }, "", "grace", "grace@x.test"],
    ["nothing at all", {}, "", "", ""],
  ])("%s: full name, chat list name, settings name", (_name, person, full, chat, settings) => {
    expect(fullNameOf(person)).toBe(full);
    expect(displayName(person)).toBe(chat);
    expect(displayName(person, "address")).toBe(settings);
  });
});

describe("UserCache", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("shares one request per id, keeps successes and forgets failures", async () => {
    const fetchMock = vi
      .fn()
      .mockResolvedValueOnce(new Response("{}", { status: 500 }))
      .mockResolvedValue(
        new Response(JSON.stringify({ user: { id: "u9", fullName: "Nine" } }), { status: 200 }),
      );
    vi.stubGlobal("fetch", fetchMock);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const cache = new UserCache();
    await expect(cache.lookup("u9", "t")).rejects.toThrow("Failed to fetch user");
    const [a, b] = await Promise.all([cache.lookup("u9", "t"), cache.lookup("u9", "t")]);
    expect(a).toBe(b);
    expect(await cache.lookup("u9", "t")).toBe(a);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(String(fetchMock.mock.calls[1][0])).toMatch(/\/users\/u9$/);
    expect(fetchMock.mock.calls[1][1].headers).toEqual({ Authorization: "Bearer t" });
  });

  it("keeps the name it last knew for someone whose lookup now answers 404, per signed-in user", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: Record<string, Response[]> = {
      u9: [
        new Response(
          JSON.stringify({ user: { id: "u9", firstName: "Nina", lastName: "Nine", email: "n@x" } }),
        ),
        new Response(JSON.stringify({ error: "User not found" }), { status: 404 }),
        new Response(JSON.stringify({ error: "User not found" }), { status: 404 }),
        new Response("{}", { status: 500 }),
      ],
      u8: [new Response(JSON.stringify({ error: "User not found" }), { status: 404 })],
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => answers[String(url).split("/").at(-1) ?? ""]?.shift() as Response),
    );
    const storage = new Map<string, string>();
    const shared = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    };
    const me = makeToken({ sub: "me" });
    await new UserCache(shared).lookup("u9", me);

    // A later session (a reload) of the same user: the lookup answers 404.
    const again = new UserCache(shared);
    expect(await again.lookup("u9", me)).toMatchObject({
      id: "u9",
      fullName: "Nina Nine",
      firstName: "Nina",
      email: "",
    });
    expect(again.peek("u9")?.fullName).toBe("Nina Nine");
    // Another user of the same profile never learnt it; someone never met stays unknown.
    await expect(new UserCache(shared).lookup("u9", makeToken({ sub: "other" }))).rejects.toThrow();
    await expect(new UserCache(shared).lookup("u8", me)).rejects.toThrow("Failed to fetch user");
    // A failing service is no answer about the person.
    await expect(new UserCache(shared).lookup("u9", me)).rejects.toThrow("Failed to fetch user");
  });

  it("reads a former member's public profile, which carries only the names", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(
        async () =>
          new Response(
            JSON.stringify({
              user: { id: "u9", firstName: "Nina", lastName: "Nine", fullName: "Nina Nine" },
            }),
          ),
      ),
    );
    expect(await new UserCache(null).lookup("u9", "t")).toEqual({
      id: "u9",
      email: "",
      firstName: "Nina",
      lastName: "Nine",
      fullName: "Nina Nine",
      createdAt: null,
      lastSeenAt: null,
      timezone: null,
      workspaceStatus: null,
    });
  });

  it("takes a new name heard live for a cached user only, and tells its readers", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(
        async () => new Response(JSON.stringify({ user: { id: "u9", email: "n@x.test" } }), { status: 200 }),
      ),
    );
    const cache = new UserCache();
    const heard = vi.fn();
    cache.subscribe(heard);
    cache.applyProfile({ id: "u7", firstName: "Seven", lastName: "" });
    expect(cache.peek("u7")).toBeUndefined();
    expect(heard).not.toHaveBeenCalled();
    await cache.lookup("u9", "t");
    heard.mockClear();
    cache.applyProfile({ id: "u9", firstName: "Nina", lastName: "Nine" });
    expect(cache.peek("u9")).toMatchObject({ email: "n@x.test", firstName: "Nina", fullName: "Nina Nine" });
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
