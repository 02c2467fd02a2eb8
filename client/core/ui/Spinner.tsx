import { Loader2 } from "lucide-react";
import { cn } from "./cn";

export function Spinner({
  size = 16,
  className,
  still,
}: {
  size?: number;
  className?: string;
  still?: boolean;
}) {
  return <Loader2 aria-hidden size={size} className={cn(!still && "animate-spin", className)} />;
}
