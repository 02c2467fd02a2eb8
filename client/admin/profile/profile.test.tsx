import { fakeServices, json } from "@client/testing/fixtures";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ProfilePanel } from "./ProfilePanel";

const ada = { firstName: "Ada", lastName: "Lovelace", email: "ada@example.com" };

describe("ProfilePanel", () => {
  it("saves, shows the success text for 3 seconds, and cancel restores the stored names", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const update = vi.fn(async () => {});
      render(<ProfilePanel user={ada} token="t" onClose={vi.fn()} onUpdate={update} />);
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      await user.click(screen.getByRole("button", { name: "Edit Profile" }));
      const first = screen.getByLabelText("First Name");
      await user.clear(first);
      await user.click(screen.getByRole("button", { name: "Save Changes" }));
      expect(screen.getByText("First name is required")).toBeTruthy();
      expect(update).not.toHaveBeenCalled();
      await user.type(first, "Augusta");
      await user.click(screen.getByRole("button", { name: "Save Changes" }));
      expect(update).toHaveBeenCalledWith("Augusta", "Lovelace");
      expect(await screen.findByText("Profile updated successfully!")).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(screen.queryByText("Profile updated successfully!")).toBeNull();

      await user.click(screen.getByRole("button", { name: "Edit Profile" }));
      await user.type(screen.getByLabelText("Last Name"), "x");
      await user.click(screen.getByRole("button", { name: "Cancel" }));
      expect((screen.getByLabelText("First Name") as HTMLInputElement).value).toBe("Ada");
      expect((screen.getByLabelText("Last Name") as HTMLInputElement).value).toBe("Lovelace");
    } finally {
      vi.useRealTimers();
    }
  });

  it("stays in editing with the failure's text", async () => {
    render(
      <ProfilePanel
        user={ada}
        token="t"
        onClose={vi.fn()}
        onUpdate={() => Promise.reject(new Error("Session expired"))}
      />,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Edit Profile" }));
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(await screen.findByText("Session expired")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save Changes" })).toBeTruthy();
  });
});

describe("ChangePasswordCard", () => {
  it("needs six characters and a match, shows the service's refusal, then confirms", async () => {
    let refuse = true;
    const services = fakeServices({
      "POST /auth/change-password": () =>
        refuse ? json(400, { error: "Current password is incorrect" }) : json(200, { success: true }),
    });
    render(<ProfilePanel user={ada} token="t" onClose={vi.fn()} onUpdate={vi.fn()} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Change Password" }));
    const card = screen.getByRole("dialog", { name: "Change Password" });
    const submit = () =>
      [...card.querySelectorAll("button")].find(
        (b) => b.textContent === "Change Password",
      ) as HTMLButtonElement;
    await user.type(screen.getByLabelText("Current Password"), "old-pass");
    await user.type(screen.getByLabelText("New Password"), "12345");
    await user.type(screen.getByLabelText("Confirm New Password"), "12345");
    expect(screen.queryByText("Valid")).toBeNull();
    expect(submit().disabled).toBe(true);
    await user.type(screen.getByLabelText("New Password"), "6");
    expect(screen.getByText("Valid")).toBeTruthy();
    expect(submit().disabled).toBe(true);
    await user.type(screen.getByLabelText("Confirm New Password"), "6");
    expect(screen.getByText("Match")).toBeTruthy();
    await user.click(submit());
    expect(await screen.findByText("Current password is incorrect")).toBeTruthy();
    expect((screen.getByLabelText("New Password") as HTMLInputElement).value).toBe("123456");
    refuse = false;
    await user.click(submit());
    expect(await screen.findByText("Password Changed")).toBeTruthy();
    expect(services.find("POST", "/auth/change-password")[1]?.body).toEqual({
      currentPassword: "old-pass",
      newPassword: "123456",
    });
    await user.click(screen.getByRole("button", { name: "Done" }));
    // Reopened, the card starts empty: the passwords went with it.
    await user.click(screen.getByRole("button", { name: "Change Password" }));
    expect((screen.getByLabelText("Current Password") as HTMLInputElement).value).toBe("");
  });
});
