import { NETWORK_FAILURE_TEXT } from "@client/core/request";
import { renderApp } from "@client/testing/app";
import { fakeServices, json, type Responder } from "@client/testing/fixtures";
import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

const ok: Responder = () => json(200, { ok: true });

function digitBoxes(): HTMLInputElement[] {
  return Array.from(
    { length: 6 },
    (_, index) => screen.getByLabelText(`Digit ${index + 1}`) as HTMLInputElement,
  );
}
/** The countdown steps once a second; each step is a new timer set after the render. */
async function passSeconds(seconds: number) {
  for (let second = 0; second < seconds; second++) await act(() => vi.advanceTimersByTimeAsync(1000));
}

const code = () =>
  digitBoxes()
    .map((box) => box.value)
    .join("");

async function reachCodeStep(app: ReturnType<typeof renderApp>, email = "Bo@Acme.test") {
  await app.user.type(await screen.findByLabelText("Email address"), email);
  await app.user.click(screen.getByRole("button", { name: "Send reset code" }));
  await screen.findByRole("heading", { name: "Check your email" });
}

describe("PasswordRecoveryScreen", () => {
  it("walks through email, code and new password", async () => {
    const services = fakeServices({
      "POST /auth/forgot-password": ok,
      "POST /auth/verify-reset-code": () => json(200, { valid: true }),
      "POST /auth/reset-password": ok,
    });
    const app = renderApp("/forgot-password?inviteToken=inv-1");
    expect(await screen.findByRole("heading", { name: "Forgot password?" })).toBeTruthy();
    const send = screen.getByRole("button", { name: "Send reset code" }) as HTMLButtonElement;
    await app.user.type(screen.getByLabelText("Email address"), "Bo@Acme");
    expect(send.disabled).toBe(true);
    await app.user.type(screen.getByLabelText("Email address"), ".TEST");
    expect(send.disabled).toBe(false);
    await app.user.click(send);

    expect(await screen.findByText("Enter the 6-digit code sent to bo@acme.test")).toBeTruthy();
    expect(services.find("POST", "/auth/forgot-password")[0].body).toEqual({ email: "bo@acme.test" });
    const verify = screen.getByRole("button", { name: "Verify code" }) as HTMLButtonElement;
    expect(verify.disabled).toBe(true);
    await app.user.click(digitBoxes()[0]);
    await app.user.keyboard("123456");
    expect(code()).toBe("123456");
    await app.user.click(verify);

    expect(await screen.findByRole("heading", { name: "Create new password" })).toBeTruthy();
    expect(services.find("POST", "/auth/verify-reset-code")[0].body).toEqual({
      email: "bo@acme.test",
      code: "123456",
    });
    const reset = screen.getByRole("button", { name: "Reset password" }) as HTMLButtonElement;
    await app.user.type(screen.getByLabelText("New password"), "new-secret");
    expect(screen.getByText("Valid")).toBeTruthy();
    await app.user.type(screen.getByLabelText("Confirm password"), "new-secre");
    expect(reset.disabled).toBe(true);
    expect(screen.getByLabelText("Confirm password").getAttribute("aria-invalid")).toBe("true");
    await app.user.type(screen.getByLabelText("Confirm password"), "t");
    expect(screen.getByText("Match")).toBeTruthy();
    await app.user.click(reset);

    expect(await screen.findByRole("heading", { name: "Password reset!" })).toBeTruthy();
    expect(services.find("POST", "/auth/reset-password")[0].body).toEqual({
      email: "bo@acme.test",
      code: "123456",
      newPassword: "new-secret",
    });
    expect(screen.queryByRole("list", { name: "Progress" })).toBeNull();
    await app.user.click(screen.getByRole("button", { name: "Sign in" }));
    const location = await app.settled("/login");
    expect(location.search).toEqual({ inviteToken: "inv-1", email: "bo@acme.test" });
  });

  const send = "POST /auth/forgot-password";
  const verify = "POST /auth/verify-reset-code";
  const reset = "POST /auth/reset-password";
  it.each([
    ["send", "Too many requests", send, () => json(429, { error: "Too many requests" })],
    ["send", "Failed to send reset code", send, () => json(500, {})],
    ["send", NETWORK_FAILURE_TEXT, send, () => Promise.reject(new TypeError("offline"))],
    ["verify", "Code expired", verify, () => json(200, { valid: false, error: "Code expired" })],
    ["verify", "Invalid or expired code", verify, () => json(200, { valid: false })],
    ["verify", "Wrong code", verify, () => json(400, { error: "Wrong code" })],
    ["reset", "Failed to reset password", reset, () => json(500, {})],
    ["reset", "Password too weak", reset, () => json(400, { error: "Password too weak" })],
  ])("on a failed %s step shows %s and stays", async (step, message, route, respond) => {
    fakeServices({
      "POST /auth/forgot-password": ok,
      "POST /auth/verify-reset-code": () => json(200, { valid: true }),
      "POST /auth/reset-password": ok,
      [route]: respond as Responder,
    });
    const app = renderApp("/forgot-password");
    await app.user.type(await screen.findByLabelText("Email address"), "bo@acme.test");
    await app.user.click(screen.getByRole("button", { name: "Send reset code" }));
    if (step !== "send") {
      await screen.findByRole("heading", { name: "Check your email" });
      await app.user.click(digitBoxes()[0]);
      await app.user.keyboard("654321");
      await app.user.click(screen.getByRole("button", { name: "Verify code" }));
    }
    if (step === "reset") {
      await app.user.type(await screen.findByLabelText("New password"), "abcdef");
      await app.user.type(screen.getByLabelText("Confirm password"), "abcdef");
      await app.user.click(screen.getByRole("button", { name: "Reset password" }));
    }
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    const heading = { send: "Forgot password?", verify: "Check your email", reset: "Create new password" }[
      step
    ];
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
  });

  it("fills the code boxes by typing, pasting and deleting", async () => {
    fakeServices({ "POST /auth/forgot-password": ok });
    const app = renderApp("/forgot-password");
    await reachCodeStep(app);
    const boxes = digitBoxes();

    await app.user.click(boxes[0]);
    await app.user.keyboard("1a2");
    expect(code()).toBe("12");
    expect(document.activeElement).toBe(boxes[2]);

    // Eight digits pasted into the third box: boxes three to six take the first four.
    await app.user.click(boxes[2]);
    await app.user.paste("98765432");
    expect(code()).toBe("129876");
    expect(document.activeElement).toBe(boxes[5]);

    // Typing into a filled box replaces its digit.
    await app.user.click(boxes[1]);
    await app.user.keyboard("5");
    expect(code()).toBe("159876");
    expect(document.activeElement).toBe(boxes[2]);

    // Backspace empties a box; in an empty box it moves back.
    await app.user.click(boxes[4]);
    await app.user.keyboard("{Backspace}");
    expect(code()).toBe("15986");
    expect(document.activeElement).toBe(boxes[4]);
    await app.user.keyboard("{Backspace}");
    expect(document.activeElement).toBe(boxes[3]);
    expect(code()).toBe("15986");
  });

  it("counts down before a code can be sent again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    // The two sends answer 200; the resend gets a 500 that it does not look at.
    const services = fakeServices({
      "POST /auth/forgot-password": () =>
        services.find("POST", "/auth/forgot-password").length > 2
          ? json(500, { error: "ignored" })
          : json(200, {}),
    });
    const app = renderApp("/forgot-password");
    await reachCodeStep(app);
    await app.user.click(digitBoxes()[0]);
    await app.user.keyboard("12");
    const countdown = screen.getByRole("button", { name: "Resend in 60s" }) as HTMLButtonElement;
    expect(countdown.disabled).toBe(true);
    await passSeconds(1);
    expect(screen.getByRole("button", { name: "Resend in 59s" })).toBeTruthy();

    // Changing the email keeps the countdown running.
    await app.user.click(screen.getByRole("button", { name: "Change email" }));
    await passSeconds(59);
    await app.user.click(screen.getByRole("button", { name: "Send reset code" }));
    expect(await screen.findByRole("button", { name: "Resend in 60s" })).toBeTruthy();
    await passSeconds(60);

    await app.user.click(screen.getByRole("button", { name: "Resend code" }));
    await waitFor(() => expect(services.find("POST", "/auth/forgot-password")).toHaveLength(3));
    expect(screen.getByRole("button", { name: "Resend in 60s" })).toBeTruthy();
    expect(code()).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a resend that cannot be sent", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const services = fakeServices({ "POST /auth/forgot-password": ok });
    const app = renderApp("/forgot-password");
    await reachCodeStep(app);
    await passSeconds(60);
    services.fetchMock.mockRejectedValueOnce(new TypeError("offline"));
    await app.user.click(screen.getByRole("button", { name: "Resend code" }));
    expect((await screen.findByRole("alert")).textContent).toBe(NETWORK_FAILURE_TEXT);
  });

  it("leads back to sign-in and on to sign-up with the invitation", async () => {
    fakeServices({});
    const app = renderApp("/forgot-password?inviteToken=inv-1&email=bo%40acme.test");
    expect(((await screen.findByLabelText("Email address")) as HTMLInputElement).value).toBe("bo@acme.test");
    await app.user.click(screen.getByRole("button", { name: "Create one" }));
    expect((await app.settled("/signup")).search).toEqual({ inviteToken: "inv-1", flow: "acceptInvite" });
    await app.router.navigate({ to: "/forgot-password", search: { email: "bo@acme.test" } });
    await app.user.clear(await screen.findByLabelText("Email address"));
    await app.user.click(screen.getByRole("button", { name: "Back to sign in" }));
    expect((await app.settled("/login")).search).toEqual({ email: "bo@acme.test" });
  });
});
