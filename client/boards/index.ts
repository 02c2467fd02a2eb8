// The boards area's public surface: records, the board API and store, and the lazily loaded screen.
export { positionBetween, TasksApi, tasksRequest } from "./api";
export { type BoardEvent, BoardStore, type BoardStoreState } from "./boardStore";
export { boardStore } from "./core";
export type { BoardEntities, EntitySnapshot } from "./entities";
export type {
  CardFields,
  CardPatch,
  TaskActivity,
  TaskAttachment,
  TaskBoard,
  TaskCard,
  TaskCardDetails,
  TaskChecklist,
  TaskChecklistItem,
  TaskComment,
  TaskLabel,
  TaskList,
} from "./types";

/** The board screens, loaded when the tasks view first shows. */
export const loadBoardsScreen = () => import("./BoardsScreen");
export type { BoardsScreenProps } from "./BoardsScreen";
