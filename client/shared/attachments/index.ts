// Attachments: what composers, message views, cards and the files browser use.

export { ImageViewerProvider, useImageViewer } from "../ImageViewer";
export { AttachmentTiles } from "./AttachmentTiles";
export { AttachmentList, AttachmentView } from "./AttachmentView";
export { AttachmentQueue, type QueuedFile, useAttachmentQueue } from "./attachmentQueue";
export { CustomAudioPlayer } from "./CustomAudioPlayer";
export { downloadFile } from "./download";
export { FileIcon } from "./FileIcon";
export { fileIconKind, formatFileSize, httpUrl } from "./format";
export { type UploadTarget, uploadFile } from "./upload";
