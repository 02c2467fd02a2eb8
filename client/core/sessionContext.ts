import { type Context, useContext } from "react";

/**
 * The value of a context that holds part of a session's runtime. The composition root provides
 * it; outside the provider this fails loudly instead of falling back to a default.
 */
export function useProvided<T>(context: Context<T | null>, what: string): T {
  const value = useContext(context);
  if (value === null) throw new Error(`${what} is read outside its provider`);
  return value;
}
