import { deferred } from "@client/testing/fixtures";
import { describe, expect, it } from "vitest";
import { InOrder } from "./inOrder";
import { putBack } from "./submitField";

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("creations in order", () => {
  it("starts each task of a key once the one before has settled, whatever its outcome", async () => {
    const order = new InOrder();
    const answers = [deferred<string>(), deferred<string>(), deferred<string>()];
    const started: number[] = [];
    const results = answers.map((answer, i) =>
      order
        .run("cards:l1", () => {
          started.push(i);
          return answer.promise;
        })
        .catch((error: Error) => `failed ${error.message}`),
    );
    await flush();
    expect(started).toEqual([0]);
    answers[0]?.reject(new Error("refused"));
    await flush();
    expect(started).toEqual([0, 1]);
    answers[1]?.resolve("two");
    await flush();
    expect(started).toEqual([0, 1, 2]);
    answers[2]?.resolve("three");
    expect(await Promise.all(results)).toEqual(["failed refused", "two", "three"]);
    await flush();
    expect(order.busyKeys).toBe(0);
  });

  it("runs other keys side by side", async () => {
    const order = new InOrder();
    const held = deferred<void>();
    const started: string[] = [];
    void order.run("cards:l1", () => {
      started.push("l1");
      return held.promise;
    });
    void order.run("cards:l2", async () => {
      started.push("l2");
    });
    await flush();
    expect(started).toEqual(["l1", "l2"]);
    held.resolve();
  });
});

describe("a refused text put back", () => {
  it.each([
    ["an empty field takes it", "", "Two", "\n", "Two"],
    ["a blank field takes it", "  ", "Two", "\n", "Two"],
    ["it follows what was typed since", "Three", "Two", "\n", "Three\nTwo"],
    ["a second one follows the first", "One\nTwo", "Four", "\n", "One\nTwo\nFour"],
    ["a one-line field keeps one line", "Doing", "Backlog", " ", "Doing Backlog"],
  ])("%s", (_case, current, failed, separator, expected) => {
    expect(putBack(current, failed, separator)).toBe(expected);
  });

  it("reads blankness as the form does", () => {
    const blankHtml = (html: string) => html.replace(/<[^>]*>/g, "").trim() === "";
    expect(putBack("<p></p>", "<p>Hi</p>", "", blankHtml)).toBe("<p>Hi</p>");
    expect(putBack("<p>New</p>", "<p>Hi</p>", "", blankHtml)).toBe("<p>New</p><p>Hi</p>");
  });
});
