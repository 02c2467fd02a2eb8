import { useEscapeLayer } from "@client/core/escapeStack";
import { X } from "lucide-react";
import type { ReactNode } from "react";

/** A column at the right of the pane with a title, a subtitle and a close button. */
export function SidePanel({
  title,
  subtitle,
  onClose,
  children,
}: {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
}) {
  useEscapeLayer(true, onClose);
  return (
    // Below 1024 px a column would squeeze the timeline, so the panel lies over it instead.
    <aside
      aria-label={title}
      className="flex h-full w-full max-w-[27rem] shrink-0 flex-col border-l border-hair bg-surface sm:w-[27rem] max-lg:fixed max-lg:inset-y-0 max-lg:right-0 max-lg:z-30 max-lg:shadow-pop"
    >
      <div className="flex items-start justify-between gap-2 border-b border-hair px-4 py-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold text-ink">{title}</h2>
          {subtitle ? <p className="text-xs text-ink-muted">{subtitle}</p> : null}
        </div>
        <button
          type="button"
          aria-label="Close panel"
          title="Close panel"
          onClick={onClose}
          className="cursor-pointer rounded-md p-1 text-ink-muted hover:bg-hover hover:text-ink"
        >
          <X aria-hidden size={16} />
        </button>
      </div>
      {/* Focusable, so that a keyboard can scroll it. */}
      <div
        // biome-ignore lint/a11y/noNoninteractiveTabindex: a scrolling region is reached by keyboard
        tabIndex={0}
        className="min-h-0 flex-1 overflow-y-auto p-4 focus-visible:outline-2 focus-visible:outline-ring"
      >
        {children}
      </div>
    </aside>
  );
}
