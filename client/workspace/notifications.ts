// Desktop notifications for the service's "notification" frames, shown only
// while the window does not have keyboard focus.
import { isDesktopHost } from "@client/core/host/bridge";
import { loadNotifications } from "@client/core/host/lazy";

let hostPermission: Promise<boolean> | null = null;
let pagePermissionAsked = false;

/** Asks once per run; the answer is remembered. */
function desktopPermission(): Promise<boolean> {
  hostPermission ??= (async () => {
    try {
      const notifications = await loadNotifications();
      if (await notifications.isPermissionGranted()) return true;
      return (await notifications.requestPermission()) === "granted";
    } catch (error) {
      console.warn("[MainApp] Could not reach the desktop notification service:", error);
      return false;
    }
  })();
  return hostPermission;
}

async function pagePermission(): Promise<boolean> {
  if (typeof Notification === "undefined") return false;
  if (Notification.permission === "granted") return true;
  if (Notification.permission === "default" && !pagePermissionAsked) {
    pagePermissionAsked = true;
    return (await Notification.requestPermission()) === "granted";
  }
  return false;
}

/** Establishes the permission without showing anything (run when the socket connects). */
export function primeNotificationPermission(): void {
  void (isDesktopHost() ? desktopPermission() : pagePermission()).catch(() => {});
}

export async function showDesktopNotification(
  title: string,
  body: string,
  hasFocus: () => boolean = () => document.hasFocus(),
): Promise<void> {
  if (!title || hasFocus()) return;
  if (isDesktopHost()) {
    if (!(await desktopPermission())) return;
    try {
      const notifications = await loadNotifications();
      notifications.sendNotification({ title, body });
    } catch (error) {
      console.warn("[MainApp] Failed to show a desktop notification:", error);
    }
    return;
  }
  try {
    if (await pagePermission()) new Notification(title, { body });
  } catch (error) {
    console.warn("[MainApp] Failed to show a notification:", error);
  }
}

/** For tests: forget what this run learnt about permissions. */
export function resetNotificationPermission(): void {
  hostPermission = null;
  pagePermissionAsked = false;
}
