// Added to the page by the memory benchmark, in the shell (test builds only) and in Chromium: signs
// in before the client runs, waits idle, then repeats a working session until told to stop: channel switches,
// scrolling back through a long channel to its first message, threads, a large board and the feed.
// Progress goes to the benchmark as small POSTs; BENCH is filled in by it.
(() => {
  const cfg = BENCH;
  if (window.top !== window || !/^(quorvel|http):$/.test(location.protocol)) return;
  localStorage.setItem("token", cfg.token);
  localStorage.setItem("userId", cfg.userId);
  localStorage.setItem("orgId", cfg.orgId);

  const report = (what, extra = {}) =>
    fetch(cfg.report, {
      method: "POST",
      mode: "no-cors",
      body: JSON.stringify({ what, engine: cfg.engine, at: Date.now(), ...extra }),
    }).catch(() => undefined);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const firstMessage = () => document.querySelector("main [data-message-id]");
  let until = 0;
  const timeLeft = () => Date.now() < until;

  async function waitFor(find, ms = 15000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const found = find();
      if (found) return found;
      await frame();
    }
    return null;
  }

  const buttonStarting = (scope, text) =>
    [...document.querySelectorAll(`${scope} button`)].find((b) => b.textContent?.trim().startsWith(text));

  /** The nearest ancestor of `el` that scrolls along `axis` ("y" or "x"). */
  function scrollerOf(el, axis = "y") {
    for (let at = el; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      const overflow = axis === "y" ? style.overflowY : style.overflowX;
      const room = axis === "y" ? at.scrollHeight - at.clientHeight : at.scrollWidth - at.clientWidth;
      if (room > 10 && overflow !== "visible" && overflow !== "hidden") return at;
    }
    return null;
  }

  async function openChannel(name) {
    const row = buttonStarting('nav[aria-label="Workspace"]', name);
    if (!row) return false;
    const showing = () => (document.querySelector("main header")?.textContent ?? "").includes(name);
    if (showing() && firstMessage()) return true;
    const before = firstMessage()?.getAttribute("data-message-id");
    row.click();
    return Boolean(
      await waitFor(() => {
        const shown = firstMessage()?.getAttribute("data-message-id");
        return showing() && shown && shown !== before;
      }),
    );
  }

  // Frame intervals while scrolling back, for the drawing cost beside the memory.
  const frames = [];

  async function scrollBackToFirst() {
    const container = scrollerOf(firstMessage());
    if (!container) return 0;
    let steps = 0;
    const end = Date.now() + 120000;
    const atFirst = () =>
      container.scrollTop === 0 &&
      firstMessage()?.textContent?.includes(cfg.firstHistoryText) &&
      !document.querySelector('main [aria-label="Loading messages"]');
    let last = performance.now();
    while (!atFirst() && Date.now() < end && timeLeft()) {
      container.scrollTop = Math.max(0, container.scrollTop - 400);
      steps++;
      await frame();
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    container.scrollTop = container.scrollHeight;
    await sleep(300);
    return steps;
  }

  async function readThreads() {
    let opened = 0;
    for (let i = 0; i < 3 && timeLeft(); i++) {
      const summaries = [...document.querySelectorAll("main button")].filter((b) =>
        b.textContent?.includes("View thread"),
      );
      if (summaries.length === 0) break;
      summaries[i % summaries.length].click();
      const replies = await waitFor(() => document.querySelector('[aria-label="Replies"]'));
      if (!replies) break;
      for (let s = 0; s < 10; s++) {
        replies.scrollTop = s % 2 ? 0 : replies.scrollHeight;
        await frame();
      }
      opened++;
      document.querySelector('button[aria-label="Close thread"]')?.click();
      await sleep(200);
    }
    return opened;
  }

  async function browseBoard() {
    buttonStarting('nav[aria-label="Workspace"]', "Tasks")?.click();
    const tile = await waitFor(() => buttonStarting("main", cfg.boardName));
    if (!tile) return 0;
    tile.click();
    const cards = () => [...document.querySelectorAll("main [data-card-id]")];
    const card = await waitFor(() => cards().find((c) => c.getAttribute("aria-label") === cfg.firstCardTitle));
    if (!card) return 0;
    const across = scrollerOf(card, "x");
    let steps = 0;
    for (let x = 0; across && x <= across.scrollWidth; x += 600) {
      across.scrollLeft = x;
      await frame();
      // Down each list in view and back up.
      const lists = new Set(cards().map((c) => scrollerOf(c, "y")).filter(Boolean));
      for (const list of lists) {
        if (list === across) continue;
        for (let y = 0; y <= list.scrollHeight; y += 500) {
          list.scrollTop = y;
          steps++;
          await frame();
        }
        list.scrollTop = 0;
      }
    }
    document.querySelector('button[aria-label="Back to boards"]')?.click();
    await sleep(200);
    return steps;
  }

  async function readFeed() {
    buttonStarting('nav[aria-label="Workspace"]', "Home")?.click();
    const tab = await waitFor(() =>
      [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.includes("Posts")),
    );
    if (!tab) return 0;
    // The tabs switch on the press, not the click.
    tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    tab.click();
    const post = await waitFor(() => buttonStarting("main ul", cfg.firstPostTitle));
    const feed = post && scrollerOf(post);
    if (!feed) return 0;
    let steps = 0;
    for (let y = 0; y <= feed.scrollHeight; y += 500) {
      feed.scrollTop = y;
      steps++;
      await frame();
    }
    return steps;
  }

  async function session() {
    const done = { rounds: 0, switches: 0, scrollSteps: 0, threads: 0, boardSteps: 0, feedSteps: 0 };
    // Each step reports what has been done so far, so a run cut short still says how far it got.
    const step = async (name, run) => {
      if (!timeLeft()) return;
      const started = Date.now();
      done[name] += await run();
      const sorted = [...frames].sort((x, y) => x - y);
      const frameP95 = sorted.length ? sorted[Math.floor(sorted.length * 0.95)] : 0;
      await report("progress", { ...done, step: name, ms: Date.now() - started, frames: sorted.length, frameP95 });
    };
    while (timeLeft()) {
      for (const name of cfg.channels) await step("switches", async () => Number(await openChannel(name)));
      await step("scrollSteps", async () => ((await openChannel(cfg.historyChannel)) ? scrollBackToFirst() : 0));
      await step("threads", async () => ((await openChannel(cfg.threadChannel)) ? readThreads() : 0));
      await step("boardSteps", browseBoard);
      await step("feedSteps", readFeed);
      if (timeLeft()) done.rounds++;
    }
    // Back to a plain channel, as a window left open would be.
    await openChannel(cfg.channels[0]);
    return done;
  }

  new MutationObserver((_records, observer) => {
    if (!firstMessage()) return;
    observer.disconnect();
    // Signed in and left alone first: the benchmark reads the idle figure at this mark.
    sleep(cfg.idleSeconds * 1000).then(async () => {
      await report("idle");
      until = Date.now() + cfg.sessionSeconds * 1000;
      await report("session-start");
      await report("session-end", await session());
    });
  }).observe(document, { childList: true, subtree: true });
})();
