// A page's HTML, cleaned before it enters a message: its bold and italic kept in our own
// elements, everything else outside the message element set removed by the one sanitiser.
import { sanitizeHtml } from "@client/core/sanitize";

const EQUIVALENT: Record<string, string> = { B: "strong", I: "em", STRIKE: "s", DEL: "s", INS: "u" };

let inert: Document | undefined;

/** Google Docs wraps whole pastes in a <b> that is not bold. */
function isPlain(element: HTMLElement): boolean {
  if (element.tagName === "B") return /^(?:normal|[1-4]00)$/.test(element.style.fontWeight);
  if (element.tagName === "I") return element.style.fontStyle === "normal";
  return false;
}

export function cleanPastedHtml(html: string): string {
  // Parsed in a document of its own: nothing in it loads or runs.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  for (const element of root.querySelectorAll<HTMLElement>("b, i, strike, del, ins")) {
    const replacement = inert.createElement(isPlain(element) ? "span" : EQUIVALENT[element.tagName]);
    replacement.append(...element.childNodes);
    element.replaceWith(replacement);
  }
  return sanitizeHtml(root.innerHTML);
}
