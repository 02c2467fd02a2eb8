import { deferred } from "@client/testing/fixtures";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";

function Harness(props: Partial<ConfirmDialogProps>) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <span>{open ? "open" : "closed"}</span>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Leave workspace?"
        description="You can be invited again."
        confirmLabel="Leave"
        onConfirm={() => setOpen(false)}
        {...props}
      />
    </>
  );
}

describe("ConfirmDialog", () => {
  it("shows title, description, error and both buttons", async () => {
    render(<Harness error="Not allowed" />);
    // The dialog's script arrives when it first opens.
    expect(await screen.findByRole("dialog", { name: "Leave workspace?" })).toBeTruthy();
    expect(screen.getByText("You can be invited again.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("Not allowed");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("closed")).toBeTruthy();
  });

  it("hides the cancel button of a prompt that only informs", async () => {
    render(<Harness showCancel={false} confirmLabel="Dismiss" />);
    expect(await screen.findByRole("button", { name: "Dismiss" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("is busy and cannot be closed while the confirmed action runs", async () => {
    const action = deferred<void>();
    const onConfirm = vi.fn(() => action.promise);
    const user = userEvent.setup();
    render(<Harness onConfirm={onConfirm} cancelLabel="Stay" />);
    await user.click(await screen.findByRole("button", { name: "Leave" }));
    const working = screen.getByRole("button", { name: "Working..." }) as HTMLButtonElement;
    expect(working.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Stay" }) as HTMLButtonElement).disabled).toBe(true);
    await user.keyboard("{Escape}");
    expect(screen.getByText("open")).toBeTruthy();
    action.resolve();
    expect(await screen.findByRole("button", { name: "Leave" })).toBeTruthy();
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("reads Working... while the caller runs the work", async () => {
    render(<Harness working />);
    expect(await screen.findByRole("button", { name: "Working..." })).toBeTruthy();
  });
});
