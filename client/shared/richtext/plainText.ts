// The text of the editor's HTML as a reader sees it, without the editor.
let inert: Document | undefined;

/** The text a reader would see, one line per top-level block; "" for an empty paragraph. */
export function plainTextOf(html: string): string {
  if (!html) return "";
  // Parsed in a document of its own: nothing in it loads or runs.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  return [...root.childNodes].map((node) => node.textContent ?? "").join("\n");
}
