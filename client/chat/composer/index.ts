// The composers of a channel: the message composer with its files, voice messages and polls.
export { ChannelComposer, type ChannelComposerProps, type ComposerSendEvent } from "./ChannelComposer";
export { composerPlaceholder } from "./composerText";
export {
  ComposerDrafts,
  channelsWithDrafts,
  type DraftBacking,
  storedDrafts,
  threadDraftKey,
  useDraft,
} from "./drafts";
export type { CreatePoll, PollDialogProps } from "./PollDialog";
