// Added to the shell's page by the start-up benchmark (test builds only): signs in before the
// client runs, reports the first painted timeline row (as the page sees it: the frame after the
// row is in the page) with the page's navigation start, and then, if asked, switches channels and
// scrolls for a while. Reports go to the benchmark as small POSTs; BENCH is filled in by it.
(() => {
  const cfg = BENCH;
  if (location.protocol !== "quorvel:") return;
  localStorage.setItem("token", cfg.token);
  localStorage.setItem("userId", cfg.userId);
  localStorage.setItem("orgId", cfg.orgId);

  const report = (what, extra = {}) =>
    fetch(cfg.report, {
      method: "POST",
      mode: "no-cors",
      body: JSON.stringify({ what, at: Date.now(), ...extra }),
    }).catch(() => undefined);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // After the frame's callbacks and its paint.
  const painted = () => frame().then(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const firstMessage = () => document.querySelector("main [data-message-id]");

  async function switchTo(name) {
    const rows = [...document.querySelectorAll('nav[aria-label="Workspace"] button')];
    const row = rows.find((b) => b.textContent?.trim().startsWith(name));
    if (!row) return false;
    const before = firstMessage()?.getAttribute("data-message-id");
    row.click();
    const until = Date.now() + 15000;
    while (Date.now() < until) {
      await frame();
      const header = document.querySelector("main header")?.textContent ?? "";
      const shown = firstMessage()?.getAttribute("data-message-id");
      if (header.includes(name) && shown && shown !== before) return true;
    }
    return false;
  }

  function scroller() {
    return [...document.querySelectorAll("main *")].find(
      (el) => el.scrollHeight > el.clientHeight + 10 && getComputedStyle(el).overflowY !== "visible",
    );
  }

  async function session() {
    const until = Date.now() + cfg.sessionSeconds * 1000;
    let switches = 0;
    let steps = 0;
    for (let i = 0; Date.now() < until; i++) {
      if (await switchTo(cfg.channels[i % cfg.channels.length])) switches++;
      const container = scroller();
      if (!container) continue;
      // Back through the history for a moment, then down to the newest again.
      const back = Date.now() + 3000;
      while (Date.now() < back && Date.now() < until) {
        container.scrollTop = Math.max(0, container.scrollTop - 400);
        steps++;
        await frame();
      }
      container.scrollTop = container.scrollHeight;
      await sleep(200);
    }
    return { switches, steps };
  }

  // Stretches the page's thread was busy (a timer that came more than 50 ms late), until the row.
  const busy = [];
  let beat = performance.now();
  const heartbeat = setInterval(() => {
    const now = performance.now();
    if (now - beat > 50) busy.push([Math.round(beat), Math.round(now)]);
    beat = now;
  }, 10);

  // The page's frames until the row: a gap tells that painting waited, not the script.
  const frames = [];
  const tick = (at) => {
    frames.push(Math.round(at));
    if (frames.length < 200) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  // Where the page's time went before the first row: its requests and its own moments, in
  // milliseconds after navigation start.
  function trace(rowAt) {
    const ms = (t) => Math.round(t);
    const nav = performance.getEntriesByType("navigation")[0];
    const resources = performance.getEntriesByType("resource").map((e) => {
      const url = new URL(e.name);
      return [url.pathname.split("/").pop() || url.pathname, ms(e.startTime), ms(e.responseEnd)];
    });
    clearInterval(heartbeat);
    return {
      resources,
      busy,
      frames: frames.filter((at, i) => i === 0 || at - frames[i - 1] > 50 || i === frames.length - 1),
      moments: [
        ["document answered", ms(nav?.responseEnd ?? 0)],
        ["DOM content loaded", ms(nav?.domContentLoadedEventEnd ?? 0)],
        ["load event", ms(nav?.loadEventEnd ?? 0)],
        ["first row in the page", ms(rowAt)],
        ["first row painted", ms(performance.now())],
      ],
    };
  }

  new MutationObserver((_records, observer) => {
    if (!firstMessage()) return;
    observer.disconnect();
    const rowAt = performance.now();
    painted().then(async () => {
      // Whether the composer still showed its plain stand-in for the editor at that moment.
      const standIn = Boolean(document.querySelector('form[aria-label="Message composer"] textarea'));
      await report("timeline", { standIn, navigation: performance.timeOrigin, trace: trace(rowAt) });
      if (!cfg.sessionSeconds) return;
      await sleep(1000);
      await report("session-start");
      const done = await session();
      await report("session-end", done);
    });
  }).observe(document, { childList: true, subtree: true });
})();
