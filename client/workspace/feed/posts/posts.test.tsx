// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PostDialog } from "./PostDialog";
import { Comments, PostScreen } from "./PostsScreen";
import { EXCERPT_LENGTH, isEdited, personInitials, postExcerpt } from "./postFormat";
import type { Post, PostComment, PostsApi } from "./postsApi";

const post = (fields: Partial<Post> = {}): Post => ({
  id: "p1",
  title: "Weekly review",
  content: "<h2>Agenda</h2><ul><li><p>Wins</p></li></ul>",
  author_id: "dana",
  author_first_name: "Dana",
  author_last_name: "Reyes",
  created_at: "2026-01-05T15:07:00.000Z",
  updated_at: "2026-01-05T15:07:00.000Z",
  ...fields,
});

const comment = (id: string, author: string, content: string): PostComment => ({
  id,
  author_id: author,
  author_first_name: author === "dana" ? "Dana" : "Sam",
  author_last_name: author === "dana" ? "Reyes" : "Okafor",
  content,
  created_at: "2026-01-05T16:00:00.000Z",
  updated_at: "2026-01-05T16:00:00.000Z",
});

function fakeApi(overrides: Partial<PostsApi> = {}): PostsApi {
  const fail = () => Promise.reject(new Error("not expected"));
  return {
    listPosts: async () => [post()],
    createPost: fail,
    getPost: async () => post(),
    updatePost: fail,
    deletePost: fail,
    listComments: async () => [],
    addComment: fail,
    updateComment: fail,
    deleteComment: fail,
    ...overrides,
  };
}

describe("postExcerpt", () => {
  const exactly = "a".repeat(EXCERPT_LENGTH);
  const cases: [string, string, string][] = [
    ["markup goes, blocks keep a space", "<h1>Plan</h1><p>Ship <strong>it</strong></p>", "Plan Ship it"],
    ["entities read as their characters", "<p>Fish &amp; chips &lt;3</p>", "Fish & chips <3"],
    [
      "markup written as text stays text",
      "<p>&lt;img src=x onerror=alert(1)&gt;</p>",
      "<img src=x onerror=alert(1)>",
    ],
    ["exactly 150 characters is not cut", `<p>${exactly}</p>`, exactly],
    ["151 characters are cut to 150 and ...", `<p>${exactly}b</p>`, `${exactly}...`],
    ["a long word is cut inside", `<p>${"x".repeat(400)}</p>`, `${"x".repeat(150)}...`],
    ["a tag split by the cut never counts", `<p>${"y".repeat(149)}<em>zz</em></p>`, `${"y".repeat(149)}z...`],
    ["scripts and styles add no text", "<p>a</p><script>b()</script><style>c{}</style>", "a"],
  ];
  it.each(cases)("%s", (_name, html, excerpt) => {
    expect(postExcerpt(html)).toBe(excerpt);
  });

  it("initials and the edited mark", () => {
    expect(personInitials("dana", "reyes")).toBe("DR");
    expect(personInitials("", "")).toBe("U");
    expect(isEdited(post())).toBe(false);
    expect(isEdited(post({ updated_at: "2026-01-06T00:00:00.000Z" }))).toBe(true);
  });
});

describe("PostScreen", () => {
  it("offers the author's menu to the author only, on the post and on their own comments", async () => {
    const api = fakeApi({
      listComments: async () => [comment("c1", "sam", "From Sam"), comment("c2", "dana", "From Dana")],
    });
    const shown = (userId: string) =>
      render(
        <PostScreen
          postId="p1"
          token="t"
          currentUserId={userId}
          api={api}
          onBack={() => {}}
          onUpdated={() => {}}
          onDeleted={() => {}}
        />,
      );
    const author = shown("dana");
    await screen.findByText("From Dana");
    expect(screen.getAllByRole("button", { name: "Post actions" })).toHaveLength(1);
    const commentMenus = screen.getAllByRole("button", { name: "Comment actions" });
    expect(commentMenus).toHaveLength(1);
    expect(commentMenus[0].closest("[data-comment-id]")?.getAttribute("data-comment-id")).toBe("c2");
    author.unmount();

    shown("sam");
    await screen.findByText("From Dana");
    expect(screen.queryByRole("button", { name: "Post actions" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Comment actions" })).toHaveLength(1);
  });

  it("renders the post's own formatting and nothing that runs", async () => {
    const api = fakeApi({
      getPost: async () =>
        post({
          content:
            '<h1>Title</h1><img src=x onerror="window.pwned=1"><p onclick="x()">a <a href="javascript:alert(1)">l</a></p><iframe src="https://e.x"></iframe><script>window.pwned=1</script><ol><li>one</li></ol>',
        }),
    });
    render(
      <PostScreen
        postId="p1"
        token="t"
        currentUserId="sam"
        api={api}
        onBack={() => {}}
        onUpdated={() => {}}
        onDeleted={() => {}}
      />,
    );
    const content = await screen.findByTestId("post-content");
    expect(content.querySelector("h1")?.textContent).toBe("Title");
    expect(content.querySelector("ol li")?.textContent).toBe("one");
    expect(content.querySelector("script, img, iframe, [onclick], [onerror], a[href]")).toBeNull();
  });
});

describe("Comments", () => {
  it("shows an edit at once and puts the previous comments back when it fails", async () => {
    let reject: (error: Error) => void = () => {};
    const updateComment = vi.fn(
      () =>
        new Promise<PostComment>((_resolve, fail) => {
          reject = fail;
        }),
    );
    const api = fakeApi({ listComments: async () => [comment("c1", "dana", "Old words")], updateComment });
    render(<Comments postId="p1" token="t" currentUserId="dana" api={api} />);
    await screen.findByText("Old words");

    const menu = screen.getByRole("button", { name: "Comment actions" });
    fireEvent.pointerDown(menu, { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    const field = await screen.findByRole("textbox", { name: "Edit comment" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(updateComment).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: "New words" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(updateComment).toHaveBeenCalledWith("c1", "New words");
    // While the request runs the comment already reads edited (the editing field is still open).
    const item = screen.getByText((_text, node) => node?.getAttribute("data-comment-id") === "c1");
    expect(within(item).getByText("• edited")).toBeTruthy();

    await act(async () => reject(new Error("Failed to update comment")));
    await waitFor(() => expect(screen.getByText("Failed to update comment")).toBeTruthy());
    expect(within(item).queryByText("• edited")).toBeNull();
    expect((screen.getByRole("textbox", { name: "Edit comment" }) as HTMLInputElement).value).toBe(
      "New words",
    );
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Old words")).toBeTruthy();
  });
});

describe("PostDialog", () => {
  it("keeps the dialog open with the input as typed when saving fails", async () => {
    const onSubmit = vi.fn(() => Promise.reject(new Error("Failed to create post")));
    const onClose = vi.fn();
    render(
      <PostDialog
        open
        mode="create"
        initialTitle="Launch"
        initialContent="<p>Body</p>"
        onSubmit={onSubmit}
        onClose={onClose}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Create Post" }));
    expect(await screen.findByText("Failed to create post")).toBeTruthy();
    expect(onSubmit).toHaveBeenCalledWith("Launch", "<p>Body</p>");
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Launch");
    expect(screen.getByRole("button", { name: "Create Post" })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});
