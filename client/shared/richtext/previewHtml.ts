// A message shown inside a control (an activity or a saved row that opens the message): the
// message HTML as readers see it, but its links become plain marked text, since a link
// inside a button is a control inside a control that neither keys nor screen readers reach.
import { renderMessageHtml } from "./renderMessageHtml";

let inert: Document | undefined;

export function renderPreviewHtml(text: string): string {
  const html = renderMessageHtml(text);
  if (!html.includes("<a")) return html;
  // Parsed in a document of its own: nothing in it loads or runs while we work on it.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  for (const link of root.querySelectorAll("a")) {
    const span = inert.createElement("span");
    span.className = "preview-link";
    span.append(...link.childNodes);
    link.replaceWith(span);
  }
  return root.innerHTML;
}
