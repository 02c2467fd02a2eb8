import { errorText } from "@client/core/request";
import { useCallback, useEffect, useState } from "react";
import {
  type BillingPlan,
  type CheckoutAnswer,
  fetchBillingStatus,
  fetchPlans,
  fetchPortalUrl,
  requestCheckout,
  windowNavigation,
} from "./billing";

/**
 * The billing controller both plan layouts use: the plan list (loaded on first use), checkout,
 * the status and the customer portal, each with its own flag and error.
 */
export function useBilling() {
  const [plans, setPlans] = useState<BillingPlan[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [checkingOut, setCheckingOut] = useState(false);
  const [checkoutError, setCheckoutError] = useState<string | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [portalError, setPortalError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    fetchPlans()
      .then((list) => {
        if (live) setPlans(list);
      })
      .catch((failure: unknown) => {
        if (live) setError(errorText(failure, "Failed to load plans"));
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  const startCheckout = useCallback(async (planId: string, returnUrl: string): Promise<CheckoutAnswer> => {
    setCheckingOut(true);
    setCheckoutError(null);
    try {
      return await requestCheckout(planId, returnUrl);
    } catch (failure) {
      setCheckoutError(errorText(failure, "Failed to start checkout"));
      throw failure;
    } finally {
      setCheckingOut(false);
    }
  }, []);

  const loadStatus = useCallback(async () => {
    setStatusError(null);
    try {
      return await fetchBillingStatus();
    } catch (failure) {
      setStatusError(errorText(failure, "Failed to load billing status"));
      return undefined;
    }
  }, []);

  const openCustomerPortal = useCallback(async () => {
    setPortalError(null);
    try {
      windowNavigation.assign(await fetchPortalUrl());
    } catch (failure) {
      setPortalError(errorText(failure, "Failed to open customer portal"));
    }
  }, []);

  return {
    plans,
    loading,
    error,
    checkingOut,
    checkoutError,
    setCheckoutError,
    startCheckout,
    loadStatus,
    statusError,
    openCustomerPortal,
    portalError,
  };
}
