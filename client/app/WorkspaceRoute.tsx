// The route at "/": the workspace screen inside its session's runtime. This module and what it
// imports are one download, fetched when the route is first visited.
import { MainApp } from "@client/workspace";
import { type ReactElement, useState } from "react";
import { SessionProvider } from "./SessionProvider";
import { sessionRuntime } from "./session";

export function WorkspaceRoute(): ReactElement {
  // The runtime stays the screen's for as long as it shows, even past the session's end.
  const [runtime] = useState(sessionRuntime);
  return (
    <SessionProvider runtime={runtime}>
      <MainApp />
    </SessionProvider>
  );
}
