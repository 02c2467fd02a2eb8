// The shell's bridge, injected into the top frame before any page script runs.
// It exists only on the shell's own origin and keeps its token out of reach of
// page code; what it exposes is frozen.
(() => {
  "use strict";
  if (window !== window.top || window.location.origin !== "@QUORVEL_ORIGIN@") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quorvel;
  if (!handler || typeof handler.postMessage !== "function") return;
  const post = handler.postMessage.bind(handler);
  const token = "@QUORVEL_TOKEN@";

  const callbacks = new Map();
  let nextCallback = 1;

  const transformCallback = (callback, once = false) => {
    const id = nextCallback++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      if (typeof callback === "function") callback(payload);
    });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };
  const run = (id, payload) => {
    const callback = callbacks.get(id);
    if (!callback) return;
    try {
      callback(payload);
    } catch (error) {
      console.error("[host] callback failed", error);
    }
  };

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify({ token, cmd: String(cmd), args: args ?? {} });
      } catch (error) {
        reject(`Arguments of ${cmd} cannot be sent: ${error}`);
        return;
      }
      post(text).then(
        (reply) => {
          let parsed;
          try {
            parsed = JSON.parse(reply);
          } catch {
            reject(`Malformed answer to ${cmd}`);
            return;
          }
          if (parsed.ok) resolve(parsed.value);
          else reject(String(parsed.error));
        },
        (error) => reject(String(error && error.message ? error.message : error)),
      );
    });

  const convertFileSrc = (path, protocol = "quorvel-file") =>
    `${protocol}://localhost/${encodeURIComponent(path)}`;

  const expose = (name, value) =>
    Object.defineProperty(window, name, {
      value: Object.freeze(value),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  expose("__QUORVEL_HOST__", { invoke, transformCallback, unregisterCallback, convertFileSrc });
  expose("__QUORVEL_HOST_INTERNALS__", { run });
})();
