import { describe, expect, it } from "vitest";
import { composerPlaceholder } from "./composerText";
import { pollRequest } from "./pollForm";

describe("poll request", () => {
  it.each([
    ["  Lunch?  ", ["A", "", " B "], { ok: true, question: "Lunch?", options: ["A", " B "] }],
    ["   ", ["A", "B"], { ok: false, error: "Please enter a question" }],
    ["Lunch?", ["A", "  "], { ok: false, error: "Please provide at least 2 options" }],
    ["Lunch?", ["A"], { ok: false, error: "Please provide at least 2 options" }],
  ])("question %j with %j", (question, options, expected) => {
    expect(pollRequest(question, options)).toEqual(expected);
  });
});

describe("composer text", () => {
  it.each([
    [{ name: "general", isDm: false }, "Message #general"],
    [{ name: "DM-ab", isDm: true, dmOtherUserName: "Ann Lee" }, "Message Ann Lee"],
    [{ name: "DM-ab", isDm: true, dmOtherUserEmail: "ann@example.com" }, "Message ann@example.com"],
    [{ name: "DM-ab", isDm: true }, "Message ab"],
  ])("placeholder for %j", (channel, placeholder) => {
    expect(composerPlaceholder(channel)).toBe(placeholder);
  });
});
