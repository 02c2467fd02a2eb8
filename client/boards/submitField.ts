// The text field of an "add" form (a card, a list, a checklist item, a comment): submitting
// empties it at once so the next one can be typed while the last is on its way, and a text
// the service refuses comes back into the field instead of being lost.
import { useCallback, useRef, useState } from "react";

const isBlankText = (text: string) => text.trim() === "";

/**
 * The field's text once `failed` comes back: after what was typed meanwhile, on a line of its
 * own (`separator`), so that several refused texts return in the order they were sent.
 */
export function putBack(
  current: string,
  failed: string,
  separator: string,
  isBlank: (text: string) => boolean = isBlankText,
): string {
  return isBlank(current) ? failed : `${current}${separator}${failed}`;
}

export interface SubmitFieldOptions {
  /** What goes between texts put back together ("\n" in a text area, "" between HTML paragraphs). */
  separator: string;
  /** The text as sent; trimmed unless a form says otherwise. */
  prepare?: (text: string) => string;
  isBlank?: (text: string) => boolean;
  /** Called when a refused text has been put back, for a form to show its field again. */
  onPutBack?: () => void;
}

export function useSubmitField(create: (text: string) => Promise<boolean>, options: SubmitFieldOptions) {
  const [text, setText] = useState("");
  const latest = useRef({ create, options, text });
  latest.current = { create, options, text };

  /** Sends the field's text unless it is blank; answers whether something was sent. */
  const submit = useCallback((): boolean => {
    const { create, options, text } = latest.current;
    const isBlank = options.isBlank ?? isBlankText;
    const value = (options.prepare ?? ((t: string) => t.trim()))(text);
    if (isBlank(value)) return false;
    // The ref follows at once, so a second Enter before the next render sends nothing twice.
    latest.current.text = "";
    setText("");
    void create(value)
      .catch(() => false)
      .then((created) => {
        if (created) return;
        const { separator, onPutBack } = latest.current.options;
        setText((current) => putBack(current, value, separator, isBlank));
        onPutBack?.();
      });
    return true;
  }, []);

  return { text, setText, submit };
}
