import { Check } from "lucide-react";
import type { ComponentProps, LabelHTMLAttributes, ReactNode } from "react";
import { cn } from "./cn";

export function Label({ className, ...props }: LabelHTMLAttributes<HTMLLabelElement>) {
  // biome-ignore lint/a11y/noLabelWithoutControl: callers pass htmlFor
  return <label className={cn("text-sm font-medium text-ink", className)} {...props} />;
}

export interface InputProps extends ComponentProps<"input"> {
  invalid?: boolean;
}

export function Input({ className, invalid, ...props }: InputProps) {
  return (
    <input
      aria-invalid={invalid || undefined}
      className={cn(
        "h-10 w-full rounded-md border border-input-border bg-input-bg px-3 text-sm text-ink",
        "placeholder:text-ink-subtle outline-none transition-colors",
        "focus:border-input-focus focus:ring-1 focus:ring-input-focus",
        "read-only:bg-surface-sunken read-only:text-ink-muted disabled:opacity-60",
        invalid && "border-danger focus:border-danger focus:ring-danger",
        className,
      )}
      {...props}
    />
  );
}

/** A small confirmation beside a label ("Valid", "Match"). */
export function FieldMark({ children }: { children: ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 text-xs font-medium text-success">
      <Check aria-hidden size={12} strokeWidth={2.5} />
      {children}
    </span>
  );
}

export function FieldHeader({ label, htmlFor, mark }: { label: string; htmlFor: string; mark?: ReactNode }) {
  return (
    <div className="flex items-center justify-between">
      <Label htmlFor={htmlFor}>{label}</Label>
      {mark}
    </div>
  );
}

export interface TextFieldProps extends InputProps {
  id: string;
  label: string;
  mark?: ReactNode;
  hint?: ReactNode;
}

/** A labelled input with its optional mark beside the label and a hint below. */
export function TextField({ id, label, mark, hint, ...input }: TextFieldProps) {
  return (
    <div className="space-y-2">
      <FieldHeader label={label} htmlFor={id} mark={mark} />
      <Input id={id} {...input} />
      {hint ? <p className="text-xs text-ink-muted">{hint}</p> : null}
    </div>
  );
}
