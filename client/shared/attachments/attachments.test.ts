import { QuorvelApiError } from "@client/core/request";
import { fakeServices, json } from "@client/testing/fixtures";
import { describe, expect, it, vi } from "vitest";
import type { Attachment } from "../records/types";
import { AttachmentQueue, MAX_UPLOAD_BYTES, type QueueDeps } from "./attachmentQueue";
import { downloadFile } from "./download";
import { fileIconKind, formatFileSize, httpUrl, liveBarHeight, staticBarHeight } from "./format";
import { convertHeicToJpeg, jpegName, uploadFile } from "./upload";

const file = (name: string, type = "text/plain") => new File([name], name, { type });
const attachment = (id: string) => ({ id, name: id }) as Attachment;

function queueWith(outcomes: Partial<Record<string, (string | Error)[]>>) {
  const uploaded: string[] = [];
  const revoked: string[] = [];
  let n = 0;
  const deps: QueueDeps = {
    upload: async (_token, f) => {
      uploaded.push(f.name);
      const next = outcomes[f.name]?.shift() ?? f.name;
      if (next instanceof Error) throw next;
      return attachment(next);
    },
    createUrl: (f) => `blob:${f.name}`,
    revokeUrl: (url) => revoked.push(url),
    newId: () => `id-${++n}`,
  };
  return { queue: new AttachmentQueue("token", deps), uploaded, revoked };
}

const target = { type: "channel" as const, targetId: "c1" };

describe("AttachmentQueue", () => {
  it.each([
    {
      name: "the second of two fails: the first is kept, the error is on the second",
      files: ["a", "b"],
      outcomes: { b: [new Error("Upload failed with status 500")] },
      statuses: ["success", "error"],
      error: "Upload failed with status 500",
      uploaded: ["a", "b"],
      yielded: ["a"],
    },
    {
      name: "the second of three fails: the third is uploaded all the same",
      files: ["a", "b", "c"],
      outcomes: { b: [new Error("")] },
      statuses: ["success", "error", "success"],
      error: "Upload failed",
      uploaded: ["a", "b", "c"],
      yielded: ["a", "c"],
    },
    {
      name: "an unreadable file fails with the reader's message",
      files: ["x"],
      outcomes: { x: [new Error("Failed to read file as base64")] },
      statuses: ["error"],
      error: "Failed to read file as base64",
      uploaded: ["x"],
      yielded: [],
    },
  ])("$name", async ({ files, outcomes, statuses, error, uploaded: expected, yielded }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { queue, uploaded } = queueWith(outcomes);
    queue.addFiles(files.map((f) => file(f)));
    expect((await queue.uploadAll(target)).map((a) => a.id)).toEqual(yielded);
    expect(queue.files.map((f) => f.status)).toEqual(statuses);
    expect(queue.files.find((f) => f.status === "error")?.error).toBe(error);
    expect(uploaded).toEqual(expected);
    expect(queue.isUploading).toBe(false);
  });

  it("retries only what is left and yields every attachment in queue order", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { queue, uploaded } = queueWith({ b: [new Error("flaky")] });
    queue.addFiles([file("a"), file("b"), file("c")]);
    expect((await queue.uploadAll(target)).map((a) => a.id)).toEqual(["a", "c"]);
    const result = await queue.uploadAll(target);
    expect(result.map((a) => a.id)).toEqual(["a", "b", "c"]);
    expect(uploaded).toEqual(["a", "b", "c", "b"]);
    expect(queue.readyAttachments.map((a) => a.id)).toEqual(["a", "b", "c"]);
  });

  it("refuses a file over 25 MiB when it is added, and never sends it", async () => {
    const { queue, uploaded } = queueWith({});
    const huge = file("huge.bin");
    Object.defineProperty(huge, "size", { value: 30 * 1024 * 1024 });
    const limit = file("limit.bin");
    Object.defineProperty(limit, "size", { value: MAX_UPLOAD_BYTES });
    queue.addFiles([huge, file("small"), limit]);
    expect(queue.files.map(({ status, error, refused }) => ({ status, error, refused }))).toEqual([
      { status: "error", error: "File is too large: the limit is 25 MiB", refused: true },
      { status: "idle", error: undefined, refused: undefined },
      { status: "idle", error: undefined, refused: undefined },
    ]);
    expect(queue.hasSendableFiles).toBe(true);
    await queue.retry("id-1", target);
    expect((await queue.uploadAll(target)).map((a) => a.id)).toEqual(["small", "limit.bin"]);
    expect(uploaded).toEqual(["small", "limit.bin"]);
    queue.removeUploaded(queue.readyAttachments);
    expect(queue.files.map((f) => f.name)).toEqual(["huge.bin"]);
    expect(queue.hasSendableFiles).toBe(false);
  });

  it("retries one failed file by itself; a 413 keeps the service's text and is not offered again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const tooLarge = new QuorvelApiError("File is too large: the limit is 25 MiB", 413, {});
    const { queue, uploaded } = queueWith({ a: [new TypeError("Failed to fetch")], b: [tooLarge] });
    queue.addFiles([file("a"), file("b")]);
    expect(await queue.uploadAll(target)).toEqual([]);
    expect(queue.files.map((f) => [f.error, f.refused])).toEqual([
      ["Failed to fetch", false],
      ["File is too large: the limit is 25 MiB", true],
    ]);
    const retried = queue.retry("id-1", target);
    expect(queue.isUploading).toBe(true);
    await retried;
    await queue.retry("id-2", target);
    expect(uploaded).toEqual(["a", "b", "a"]);
    expect(queue.files.map((f) => f.status)).toEqual(["success", "error"]);
    expect(queue.isUploading).toBe(false);
  });

  it("does not upload a file removed while the ones before it upload", async () => {
    const { queue, uploaded } = queueWith({});
    queue.addFiles([file("a"), file("b")]);
    const all = queue.uploadAll(target);
    queue.removeFile("id-2");
    expect((await all).map((a) => a.id)).toEqual(["a"]);
    expect(uploaded).toEqual(["a"]);
  });

  it("ignores what is not a file, releases previews on remove and clear, and needs a token", async () => {
    const { queue, revoked } = queueWith({});
    queue.addFiles([file("a"), "not a file", null, file("b"), file("c")]);
    expect(queue.files.map((f) => f.name)).toEqual(["a", "b", "c"]);
    queue.removeFile("id-1");
    expect(revoked).toEqual(["blob:a"]);
    queue.clear();
    expect(revoked).toEqual(["blob:a", "blob:b", "blob:c"]);
    expect(queue.files).toEqual([]);
    expect(await queue.uploadAll(target)).toEqual([]);
    queue.token = null;
    await expect(queue.uploadAll(target)).rejects.toThrow("Missing access token for uploads");
  });
});

describe("HEIC conversion", () => {
  it.each([
    ["IMG_1.HEIC", "IMG_1.jpg"],
    ["photo.heif", "photo.jpg"],
    ["photo", "photo.jpg"],
    ["  ", "image-42.jpg"],
  ])("names %j %j", (name, expected) => {
    expect(jpegName(name, 42)).toBe(expected);
  });

  it("converts an upper-case .HEIC without a type to JPEG, taking the first image", async () => {
    const decode = vi.fn(async () => [new Blob(["jpeg"]), new Blob(["second"])]);
    const out = await convertHeicToJpeg(file("IMG_7.HEIC", ""), async () => decode);
    expect(out.name).toBe("IMG_7.jpg");
    expect(out.type).toBe("image/jpeg");
    expect(await out.text()).toBe("jpeg");
    expect(decode).toHaveBeenCalledWith(expect.objectContaining({ toType: "image/jpeg", quality: 0.9 }));
  });

  it("fails with the conversion message when the decoder yields nothing, and passes other files", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(convertHeicToJpeg(file("a.heic", "image/heic"), async () => async () => [])).rejects.toThrow(
      "Could not convert HEIC image to JPEG.",
    );
    const plain = file("a.png", "image/png");
    expect(await convertHeicToJpeg(plain, async () => async () => [])).toBe(plain);
  });
});

describe("formats", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 * 2.256, "2.26 MB"],
    [1024 ** 3 * 3, "3 GB"],
  ])("size %d reads %j", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each([
    [0, 40, 3 + 0.55 * 40 * 0.3],
    [5, 40, 3 + 0.55 * 40 * 0.8],
    [47, 20, 3 + 0.55 * 20 * 0.7],
    [48, 40, 3 + 0.55 * 40 * 0.3], // cyclic
  ])("static bar %d of a %d-pixel canvas", (index, height, expected) => {
    expect(staticBarHeight(index, height)).toBeCloseTo(expected);
  });

  it.each([
    [0, [255, 0], 40, 0.9 * 40],
    [24, [255, 0], 40, 3], // bin floor(24/48*2) = 1, silent: the floor of 3 pixels
    [12, [0, 0, 64, 0, 0, 0, 0, 0], 40, (64 / 255) ** 0.7 * 0.9 * 40],
  ])("live bar %d", (index, bins, height, expected) => {
    expect(liveBarHeight(index, bins, height)).toBeCloseTo(expected);
  });

  it.each([
    ["image/png", "image"],
    ["application/zip", "archive"],
    ["application/x-7z-compressed", "archive"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document"],
    ["text/plain", "document"],
    ["application/octet-stream", "file"],
  ])("%s has the %s icon", (type, kind) => {
    expect(fileIconKind(type)).toBe(kind);
  });

  it.each([
    ["https://cdn.example/a.pdf", "https://cdn.example/a.pdf"],
    ["http://127.0.0.1:8789/files/x", "http://127.0.0.1:8789/files/x"],
    ["javascript:alert(1)", null],
    ["data:text/html,hi", null],
    ["quorvel-file://localhost/x", null],
    ["", null],
  ])("only http(s) addresses are used: %s", (url, expected) => {
    expect(httpUrl(url)).toBe(expected);
  });
});

describe("uploadFile", () => {
  it("sends the file as Base64 JSON for its target and reads the stored file", async () => {
    const services = fakeServices({
      "POST /upload": json(200, { file: { id: "f1", key: "k/a.txt", name: "a.txt", createdAt: 5 } }),
    });
    const stored = await uploadFile("tok", file("a.txt"), target);
    expect(stored).toMatchObject({ id: "f1", name: "a.txt" });
    expect(services.requests[0].headers.get("Authorization")).toBe("Bearer tok");
    expect(services.requests[0].body).toEqual({
      targetType: "channel",
      targetId: "c1",
      fileName: "a.txt",
      contentType: "text/plain",
      fileData: btoa("a.txt"),
    });
  });

  it.each([
    ["the service's error", json(400, { error: "File too large" }), "File too large"],
    ["a body that is not JSON", new Response("<html>", { status: 502 }), "Failed to upload file"],
    ["JSON without an error", json(413, {}), "Upload failed with status 413"],
  ])("fails with %s", async (_name, answer, message) => {
    fakeServices({ "POST /upload": answer });
    await expect(uploadFile("tok", file("a.txt"), target)).rejects.toMatchObject({ message });
  });
});

describe("downloadFile", () => {
  const url = "http://127.0.0.1:8789/files/abc";

  it("saves the fetched bytes under the name, never loading the file's address in the window", async () => {
    const clicked: Array<{ href: string; download: string }> = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ href: this.href, download: this.download });
    });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("%PDF")),
    );
    const created = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:saved");
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    await downloadFile(url, "notes.pdf");
    expect(clicked).toEqual([{ href: "blob:saved", download: "notes.pdf" }]);
    expect(opened).not.toHaveBeenCalled();
    for (const spy of [click, created, opened]) spy.mockRestore();
    vi.unstubAllGlobals();
  });

  it("opens the file in a new window when it cannot be fetched", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("", { status: 404 })),
    );
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await downloadFile(url, "notes.pdf");
    expect(opened).toHaveBeenCalledWith(url, "_blank", "noopener,noreferrer");
    for (const spy of [opened, error]) spy.mockRestore();
    vi.unstubAllGlobals();
  });
});
