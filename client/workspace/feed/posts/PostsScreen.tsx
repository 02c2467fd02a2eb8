// The "Posts" tab: the list of posts, or one post with its comments.

import { errorText } from "@client/core/request";
import { sanitizePostHtml } from "@client/core/sanitize";
import { Button } from "@client/core/ui/Button";
import { ConfirmDialog } from "@client/core/ui/ConfirmDialog";
import { Input } from "@client/core/ui/Field";
import { Spinner } from "@client/core/ui/Spinner";
import { InitialsAvatar } from "@client/shared/Avatar";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { ArrowLeft, MessageSquare, MoreHorizontal } from "lucide-react";
import { type FormEvent, type ReactElement, type ReactNode, useEffect, useRef, useState } from "react";
import { PostDialog } from "./PostDialog";
import { authorName, isEdited, personInitials, postDate, postDateTime, postExcerpt } from "./postFormat";
import type { Post, PostComment, PostsApi } from "./postsApi";

export interface PostsScreenProps {
  token: string | null;
  currentUserId: string | null;
  api: PostsApi;
  /** The number of posts as this screen last loaded or created them. */
  onCountChange?(count: number): void;
}

export function PostsScreen({ token, currentUserId, api, onCountChange }: PostsScreenProps): ReactElement {
  const [posts, setPosts] = useState<Post[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [openPostId, setOpenPostId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const countChange = useRef(onCountChange);
  countChange.current = onCountChange;

  useEffect(() => {
    if (!token) return;
    let live = true;
    setLoading(true);
    setError(null);
    api
      .listPosts()
      .then(
        (list) => {
          if (!live) return;
          setPosts(list);
          countChange.current?.(list.length);
        },
        (failure: unknown) => live && setError(errorText(failure, "Failed to fetch posts")),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [token, api]);

  const create = async (title: string, content: string) => {
    if (!token) return;
    const post = await api.createPost(title, content);
    setPosts((list) => {
      const next = [post, ...list];
      onCountChange?.(next.length);
      return next;
    });
    setCreating(false);
  };

  const removed = (postId: string) => {
    setPosts((list) => {
      const next = list.filter((p) => p.id !== postId);
      onCountChange?.(next.length);
      return next;
    });
    setOpenPostId(null);
  };

  if (openPostId) {
    return (
      <div className="animate-[fade-in_0.2s_ease-out]">
        <PostScreen
          postId={openPostId}
          token={token}
          currentUserId={currentUserId}
          api={api}
          onBack={() => setOpenPostId(null)}
          onUpdated={(post) => setPosts((list) => list.map((p) => (p.id === post.id ? post : p)))}
          onDeleted={() => removed(openPostId)}
        />
      </div>
    );
  }

  let body: ReactNode;
  if (loading && posts.length === 0) {
    body = (
      <div role="status" className="flex items-center gap-2 py-12 text-sm text-ink-muted">
        <Spinner /> Loading posts...
      </div>
    );
  } else if (error) {
    body = <p className="py-12 text-center text-sm text-danger">{error}</p>;
  } else if (posts.length === 0) {
    body = (
      <div className="py-16 text-center">
        <p className="font-medium">No posts yet</p>
        <p className="mt-1 text-sm text-ink-muted">Be the first to share something with your team</p>
        <Button className="mt-4" onClick={() => setCreating(true)}>
          Create First Post
        </Button>
      </div>
    );
  } else {
    body = (
      <ul aria-label="Posts" className="flex flex-col gap-3">
        {posts.map((post) => (
          <li key={post.id}>
            <PostCard post={post} onOpen={() => setOpenPostId(post.id)} />
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="animate-[fade-in_0.2s_ease-out]">
      <div className="mb-4 flex items-start justify-between gap-4">
        <div>
          <h2 className="text-base font-semibold">Posts</h2>
          <p className="text-sm text-ink-muted">Share knowledge and updates with your team</p>
        </div>
        <Button onClick={() => setCreating(true)}>New Post</Button>
      </div>
      {body}
      <PostDialog open={creating} mode="create" onSubmit={create} onClose={() => setCreating(false)} />
    </div>
  );
}

export function PostCard({ post, onOpen }: { post: Post; onOpen(): void }): ReactElement {
  const commenters = (post.recent_commenters ?? []).slice(0, 3);
  const count = post.comment_count ?? 0;
  return (
    <button
      type="button"
      onClick={onOpen}
      className="flex w-full cursor-pointer flex-col gap-2 rounded-lg border border-hair p-4 text-left hover:bg-hover"
    >
      <span className="text-base font-semibold">{post.title}</span>
      <span className="flex items-center gap-2 text-xs text-ink-muted">
        <InitialsAvatar
          colourKey={post.author_id}
          initials={personInitials(post.author_first_name, post.author_last_name)}
          size={22}
        />
        <span className="text-ink">{authorName(post.author_first_name, post.author_last_name)}</span>
        <span>{postDate(post.created_at)}</span>
        {isEdited(post) && <span>edited</span>}
        {count > 0 && (
          <span className="ml-auto flex items-center gap-1" data-testid="post-comments">
            <span className="flex -space-x-1.5">
              {commenters.map((person, index) => (
                <span key={person.id} style={{ zIndex: commenters.length - index }} className="relative">
                  <InitialsAvatar
                    colourKey={person.id}
                    initials={personInitials(person.first_name, person.last_name)}
                    size={20}
                    className="ring-2 ring-background"
                  />
                </span>
              ))}
            </span>
            <MessageSquare aria-hidden size={12} />
            {count}
          </span>
        )}
      </span>
      <span className="text-sm text-ink-muted">{postExcerpt(post.content)}</span>
    </button>
  );
}

function AuthorMenu({ label, items }: { label: string; items: { label: string; onSelect(): void }[] }) {
  return (
    <Menu.Root>
      <Menu.Trigger aria-label={label} className="cursor-pointer rounded p-1 hover:bg-hover">
        <MoreHorizontal size={16} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          align="end"
          className="z-50 min-w-32 rounded-md border border-hair bg-popover p-1 shadow-pop"
        >
          {items.map((item) => (
            <Menu.Item
              key={item.label}
              onSelect={item.onSelect}
              className="cursor-pointer rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover"
            >
              {item.label}
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

interface PostScreenProps {
  postId: string;
  token: string | null;
  currentUserId: string | null;
  api: PostsApi;
  onBack(): void;
  onUpdated(post: Post): void;
  onDeleted(): void;
}

export function PostScreen({
  postId,
  token,
  currentUserId,
  api,
  onBack,
  onUpdated,
  onDeleted,
}: PostScreenProps) {
  const [post, setPost] = useState<Post | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editOpen, setEditOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);

  useEffect(() => {
    if (!token) return;
    let live = true;
    setLoading(true);
    setError(null);
    api
      .getPost(postId)
      .then(
        (found) => live && setPost(found),
        (failure: unknown) => live && setError(errorText(failure, "Failed to fetch post")),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [token, postId, api]);

  const isAuthor = Boolean(post && currentUserId && post.author_id === currentUserId);

  const save = async (title: string, content: string) => {
    if (!token) return;
    const updated = await api.updatePost(postId, title, content);
    setPost(updated);
    onUpdated(updated);
    setEditOpen(false);
  };

  const remove = async () => {
    if (!token) return;
    try {
      await api.deletePost(postId);
      setDeleteOpen(false);
      onDeleted();
    } catch {
      // The screen stays as it was.
    }
  };

  let body: ReactNode;
  if (loading) body = <Spinner />;
  else if (error) body = <p className="text-sm text-danger">{error}</p>;
  else if (!post) body = <p className="text-sm text-ink-muted">Post not found</p>;
  else
    body = (
      <article aria-label={post.title} className="flex flex-col gap-3">
        <div className="flex items-start justify-between gap-2">
          <h2 className="text-xl font-semibold">{post.title}</h2>
          {isAuthor && (
            <AuthorMenu
              label="Post actions"
              items={[
                { label: "Edit Post", onSelect: () => setEditOpen(true) },
                { label: "Delete Post", onSelect: () => setDeleteOpen(true) },
              ]}
            />
          )}
        </div>
        <div className="flex items-center gap-2 text-sm text-ink-muted">
          <InitialsAvatar
            colourKey={post.author_id}
            initials={personInitials(post.author_first_name, post.author_last_name)}
            size={28}
          />
          <span className="text-ink">{authorName(post.author_first_name, post.author_last_name)}</span>
          <span>{postDateTime(post.created_at)}</span>
          {isEdited(post) && <span>• edited</span>}
        </div>
        <div
          data-testid="post-content"
          className="post-content text-sm leading-relaxed [&_h1]:text-2xl [&_h1]:font-semibold [&_h2]:text-xl [&_h2]:font-semibold [&_h3]:text-lg [&_h3]:font-semibold [&_ol]:list-decimal [&_ol]:pl-6 [&_ul]:list-disc [&_ul]:pl-6 [&_pre]:rounded [&_pre]:bg-surface-sunken [&_pre]:p-2 [&_a]:text-signal [&_a]:underline"
          // Another user's HTML: sanitised to the editor's own formatting and headings.
          // biome-ignore lint/security/noDangerouslySetInnerHtml: sanitizePostHtml is the message sanitiser with headings
          dangerouslySetInnerHTML={{ __html: sanitizePostHtml(post.content) }}
        />
        <Comments postId={post.id} token={token} currentUserId={currentUserId} api={api} />
        <PostDialog
          open={editOpen}
          mode="edit"
          initialTitle={post.title}
          initialContent={post.content}
          onSubmit={save}
          onClose={() => setEditOpen(false)}
        />
        <ConfirmDialog
          open={deleteOpen}
          onOpenChange={setDeleteOpen}
          title="Delete Post?"
          description="This action cannot be undone. This will permanently delete the post and all its comments."
          confirmLabel="Delete"
          onConfirm={remove}
        />
      </article>
    );

  return (
    <div className="flex flex-col gap-4">
      <Button variant="ghost" size="sm" className="self-start" onClick={onBack}>
        <ArrowLeft aria-hidden size={14} /> Back to Posts
      </Button>
      {body}
    </div>
  );
}

export function Comments({
  postId,
  token,
  currentUserId,
  api,
}: {
  postId: string;
  token: string | null;
  currentUserId: string | null;
  api: PostsApi;
}) {
  const [comments, setComments] = useState<PostComment[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);

  useEffect(() => {
    if (!token) return;
    let live = true;
    setLoading(true);
    api
      .listComments(postId)
      .then(
        (list) => live && setComments(list),
        (failure: unknown) => {
          if (!live) return;
          setComments([]);
          setError(errorText(failure, "Failed to fetch comments"));
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [token, postId, api]);

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (!token || !draft.trim()) return;
    try {
      const comment = await api.addComment(postId, draft);
      setComments((list) => [comment, ...list]);
      setDraft("");
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Failed to create comment"));
    }
  };

  const saveEdit = async () => {
    if (!token || !editing?.text.trim()) return;
    const previous = comments;
    const { id, text } = editing;
    // Shown at once; the answer replaces it, a failure puts the old list back.
    setComments((list) =>
      list.map((c) => (c.id === id ? { ...c, content: text, updated_at: new Date().toISOString() } : c)),
    );
    try {
      const saved = await api.updateComment(id, text);
      setComments((list) => list.map((c) => (c.id === id ? saved : c)));
      setEditing(null);
      setError(null);
    } catch (failure) {
      setComments(previous);
      setError(errorText(failure, "Failed to update comment"));
    }
  };

  const remove = async (id: string) => {
    if (!token) return;
    const previous = comments;
    setComments((list) => list.filter((c) => c.id !== id));
    try {
      await api.deleteComment(id);
    } catch (failure) {
      setComments(previous);
      setError(errorText(failure, "Failed to delete comment"));
    }
  };

  return (
    <section aria-label="Comments" className="mt-4 flex flex-col gap-3 border-t border-hair pt-4">
      <h3 className="font-semibold">Comments{comments.length > 0 ? ` (${comments.length})` : ""}</h3>
      <form onSubmit={add} className="flex gap-2">
        <Input
          aria-label="Add a comment..."
          placeholder="Add a comment..."
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
        <Button type="submit" disabled={!draft.trim()}>
          Post
        </Button>
      </form>
      {error && <p className="text-sm text-danger">{error}</p>}
      {loading && comments.length === 0 ? (
        <Spinner />
      ) : comments.length === 0 ? (
        <p className="text-sm text-ink-muted">No comments yet. Be the first to comment!</p>
      ) : (
        <ul className="flex flex-col gap-3">
          {comments.map((comment) => (
            <li key={comment.id} data-comment-id={comment.id} className="flex gap-2">
              <InitialsAvatar
                colourKey={comment.author_id}
                initials={personInitials(comment.author_first_name, comment.author_last_name)}
                size={28}
              />
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <div className="flex items-center gap-2 text-xs text-ink-muted">
                  <span className="font-medium text-ink">
                    {authorName(comment.author_first_name, comment.author_last_name)}
                  </span>
                  <span>{postDateTime(comment.created_at)}</span>
                  {isEdited(comment) && <span>• edited</span>}
                  {comment.author_id === currentUserId && editing?.id !== comment.id && (
                    <span className="ml-auto">
                      <AuthorMenu
                        label="Comment actions"
                        items={[
                          {
                            label: "Edit",
                            onSelect: () => setEditing({ id: comment.id, text: comment.content }),
                          },
                          { label: "Delete", onSelect: () => void remove(comment.id) },
                        ]}
                      />
                    </span>
                  )}
                </div>
                {editing?.id === comment.id ? (
                  <div className="flex gap-2">
                    <Input
                      autoFocus
                      aria-label="Edit comment"
                      value={editing.text}
                      onChange={(event) => setEditing({ id: comment.id, text: event.target.value })}
                    />
                    <Button size="sm" onClick={() => void saveEdit()}>
                      Save
                    </Button>
                    <Button size="sm" variant="outline" onClick={() => setEditing(null)}>
                      Cancel
                    </Button>
                  </div>
                ) : (
                  <p className="whitespace-pre-wrap break-words text-sm">{comment.content}</p>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
