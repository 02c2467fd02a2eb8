export { type BlockAction, MessageBlocks, type MessageBlocksProps, webAddress } from "./MessageBlocks";
export { MrkdwnText } from "./mrkdwn";
export { votePoll } from "./voteAction";
