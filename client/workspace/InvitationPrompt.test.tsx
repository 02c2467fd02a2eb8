import { fakeServices, json } from "@client/testing/fixtures";
import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { InvitationPrompt, type InvitationPromptProps } from "./InvitationPrompt";

const base = {
  valid: true,
  email: "lee@example.com",
  organizationName: "Acme",
  organizationId: "org-acme",
  inviterName: "Olga",
  userExists: true,
  alreadyMember: false,
  replacedByNewerInvitation: false,
};

function prompt(
  answer: unknown,
  overrides: Partial<InvitationPromptProps> = {},
  accept = json(400, { error: "Nope" }),
) {
  const services = fakeServices({
    "GET /invitations/validate/inv-1/current": () =>
      answer === null ? json(500, { error: "down" }) : json(200, answer),
    "POST /invitations/accept": () => accept,
  });
  const props: InvitationPromptProps = {
    inviteToken: "inv-1",
    token: "session",
    userEmail: "Lee@Example.com",
    activeOrgId: "org-home",
    clearParams: vi.fn(),
    openInvite: vi.fn(),
    onTransition: vi.fn(),
    onSwitch: vi.fn(async () => true),
    onSessionInvalid: vi.fn(),
    ...overrides,
  };
  render(<InvitationPrompt {...props} />);
  return { props, services };
}

describe("the invitation prompt", () => {
  // Validation answer × signed-in account → the prompt and whether it can be cancelled.
  it.each([
    ["a failed validation", null, {}, "Invitation Unavailable", "Dismiss", false],
    [
      "a replaced invitation",
      {
        ...base,
        valid: false,
        reason: "replaced_by_newer",
        replacedByNewerInvitation: true,
        replacementToken: "inv-2",
      },
      {},
      "Use the newer invite?",
      "Use Newer Invite",
      true,
    ],
    [
      "an expired invitation",
      { ...base, valid: false, reason: "expired" },
      {},
      "Invitation Unavailable",
      "Dismiss",
      false,
    ],
    [
      "another account's invitation",
      { ...base, email: "sam@example.com" },
      {},
      "Wrong Account for Invitation",
      "Sign Out and Continue",
      true,
    ],
    [
      "the workspace being shown",
      { ...base, alreadyMember: true },
      { activeOrgId: "org-acme" },
      "You're already in Acme",
      "Continue",
      false,
    ],
    [
      "another workspace of the user",
      { ...base, alreadyMember: true },
      {},
      "Open Acme?",
      "Open Workspace",
      true,
    ],
    ["an invitation whose acceptance failed", base, {}, "Join Acme?", "Join Workspace", true],
  ])("%s", async (_name, answer, overrides, title, confirm, cancellable) => {
    const { props } = prompt(answer, overrides as Partial<InvitationPromptProps>);
    expect(await screen.findByText(title as string)).toBeTruthy();
    expect(screen.getByRole("button", { name: confirm as string })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Dismiss" }) !== null && confirm !== "Dismiss").toBe(
      cancellable,
    );
    expect(props.clearParams).toHaveBeenCalled();
  });

  it("accepts a valid invitation at once, without a prompt", async () => {
    const { props } = prompt(base, {}, json(200, { token: "new-token", orgId: "org-acme" }));
    await waitFor(() => expect(props.onTransition).toHaveBeenCalledWith("new-token", "org-acme"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("an empty invited address is no reason to refuse here (the service binds it)", async () => {
    const { props } = prompt({ ...base, email: "" }, {}, json(200, { token: "t2", orgId: "org-acme" }));
    await waitFor(() => expect(props.onTransition).toHaveBeenCalled());
  });
});
