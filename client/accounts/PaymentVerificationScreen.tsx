import { Button } from "@client/core/ui/Button";
import { ProductMark } from "@client/core/ui/ProductMark";
import { Spinner } from "@client/core/ui/Spinner";
import { useStore } from "@client/core/useStore";
import { useNavigate } from "@tanstack/react-router";
import { CheckCircle2, Clock, XCircle } from "lucide-react";
import { useEffect, useState } from "react";
import { PaymentVerifier, VERIFY_MAX_ATTEMPTS } from "./billing";

const FAILURE_REASONS = [
  "Insufficient funds in the account",
  "Card was declined by the bank",
  "Card has expired",
  "Incorrect card details",
  "Transaction limit exceeded",
];

/** "/payment-verification": where the provider sends the window back after checkout. */
export function PaymentVerificationScreen({ verifier: given }: { verifier?: PaymentVerifier }) {
  const [verifier] = useState(() => given ?? new PaymentVerifier());
  const snapshot = useStore(verifier);
  const navigate = useNavigate();

  useEffect(() => {
    verifier.start();
    return () => verifier.stop();
  }, [verifier]);

  const toPlans = () => void navigate({ to: "/select-plan", search: {} as never });
  let body: React.ReactNode;
  switch (snapshot.state) {
    case "verifying":
      body = (
        <>
          <Spinner size={32} className="mx-auto text-ink-muted" />
          <h1 className="mt-4 text-xl">Verifying your payment...</h1>
          <p className="mt-2 text-sm text-ink-muted">
            Please wait while we confirm your payment. This may take up to a minute.
          </p>
          <p className="mt-4 text-xs text-ink-subtle">
            Attempt {snapshot.attempts + 1} of {VERIFY_MAX_ATTEMPTS}
          </p>
        </>
      );
      break;
    case "success":
      body = (
        <>
          <CheckCircle2 aria-hidden size={40} className="mx-auto text-success" />
          <h1 className="mt-4 text-xl">Payment Successful!</h1>
          <p className="mt-2 text-sm text-ink-muted">
            Your subscription has been activated. You now have access to all the features of your plan.
          </p>
          <Button className="mt-6" onClick={() => void navigate({ to: "/", search: {} as never })}>
            Continue to App
          </Button>
        </>
      );
      break;
    case "cancelled":
      // The person stopped at the provider's page: nothing failed and nothing was charged.
      body = (
        <>
          <XCircle aria-hidden size={40} className="mx-auto text-ink-muted" />
          <h1 className="mt-4 text-xl">Payment cancelled. You have not been charged.</h1>
          <div className="mt-6 flex justify-center">
            <Button onClick={toPlans}>Back to Plans</Button>
          </div>
        </>
      );
      break;
    case "failed":
      body = (
        <>
          <XCircle aria-hidden size={40} className="mx-auto text-danger" />
          <h1 className="mt-4 text-xl">Payment Failed</h1>
          <p className="mt-2 text-sm text-ink-muted">
            We couldn't process your payment. Please try again or use a different payment method.
          </p>
          <div className="mt-4 text-left text-sm">
            <p className="font-medium text-ink">Common reasons for payment failure:</p>
            <ul className="mt-1 list-disc pl-5 text-ink-muted">
              {FAILURE_REASONS.map((reason) => (
                <li key={reason}>{reason}</li>
              ))}
            </ul>
          </div>
          <div className="mt-6 flex justify-center gap-2">
            <Button onClick={toPlans}>Try Again</Button>
            <Button variant="outline" onClick={toPlans}>
              Choose Different Plan
            </Button>
          </div>
        </>
      );
      break;
    case "timeout":
      body = (
        <>
          <Clock aria-hidden size={40} className="mx-auto text-ink-muted" />
          <h1 className="mt-4 text-xl">Still waiting on payment confirmation</h1>
          <p className="mt-2 text-sm text-ink-muted">
            Your payment may still be processing. Check again now, or return to plan selection if you need to
            try a different payment method.
          </p>
          <p className="mt-2 text-xs text-ink-subtle">
            If you completed checkout successfully, billing confirmation can take a little longer than
            expected.
          </p>
          <div className="mt-6 flex justify-center gap-2">
            <Button disabled={snapshot.checking} onClick={() => verifier.checkAgain()}>
              {snapshot.checking ? "Checking Again..." : "Check Again"}
            </Button>
            <Button variant="outline" onClick={toPlans}>
              Choose Different Plan
            </Button>
          </div>
        </>
      );
      break;
  }
  return (
    <div className="flex h-full w-full items-center justify-center overflow-auto bg-background p-6">
      <div className="w-full max-w-md rounded-2xl border border-hair bg-card p-8 text-center">
        <div className="mb-6 flex justify-center">
          <ProductMark size={32} />
        </div>
        {body}
      </div>
    </div>
  );
}
