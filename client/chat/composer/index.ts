// The message editor and the composers built on it.
export { ChannelComposer, type ChannelComposerProps, type ComposerSendEvent } from "./ChannelComposer";
export { composerPlaceholder, plainTextOf } from "./composerText";
export { ComposerDrafts, type DraftBacking } from "./drafts";
export { InlineRichEditor, type InlineRichEditorProps } from "./InlineRichEditor";
// The editor itself is loaded on first use through `MessageEditor`; importing
// MessageRichTextEditor directly would put it in the importer's download.
export { loadMessageEditor, MessageEditor } from "./MessageEditor";
export type { EditorSurface, MessageEditorHandle, MessageRichTextEditorProps } from "./MessageRichTextEditor";
export { MentionMembersProvider } from "./mentionMembers";
export { type CreatePoll, PollDialog, type PollDialogProps } from "./PollDialog";
export { MentionList, SlashCommandList } from "./SuggestionLists";
export { BROADCAST_ITEMS, type MentionItem, type MentionMember, type SlashCommand } from "./suggestions";
