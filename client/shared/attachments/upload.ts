// One file to the core service: HEIC photos become JPEG first, the bytes travel as Base64 JSON.
import { errorField } from "@client/core/request";
import { coreRequest } from "@client/core/services";
import { toAttachment } from "../records/normalize";
import type { Attachment } from "../records/types";

export interface UploadTarget {
  type: "channel" | "dm" | "thread" | "task-card";
  targetId: string;
}

const HEIC_TYPES = new Set(["image/heic", "image/heif"]);
const HEIC_NAME = /\.(heic|heif)$/i;

export function needsHeicConversion(file: Blob & { name?: string }): boolean {
  return HEIC_TYPES.has((file.type ?? "").trim().toLowerCase()) || HEIC_NAME.test(file.name ?? "");
}

export function jpegName(name: string, now = Date.now()): string {
  if (!name.trim()) return `image-${now}.jpg`;
  return HEIC_NAME.test(name) ? name.replace(HEIC_NAME, ".jpg") : `${name}.jpg`;
}

type HeicDecoder = (options: { blob: Blob; toType: string; quality: number }) => Promise<Blob | Blob[]>;

let decoder: Promise<HeicDecoder> | null = null;
/** The decoder is large: it loads on the first HEIC photo only. */
function loadDecoder(): Promise<HeicDecoder> {
  decoder ??= import("heic2any").then((module) => (module.default ?? module) as unknown as HeicDecoder);
  return decoder;
}

export async function convertHeicToJpeg(
  file: File,
  decode: () => Promise<HeicDecoder> = loadDecoder,
): Promise<File> {
  if (!needsHeicConversion(file)) return file;
  let result: Blob | Blob[] | undefined;
  try {
    result = await (await decode())({ blob: file, toType: "image/jpeg", quality: 0.9 });
  } catch (error) {
    console.error("[uploadFile] HEIC conversion failed:", error);
    throw new Error("Could not convert HEIC image to JPEG.");
  }
  const image = Array.isArray(result) ? result[0] : result;
  if (!image) throw new Error("Could not convert HEIC image to JPEG.");
  return new File([image], jpegName(file.name), {
    type: "image/jpeg",
    lastModified: file.lastModified || Date.now(),
  });
}

export function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read file as base64"));
    reader.onload = () => {
      const text = typeof reader.result === "string" ? reader.result : "";
      const comma = text.indexOf(",");
      if (!text || comma < 0) reject(new Error("Failed to read file as base64"));
      else resolve(text.slice(comma + 1));
    };
    reader.readAsDataURL(file);
  });
}

export async function uploadFile(token: string, file: File, target: UploadTarget): Promise<Attachment> {
  const converted = await convertHeicToJpeg(file);
  const fileData = await readAsBase64(converted);
  const answer = await coreRequest.json<{ file?: Record<string, unknown> } | null>("upload", {
    method: "POST",
    token,
    body: {
      targetType: target.type,
      targetId: target.targetId,
      fileName: converted.name,
      contentType: converted.type,
      fileData,
    },
    failureText: (response, payload) =>
      errorField(payload) ??
      (payload === null ? "Failed to upload file" : `Upload failed with status ${response.status}`),
  });
  const record = answer?.file ?? {};
  return toAttachment({ uploadedAt: record.createdAt, ...record });
}
