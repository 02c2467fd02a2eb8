// Replaces the page's Notification with one that shows desktop notifications
// through the shell, under the application's identity.
(() => {
  "use strict";
  const host = window.__QUORVEL_HOST__;
  if (!host) return;

  let permission = "default";
  let known = false;
  const fromGranted = (granted) => (granted === true ? "granted" : granted === false ? "denied" : "default");
  const fromAnswer = (answer) =>
    answer === "granted" || answer === "denied" ? answer : "default";

  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      const given = typeof options === "object" && options !== null ? options : {};
      const sent = Object.freeze({ ...given, title: String(title) });
      this.title = sent.title;
      this.body = typeof sent.body === "string" ? sent.body : "";
      this.tag = typeof sent.tag === "string" ? sent.tag : "";
      this.icon = typeof sent.icon === "string" ? sent.icon : "";
      this.data = sent.data ?? null;
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      host.invoke("plugin:notification|notify", { options: sent }).then(
        () => {
          const shown = new Event("show");
          this.dispatchEvent(shown);
          if (typeof this.onshow === "function") this.onshow(shown);
        },
        (error) => {
          const failed = new Event("error");
          this.dispatchEvent(failed);
          if (typeof this.onerror === "function") this.onerror(failed);
          console.error("[notification] could not show a notification", error);
        },
      );
    }

    close() {}

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return host.invoke("plugin:notification|request_permission").then((answer) => {
        permission = fromAnswer(answer);
        known = true;
        if (typeof callback === "function") callback(permission);
        return permission;
      });
    }

    static get maxActions() {
      return 0;
    }
  }
  Object.freeze(Notification.prototype);
  Object.freeze(Notification);

  Object.defineProperty(window, "Notification", {
    value: Notification,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  if (!known) {
    host.invoke("plugin:notification|is_permission_granted").then(
      (granted) => {
        if (!known) permission = fromGranted(granted);
      },
      () => {},
    );
  }
})();
