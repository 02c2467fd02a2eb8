// The selected channel beside its thread panel; the pane itself comes from the chat area.
import type { ChannelSnapshot } from "@client/chat/channelStore";
import { selectOrderedMessages } from "@client/chat/channelStore";
import type { MessageSender } from "@client/chat/sendMessage";
import type { Channel } from "@client/chat/types";
import { renderMessageHtml } from "@client/chat/view/renderMessageHtml";
import type { ReactElement } from "react";
import type { SelectedThread } from "./MainApp";
import type { WorkspaceDataController, WorkspaceSnapshot } from "./WorkspaceDataController";

export interface ChannelPaneProps {
  channel: Channel;
  data: WorkspaceSnapshot;
  timeline: ChannelSnapshot;
  thread: SelectedThread | null;
  setThread(thread: SelectedThread | null): void;
  composerText: string;
  setComposerText(text: string): void;
  sender: MessageSender;
  controller: WorkspaceDataController;
}

export function ChannelPane(props: ChannelPaneProps): ReactElement {
  const messages = selectOrderedMessages(props.timeline);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <header className="border-b border-hair px-4 py-3 font-semibold"># {props.channel.name}</header>
      <div className="flex-1 overflow-y-auto px-4 py-2" data-testid="message-list">
        {messages.map((m) => (
          <div
            key={m.id}
            className="prose py-1"
            // biome-ignore lint/security/noDangerouslySetInnerHtml: renderMessageHtml only yields sanitised HTML
            dangerouslySetInnerHTML={{ __html: renderMessageHtml(m.text) }}
          />
        ))}
      </div>
    </div>
  );
}
