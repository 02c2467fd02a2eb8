import { chatRequest } from "@client/core/services";
import type {
  CardFields,
  CardPatch,
  TaskBoard,
  TaskCard,
  TaskCardDetails,
  TaskCardSummary,
  TaskList,
} from "./types";

type Method = "GET" | "POST" | "PATCH" | "DELETE";

/**
 * A board request of the chat service. A refusal raises `QuorvelApiError` with the body's `error`
 * when it is text, else "Request failed (status)"; a 204 answer yields nothing.
 */
export async function tasksRequest<T>(path: string, method: Method = "GET", body?: unknown): Promise<T> {
  const response = await chatRequest.response(path, {
    method,
    body,
    failureText: (answer, payload) => {
      const error = (payload as { error?: unknown } | null)?.error;
      return typeof error === "string" ? error : `Request failed (${answer.status})`;
    },
  });
  if (response.status === 204) return undefined as T;
  return (await response.json()) as T;
}

const seg = encodeURIComponent;
type Details = Promise<{ details: TaskCardDetails }>;

/** Every board operation of the chat service. */
export const TasksApi = {
  listBoards: () => tasksRequest<{ boards: TaskBoard[] }>("/task-boards"),
  createBoard: (name: string) => tasksRequest<{ board: TaskBoard }>("/task-boards", "POST", { name }),
  getBoard: (boardId: string) =>
    tasksRequest<{
      board: TaskBoard;
      lists: TaskList[];
      cards: TaskCard[];
      cardSummaries?: Record<string, TaskCardSummary>;
    }>(`/task-boards/${seg(boardId)}`),
  renameBoard: (boardId: string, name: string) =>
    tasksRequest<{ board: TaskBoard }>(`/task-boards/${seg(boardId)}`, "PATCH", { name }),
  deleteBoard: (boardId: string) => tasksRequest<void>(`/task-boards/${seg(boardId)}`, "DELETE"),
  createList: (boardId: string, name: string) =>
    tasksRequest<{ list: TaskList }>(`/task-boards/${seg(boardId)}/lists`, "POST", { name }),
  updateList: (listId: string, patch: { name: string } | { position: number }) =>
    tasksRequest<{ list: TaskList }>(`/task-lists/${seg(listId)}`, "PATCH", patch),
  deleteList: (listId: string) => tasksRequest<void>(`/task-lists/${seg(listId)}`, "DELETE"),
  createCard: (listId: string, fields: CardFields) =>
    tasksRequest<{ card: TaskCard }>(`/task-lists/${seg(listId)}/cards`, "POST", fields),
  updateCard: (cardId: string, patch: CardPatch) =>
    tasksRequest<{ card: TaskCard }>(`/task-cards/${seg(cardId)}`, "PATCH", patch),
  moveCard: (cardId: string, toListId: string, position: number) =>
    tasksRequest<{ card: TaskCard }>(`/task-cards/${seg(cardId)}/move`, "POST", {
      toListId,
      position,
    }),
  deleteCard: (cardId: string) => tasksRequest<void>(`/task-cards/${seg(cardId)}`, "DELETE"),
  getCardDetails: (cardId: string): Details => tasksRequest(`/task-cards/${seg(cardId)}/details`),
  addLabel: (cardId: string, label: { labelId: string } | { name: string; color: string }): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/labels`, "POST", label),
  removeLabel: (cardId: string, labelId: string): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/labels/${seg(labelId)}`, "DELETE"),
  createChecklist: (cardId: string, title = "Checklist"): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/checklists`, "POST", { title }),
  renameChecklist: (checklistId: string, title: string): Details =>
    tasksRequest(`/task-checklists/${seg(checklistId)}`, "PATCH", { title }),
  deleteChecklist: (checklistId: string): Details =>
    tasksRequest(`/task-checklists/${seg(checklistId)}`, "DELETE"),
  addChecklistItem: (checklistId: string, text: string): Details =>
    tasksRequest(`/task-checklists/${seg(checklistId)}/items`, "POST", { text }),
  updateChecklistItem: (itemId: string, patch: { checked: boolean } | { text: string }): Details =>
    tasksRequest(`/task-checklist-items/${seg(itemId)}`, "PATCH", patch),
  deleteChecklistItem: (itemId: string): Details =>
    tasksRequest(`/task-checklist-items/${seg(itemId)}`, "DELETE"),
  attachFile: (cardId: string, attachmentId: string): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/attachments`, "POST", { attachmentId }),
  removeAttachment: (cardId: string, attachmentId: string): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/attachments/${seg(attachmentId)}`, "DELETE"),
  addComment: (cardId: string, body: string): Details =>
    tasksRequest(`/task-cards/${seg(cardId)}/comments`, "POST", { body }),
  deleteComment: (commentId: string): Details =>
    tasksRequest(`/task-card-comments/${seg(commentId)}`, "DELETE"),
};

export type TasksApiShape = typeof TasksApi;

/** A new list or card goes after the last one; moves take the neighbours at the drop place. */
export function positionBetween(before?: number | null, after?: number | null): number {
  const hasBefore = before !== undefined && before !== null;
  const hasAfter = after !== undefined && after !== null;
  if (hasBefore && hasAfter) return (before + after) / 2;
  if (hasBefore) return before + 1024;
  if (hasAfter) return after / 2;
  return 1024;
}
