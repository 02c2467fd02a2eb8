// The records every area reads: each entity as the services send it ("...Record") and as the
// client holds it, and the one normaliser from the first to the second.
export * from "./normalize";
export type * from "./types";
