// Structured blocks of app and poll messages. Blocks come from outside integrations, so every
// piece is drawn as elements from its fields, and only web addresses become links or images.

import { cn } from "@client/core/ui/cn";
import { Spinner } from "@client/core/ui/Spinner";
import { InitialsAvatar } from "@client/shared/Avatar";
import { fullNameOf } from "@client/shared/avatar";
import type { PollData, PollVoter } from "@client/shared/records";
import { Check, ExternalLink } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { APP_LOGOS } from "../view/appLogos";
import { MrkdwnText } from "./mrkdwn";
import { othersTitle, POLL_OPTION_PREFIX, POLL_VOTE_PREFIX, parsePollLine, tallyText } from "./poll";

type Fields = Record<string, unknown>;

/** Runs a button's action; a rejection is the action's failure. */
export type BlockAction = (actionId: string, value: string) => Promise<void> | void;

export interface MessageBlocksProps {
  blocks: unknown;
  pollData?: PollData | null;
  currentUserId: string | null;
  onAction: BlockAction;
}

const SUCCESS_MS = 1500;
const SHOWN_VOTERS = 5;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** An absolute http or https address, else null. */
export function webAddress(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (!/^https?:\/\//i.test(trimmed)) return null;
  try {
    return new URL(trimmed).href;
  } catch {
    return null;
  }
}

function textOf(object: unknown): string {
  if (typeof object === "string") return object;
  return isRecord(object) && typeof object.text === "string" ? object.text : "";
}

function TextObject({ object, className }: { object: unknown; className?: string }) {
  if (!isRecord(object) || typeof object.text !== "string") return null;
  if (object.type === "mrkdwn") return <MrkdwnText text={object.text} className={className} />;
  return <div className={cn("whitespace-pre-wrap", className)}>{object.text}</div>;
}

type ButtonState = "idle" | "loading" | "success";

interface Context {
  pollData: PollData | null;
  currentUserId: string | null;
  onAction: BlockAction;
  onFailure: (error: unknown) => void;
}

function ActionButton({ element, context }: { element: Fields; context: Context }) {
  const [state, setState] = useState<ButtonState>("idle");
  useEffect(() => {
    if (state !== "success") return;
    const timer = setTimeout(() => setState("idle"), SUCCESS_MS);
    return () => clearTimeout(timer);
  }, [state]);

  const label = textOf(element.text);
  const primary = element.style === "primary";
  const look = cn(
    "inline-flex h-8 items-center gap-1.5 rounded-md border px-3 text-sm font-medium",
    primary ? "border-primary bg-primary text-primary-foreground" : "border-hair-strong bg-surface text-ink",
    element.style === "danger" ? "border-danger text-danger" : "",
  );
  if (element.url !== undefined) {
    const href = webAddress(element.url);
    if (!href) return <span className={cn(look, "opacity-60")}>{label}</span>;
    return (
      <a href={href} target="_blank" rel="noopener noreferrer" className={cn(look, "hover:opacity-90")}>
        {label}
      </a>
    );
  }
  const actionId = typeof element.action_id === "string" ? element.action_id : "";
  const value = typeof element.value === "string" ? element.value : "";
  const optionId = actionId.startsWith(POLL_VOTE_PREFIX) ? actionId.slice(POLL_VOTE_PREFIX.length) : null;
  const voted =
    optionId !== null &&
    context.currentUserId !== null &&
    (context.pollData?.options.find((option) => option.id === optionId)?.votes ?? []).includes(
      context.currentUserId,
    );

  const run = async () => {
    setState("loading");
    try {
      await context.onAction(actionId, value);
      setState("success");
    } catch (error) {
      console.error("Action failed:", error);
      context.onFailure(error);
      setState("idle");
    }
  };

  return (
    <button
      type="button"
      disabled={state !== "idle"}
      onClick={() => void run()}
      aria-busy={state === "loading" || undefined}
      className={cn(look, "cursor-pointer hover:bg-hover disabled:cursor-default disabled:opacity-70")}
    >
      {state === "loading" ? (
        <Spinner size={14} />
      ) : state === "success" ? (
        <Check aria-label="Done" size={14} />
      ) : voted ? (
        <>
          <Check aria-hidden size={14} />
          Voted
        </>
      ) : (
        label
      )}
    </button>
  );
}

function Element({
  element,
  context,
  accessory,
}: {
  element: unknown;
  context: Context;
  accessory?: boolean;
}) {
  if (!isRecord(element)) return null;
  switch (element.type) {
    case "button":
      return <ActionButton element={element} context={context} />;
    case "static_select":
      return <span className="text-xs italic text-ink-muted">[Select menu - not yet implemented]</span>;
    case "datepicker":
      return <span className="text-xs italic text-ink-muted">[Date picker - not yet implemented]</span>;
    case "image": {
      const src = accessory ? webAddress(element.image_url) : null;
      if (!src) return null;
      return (
        <img
          src={src}
          alt={textOf(element.alt_text)}
          width={36}
          height={36}
          loading="lazy"
          referrerPolicy="no-referrer"
          className="h-9 w-9 rounded object-cover"
        />
      );
    }
    default:
      return null;
  }
}

function Field({ field }: { field: unknown }) {
  const text = textOf(field);
  const br = text.indexOf("\n");
  if (br > 0 && isRecord(field)) {
    const term = text
      .slice(0, br)
      .trim()
      .replace(/^[*_]+|[*_]+$/g, "")
      .replace(/:$/, "");
    return (
      <div>
        <div className="text-[11px] font-semibold uppercase text-ink-muted">{term}</div>
        <TextObject object={{ ...field, text: text.slice(br + 1) }} />
      </div>
    );
  }
  return <TextObject object={field} />;
}

function initialsOf(voter: PollVoter): string {
  const letters = `${voter.firstName.trim()[0] ?? ""}${voter.lastName.trim()[0] ?? ""}`;
  return (letters || voter.userId.slice(0, 2)).toUpperCase();
}

function Voters({ voters, currentUserId }: { voters: PollVoter[]; currentUserId: string | null }) {
  const rest = voters.length - SHOWN_VOTERS;
  return (
    <span className="flex -space-x-1.5" data-part="voters">
      {voters.slice(0, SHOWN_VOTERS).map((voter) => (
        <InitialsAvatar
          key={voter.userId}
          colourKey={voter.userId}
          currentUserId={currentUserId}
          initials={initialsOf(voter)}
          size={22}
          title={fullNameOf(voter)}
          className="ring-2 ring-surface"
        />
      ))}
      {rest > 0 ? (
        <span
          title={othersTitle(voters, SHOWN_VOTERS)}
          className="inline-flex h-[22px] min-w-[22px] items-center justify-center rounded-full bg-surface-sunken px-1 text-[10px] font-semibold text-ink-muted ring-2 ring-surface"
        >
          +{rest}
        </span>
      ) : null}
    </span>
  );
}

function PollRow({ block, context }: { block: Fields; context: Context }) {
  const optionId = String(block.block_id).slice(POLL_OPTION_PREFIX.length);
  const [first = "", second = ""] = textOf(block.text).split("\n");
  const tally = parsePollLine(second);
  const option = context.pollData?.options.find((entry) => entry.id === optionId);
  return (
    <div
      className="grid grid-cols-[minmax(0,1fr)_12rem_6.5rem_5.5rem] items-center gap-3 py-1 [&>:last-child]:justify-self-end"
      data-part="poll-option"
    >
      <span className="min-w-0 truncate text-sm font-medium text-ink">{first}</span>
      <span className="flex items-center gap-2">
        <span className="flex font-mono text-xs" aria-hidden>
          {tally.cells.map((filled, i) => (
            <span
              // biome-ignore lint/suspicious/noArrayIndexKey: cells have only their place
              key={i}
              data-filled={filled || undefined}
              className={filled ? "text-signal" : "text-ink-subtle"}
            >
              {filled ? "▓" : "░"}
            </span>
          ))}
        </span>
        <span className="text-xs tabular-nums text-ink-muted" data-part="tally">
          {tallyText(tally)}
        </span>
      </span>
      <Voters
        voters={Array.isArray(option?.voters) ? option.voters : []}
        currentUserId={context.currentUserId}
      />
      {isRecord(block.accessory) ? (
        <Element element={block.accessory} context={context} accessory />
      ) : (
        <span />
      )}
    </div>
  );
}

function Section({ block, context, title }: { block: Fields; context: Context; title?: boolean }) {
  if (typeof block.block_id === "string" && block.block_id.startsWith(POLL_OPTION_PREFIX) && context.pollData)
    return <PollRow block={block} context={context} />;
  const fields = Array.isArray(block.fields) ? block.fields : [];
  return (
    <div className="flex items-start gap-3">
      <div className="min-w-0 flex-1">
        <TextObject object={block.text} className={title ? "text-base font-semibold" : "text-sm"} />
        {fields.length > 0 ? (
          <div className="mt-1 grid grid-cols-2 gap-x-4 gap-y-2 text-sm">
            {fields.map((field, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: fields have only their place
              <Field key={i} field={field} />
            ))}
          </div>
        ) : null}
      </div>
      {block.accessory !== undefined ? (
        <Element element={block.accessory} context={context} accessory />
      ) : null}
    </div>
  );
}

function ContextBlock({ block }: { block: Fields }) {
  const elements = Array.isArray(block.elements) ? block.elements : [];
  return (
    <div className="flex flex-wrap items-center gap-1.5 text-xs text-ink-muted">
      {elements.map((element, i) => {
        if (!isRecord(element)) return null;
        if (element.type === "image") {
          const src = webAddress(element.image_url);
          return src ? (
            <img
              // biome-ignore lint/suspicious/noArrayIndexKey: elements have only their place
              key={i}
              src={src}
              alt={textOf(element.alt_text)}
              width={16}
              height={16}
              loading="lazy"
              referrerPolicy="no-referrer"
              className="h-4 w-4 rounded-full object-cover"
            />
          ) : null;
        }
        // biome-ignore lint/suspicious/noArrayIndexKey: elements have only their place
        return <TextObject key={i} object={element} />;
      })}
    </div>
  );
}

function Block({ block, context, title }: { block: Fields; context: Context; title?: boolean }) {
  switch (block.type) {
    case "header":
      return <TextObject object={block.text} className="text-base font-bold text-ink" />;
    case "section":
      return <Section block={block} context={context} title={title} />;
    case "divider":
      return <hr className="border-hair" />;
    case "image": {
      const src = webAddress(block.image_url);
      if (!src) return null;
      const caption = textOf(block.title);
      return (
        <figure className="m-0">
          <img
            src={src}
            alt={textOf(block.alt_text)}
            loading="lazy"
            referrerPolicy="no-referrer"
            className="max-h-80 max-w-full rounded-md"
          />
          {caption ? <figcaption className="mt-1 text-xs text-ink-muted">{caption}</figcaption> : null}
        </figure>
      );
    }
    case "actions": {
      const elements = Array.isArray(block.elements) ? block.elements : [];
      return (
        <div className="flex flex-wrap gap-2">
          {elements.map((element, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: elements have only their place
            <Element key={i} element={element} context={context} />
          ))}
        </div>
      );
    }
    case "context":
      return <ContextBlock block={block} />;
    case "input":
      return (
        <div className="text-sm">
          <div className="font-medium text-ink">
            {textOf(block.label)}
            {block.optional === true ? null : <span className="text-danger"> *</span>}
          </div>
          {block.hint !== undefined ? (
            <div className="text-xs text-ink-muted">{textOf(block.hint)}</div>
          ) : null}
          <div className="text-xs italic text-ink-muted">[Input field - not yet implemented]</div>
        </div>
      );
    default:
      return null;
  }
}

function AppTitle({ name }: { name: string }) {
  const logo = APP_LOGOS[name];
  return (
    <div className="mb-1 flex items-center gap-2 text-sm font-semibold text-ink" data-part="app-title">
      {logo ? (
        <img src={logo} alt="" width={18} height={18} className="rounded" />
      ) : (
        <span className="inline-flex h-[18px] w-[18px] items-center justify-center rounded bg-surface-sunken text-[10px] font-bold">
          {name.trim()[0]?.toUpperCase() ?? "?"}
        </span>
      )}
      <span>{name}</span>
      <ExternalLink aria-hidden size={12} className="text-ink-subtle" />
    </div>
  );
}

function hasOnlyText(block: Fields): boolean {
  return (
    block.type === "section" &&
    textOf(block.text) !== "" &&
    !(Array.isArray(block.fields) && block.fields.length > 0) &&
    block.accessory === undefined
  );
}

export function MessageBlocks({ blocks, pollData, currentUserId, onAction }: MessageBlocksProps) {
  const [failure, setFailure] = useState<string | null>(null);
  const list = Array.isArray(blocks) ? blocks.filter(isRecord) : [];
  const poll = isRecord(pollData) && Array.isArray(pollData.options) ? pollData : null;
  const context: Context = {
    pollData: poll,
    currentUserId,
    onAction: async (actionId, value) => {
      setFailure(null);
      await onAction(actionId, value);
    },
    onFailure: (error) =>
      setFailure(error instanceof Error && error.message ? error.message : "Action failed"),
  };

  let rest = list;
  let appName: string | null = null;
  let titleIndex = -1;
  if (!poll && list.length > 1 && list[0].type === "header") {
    appName = textOf(list[0].text);
    rest = list.slice(1);
    titleIndex = rest.findIndex(hasOnlyText);
  }

  const rows: ReactNode[] = rest.map((block, i) => {
    const ruled =
      (block.type === "actions" && i > 0) || (block.type === "context" && i === rest.length - 1 && i > 0);
    return (
      // biome-ignore lint/suspicious/noArrayIndexKey: blocks without ids have only their place
      <div key={i} data-block-type={String(block.type)} className={cn(ruled && "border-t border-hair pt-2")}>
        <Block block={block} context={context} title={i === titleIndex} />
      </div>
    );
  });

  return (
    <div className="message-blocks mt-0.5 max-w-[560px]">
      {appName !== null ? <AppTitle name={appName} /> : null}
      <div className="flex flex-col gap-2 rounded-lg border border-hair bg-surface p-3">{rows}</div>
      {failure ? (
        <p role="alert" className="mt-1 text-xs text-danger">
          {failure}
        </p>
      ) : null}
    </div>
  );
}
