// The one sanitiser for every piece of HTML the client inserts into the page.
// It keeps exactly what the message editor writes (and the highlighter's spans):
// paragraphs, breaks, inline marks, links, lists, code and mention spans.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = ["p", "br", "strong", "em", "s", "u", "code", "pre", "a", "ul", "ol", "li", "span"];
const ALLOWED_ATTR = [
  "href",
  "target",
  "rel",
  "class",
  "data-type",
  "data-id",
  "data-label",
  "data-mention-suggestion-char",
];
const SAFE_URL = /^(?:https?|mailto|tel):/i;
// Class names the editor and the highlighter use; anything else could restyle the page.
const SAFE_CLASS = /^(?:mention|hljs(?:-[\w-]+)?|language-[\w+#.-]+)$/;
const LINK_REL = ["noopener", "noreferrer", "nofollow"];

// One purifier per element set, configured once: a configuration given with every call is read
// again by each call, a fifth of the time a timeline row's HTML takes.
const purifiers = new Map<readonly string[], ReturnType<typeof DOMPurify>>();

function configured(tags: readonly string[]): ReturnType<typeof DOMPurify> {
  const known = purifiers.get(tags);
  if (known) return known;
  const instance = DOMPurify(window);
  instance.setConfig({
    ALLOWED_TAGS: [...tags],
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    // Mention ids and labels are names, not addresses: "broadcast:here" must not read as a scheme.
    ADD_URI_SAFE_ATTR: ["data-id", "data-label"],
    ALLOW_ARIA_ATTR: false,
    KEEP_CONTENT: true,
  });
  instance.addHook("uponSanitizeAttribute", (node, data) => {
    if (data.attrName === "class") {
      const kept = data.attrValue.split(/\s+/).filter((name) => SAFE_CLASS.test(name));
      data.attrValue = kept.join(" ");
      if (kept.length === 0) data.keepAttr = false;
    } else if (data.attrName.startsWith("data-") && node.nodeName !== "SPAN") {
      data.keepAttr = false;
    } else if (
      (data.attrName === "target" || data.attrName === "rel" || data.attrName === "href") &&
      node.nodeName !== "A"
    ) {
      data.keepAttr = false;
    }
  });
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href");
    if (!href || !SAFE_URL.test(href.trim())) {
      node.removeAttribute("href");
      node.removeAttribute("target");
      node.removeAttribute("rel");
      return;
    }
    if (node.getAttribute("target") !== "_blank") node.removeAttribute("target");
    // Links never hand the page to what they open.
    const given = (node.getAttribute("rel") ?? "").split(/\s+/);
    const rel = LINK_REL.filter((token) => token !== "nofollow" || given.includes("nofollow"));
    node.setAttribute("rel", rel.join(" "));
  });
  purifiers.set(tags, instance);
  return instance;
}

/** Cleans an HTML fragment down to the message element set; the result is safe to insert. */
export function sanitizeHtml(html: string): string {
  return purify(html, ALLOWED_TAGS);
}

const POST_TAGS = [...ALLOWED_TAGS, "h1", "h2", "h3"];

/** As `sanitizeHtml`, and a post's headings of levels 1 to 3 stay. */
export function sanitizePostHtml(html: string): string {
  return purify(html, POST_TAGS);
}

function purify(html: string, tags: readonly string[]): string {
  return configured(tags).sanitize(html);
}
