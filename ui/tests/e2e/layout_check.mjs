// The layout check of the language screenshots, shared with the real window's test
// (tests/window/main_road.mjs): a function that runs inside the page (pass it to page.evaluate, or
// as `return (${findOverflow})()` to WebDriver) and lists what the user cannot read or reach.

/**
* What a user at this window size cannot read or reach, each as one line:
* - "cut" / "spills": a clipping box narrower or lower than its text, or text running over its box's edge;
* - "broken word": a control's text (buttons, chips, column heads, labels) wrapped inside a word, such as
*   "すべ/て" or "デスクトップアプ/リ": a line break between two letters with no space or punctuation;
* - "broken id": a model id, version or amount in code type over two lines, such as "claude-/sonnet-4-5";
* - "off-screen": a column head or a button outside the part of the window its scrolling boxes show
*   (a dialog's buttons count as off-screen below the window too);
* - "scroll in scroll": a box that scrolls inside another box that scrolls the same way;
* - "tall row": a table row made taller than three lines of its own text by one text (a reason squeezed
*   into a narrow column), or by a button's label on more than two lines;
* - "off-screen" also: a control or link of a dialog outside the part of the dialog the window shows;
* - and a page wider than the window.
*/
export function findOverflow() {
  const found = [];
  const name = (el) => {
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).join(".") : "";
    return `<${el.tagName.toLowerCase()}${cls}> ${JSON.stringify((el.innerText || el.getAttribute("aria-label") || el.placeholder || "").trim().slice(0, 60))}`;
  };
  const describe = (el, what) => `${what}: ${name(el)} (${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight})`;
  const shown = (el) => {
    const style = getComputedStyle(el);
    return style.visibility !== "hidden" && el.getClientRects().length > 0 && !el.closest("[aria-hidden='true'], [hidden]");
  };
  const scrolls = (v) => v === "auto" || v === "scroll";
  const clips = (v) => v === "hidden" || v === "clip";

  for (const el of document.querySelectorAll("body *")) {
    if (!(el instanceof HTMLElement) || el.closest("svg, pre, code, [aria-hidden='true']")) continue;
    const style = getComputedStyle(el);
    if (style.display === "inline" || style.display === "contents" || style.visibility === "hidden") continue;
    if (el.clientWidth <= 1 || el.clientHeight <= 1) continue;
    // A placeholder is text too: an empty field narrower than its placeholder cuts it.
    if (el instanceof HTMLInputElement && el.placeholder && !el.value) {
      const probe = document.createElement("span");
      probe.textContent = el.placeholder;
      // Each font property alone: WebKit gives no "font" shorthand for a computed style.
      probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
      for (const k of ["fontFamily", "fontSize", "fontWeight", "fontStyle", "letterSpacing"]) probe.style[k] = style[k];
      document.body.appendChild(probe);
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (probe.getBoundingClientRect().width > room + 1) found.push(`cut placeholder: ${name(el)} (${Math.ceil(probe.getBoundingClientRect().width)} in ${Math.floor(room)})`);
      probe.remove();
      continue;
    }
    if (!el.innerText || !el.innerText.trim()) continue;
    if (scrolls(style.overflowX) || scrolls(style.overflowY)) continue;
    const wide = el.scrollWidth > el.clientWidth + 1;
    const tall = el.scrollHeight > el.clientHeight + 1;
    // A text cut on purpose carries the whole of it in its tooltip (which may say more).
    const tooltip = el.title && el.title.includes(el.innerText.trim());
    if (((wide && clips(style.overflowX)) || (tall && clips(style.overflowY))) && !tooltip) found.push(describe(el, "cut"));
    // A few pixels below a box are line spacing or an icon's baseline, not a line of text.
    else if ((wide && !clips(style.overflowX)) || (el.scrollHeight > el.clientHeight + 7 && !clips(style.overflowY))) {
      found.push(describe(el, "spills"));
    }
  }

  // Words broken across lines in controls. Thai runs its words together and breaks between them by
  // dictionary, so a break between two Thai letters is no broken word.
  const letter = /[\p{L}\p{M}\p{N}]/u;
  const thai = /\p{Script=Thai}/u;
  const controls = "button, .button, .chip, th, label, .badge, .nav-entry, [role='tab'], .balance-chip";
  for (const el of document.querySelectorAll(controls)) {
    if (!(el instanceof HTMLElement) || !shown(el)) continue;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // Text of a nested control is checked with that control.
      if (node.parentElement?.closest(controls) !== el) continue;
      const chars = Array.from(node.data);
      let offset = 0;
      let lastTop = null;
      let lastChar = "";
      const range = document.createRange();
      for (const ch of chars) {
        range.setStart(node, offset);
        range.setEnd(node, offset + ch.length);
        offset += ch.length;
        // A letter right after a break may also get an empty box at the end of the line before (WebKit,
        // after a hyphen): its own box is the one with width.
        const rect = [...range.getClientRects()].find((r) => r.width > 0);
        // A space where the line breaks takes no room, but it still parts the words.
        const before = lastChar;
        lastChar = ch;
        if (!rect) continue;
        if (lastTop !== null && rect.top > lastTop + rect.height / 2 && letter.test(before) && letter.test(ch) && !(thai.test(before) && thai.test(ch))) {
          found.push(`broken word: ${name(el)} between "${before}" and "${ch}"`);
          break;
        }
        lastTop = rect.top;
      }
    }
  }

  // An id in code type (a model id, a version, an amount) reads as one word: it never spans two lines.
  // Paths may wrap after their slashes, and a command block wraps as it must.
  for (const el of document.querySelectorAll("code, .mono")) {
    if (!(el instanceof HTMLElement) || !shown(el) || el.closest("pre, .code-block")) continue;
    const text = el.innerText.trim();
    if (!text || /[\s/]/.test(text)) continue;
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top + r.height / 2)));
    if ([...tops].sort((a, b) => a - b).some((t, i, all) => i > 0 && t - all[i - 1] > 8)) found.push(`broken id: ${name(el)}`);
  }

  // Column heads and buttons the user cannot see: outside the window, or outside the visible part
  // of a box that scrolls or clips them.
  const visibleBox = (el) => {
    let box = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const st = getComputedStyle(a);
      const r = a.getBoundingClientRect();
      if (st.overflowX !== "visible") box = { ...box, left: Math.max(box.left, r.left), right: Math.min(box.right, r.right) };
      if (st.overflowY !== "visible" && !a.matches(".main, .workspace, .app-shell")) {
        box = { ...box, top: Math.max(box.top, r.top), bottom: Math.min(box.bottom, r.bottom) };
      }
    }
    return box;
  };
  for (const el of document.querySelectorAll("th, button, .button, select, input:not([type='checkbox']):not([type='radio']), [role='dialog'] a")) {
    if (!(el instanceof HTMLElement) || !shown(el) || el.closest(".skip-link, .visually-hidden")) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const box = visibleBox(el);
    const inDialog = el.closest("[role='dialog']") !== null;
    // A link in a dialog's own scrolling body is meant to be scrolled to; one below the fold of a
    // dialog whose whole frame scrolls (the sign-in form's last link) is not seen.
    if (el.matches("a") && !el.matches(".button")) {
      let scroller = el.parentElement;
      while (scroller && !scroller.matches("[role='dialog']") && !scrolls(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      if (scroller && !scroller.matches("[role='dialog']")) continue;
    }
    const outside = r.right > box.right + 1 || r.left < box.left - 1 || (inDialog && (r.bottom > box.bottom + 1 || r.top < box.top - 1));
    if (outside) found.push(`off-screen: ${name(el)} at ${Math.round(r.left)}..${Math.round(r.right)} x ${Math.round(r.top)}..${Math.round(r.bottom)}`);
  }

  // In a window of the default size or more, a button in a table row keeps its label on one line.
  if (window.innerWidth >= 1200) {
    for (const el of document.querySelectorAll("td .button")) {
      if (!(el instanceof HTMLElement) || !shown(el)) continue;
      const lines = new Set([...el.querySelectorAll("*"), el].flatMap((e) => [...e.childNodes])
        .filter((n) => n.nodeType === Node.TEXT_NODE && n.data.trim())
        .flatMap((n) => { const r = document.createRange(); r.selectNodeContents(n); return [...r.getClientRects()].map((x) => Math.round(x.top)); }));
      if (lines.size > 1) found.push(`wrapped: ${name(el)} on ${lines.size} lines`);
    }
  }

  // Rows: no text of a row runs over three lines, no button label of a row over two.
  const linesOf = (el) => {
    const tops = new Set();
    for (const n of el.childNodes) {
      if (n.nodeType !== Node.TEXT_NODE || !n.data.trim()) continue;
      const r = document.createRange();
      r.selectNodeContents(n);
      for (const x of r.getClientRects()) if (x.width > 0) tops.add(Math.round(x.top));
    }
    return tops.size;
  };
  for (const row of document.querySelectorAll("tbody tr")) {
    if (!(row instanceof HTMLElement) || !shown(row)) continue;
    for (const el of row.querySelectorAll("*")) {
      if (!(el instanceof HTMLElement) || !shown(el)) continue;
      const button = el.closest("button, .button");
      const lines = linesOf(el);
      // A line-clamped text shows at most its clamp.
      const clamp = parseInt(getComputedStyle(el).webkitLineClamp, 10);
      const seen = Number.isFinite(clamp) && clamp > 0 ? Math.min(lines, clamp) : lines;
      if (button ? seen > 2 : seen > 3) {
        found.push(`tall row: ${name(row.querySelector("td") ?? row).slice(0, 60)} ${button ? "button" : "text"} ${name(el)} on ${seen} lines (row ${Math.round(row.getBoundingClientRect().height)} px)`);
        break;
      }
    }
  }

  // A box that scrolls inside another that scrolls the same way.
  const scrolling = (el, axis) => {
    const st = getComputedStyle(el);
    return axis === "y"
      ? scrolls(st.overflowY) && el.scrollHeight > el.clientHeight + 1
      : scrolls(st.overflowX) && el.scrollWidth > el.clientWidth + 1;
  };
  for (const el of document.querySelectorAll("body *")) {
    if (!(el instanceof HTMLElement) || !shown(el)) continue;
    for (const axis of ["x", "y"]) {
      if (!scrolling(el, axis)) continue;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        if (scrolling(a, axis)) {
          found.push(`scroll in scroll (${axis}): ${name(el)} inside ${name(a)}`.slice(0, 200));
          break;
        }
      }
    }
  }

  if (document.documentElement.scrollWidth > window.innerWidth + 1) found.push("the page is wider than the window");
  return found;
}
