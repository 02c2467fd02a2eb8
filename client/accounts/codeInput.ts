// The six boxes of the recovery code: what typing, pasting and deleting do.
export const CODE_LENGTH = 6;

export type CodeDigits = readonly string[];

export const emptyCode = (): string[] => Array.from({ length: CODE_LENGTH }, () => "");

export interface CodeChange {
  digits: string[];
  /** Box to focus afterwards, when the focus moves. */
  focus?: number;
}

/** Fills boxes from `index` onward with the digits of `text`; other characters are ignored. */
export function fillCode(digits: CodeDigits, index: number, text: string): CodeChange | null {
  const incoming = text.replace(/\D/g, "").slice(0, CODE_LENGTH - index);
  if (incoming === "") return null;
  const next = [...digits];
  for (let offset = 0; offset < incoming.length; offset++) next[index + offset] = incoming[offset];
  return { digits: next, focus: Math.min(index + incoming.length, CODE_LENGTH - 1) };
}

/**
 * The new value of one box after an input event. A box that already held a digit receives
 * its old digit plus the typed one; only the typed one counts then.
 */
export function typeIntoCode(digits: CodeDigits, index: number, value: string): CodeChange | null {
  if (value === "") {
    const next = [...digits];
    next[index] = "";
    return { digits: next };
  }
  const previous = digits[index];
  const typed = value.replace(/\D/g, "");
  if (previous && typed.length === 2 && typed.includes(previous)) {
    return fillCode(digits, index, typed.startsWith(previous) ? typed.slice(1) : typed.slice(0, 1));
  }
  return fillCode(digits, index, typed);
}

/** Backspace in an empty box moves back one box. */
export function backspaceTarget(digits: CodeDigits, index: number): number | undefined {
  return digits[index] === "" && index > 0 ? index - 1 : undefined;
}

export function isCodeComplete(digits: CodeDigits): boolean {
  return digits.length === CODE_LENGTH && digits.every((digit) => /^\d$/.test(digit));
}
