import { afterEach, describe, expect, it, vi } from "vitest";
import {
  type BillingPlan,
  decidePayment,
  discountPercent,
  formatPrice,
  isProviderUrl,
  normalisePlans,
  PaymentVerifier,
  priceLabel,
  VERIFY_INTERVAL_MS,
} from "./billing";

afterEach(() => vi.useRealTimers());

const plan = (price: number, originalPrice?: number, isFree = false): BillingPlan =>
  normalisePlans({ plans: [{ id: "p", price, originalPrice, isFree, currency: "USD" }] })[0];

describe("prices", () => {
  it.each([
    [2900, 3900, false, "$29", "$39", 26],
    [2900, 2900, false, "$29", "$29", null],
    [2900, undefined, false, "$29", null, null],
    [7950, 9900, false, "$80", "$99", 20],
    [0, undefined, true, "Free", null, null],
  ])("price %i, original %s", (price, original, isFree, shown, struck, percent) => {
    const p = plan(price, original, isFree);
    expect(formatPrice(p, p.price)).toBe(shown);
    expect(priceLabel(p, p.price)).toBe(isFree ? "Free" : `${shown}/month`);
    if (struck) expect(formatPrice(p, p.originalPrice ?? 0)).toBe(struck);
    expect(discountPercent(p)).toBe(percent);
  });

  it("keeps display values and drops entries without an id", () => {
    const plans = normalisePlans({
      plans: [{ id: "a", memberLimit: 5, storageLimit: "1 GB" }, { name: "no id" }],
    });
    expect(plans).toHaveLength(1);
    expect(plans[0]).toMatchObject({ memberLimit: "5", storageLimit: "1 GB", features: [] });
  });
});

describe("payment decisions and addresses", () => {
  it.each([
    ["active", "success"],
    ["trialing", "success"],
    ["payment_failed", "failed"],
    ["subscription_failed", "failed"],
    ["payment_cancelled", "cancelled"],
    ["none", "undecided"],
    [undefined, "undecided"],
  ])("%s → %s", (status, decision) => expect(decidePayment(status)).toBe(decision));

  it.each([
    ["https://checkout.dodopayments.com/s/1", true],
    ["http://127.0.0.1:8787/billing/stand-in/checkout/x", true],
    ["http://localhost:8787/x", true],
    ["http://evil.example/x", false],
    ["javascript:alert(1)", false],
    ["https://user:pw@evil.example/", false],
    ["quorvel://localhost/", false],
    ["", false],
  ])("%s is a provider page: %s", (url, ok) => expect(isProviderUrl(url)).toBe(ok));
});

describe("PaymentVerifier", () => {
  function verifier(statuses: (string | Error)[]) {
    const fetchStatus = vi.fn(async () => {
      const next = statuses.length > 1 ? statuses.shift() : statuses[0];
      if (next instanceof Error) throw next;
      return next;
    });
    return { v: new PaymentVerifier(fetchStatus), fetchStatus };
  }

  it("asks at once, then every 2000 ms, and stops on a decision", async () => {
    vi.useFakeTimers();
    const { v, fetchStatus } = verifier(["pending", "pending", "active"]);
    v.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchStatus).toHaveBeenCalledTimes(1);
    expect(v.getSnapshot()).toMatchObject({ state: "verifying", attempts: 1 });
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS - 1);
    expect(fetchStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1 + VERIFY_INTERVAL_MS);
    expect(v.getSnapshot().state).toBe("success");
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS * 5);
    expect(fetchStatus).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["failed", "payment_failed"],
    ["cancelled", "payment_cancelled"],
  ])("ends %s", async (state, status) => {
    const { v } = verifier([status]);
    v.start();
    await vi.waitFor(() => expect(v.getSnapshot().state).toBe(state));
  });

  it("times out after the 30th undecided answer, counting failures, and Check Again starts at 0", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { v, fetchStatus } = verifier([new Error("offline"), "unknown-status"]);
    v.start();
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS * 40);
    expect(fetchStatus).toHaveBeenCalledTimes(30);
    expect(v.getSnapshot()).toMatchObject({ state: "timeout", attempts: 30 });
    expect(console.error).toHaveBeenCalledWith("Error checking billing status:", expect.any(Error));

    v.checkAgain();
    expect(v.getSnapshot()).toMatchObject({ state: "verifying", attempts: 0, checking: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(v.getSnapshot().attempts).toBe(1);
    expect(fetchStatus).toHaveBeenCalledTimes(31);
  });

  it("stops polling when the screen is left", async () => {
    vi.useFakeTimers();
    const { v, fetchStatus } = verifier(["pending"]);
    v.start();
    await vi.advanceTimersByTimeAsync(0);
    v.stop();
    await vi.advanceTimersByTimeAsync(VERIFY_INTERVAL_MS * 10);
    expect(fetchStatus).toHaveBeenCalledTimes(1);
  });
});
