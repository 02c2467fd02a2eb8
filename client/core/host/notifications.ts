import { invoke } from "./bridge";

export type NotificationOptions = { title: string; body?: string; icon?: string; [key: string]: unknown };

/**
 * Whether desktop notifications may be shown. A permission the page already
 * knows answers at once; only "default" asks the shell.
 */
export async function isPermissionGranted(): Promise<boolean> {
  if (typeof Notification !== "undefined" && Notification.permission !== "default") {
    return Notification.permission === "granted";
  }
  return Boolean(await invoke<boolean | null>("plugin:notification|is_permission_granted"));
}

export async function requestPermission(): Promise<NotificationPermission> {
  return Notification.requestPermission();
}

/** Shows a notification; a text argument is the title alone. */
export function sendNotification(options: NotificationOptions | string): void {
  if (typeof options === "string") {
    new Notification(options);
    return;
  }
  const { title, ...rest } = options;
  new Notification(title, rest as globalThis.NotificationOptions);
}
