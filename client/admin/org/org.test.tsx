import { fakeServices, json } from "@client/testing/fixtures";
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import roleTable from "../../../tests/fixtures/member-roles.json";
import { OrgMembersTab, type OrgMembersTabProps } from "./OrgMembersTab";
import { OrgOverviewTab } from "./OrgOverviewTab";
import { canEditWorkspaceName, type MemberControl, rowControls } from "./roles";

const roles = ["owner", "admin", "member"] as const;

// The role table the core service's own test runs against the real service: the controls
// offered must be exactly the actions it allows.
function may(actor: string, target: string, action: string): boolean {
  const row = roleTable.rows.find((r) => r.actor === actor && r.target === target);
  if (!row) throw new Error(`the role table has no row for ${actor} on ${target}`);
  return row.allowed.includes(action);
}

function allowed(control: MemberControl, actor: string, target: string): boolean {
  // One role control per row: the one that changes the role to the other.
  if (control === "makeAdmin") return target === "member" && may(actor, target, "changeRole");
  if (control === "makeMember") return target === "admin" && may(actor, target, "changeRole");
  return may(actor, target, control);
}

function mayInWorkspace(actor: string, action: string): boolean {
  return roleTable.workspace.find((r) => r.actor === actor)?.allowed.includes(action) ?? false;
}

const people = {
  owner: { id: "u-owner", first_name: "Olga", last_name: "Owner", email: "olga@example.com", role: "owner" },
  admin: { id: "u-admin", first_name: "Adam", last_name: "Admin", email: "adam@example.com", role: "admin" },
  member: { id: "u-member", first_name: "", last_name: "", email: "mia@example.com", role: "member" },
};

function tab(
  viewer: keyof typeof people,
  routes: Record<string, Response> = {},
  props: Partial<OrgMembersTabProps> = {},
) {
  const services = fakeServices({
    "GET /orgs/o1/memberships": json(200, { members: Object.values(people) }),
    "GET /invitations": json(200, {
      invitations: [
        { id: "i1", invitee_email: "new@example.com", status: "pending", isExpired: false, remainingDays: 1 },
        { id: "i2", invitee_email: "old@example.com", status: "pending", isExpired: true, remainingDays: 0 },
        {
          id: "i3",
          invitee_email: "used@example.com",
          status: "accepted",
          isExpired: false,
          remainingDays: 3,
        },
      ],
    }),
    "GET /orgs/o1/workspace-access-requests": json(200, {
      requests: [{ id: "r1", requester_email: "asker@example.com", updated_at: 1_700_000_000 }],
    }),
    ...routes,
  });
  render(
    <OrgMembersTab
      orgId="o1"
      token="t"
      viewerId={people[viewer].id}
      viewerRole={viewer}
      onMembersUpdated={vi.fn()}
      onOrganizationsUpdated={vi.fn()}
      onLeaveOrganization={vi.fn(async () => {})}
      {...props}
    />,
  );
  return services;
}

const labels: Record<MemberControl, string> = {
  makeAdmin: "Make admin",
  makeMember: "Make member",
  transfer: "Transfer ownership",
  remove: "Remove",
};

describe("who may do what", () => {
  it("offers on each row exactly what the service allows, and nothing on one's own row", () => {
    for (const actor of roles) {
      for (const target of roles) {
        for (const control of Object.keys(labels) as MemberControl[]) {
          expect(
            rowControls(actor, target, false).includes(control),
            `${control}: ${actor} on ${target}`,
          ).toBe(allowed(control, actor, target));
        }
        expect(rowControls(actor, target, true)).toEqual([]);
      }
      expect(canEditWorkspaceName(actor), `${actor} renames`).toBe(mayInWorkspace(actor, "rename"));
    }
  });

  it.each(roles)("shows a %s the sections and row buttons of the table", async (viewer) => {
    const services = tab(viewer);
    await screen.findByText("Olga Owner");
    for (const person of Object.values(people)) {
      const row = document.querySelector(`[data-member="${person.email}"]`) as HTMLElement;
      for (const [control, label] of Object.entries(labels) as [MemberControl, string][]) {
        const shown = within(row).queryByRole("button", { name: label }) !== null;
        expect(shown, `${viewer} sees ${label} on ${person.role}`).toBe(
          person.id !== people[viewer].id && allowed(control, viewer, person.role),
        );
      }
    }
    const listsInvitations = mayInWorkspace(viewer, "listInvitations");
    // Every role sees the invite form; the service refuses a member's invitations.
    expect(screen.getByRole("region", { name: "Invite Members" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Workspace Access Requests" }) !== null).toBe(
      mayInWorkspace(viewer, "listAccessRequests"),
    );
    expect(screen.queryByRole("region", { name: "Pending Invitations" }) !== null).toBe(listsInvitations);
    expect(services.find("GET", "/invitations").length).toBe(listsInvitations ? 1 : 0);
    if (listsInvitations) {
      // Only pending, unexpired invitations are listed.
      expect(await screen.findByText("new@example.com")).toBeTruthy();
      expect(screen.getByText("Expires in 1 day")).toBeTruthy();
      expect(screen.queryByText("old@example.com")).toBeNull();
      expect(screen.queryByText("used@example.com")).toBeNull();
    }
  });
});

describe("OrgMembersTab", () => {
  it("keeps the last owner from leaving", async () => {
    tab("owner");
    await screen.findByText("Olga Owner");
    expect(
      screen.getByText("You are the last owner of this workspace. Transfer ownership before you can leave."),
    ).toBeTruthy();
    expect((screen.getByRole("button", { name: "Leave workspace" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });

  it("sends addresses in lower case and shows each result's chip", async () => {
    const services = tab("admin", {
      "POST /invitations/send": json(200, {
        results: [
          { email: "a@example.com", warning: "" },
          { email: "b@example.com", warning: "Replaced an older pending invitation for this address." },
        ],
        failed: [{ email: "c@example.com" }],
      }),
    });
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Email 1"), "A@Example.COM");
    await user.click(screen.getByRole("button", { name: "Add More" }));
    await user.type(screen.getByLabelText("Email 2"), "not-an-address");
    await user.click(screen.getByRole("button", { name: "Send 2 Invitations" }));
    expect(screen.getByText("Email 2: Please enter a valid email address")).toBeTruthy();
    await user.clear(screen.getByLabelText("Email 2"));
    await user.type(screen.getByLabelText("Email 2"), "b@example.com");
    await user.click(screen.getByRole("button", { name: "Send 2 Invitations" }));
    await screen.findByText("Updated");
    expect(services.find("POST", "/invitations/send")[0]?.body).toEqual({
      orgId: "o1",
      emails: ["a@example.com", "b@example.com"],
    });
    expect(screen.getByText("Sent")).toBeTruthy();
    expect(screen.getByText("Not sent")).toBeTruthy();
    expect(screen.getByText("Invitation failed")).toBeTruthy();
  });

  it("no longer shows a revoked invitation as sent", async () => {
    const services = tab("admin", {
      "POST /invitations/send": json(200, { results: [{ email: "new@example.com", warning: "" }] }),
      "DELETE /invitations/i1": json(200, {}),
    });
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Email 1"), "New@Example.com");
    await user.click(screen.getByRole("button", { name: "Send Invitation" }));
    await screen.findByText("Sent");
    const pending = screen.getByRole("region", { name: "Pending Invitations" });
    await user.click(within(pending).getAllByRole("button", { name: "Revoke" })[0]);
    await user.click(await screen.findByRole("button", { name: "Revoke invitation" }));
    await screen.findByText("Invitation for new@example.com was revoked.");
    expect(services.find("DELETE", "/invitations/i1")).toHaveLength(1);
    expect(screen.queryByText("Sent")).toBeNull();
  });

  it("approves a request and shows the reply; a refused action shows the service's text", async () => {
    tab("owner", {
      "POST /orgs/o1/workspace-access-requests/r1/approve": json(200, {
        message: "Invitation sent.",
        warning: "Heads up.",
      }),
      "PATCH /orgs/o1/memberships/u-member/role": json(403, {
        error: "Only workspace owners can change roles",
      }),
    });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Approve" }));
    expect(await screen.findByText("Invitation sent. Heads up.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Make admin" }));
    expect(await screen.findByText("Only workspace owners can change roles")).toBeTruthy();
  });
});

describe("OrgOverviewTab", () => {
  it("saves the normalised name and refuses what cannot be saved", async () => {
    const services = fakeServices({ "PATCH /orgs/o1": json(200, { org: { name: "Big Team" } }) });
    const updated = vi.fn();
    render(
      <OrgOverviewTab
        orgId="o1"
        orgName="Team"
        token="t"
        viewerRole="admin"
        onOrganizationsUpdated={updated}
      />,
    );
    const user = userEvent.setup();
    const field = screen.getByLabelText("Workspace name");
    const save = () =>
      screen.getByRole("button", { name: /Save workspace name|Saving/ }) as HTMLButtonElement;
    await user.clear(field);
    await user.type(field, "a".repeat(81));
    expect(screen.getByText("Workspace name must be 80 characters or fewer")).toBeTruthy();
    expect(save().disabled).toBe(true);
    await user.clear(field);
    await user.type(field, "   ");
    expect(screen.getByText("Workspace name is required")).toBeTruthy();
    await user.clear(field);
    await user.type(field, "  Big    Team ");
    expect(screen.getByText("8/80")).toBeTruthy();
    await user.click(save());
    expect(await screen.findByText("Workspace name updated.")).toBeTruthy();
    expect(services.find("PATCH", "/orgs/o1")[0]?.body).toEqual({ name: "Big Team" });
    expect(updated).toHaveBeenCalled();
  });

  it("is read-only for members", () => {
    render(
      <OrgOverviewTab
        orgId="o1"
        orgName="Team"
        token="t"
        viewerRole="member"
        onOrganizationsUpdated={vi.fn()}
      />,
    );
    expect((screen.getByLabelText("Workspace name") as HTMLInputElement).readOnly).toBe(true);
    expect(screen.getByText("Ask a workspace owner or admin to change this name.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Save workspace name" })).toBeNull();
  });
});
