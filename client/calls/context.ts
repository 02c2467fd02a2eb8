import { useProvided } from "@client/core/sessionContext";
import { createContext } from "react";
import type { CallController } from "./callController";

const CallControllerContext = createContext<CallController | null>(null);

/** Hands the session's call controller down (the composition root). */
export const CallControllerProvider = CallControllerContext.Provider;
export const useCallController = (): CallController =>
  useProvided(CallControllerContext, "The call controller");
