import { navigateTo } from "./navigation";
import { ProductMark } from "./ui/ProductMark";

/** An address the client has no screen for: said plainly, with the way back home. */
export function NotFoundScreen() {
  return (
    <main className="flex h-full w-full items-center justify-center bg-background p-6">
      <section className="w-full max-w-md rounded-2xl border border-hair bg-card p-8 text-center shadow-lg">
        <ProductMark size={40} className="mx-auto" />
        <h1 className="mt-4 text-xl">Page not found</h1>
        <p className="mt-2 text-sm text-ink-muted">There is nothing at this address.</p>
        <a
          href="/"
          className="mt-6 inline-flex items-center justify-center rounded-md border border-hair-strong px-4 py-2 text-sm font-medium text-ink hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
          onClick={(event) => {
            event.preventDefault();
            void navigateTo({ to: "/" });
          }}
        >
          Go to the workspace
        </a>
      </section>
    </main>
  );
}
