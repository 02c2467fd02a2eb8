// A thread beside the channel: the parent's text, the replies and the reply box.
import { useEscapeLayer } from "@client/core/escapeStack";
import { errorText } from "@client/core/request";
import { X } from "lucide-react";
import "./thread.css";
import type { ThreadReply } from "@client/shared/records";
import { type RefObject, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ComposerDrafts } from "../composer/drafts";
import { MessageHtml } from "../pane/MessageParts";
import { UserProfilePanel } from "../pane/profilePanelOnDemand";
import { useThreadServices } from "./services";
import { ThreadComposer } from "./ThreadComposer";
import { ThreadReplyItem } from "./ThreadReplyItem";
import { optimisticReply } from "./threadReplies";
import { useThreadReplyList } from "./useThreadReplyList";

export interface ThreadPanelProps {
  channelId: string;
  parentMessageId: string;
  parentMessageText: string;
  currentUserId: string | null;
  token: string | null;
  /** A reply to bring into view and mark once the replies have loaded (a search hit). */
  focusReplyId?: string | null;
  onClose: () => void;
  /** Where the reply box's draft is kept, so that it is there when the thread opens again. */
  drafts?: ComposerDrafts;
}

const EDITABLE = 'textarea, [contenteditable="true"]';

/**
 * The focus goes into the thread when it opens and back where it came from when it closes
 * (to the thread's row when the button that opened it has gone meanwhile).
 */
function useFocusHandOver(panel: RefObject<HTMLElement | null>, parentMessageId: string): void {
  useEffect(() => {
    const node = panel.current;
    if (!node) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (node.querySelector<HTMLElement>(EDITABLE) ?? node).focus({ preventScroll: true });
    return () => {
      const active = document.activeElement;
      // The focus moved elsewhere on purpose (a click in the timeline, another panel): leave it.
      if (active && active !== document.body && !node.contains(active)) return;
      if (opener?.isConnected && !node.contains(opener)) {
        opener.focus({ preventScroll: true });
        return;
      }
      const row = document
        .querySelector(`[data-message-id="${CSS.escape(parentMessageId)}"]`)
        ?.closest<HTMLElement>("[data-message-row]");
      row?.focus({ preventScroll: true });
    };
  }, [panel, parentMessageId]);
}

export function ThreadPanel({
  channelId,
  parentMessageId,
  parentMessageText,
  currentUserId,
  token,
  focusReplyId = null,
  onClose,
  drafts,
}: ThreadPanelProps) {
  const { deliveries } = useThreadServices();
  const list = useThreadReplyList(channelId, parentMessageId, token);
  const { threads, loading } = list;
  const [profile, setProfile] = useState<string | null>(null);
  const log = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const shownCount = useRef(0);
  const [sought, setSought] = useState<string | null>(focusReplyId);
  useEscapeLayer(true, onClose);
  useFocusHandOver(panel, parentMessageId);

  // A new reply brings the list to its end at once; a sought reply comes into view instead.
  useLayoutEffect(() => {
    const list = log.current;
    const target = sought
      ? list?.querySelector<HTMLElement>(`[data-reply-id="${CSS.escape(sought)}"]`)
      : null;
    if (target) target.scrollIntoView({ block: "center" });
    else if (list && threads.length > shownCount.current && !(sought && loading))
      list.scrollTop = list.scrollHeight;
    shownCount.current = threads.length;
  }, [threads.length, sought, loading]);

  const send = (html: string, attachmentIds: string[]) => {
    let reply: ThreadReply;
    try {
      reply = optimisticReply({
        parentMessageId,
        text: html,
        userId: currentUserId ?? "",
        attachmentIds,
      });
    } catch (error) {
      console.error("Failed to prepare thread reply:", error);
      window.alert(`Failed to send reply: ${errorText(error, String(error))}`);
      return;
    }
    setSought(null);
    list.addOptimisticThread(reply);
    void deliveries.enqueueReply(channelId, reply);
  };

  const retry = (reply: ThreadReply) => {
    list.setThreadReplySending(reply.id);
    void deliveries.retryReply(channelId, reply);
  };

  return (
    <aside
      ref={panel}
      aria-label="Thread"
      tabIndex={-1}
      className="thread-panel outline-none relative flex w-full max-w-[380px] shrink-0 flex-col border-l border-hair bg-surface"
    >
      <header className="flex items-center justify-between border-b border-hair px-4 py-3">
        <div>
          <h2 className="text-base font-semibold">Thread</h2>
          <p className="text-xs text-ink-muted">Conversation thread</p>
        </div>
        <button
          type="button"
          aria-label="Close thread"
          title="Close thread"
          onClick={onClose}
          className="cursor-pointer rounded p-1 hover:bg-hover"
        >
          <X size={16} />
        </button>
      </header>
      <section aria-label="Original message" className="border-b border-hair px-4 py-3">
        <h3 className="mb-1 text-[11px] font-semibold uppercase text-ink-muted">Original message</h3>
        <div className="max-h-24 overflow-y-auto">
          <MessageHtml text={parentMessageText} className="min-w-0 break-words text-sm text-ink" />
        </div>
      </section>
      <div ref={log} className="min-h-0 flex-1 overflow-y-auto py-2" role="log" aria-label="Replies">
        {threads.length === 0 ? (
          loading ? (
            <p className="px-4 py-6 text-center text-sm text-ink-muted">Loading replies...</p>
          ) : (
            <div className="px-4 py-6 text-center">
              <p className="text-sm font-medium text-ink">No replies yet</p>
              <p className="text-xs text-ink-muted">Start the conversation!</p>
            </div>
          )
        ) : (
          <>
            <p className="px-4 pb-1 text-xs font-semibold text-ink-muted">
              {threads.length} {threads.length === 1 ? "reply" : "replies"}
            </p>
            {threads.map((reply) => (
              <ThreadReplyItem
                key={reply.id}
                reply={reply}
                channelId={channelId}
                currentUserId={currentUserId}
                token={token}
                onRetry={retry}
                onOpenProfile={setProfile}
                highlighted={reply.id === sought}
              />
            ))}
          </>
        )}
      </div>
      <ThreadComposer
        onSend={send}
        onEscape={onClose}
        drafts={drafts}
        channelId={channelId}
        parentMessageId={parentMessageId}
      />
      {profile ? (
        <div className="absolute inset-0 z-10 flex bg-surface">
          <Suspense fallback={null}>
            <UserProfilePanel
              userId={profile}
              token={token}
              currentUserId={currentUserId}
              onClose={() => setProfile(null)}
            />
          </Suspense>
        </div>
      ) : null}
    </aside>
  );
}
