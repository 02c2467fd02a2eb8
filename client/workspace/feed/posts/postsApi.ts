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
  listPosts(): Promise<Post[]>;
  createPost(title: string, content: string): Promise<Post>;
  getPost(postId: string): Promise<Post | null>;
  updatePost(postId: string, title: string, content: string): Promise<Post>;
  deletePost(postId: string): Promise<void>;
  listComments(postId: string): Promise<PostComment[]>;
  addComment(postId: string, content: string): Promise<PostComment>;
  updateComment(commentId: string, content: string): Promise<PostComment>;
  deleteComment(commentId: string): Promise<void>;
}

export const postsApi: PostsApi = {
  async listPosts() {
    const body = await coreRequest.json<{ posts?: Post[] }>("posts", {
      ...fixed("Failed to fetch posts"),
    });
    return body.posts ?? [];
  },
  async createPost(title, content) {
    const body = await coreRequest.json<{ post: Post }>("posts", {
      method: "POST",
      body: { title, content },
      ...fixed("Failed to create post"),
    });
    return body.post;
  },
  async getPost(postId) {
    const body = await coreRequest.json<{ post?: Post }>(["posts", postId], {
      ...fixed("Failed to fetch post"),
    });
    return body.post ?? null;
  },
  async updatePost(postId, title, content) {
    const body = await coreRequest.json<{ post: Post }>(["posts", postId], {
      method: "PUT",
      body: { title, content },
      ...fixed("Failed to update post"),
    });
    return body.post;
  },
  deletePost: (postId) =>
    coreRequest.noContent(["posts", postId], {
      method: "DELETE",
      ...fixed("Failed to delete post"),
    }),
  async listComments(postId) {
    const body = await coreRequest.json<{ comments?: PostComment[] }>(["posts", postId, "comments"], {
      ...fixed("Failed to fetch comments"),
    });
    return body.comments ?? [];
  },
  async addComment(postId, content) {
    const body = await coreRequest.json<{ comment: PostComment }>(["posts", postId, "comments"], {
      method: "POST",
      body: { content },
      ...fixed("Failed to create comment"),
    });
    return body.comment;
  },
  async updateComment(commentId, content) {
    const body = await coreRequest.json<{ comment: PostComment }>(["comments", commentId], {
      method: "PUT",
      body: { content },
      ...fixed("Failed to update comment"),
    });
    return body.comment;
  },
  deleteComment: (commentId) =>
    coreRequest.noContent(["comments", commentId], {
      method: "DELETE",
      ...fixed("Failed to delete comment"),
    }),
};
