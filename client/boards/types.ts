// Board records as the chat service sends them (already camelCase on the wire).

export interface TaskBoard {
  id: string;
  name: string;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
}

export interface TaskList {
  id: string;
  boardId: string;
  name: string;
  position: number;
  createdAt: number;
  updatedAt: number;
}

export interface TaskCard {
  id: string;
  boardId: string;
  listId: string;
  title: string;
  description: string | null;
  assigneeId: string | null;
  dueDate: number | null;
  position: number;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
}

export interface TaskLabel {
  id: string;
  boardId: string;
  name: string;
  color: string;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
}

export interface TaskChecklistItem {
  id: string;
  checklistId: string;
  text: string;
  checked: boolean;
  position: number;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
}

export interface TaskChecklist {
  id: string;
  cardId: string;
  title: string;
  position: number;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
  items: TaskChecklistItem[];
}

export interface TaskComment {
  id: string;
  cardId: string;
  body: string;
  createdBy: string;
  createdAt: number;
  updatedAt: number;
}

export interface TaskActivity {
  id: string;
  createdBy: string;
  createdAt: number;
  message: string;
}

export interface TaskAttachment {
  id: string;
  key: string;
  url: string;
  name: string;
  size: number;
  contentType: string;
  bucket: string;
  uploadedAt: number;
  uploadedBy: string;
  transcodedUrl: string | null;
  transcodedContentType: string | null;
  transcodeStatus: string | null;
  transcodeError: string | null;
}

export interface TaskCardDetails {
  labels: TaskLabel[];
  availableLabels: TaskLabel[];
  checklists: TaskChecklist[];
  attachments: TaskAttachment[];
  comments: TaskComment[];
  activities: TaskActivity[];
}

/** What a card's tile shows of its details; the board's load brings one for each card that has any. */
export interface TaskCardSummary {
  labels: Pick<TaskLabel, "id" | "name" | "color">[];
  checklistItems: number;
  checkedItems: number;
  comments: number;
  attachments: number;
}

export interface CardFields {
  title: string;
  description?: string | null;
  assigneeId?: string | null;
  dueDate?: number | null;
}

export type CardPatch = Partial<CardFields>;
