import type { ButtonHTMLAttributes } from "react";
import { cn } from "./cn";

export type ButtonVariant = "primary" | "secondary" | "outline" | "ghost" | "link" | "destructive";
export type ButtonSize = "sm" | "md" | "lg" | "icon";

const variants: Record<ButtonVariant, string> = {
  primary:
    "bg-primary text-primary-foreground hover:bg-[var(--accent-hover)] active:bg-[var(--accent-pressed)]",
  secondary: "bg-secondary text-secondary-foreground hover:bg-active",
  outline: "border border-hair-strong bg-surface text-ink hover:bg-hover",
  ghost: "text-ink hover:bg-hover",
  link: "text-ink underline-offset-4 hover:underline px-0 h-auto",
  // In the dark scheme white reads on the deeper red only.
  destructive:
    "bg-destructive text-white hover:bg-destructive-dark dark:bg-destructive-dark dark:hover:bg-destructive-dark/85",
};

const sizes: Record<ButtonSize, string> = {
  sm: "h-8 px-3 text-sm",
  md: "h-10 px-4 text-sm",
  lg: "h-11 px-5 text-base",
  icon: "h-9 w-9",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "primary", size = "md", className, type, ...props }: ButtonProps) {
  return (
    <button
      type={type ?? "button"}
      className={cn(
        "inline-flex items-center justify-center gap-2 rounded-md font-medium transition-colors",
        "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring",
        "disabled:pointer-events-none disabled:opacity-50 cursor-pointer",
        variants[variant],
        variant === "link" ? "" : sizes[size],
        className,
      )}
      {...props}
    />
  );
}
