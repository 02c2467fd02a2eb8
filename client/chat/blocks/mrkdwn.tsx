// The light markup of block texts, drawn as elements (never as HTML): bullet lists, quotes,
// tally bars, links to web addresses, code, bold, italic and strike-through.
import { Fragment, type ReactNode } from "react";

const LINK = /<(https?:\/\/[^\s|<>]+)(?:\|([^<>]*))?>/gi;
const CODE = /`([^`\n]+)`/g;
const EMPHASIS = /\*\*([^*\n]+?)\*\*|\*([^*\n]+?)\*|_([^_\n]+?)_|~([^~\n]+?)~/g;

/** Splits `text` by `pattern`, drawing matches with `match` and the text between with `rest`. */
function splitBy(
  text: string,
  pattern: RegExp,
  match: (groups: RegExpExecArray, key: string) => ReactNode,
  rest: (text: string, key: string) => ReactNode,
  key: string,
): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  let index = 0;
  for (const found of text.matchAll(new RegExp(pattern.source, pattern.flags))) {
    const at = found.index ?? 0;
    if (at > last) out.push(rest(text.slice(last, at), `${key}.${index++}`));
    out.push(match(found as RegExpExecArray, `${key}.${index++}`));
    last = at + found[0].length;
  }
  if (last < text.length) out.push(rest(text.slice(last), `${key}.${index++}`));
  return out;
}

function emphasis(text: string, key: string): ReactNode {
  const parts = splitBy(
    text,
    EMPHASIS,
    (m, k) => {
      const [, bold2, bold1, italic, strike] = m;
      if (bold2 !== undefined || bold1 !== undefined) return <strong key={k}>{bold2 ?? bold1}</strong>;
      if (italic !== undefined) return <em key={k}>{italic}</em>;
      return <s key={k}>{strike}</s>;
    },
    (t, k) => <Fragment key={k}>{t}</Fragment>,
    key,
  );
  return <Fragment key={key}>{parts}</Fragment>;
}

function codeAndEmphasis(text: string, key: string): ReactNode {
  const parts = splitBy(
    text,
    CODE,
    (m, k) => (
      <code key={k} className="rounded bg-surface-sunken px-1 font-mono text-[0.85em]">
        {m[1]}
      </code>
    ),
    emphasis,
    key,
  );
  return <Fragment key={key}>{parts}</Fragment>;
}

/** One line's inline markup; links first, then code, then emphasis. */
export function inlineMrkdwn(text: string, key = "i"): ReactNode[] {
  return splitBy(
    text,
    LINK,
    (m, k) => (
      <a key={k} href={m[1]} target="_blank" rel="noopener noreferrer" className="text-signal underline">
        {m[2] || m[1]}
      </a>
    ),
    codeAndEmphasis,
    key,
  );
}

const BULLET = /^\s*[-*•] (.*)$/;
const QUOTE = /^>\s?(.*)$/;

type Group = { kind: "bullets" | "quote" | "text"; lines: string[] };

export function groupLines(text: string): Group[] {
  const groups: Group[] = [];
  for (const line of text.split("\n")) {
    const bullet = BULLET.exec(line);
    const quote = bullet ? null : QUOTE.exec(line);
    const kind = bullet ? "bullets" : quote ? "quote" : "text";
    const content = bullet ? bullet[1] : quote ? quote[1] : line;
    const open = groups[groups.length - 1];
    if (open && open.kind === kind) open.lines.push(content);
    else groups.push({ kind, lines: [content] });
  }
  return groups;
}

const BAR = /^(.*?)(▓*)(░*)(.*)$/;

function barLine(line: string, key: string): ReactNode {
  const [, lead, filled, empty, tail] = BAR.exec(line) ?? ["", line, "", "", ""];
  return (
    <span key={key} className="mrkdwn-bar">
      {lead ? inlineMrkdwn(lead, key) : null}
      <span className="font-mono text-signal">{filled}</span>
      <span className="font-mono text-ink-subtle">{empty}</span>
      {tail ? <small className="text-xs text-ink-muted">{tail}</small> : null}
    </span>
  );
}

function textRun(lines: string[], key: string): ReactNode {
  return (
    <p key={key} className="my-0">
      {lines.map((line, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: lines have only their place
        <Fragment key={`${key}.${i}`}>
          {i > 0 ? <br /> : null}
          {/[▓░]/.test(line) ? barLine(line, `${key}.${i}`) : inlineMrkdwn(line, `${key}.${i}`)}
        </Fragment>
      ))}
    </p>
  );
}

export function MrkdwnText({ text, className }: { text: string; className?: string }) {
  return (
    <div className={className}>
      {groupLines(text).map((group, g) => {
        const key = `g${g}`;
        if (group.kind === "bullets")
          return (
            <ul key={key} className="my-0 list-disc pl-5">
              {group.lines.map((line, i) => (
                // biome-ignore lint/suspicious/noArrayIndexKey: lines have only their place
                <li key={`${key}.${i}`}>{inlineMrkdwn(line, `${key}.${i}`)}</li>
              ))}
            </ul>
          );
        if (group.kind === "quote")
          return (
            <blockquote key={key} className="my-0 border-l-2 border-hair-strong pl-2 text-ink-muted">
              {group.lines.map((line, i) => (
                // biome-ignore lint/suspicious/noArrayIndexKey: lines have only their place
                <Fragment key={`${key}.${i}`}>
                  {i > 0 ? <br /> : null}
                  {inlineMrkdwn(line, `${key}.${i}`)}
                </Fragment>
              ))}
            </blockquote>
          );
        return textRun(group.lines, key);
      })}
    </div>
  );
}
