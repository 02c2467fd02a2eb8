import { cn } from "./cn";
import { useIsDarkTheme } from "./hooks";

export function ProductMark({ size = 40, className }: { size?: number; className?: string }) {
  const dark = useIsDarkTheme();
  return (
    <img
      src={dark ? "/quorvel.svg" : "/quorvel-light.svg"}
      alt="Quorvel"
      width={size}
      height={size}
      className={cn("shrink-0", className)}
    />
  );
}
