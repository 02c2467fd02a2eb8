import { ProductMark } from "@client/core/ui/ProductMark";
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export interface PanelFeature {
  icon: LucideIcon;
  title: string;
  text: string;
}

export const SIGN_IN_ARTWORK = "/assets/quorvel-login-abstract.png";

/** The signed-out screens: an artwork panel on wide windows beside the form. */
export function AuthLayout({
  headline,
  features,
  children,
}: {
  headline: string;
  features: PanelFeature[];
  children: ReactNode;
}) {
  return (
    <div className="flex h-full w-full overflow-auto bg-background">
      <aside className="relative hidden w-[45%] shrink-0 overflow-hidden lg:flex" aria-label="About Quorvel">
        <img src={SIGN_IN_ARTWORK} alt="" className="absolute inset-0 h-full w-full object-cover" />
        <div className="absolute inset-0 bg-gradient-to-b from-black/30 via-black/40 to-black/70" />
        <div className="relative flex w-full flex-col justify-between p-10 text-white">
          <div className="flex items-center gap-3">
            <ProductMark size={36} />
            <span className="text-xl font-semibold tracking-tight">Quorvel</span>
          </div>
          <div>
            <p className="max-w-sm text-3xl font-semibold leading-tight tracking-tight">{headline}</p>
            <ul className="mt-8 space-y-3">
              {features.map(({ icon: Icon, title, text }) => (
                <li
                  key={title}
                  className="flex items-start gap-3 rounded-xl border border-white/15 bg-white/10 p-4 backdrop-blur-sm"
                >
                  <Icon aria-hidden size={20} className="mt-0.5 shrink-0" />
                  <div>
                    <div className="font-medium">{title}</div>
                    <div className="text-sm text-white/75">{text}</div>
                  </div>
                </li>
              ))}
            </ul>
          </div>
        </div>
      </aside>
      <main className="flex min-h-full flex-1 items-center justify-center p-6">
        <div className="w-full max-w-sm py-8">{children}</div>
      </main>
    </div>
  );
}

export function ScreenHeading({ title, subtitle }: { title: string; subtitle: ReactNode }) {
  return (
    <div className="mb-6">
      <div className="mb-6 lg:hidden">
        <ProductMark size={36} />
      </div>
      <h1 className="text-2xl">{title}</h1>
      <p className="mt-1 text-sm text-ink-muted">{subtitle}</p>
    </div>
  );
}
