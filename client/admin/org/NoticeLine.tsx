import { cn } from "@client/core/ui/cn";

export interface OrgNotice {
  message: string;
  variant: "plain" | "destructive";
}

export function NoticeLine({ notice }: { notice: OrgNotice }) {
  return (
    <p
      role={notice.variant === "destructive" ? "alert" : "status"}
      className={cn(
        "rounded-md border px-3 py-2 text-sm",
        notice.variant === "destructive"
          ? "border-danger/30 bg-danger-soft text-danger"
          : "border-hair bg-surface-sunken text-ink",
      )}
    >
      {notice.message}
    </p>
  );
}
