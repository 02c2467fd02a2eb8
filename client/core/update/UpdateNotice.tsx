import { Check, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Spinner } from "../ui/Spinner";
import { useStore } from "../useStore";
import { claimStartCheck, UpdateController, type UpdaterHost } from "./updateController";

export const START_DELAY_MS = 3000;
export const UP_TO_DATE_MS = 2500;
export const FADE_MS = 300;

type Display = "hidden" | "checking" | "upToDate" | "updateAvailable";

/**
 * The update notice at the top right of the window: it runs the one check of
 * this run three seconds after it is first mounted inside the desktop shell,
 * and offers a newer build.
 */
export function UpdateNotice({ host }: { host?: UpdaterHost }) {
  const [controller] = useState(() => new UpdateController(host));
  const state = useStore(controller);
  const { isChecking, updateAvailable, isDownloading, updateInfo, downloadProgress, error } = state;

  const [display, setDisplay] = useState<Display>("hidden");
  const [visible, setVisible] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const wasChecking = useRef(false);
  const timer = useRef<{ cancel(): void } | null>(null);

  useEffect(() => {
    if (!controller.host.isDesktopHost() || !claimStartCheck()) return;
    const id = setTimeout(() => void controller.checkForUpdate(), START_DELAY_MS);
    return () => clearTimeout(id);
  }, [controller]);

  useEffect(() => {
    if (isChecking) setDismissed(false);
  }, [isChecking]);

  useEffect(() => {
    timer.current?.cancel();
    timer.current = null;
    const later = (ms: number, run: () => void) => {
      const id = setTimeout(run, ms);
      timer.current = { cancel: () => clearTimeout(id) };
    };
    const fadeOut = () => {
      setVisible(false);
      later(FADE_MS, () => setDisplay("hidden"));
    };
    if (dismissed) {
      fadeOut();
    } else if (isChecking) {
      wasChecking.current = true;
      setDisplay("checking");
      const frame = requestAnimationFrame(() => setVisible(true));
      timer.current = { cancel: () => cancelAnimationFrame(frame) };
    } else if (wasChecking.current && !updateAvailable && !controller.getSnapshot().error) {
      wasChecking.current = false;
      setDisplay("upToDate");
      setVisible(true);
      later(UP_TO_DATE_MS, fadeOut);
    } else if (updateAvailable) {
      wasChecking.current = false;
      setDisplay("updateAvailable");
      setVisible(true);
    } else {
      // Also after a failed check: the error is logged and kept, the notice shows nothing.
      wasChecking.current = false;
      fadeOut();
    }
  }, [isChecking, updateAvailable, dismissed, controller]);

  useEffect(() => () => timer.current?.cancel(), []);

  if (display === "hidden") return null;

  const close = (action: () => void) => () => {
    action();
    setDismissed(true);
  };
  const version = updateInfo?.version ?? "";
  let content: React.ReactNode = null;
  if (display === "checking") {
    content = (
      <>
        <Spinner size={16} />
        <span className="flex-1">Checking for updates...</span>
        <CloseButton onClick={close(controller.cancelCheck)} />
      </>
    );
  } else if (display === "upToDate") {
    content = (
      <>
        <Check aria-hidden size={16} className="text-green-600" />
        <span className="flex-1">You're up to date!</span>
      </>
    );
  } else if (isDownloading) {
    content = (
      <div className="flex w-full flex-col gap-2">
        <div className="flex items-center gap-2">
          <span className="flex-1">Downloading v{version}...</span>
          <CloseButton onClick={close(controller.cancelDownload)} />
        </div>
        <div className="flex items-center gap-2">
          <div
            className="h-1.5 flex-1 overflow-hidden rounded-full bg-secondary"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(downloadProgress)}
          >
            <div className="h-full bg-primary transition-[width]" style={{ width: `${downloadProgress}%` }} />
          </div>
          <span className="w-10 text-right tabular-nums">{Math.round(downloadProgress)}%</span>
        </div>
      </div>
    );
  } else {
    content = (
      <div className="flex w-full flex-col gap-2">
        <div className="flex items-center gap-2">
          <span className="flex-1 font-medium">Update v{version} available</span>
          <CloseButton onClick={close(controller.dismissUpdate)} />
        </div>
        {error ? <p className="text-destructive text-xs">{error}</p> : null}
        <Button size="sm" onClick={() => void controller.downloadAndInstall()}>
          {error ? "Retry" : "Install & Restart"}
        </Button>
      </div>
    );
  }

  return (
    <div
      role="status"
      data-update-notice={display}
      className={cn(
        "fixed top-4 right-4 z-[1000] flex w-72 items-center gap-2 rounded-lg border border-hair bg-surface p-3 text-ink text-sm shadow-lg",
        "transition-all duration-300",
        visible ? "scale-100 opacity-100" : "pointer-events-none scale-95 opacity-0",
      )}
    >
      {content}
    </div>
  );
}

function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Close"
      onClick={onClick}
      className="rounded p-0.5 text-ink-muted hover:bg-hover hover:text-ink"
    >
      <X aria-hidden size={14} />
    </button>
  );
}
