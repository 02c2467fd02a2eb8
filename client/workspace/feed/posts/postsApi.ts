// The posts operations of the core service. Each failure has its own fixed text; the
// body of a refused answer is not read.
import { coreRequest } from "@client/core/services";

export interface Person {
  id: string;
  first_name: string;
  last_name: string;
}

export interface Post {
  id: string;
  title: string;
  content: string;
  author_id: string;
  author_first_name: string;
  author_last_name: string;
  created_at: string;
  updated_at: string;
  comment_count?: number;
  recent_commenters?: Person[];
}

export interface PostComment {
  id: string;
  author_id: string;
  author_first_name: string;
  author_last_name: string;
  content: string;
  created_at: string;
  updated_at: string;
}

const fixed = (text: string) => ({ failureText: () => text });

export interface PostsApi {
  listPosts(token: string): Promise<Post[]>;
  createPost(token: string, title: string, content: string): Promise<Post>;
  getPost(token: string, postId: string): Promise<Post | null>;
  updatePost(token: string, postId: string, title: string, content: string): Promise<Post>;
  deletePost(token: string, postId: string): Promise<void>;
  listComments(token: string, postId: string): Promise<PostComment[]>;
  addComment(token: string, postId: string, content: string): Promise<PostComment>;
  updateComment(token: string, commentId: string, content: string): Promise<PostComment>;
  deleteComment(token: string, commentId: string): Promise<void>;
}

export const postsApi: PostsApi = {
  async listPosts(token) {
    const body = await coreRequest.json<{ posts?: Post[] }>("posts", {
      token,
      ...fixed("Failed to fetch posts"),
    });
    return body.posts ?? [];
  },
  async createPost(token, title, content) {
    const body = await coreRequest.json<{ post: Post }>("posts", {
      method: "POST",
      token,
      body: { title, content },
      ...fixed("Failed to create post"),
    });
    return body.post;
  },
  async getPost(token, postId) {
    const body = await coreRequest.json<{ post?: Post }>(["posts", postId], {
      token,
      ...fixed("Failed to fetch post"),
    });
    return body.post ?? null;
  },
  async updatePost(token, postId, title, content) {
    const body = await coreRequest.json<{ post: Post }>(["posts", postId], {
      method: "PUT",
      token,
      body: { title, content },
      ...fixed("Failed to update post"),
    });
    return body.post;
  },
  deletePost: (token, postId) =>
    coreRequest.noContent(["posts", postId], {
      method: "DELETE",
      token,
      ...fixed("Failed to delete post"),
    }),
  async listComments(token, postId) {
    const body = await coreRequest.json<{ comments?: PostComment[] }>(["posts", postId, "comments"], {
      token,
      ...fixed("Failed to fetch comments"),
    });
    return body.comments ?? [];
  },
  async addComment(token, postId, content) {
    const body = await coreRequest.json<{ comment: PostComment }>(["posts", postId, "comments"], {
      method: "POST",
      token,
      body: { content },
      ...fixed("Failed to create comment"),
    });
    return body.comment;
  },
  async updateComment(token, commentId, content) {
    const body = await coreRequest.json<{ comment: PostComment }>(["comments", commentId], {
      method: "PUT",
      token,
      body: { content },
      ...fixed("Failed to update comment"),
    });
    return body.comment;
  },
  deleteComment: (token, commentId) =>
    coreRequest.noContent(["comments", commentId], {
      method: "DELETE",
      token,
      ...fixed("Failed to delete comment"),
    }),
};
