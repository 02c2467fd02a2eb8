// The message editor and the composers built on it.
export { ChannelComposer, type ChannelComposerProps, type ComposerSendEvent } from "./ChannelComposer";
export { composerPlaceholder, plainTextOf } from "./composerText";
export { InlineRichEditor, type InlineRichEditorProps } from "./InlineRichEditor";
export {
  type EditorSurface,
  MentionMembersProvider,
  type MessageEditorHandle,
  MessageRichTextEditor,
  type MessageRichTextEditorProps,
} from "./MessageRichTextEditor";
export { type CreatePoll, PollDialog, type PollDialogProps } from "./PollDialog";
export { MentionList, SlashCommandList } from "./SuggestionLists";
export { BROADCAST_ITEMS, type MentionItem, type MentionMember, type SlashCommand } from "./suggestions";
