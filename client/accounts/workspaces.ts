import { z } from "@client/core/schema";
import { callCore } from "./api";

const orgSchema = z.object({
  id: z.string(),
  name: z.string().catch(""),
  role: z.string().catch("member"),
});

const orgListSchema = z.object({
  orgs: z.array(orgSchema).catch([]),
  repairNeededOrganizations: z.array(orgSchema).catch([]),
});

export type UserOrganization = z.infer<typeof orgSchema>;
export type UserOrganizations = z.infer<typeof orgListSchema>;

export const LOAD_ORGS_FAILED = "Failed to load your workspaces.";

export async function loadUserOrganizations(token: string): Promise<UserOrganizations> {
  const body = await callCore("user/orgs", { token, cache: "no-store" }, LOAD_ORGS_FAILED);
  const parsed = orgListSchema.safeParse(body);
  if (!parsed.success) throw new Error(LOAD_ORGS_FAILED);
  return parsed.data;
}

export function roleLabel(role: string): string {
  if (role === "owner") return "Owner";
  if (role === "admin") return "Admin";
  return "Member";
}

/** First letters of the first two words; a one-word name gives its first two characters. */
export function workspaceInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  if (words.length === 1) return [...words[0]].slice(0, 2).join("").toUpperCase();
  return words
    .slice(0, 2)
    .map((word) => [...word][0])
    .join("")
    .toUpperCase();
}
