// The native wrappers load on first use, each as a small chunk of its own.
export const loadOpener = () => import("./opener");
export const loadMicrophone = () => import("./microphone");
export const loadUpdater = () => import("./updater");
export const loadNotifications = () => import("./notifications");
