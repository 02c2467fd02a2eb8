import { cn } from "@client/core/ui/cn";
import { useRef } from "react";
import { backspaceTarget, type CodeChange, type CodeDigits, fillCode, typeIntoCode } from "./codeInput";

export interface CodeInputProps {
  digits: CodeDigits;
  onChange: (digits: string[]) => void;
  disabled?: boolean;
}

export function CodeInput({ digits, onChange, disabled }: CodeInputProps) {
  const boxes = useRef<Array<HTMLInputElement | null>>([]);

  const apply = (change: CodeChange | null) => {
    if (!change) return;
    onChange(change.digits);
    if (change.focus !== undefined) boxes.current[change.focus]?.focus();
  };

  return (
    <fieldset className="min-w-0">
      <legend className="text-sm font-medium text-ink">Verification code</legend>
      <div className="mt-2 flex gap-2">
        {digits.map((digit, index) => (
          <input
            // The boxes never reorder.
            // biome-ignore lint/suspicious/noArrayIndexKey: fixed positions
            key={index}
            ref={(element) => {
              boxes.current[index] = element;
            }}
            aria-label={`Digit ${index + 1}`}
            inputMode="numeric"
            autoComplete={index === 0 ? "one-time-code" : "off"}
            disabled={disabled}
            value={digit}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => apply(typeIntoCode(digits, index, event.currentTarget.value))}
            onPaste={(event) => {
              event.preventDefault();
              apply(fillCode(digits, index, event.clipboardData.getData("text")));
            }}
            onKeyDown={(event) => {
              if (event.key !== "Backspace") return;
              const target = backspaceTarget(digits, index);
              if (target !== undefined) {
                event.preventDefault();
                boxes.current[target]?.focus();
              }
            }}
            className={cn(
              "h-12 w-11 rounded-md border border-input-border bg-input-bg text-center text-lg font-semibold text-ink",
              "outline-none focus:border-input-focus focus:ring-1 focus:ring-input-focus disabled:opacity-60",
            )}
          />
        ))}
      </div>
      <p className="mt-2 text-xs text-ink-subtle">Enter the 6-digit code in order.</p>
    </fieldset>
  );
}
