// @vitest-environment jsdom
import { editable, nextFrame, press, shimLayout, typeText } from "@client/shared/richtext/editorTesting";
import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ComposerDrafts, threadDraftKey } from "../composer/drafts";
import { ThreadComposer } from "./ThreadComposer";

beforeEach(() => {
  shimLayout();
});

describe("a thread's reply box", () => {
  it("keeps its draft when the thread closes and opens again, apart from other threads, and sends it", async () => {
    const drafts = new ComposerDrafts();
    const onSend = vi.fn();
    const open = (parent: string) =>
      render(<ThreadComposer onSend={onSend} drafts={drafts} channelId="c1" parentMessageId={parent} />);

    const first = open("p1");
    act(() => editable().focus());
    typeText("half a reply");
    first.unmount();
    expect(drafts.text(threadDraftKey("c1", "p1"))).toBe("<p>half a reply</p>");

    const other = open("p2");
    expect(editable().textContent).toBe("");
    other.unmount();

    open("p1");
    expect(editable().textContent).toBe("half a reply");
    press("Enter");
    await nextFrame();
    expect(onSend).toHaveBeenCalledWith("<p>half a reply</p>", []);
    expect(drafts.getSnapshot().size).toBe(0);
  });
});
