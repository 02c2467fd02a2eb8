import { isQuorvelApiError } from "@client/core/request";
import { z } from "@client/core/schema";
import { readSessionToken, storageKeys } from "@client/core/session";
import type { Store } from "@client/core/store";
import { callCore } from "./api";

export interface BillingPlan {
  id: string;
  name: string;
  description: string;
  price: number;
  originalPrice?: number;
  currency: string;
  isFree: boolean;
  isPopular: boolean;
  memberLimit: string;
  storageLimit: string;
  historyLimit: string;
  features: string[];
}

const display = z.union([z.string(), z.number()]).transform(String).catch("");

const planSchema = z.object({
  id: z.string(),
  name: z.string().catch(""),
  description: z.string().catch(""),
  price: z.number().int().catch(0),
  originalPrice: z.number().int().optional().catch(undefined),
  currency: z.string().catch("USD"),
  isFree: z.boolean().catch(false),
  isPopular: z.boolean().catch(false),
  memberLimit: display,
  storageLimit: display,
  historyLimit: display,
  features: z.array(z.string()).catch([]),
});

/** The plan list as the client keeps it; entries without an id are dropped. */
export function normalisePlans(body: unknown): BillingPlan[] {
  const list = (body as { plans?: unknown } | null)?.plans;
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const parsed = planSchema.safeParse(entry);
    return parsed.success ? [parsed.data] : [];
  });
}

/** "$29" for 2900 cents in USD; a free plan reads "Free". */
export function formatPrice(plan: Pick<BillingPlan, "isFree" | "currency">, amount: number): string {
  if (plan.isFree) return "Free";
  return new Intl.NumberFormat("en-US", {
    style: "currency",
    currency: plan.currency || "USD",
    minimumFractionDigits: 0,
    maximumFractionDigits: 0,
  }).format(amount / 100);
}

/** A card's price: "$29/month", or "Free" for a free plan (no "/month" after it). */
export function priceLabel(plan: Pick<BillingPlan, "isFree" | "currency">, amount: number): string {
  return plan.isFree ? formatPrice(plan, amount) : `${formatPrice(plan, amount)}/month`;
}

/** The whole-number discount when the undiscounted price is higher, else null. */
export function discountPercent(plan: Pick<BillingPlan, "price" | "originalPrice">): number | null {
  const original = plan.originalPrice;
  if (original === undefined || original <= plan.price || original <= 0) return null;
  return Math.round(((original - plan.price) / original) * 100);
}

export type PaymentDecision = "success" | "failed" | "cancelled" | "undecided";

export function decidePayment(status: unknown): PaymentDecision {
  switch (status) {
    case "active":
    case "trialing":
      return "success";
    case "payment_failed":
    case "subscription_failed":
      return "failed";
    case "payment_cancelled":
      return "cancelled";
    default:
      return "undecided";
  }
}

/** The client's own origin: the shell's page reports its scheme and host. */
export function clientOrigin(): string {
  const { origin, protocol, host } = window.location;
  return origin && origin !== "null" ? origin : `${protocol}//${host}`;
}

/**
 * The provider's pages may only be https addresses, or plain http on this machine (the stand-in
 * provider): never a script address or a page of another kind.
 */
export function isProviderUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && ["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
}

const AUTH_REQUIRED = "Authentication required";

function requireToken(): string {
  const token = readSessionToken();
  if (!token) throw new Error(AUTH_REQUIRED);
  return token;
}

export async function fetchPlans(): Promise<BillingPlan[]> {
  const body = await callCore<unknown>("api/billing/plans", {}, "Failed to fetch billing plans");
  return normalisePlans(body);
}

export interface CheckoutAnswer {
  checkoutUrl: string;
  sessionId?: string;
  isFree: boolean;
}

export async function requestCheckout(planId: string, returnUrl: string): Promise<CheckoutAnswer> {
  const token = requireToken();
  const body = await callCore<Record<string, unknown>>(
    "billing/checkout",
    { method: "POST", token, body: { planId, returnUrl } },
    "Failed to create checkout session",
  );
  return {
    checkoutUrl: typeof body.checkoutUrl === "string" ? body.checkoutUrl : "",
    sessionId: typeof body.sessionId === "string" ? body.sessionId : undefined,
    isFree: body.isFree === true,
  };
}

export async function fetchBillingStatus(): Promise<string | undefined> {
  const token = requireToken();
  const body = await callCore<Record<string, unknown>>(
    "billing/status",
    { token },
    "Failed to fetch billing status",
  );
  return typeof body.subscriptionStatus === "string" ? body.subscriptionStatus : undefined;
}

export async function fetchPortalUrl(): Promise<string> {
  const token = requireToken();
  const body = await callCore<Record<string, unknown>>(
    "billing/portal",
    { token },
    "Failed to get customer portal",
  );
  if (typeof body.portalUrl !== "string" || !isProviderUrl(body.portalUrl))
    throw new Error("Failed to get customer portal");
  return body.portalUrl;
}

/** Where the window goes; the tests replace it. */
export const windowNavigation = {
  assign(url: string): void {
    window.location.assign(url);
  },
};

/**
 * Leaves for the provider's checkout: the two session keys first, then the window goes. An
 * address that is not a provider page is refused rather than followed.
 */
export function leaveForCheckout(answer: CheckoutAnswer, planId: string): void {
  if (!isProviderUrl(answer.checkoutUrl)) throw new Error("Failed to start checkout");
  sessionStorage.setItem(storageKeys.checkoutSessionId, answer.sessionId ?? "");
  sessionStorage.setItem(storageKeys.checkoutPlanId, planId);
  windowNavigation.assign(answer.checkoutUrl);
}

export const paymentVerificationUrl = () => `${clientOrigin()}/payment-verification`;
export const clientRootUrl = () => `${clientOrigin()}/`;

export function isAuthFailure(error: unknown): boolean {
  return isQuorvelApiError(error) && error.status === 401;
}

// --- payment verification -------------------------------------------------------------------

export const VERIFY_INTERVAL_MS = 2000;
export const VERIFY_MAX_ATTEMPTS = 30;

export type VerificationState = "verifying" | "success" | "failed" | "cancelled" | "timeout";

export interface VerificationSnapshot {
  state: VerificationState;
  /** Undecided answers so far in this round. */
  attempts: number;
  /** A status request is running. */
  checking: boolean;
}

/**
 * Polls the billing status: at once, then every 2000 ms while undecided, at most 30 times.
 * Failed requests count as undecided. `stop` ends the polling (leaving the screen); `checkAgain`
 * starts a fresh round at attempt 0.
 */
export class PaymentVerifier implements Store<VerificationSnapshot> {
  private snapshot: VerificationSnapshot = { state: "verifying", attempts: 0, checking: false };
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private round = 0;

  constructor(private readonly fetchStatus: () => Promise<string | undefined> = fetchBillingStatus) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): VerificationSnapshot => this.snapshot;

  start(): void {
    this.stop();
    const round = ++this.round;
    this.set({ state: "verifying", attempts: 0, checking: false });
    void this.ask(round);
  }

  checkAgain(): void {
    this.start();
  }

  stop(): void {
    this.round++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async ask(round: number): Promise<void> {
    this.set({ ...this.snapshot, checking: true });
    let decision: PaymentDecision = "undecided";
    try {
      decision = decidePayment(await this.fetchStatus());
    } catch (error) {
      console.error("Error checking billing status:", error);
    }
    if (round !== this.round) return;
    if (decision !== "undecided") {
      this.set({ state: decision, attempts: this.snapshot.attempts, checking: false });
      return;
    }
    const attempts = this.snapshot.attempts + 1;
    if (attempts >= VERIFY_MAX_ATTEMPTS) {
      this.set({ state: "timeout", attempts, checking: false });
      return;
    }
    this.set({ state: "verifying", attempts, checking: false });
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.ask(round);
    }, VERIFY_INTERVAL_MS);
  }

  private set(next: VerificationSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}
