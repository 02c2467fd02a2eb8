import { File, FileArchive, FileAudio, FileImage, FileText, FileVideo } from "lucide-react";
import { fileIconKind } from "./format";

const ICONS = {
  image: FileImage,
  video: FileVideo,
  audio: FileAudio,
  archive: FileArchive,
  document: FileText,
  file: File,
};

export function FileIcon({ contentType, size = 20 }: { contentType: string | undefined; size?: number }) {
  const Icon = ICONS[fileIconKind(contentType)];
  return <Icon aria-hidden size={size} className="shrink-0 text-ink-muted" />;
}
