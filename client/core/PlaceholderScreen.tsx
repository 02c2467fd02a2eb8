import { navigateTo } from "./navigation";
import { signOut } from "./sessionFlow";
import { Button } from "./ui/Button";
import { ProductMark } from "./ui/ProductMark";

/** Stands in for a screen that is not built yet, and says so. */
export function PlaceholderScreen({
  title,
  detail,
  signedIn,
}: {
  title: string;
  detail: string;
  signedIn: boolean;
}) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-background p-6">
      <section className="w-full max-w-md rounded-2xl border border-hair bg-card p-8 text-center shadow-lg">
        <ProductMark size={40} className="mx-auto" />
        <h1 className="mt-4 text-xl">{title}</h1>
        <p className="mt-2 text-sm text-ink-muted">{detail}</p>
        {signedIn ? (
          <Button variant="outline" className="mt-6" onClick={() => void signOut()}>
            Sign out
          </Button>
        ) : (
          <Button variant="outline" className="mt-6" onClick={() => void navigateTo({ to: "/login" })}>
            Back to sign in
          </Button>
        )}
      </section>
    </div>
  );
}
