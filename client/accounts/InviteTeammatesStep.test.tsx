import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { InviteTeammatesStep } from "./InviteTeammatesStep";

async function fill(addresses: string[]) {
  const user = userEvent.setup();
  const send = vi.fn(async (emails: string[]) => ({ sent: emails.length, warnings: [], failed: [] }));
  const onFinish = vi.fn();
  render(<InviteTeammatesStep send={send} onFinish={onFinish} />);
  for (const [index, address] of addresses.entries()) {
    if (index > 0) await user.click(screen.getByRole("button", { name: "Add another teammate" }));
    await user.type(screen.getByLabelText(`Teammate email ${index + 1}`), address);
  }
  return { user, send, onFinish };
}

describe("InviteTeammatesStep", () => {
  it.each([
    ["a mistyped address beside a good one", ["ada@acme.test", "bob@acme"], 2],
    ["a mistyped address alone", ["bob at acme"], 1],
  ])("refuses %s inline and sends nothing", async (_name, addresses, mistyped) => {
    const { user, send, onFinish } = await fill(addresses);
    await user.click(screen.getByRole("button", { name: /^Send|^Get started/ }));
    expect(send).not.toHaveBeenCalled();
    expect(onFinish).not.toHaveBeenCalled();
    const field = screen.getByLabelText(`Teammate email ${mistyped}`);
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("Invalid email format")).toBeTruthy();
    // Correcting it lets the same button send every address.
    await user.clear(field);
    await user.type(field, "bob@acme.test");
    await user.click(screen.getByRole("button", { name: /^Send/ }));
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("shows what was sent and moves on only from the summary", async () => {
    const { user, send, onFinish } = await fill([" Ada@Acme.test ", "bob@acme.test"]);
    await user.click(screen.getByRole("button", { name: "Send 2 invitations & continue" }));
    expect(send).toHaveBeenCalledWith(["ada@acme.test", "bob@acme.test"]);
    await screen.findByRole("heading", { name: "Invitations sent!" });
    expect(screen.getByText("2 invitations sent successfully")).toBeTruthy();
    expect(onFinish).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Get started" }));
    expect(onFinish).toHaveBeenCalledTimes(1);
  });

  it("still lets a person skip past a mistyped address", async () => {
    const { user, send, onFinish } = await fill(["bob at acme"]);
    await user.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(send).not.toHaveBeenCalled();
    expect(onFinish).toHaveBeenCalledTimes(1);
  });
});
