// A person's profile opens on demand (from the timeline or a thread); the screens that offer it
// do not wait for its script.
import { lazy } from "react";

export const UserProfilePanel = lazy(() =>
  import("./UserProfilePanel").then((module) => ({ default: module.UserProfilePanel })),
);
