import { renderApp } from "@client/testing/app";
import { fakeServices, json, signedIn } from "@client/testing/fixtures";
import { screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { windowNavigation } from "./billing";

const plans = {
  plans: [
    { id: "hacker", name: "Hacker", price: 0, isFree: true, memberLimit: "5" },
    { id: "pro", name: "Pro", price: 2900, originalPrice: 3900, isPopular: true, currency: "USD" },
  ],
};
const needsPlan = json(200, { allowed: true, requiresPlanSelection: true });

afterEach(() => vi.restoreAllMocks());

function planCard(name: string) {
  return screen.getByRole("heading", { name }).closest("article") as HTMLElement;
}

describe("PlanSelectScreen", () => {
  it("activates the free plan by reloading the client at its root", async () => {
    signedIn("org-1");
    const assign = vi.spyOn(windowNavigation, "assign").mockImplementation(() => {});
    const services = fakeServices({
      "GET /billing/access": needsPlan,
      "GET /api/billing/plans": json(200, plans),
      "POST /billing/checkout": json(200, { checkoutUrl: "http://localhost:3000/", isFree: true }),
    });
    const app = renderApp("/select-plan");
    await screen.findByRole("heading", { name: "Pro" });
    const pro = planCard("Pro");
    expect(within(pro).getByText("26% OFF")).toBeTruthy();
    expect(within(pro).getByText("$39/month").tagName).toBe("S");
    expect(within(pro).getByText("Most Popular")).toBeTruthy();
    expect(within(planCard("Hacker")).getByText("Free")).toBeTruthy();
    expect(within(planCard("Hacker")).queryByText(/\/month/)).toBeNull();
    await app.user.click(within(planCard("Hacker")).getByRole("button", { name: "Get Started Free" }));
    await vi.waitFor(() => expect(assign).toHaveBeenCalledWith(`${window.location.origin}/`));
    expect(services.find("POST", "/billing/checkout")[0].body).toEqual({
      planId: "hacker",
      returnUrl: `${window.location.origin}/payment-verification`,
    });
    expect(sessionStorage.getItem("checkoutPlanId")).toBeNull();
  });

  it.each([
    ["a refused checkout", json(400, { error: "Unknown plan" }), "Unknown plan"],
    [
      "a checkout address that is no provider page",
      json(200, { checkoutUrl: "javascript:alert(1)" }),
      "Failed to start checkout",
    ],
  ])("shows %s above the cards and stays", async (_name, answer, message) => {
    signedIn("org-1");
    const assign = vi.spyOn(windowNavigation, "assign").mockImplementation(() => {});
    fakeServices({
      "GET /billing/access": needsPlan,
      "GET /api/billing/plans": json(200, plans),
      "POST /billing/checkout": answer,
    });
    const app = renderApp("/select-plan");
    await screen.findByRole("heading", { name: "Pro" });
    await app.user.click(within(planCard("Pro")).getByRole("button", { name: "Get Started" }));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(assign).not.toHaveBeenCalled();
  });

  it("tells a member that an admin must choose", async () => {
    signedIn("org-1");
    fakeServices({ "GET /billing/access": json(200, { allowed: false, requiresPlanSelection: true }) });
    renderApp("/select-plan");
    await screen.findByRole("heading", { name: "Workspace setup is still incomplete" });
    expect(screen.getByRole("button", { name: "Refresh" })).toBeTruthy();
  });
});
