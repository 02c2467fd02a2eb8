// Saving an attachment without the window ever loading the file's own address.

/**
 * Saves the file at `url` under `name`. Browsers and the desktop web view ignore the
 * `download` attribute of a link to another origin (the CDN) and load the file in the
 * window instead, so the bytes are fetched and saved from an address of this page.
 * When they cannot be fetched, the file opens in a new window (the system browser in
 * the desktop shell), never in this one.
 */
export async function downloadFile(url: string, name: string): Promise<void> {
  let saved: string;
  try {
    const response = await fetch(url, { credentials: "omit" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    saved = URL.createObjectURL(await response.blob());
  } catch (error) {
    console.error("[Attachments] Could not download the file, opening it outside the window:", error);
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  const link = document.createElement("a");
  link.href = saved;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The save has taken the bytes by then; a later revoke frees them.
  setTimeout(() => URL.revokeObjectURL(saved), 60_000);
}
