import { CalendarDays, ChevronDown, type LucideIcon, Search, Sparkles, Users } from "lucide-react";
import { useState } from "react";
import { ChatArea, type ChatAreaProps } from "./ChatArea";

interface PromptCategory {
  title: string;
  icon: LucideIcon;
  prompts: Array<{ label: string; text: string }>;
}

export const QUICK_PROMPTS: readonly PromptCategory[] = [
  {
    title: "Daily Summaries",
    icon: CalendarDays,
    prompts: [
      { label: "Today's messages", text: "Summarize today's messages across all channels" },
      { label: "Unread messages", text: "Summarize my unread messages across all channels" },
      { label: "My mentions", text: "Show me all my mentions from the last 24 hours" },
    ],
  },
  {
    title: "Team Insights",
    icon: Users,
    prompts: [
      { label: "Who's active", text: "Who has been most active in the workspace today?" },
      { label: "Trending topics", text: "What topics are being discussed most this week?" },
      { label: "Channel statistics", text: "Show me activity statistics for all channels" },
    ],
  },
  {
    title: "Search & Find",
    icon: Search,
    prompts: [
      { label: "Recent decisions", text: "Find any decisions made in discussions this week" },
      { label: "Shared links", text: "Show me all links shared in the last 7 days" },
      { label: "Recent files", text: "List files shared across channels this week" },
    ],
  },
];

function Category({ category, onPick }: { category: PromptCategory; onPick: (text: string) => void }) {
  const [open, setOpen] = useState(true);
  const Icon = category.icon;
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm font-semibold text-ink hover:bg-hover"
      >
        <Icon aria-hidden size={15} className="text-ink-muted" />
        <span className="flex-1 text-left">{category.title}</span>
        <ChevronDown aria-hidden size={14} className={open ? "" : "-rotate-90"} />
      </button>
      {open ? (
        <div className="mt-1 flex flex-col gap-1 pl-2">
          {category.prompts.map((prompt) => (
            <button
              key={prompt.label}
              type="button"
              onClick={() => onPick(prompt.text)}
              className="cursor-pointer rounded-md px-2 py-1.5 text-left text-sm text-ink-muted hover:bg-hover hover:text-ink"
            >
              {prompt.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

/** The assistant channel: the usual pane with quick prompts that fill the composer. */
export function AssistantChatArea(props: ChatAreaProps) {
  return (
    <div className="flex h-full min-h-0 min-w-0 flex-1">
      <ChatArea {...props} />
      <aside
        aria-label="AI Assistant"
        className="hidden w-72 shrink-0 flex-col gap-3 overflow-y-auto border-l border-hair bg-surface p-4 md:flex"
      >
        <div className="flex items-center gap-2">
          <Sparkles aria-hidden size={16} className="text-highlight" />
          <div>
            <h2 className="text-sm font-semibold text-ink">AI Assistant</h2>
            <p className="text-xs text-ink-muted">Quick prompts</p>
          </div>
        </div>
        {QUICK_PROMPTS.map((category) => (
          <Category key={category.title} category={category} onPick={props.onMessageTextChange} />
        ))}
        <p className="mt-auto text-xs text-ink-muted">
          AI responses coming soon. Click prompts to start conversations.
        </p>
      </aside>
    </div>
  );
}
