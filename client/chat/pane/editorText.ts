// The stand-in inline editor works on plain text: one line per paragraph or list item.

let inert: Document | undefined;

function textWithBreaks(node: Node): string {
  let out = "";
  for (const child of node.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) out += child.nodeValue ?? "";
    else if (child.nodeName === "BR") out += "\n";
    else out += textWithBreaks(child);
  }
  return out;
}

/** The text a reader sees in a message, paragraphs and list items on lines of their own. */
export function htmlToEditableText(html: string): string {
  // Parsed in a document of its own: nothing in it loads or runs.
  inert ??= document.implementation.createHTMLDocument("");
  const root = inert.createElement("div");
  root.innerHTML = html;
  const lines: string[] = [];
  for (const child of root.childNodes) {
    if (child.nodeName === "UL" || child.nodeName === "OL") {
      for (const item of (child as Element).children) lines.push(textWithBreaks(item));
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      lines.push(textWithBreaks(child));
    } else if (child.nodeType === Node.TEXT_NODE && child.nodeValue?.trim()) {
      lines.push(child.nodeValue);
    }
  }
  return lines.join("\n");
}

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** Plain text back to the editor's HTML: one paragraph per line, markup typed by the user kept as text. */
export function editableTextToHtml(text: string): string {
  return text
    .trim()
    .split(/\r?\n/)
    .map((line) => `<p>${escapeText(line)}</p>`)
    .join("");
}
