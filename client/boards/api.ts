import { chatRequest } from "@client/core/services";
import type { CardFields, CardPatch, TaskBoard, TaskCard, TaskCardDetails, TaskList } from "./types";

type Method = "GET" | "POST" | "PATCH" | "DELETE";

/**
 * A board request of the chat service. A refusal raises `QuorvelApiError` with the body's `error`
 * when it is text, else "Request failed (status)"; a 204 answer yields nothing.
 */
export async function tasksRequest<T>(
  token: string,
  path: string,
  method: Method = "GET",
  body?: unknown,
): Promise<T> {
  const response = await chatRequest.response(path, {
    method,
    token,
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
  listBoards: (token: string) => tasksRequest<{ boards: TaskBoard[] }>(token, "/task-boards"),
  createBoard: (token: string, name: string) =>
    tasksRequest<{ board: TaskBoard }>(token, "/task-boards", "POST", { name }),
  getBoard: (token: string, boardId: string) =>
    tasksRequest<{ board: TaskBoard; lists: TaskList[]; cards: TaskCard[] }>(
      token,
      `/task-boards/${seg(boardId)}`,
    ),
  renameBoard: (token: string, boardId: string, name: string) =>
    tasksRequest<{ board: TaskBoard }>(token, `/task-boards/${seg(boardId)}`, "PATCH", { name }),
  deleteBoard: (token: string, boardId: string) =>
    tasksRequest<void>(token, `/task-boards/${seg(boardId)}`, "DELETE"),
  createList: (token: string, boardId: string, name: string) =>
    tasksRequest<{ list: TaskList }>(token, `/task-boards/${seg(boardId)}/lists`, "POST", { name }),
  updateList: (token: string, listId: string, patch: { name: string } | { position: number }) =>
    tasksRequest<{ list: TaskList }>(token, `/task-lists/${seg(listId)}`, "PATCH", patch),
  deleteList: (token: string, listId: string) =>
    tasksRequest<void>(token, `/task-lists/${seg(listId)}`, "DELETE"),
  createCard: (token: string, listId: string, fields: CardFields) =>
    tasksRequest<{ card: TaskCard }>(token, `/task-lists/${seg(listId)}/cards`, "POST", fields),
  updateCard: (token: string, cardId: string, patch: CardPatch) =>
    tasksRequest<{ card: TaskCard }>(token, `/task-cards/${seg(cardId)}`, "PATCH", patch),
  moveCard: (token: string, cardId: string, toListId: string, position: number) =>
    tasksRequest<{ card: TaskCard }>(token, `/task-cards/${seg(cardId)}/move`, "POST", {
      toListId,
      position,
    }),
  deleteCard: (token: string, cardId: string) =>
    tasksRequest<void>(token, `/task-cards/${seg(cardId)}`, "DELETE"),
  getCardDetails: (token: string, cardId: string): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/details`),
  addLabel: (
    token: string,
    cardId: string,
    label: { labelId: string } | { name: string; color: string },
  ): Details => tasksRequest(token, `/task-cards/${seg(cardId)}/labels`, "POST", label),
  removeLabel: (token: string, cardId: string, labelId: string): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/labels/${seg(labelId)}`, "DELETE"),
  createChecklist: (token: string, cardId: string, title = "Checklist"): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/checklists`, "POST", { title }),
  renameChecklist: (token: string, checklistId: string, title: string): Details =>
    tasksRequest(token, `/task-checklists/${seg(checklistId)}`, "PATCH", { title }),
  deleteChecklist: (token: string, checklistId: string): Details =>
    tasksRequest(token, `/task-checklists/${seg(checklistId)}`, "DELETE"),
  addChecklistItem: (token: string, checklistId: string, text: string): Details =>
    tasksRequest(token, `/task-checklists/${seg(checklistId)}/items`, "POST", { text }),
  updateChecklistItem: (
    token: string,
    itemId: string,
    patch: { checked: boolean } | { text: string },
  ): Details => tasksRequest(token, `/task-checklist-items/${seg(itemId)}`, "PATCH", patch),
  deleteChecklistItem: (token: string, itemId: string): Details =>
    tasksRequest(token, `/task-checklist-items/${seg(itemId)}`, "DELETE"),
  attachFile: (token: string, cardId: string, attachmentId: string): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/attachments`, "POST", { attachmentId }),
  removeAttachment: (token: string, cardId: string, attachmentId: string): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/attachments/${seg(attachmentId)}`, "DELETE"),
  addComment: (token: string, cardId: string, body: string): Details =>
    tasksRequest(token, `/task-cards/${seg(cardId)}/comments`, "POST", { body }),
  deleteComment: (token: string, commentId: string): Details =>
    tasksRequest(token, `/task-card-comments/${seg(commentId)}`, "DELETE"),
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
