// The session's call controller, handed down from the composition root.
import { createContext, type ReactNode, useContext } from "react";
import type { CallController } from "./callController";

const CallControllerContext = createContext<CallController | null>(null);

export function CallControllerProvider({
  controller,
  children,
}: {
  controller: CallController;
  children: ReactNode;
}) {
  return <CallControllerContext.Provider value={controller}>{children}</CallControllerContext.Provider>;
}

/** The session's call controller; only inside `CallControllerProvider`. */
export function useCallController(): CallController {
  const controller = useContext(CallControllerContext);
  if (!controller) throw new Error("useCallController needs a CallControllerProvider");
  return controller;
}
