import { describe, expect, it } from "vitest";
import { matchPeople } from "./NewDirectMessage";
import type { MemberWithPresence } from "./WorkspaceDataController";

const person = (id: string, firstName: string, lastName: string, email: string): MemberWithPresence => ({
  id,
  firstName,
  lastName,
  email,
  presence: "online",
});

const people = [
  person("u1", "Dana", "Reyes", "demo1@quorvel.test"),
  person("u2", "Lee", "Chen", "lee@quorvel.test"),
  person("u3", "", "", "nameless@quorvel.test"),
];

describe("finding a person to write to", () => {
  it.each([
    ["everyone for nothing typed", "", ["u1", "u2", "u3"]],
    ["by first name, any case", "LEE", ["u2"]],
    ["by every word, in any order", "chen lee", ["u2"]],
    ["by address", "demo1@", ["u1"]],
    ["someone without a name by address", "nameless", ["u3"]],
    ["no one for a word nobody has", "zed", []],
  ])("%s", (_name, query, expected) => {
    expect(matchPeople(people, query).map((p) => p.id)).toEqual(expected);
  });
});
