// SPDX-FileCopyrightText: 2026 The velmo authors
// SPDX-License-Identifier: BSD-3-Clause
//
// The search box's dropdown: as the reader types, the best pages for the
// words so far, from the preview's JSON answer. Up and Down move through
// them, Enter opens the chosen one (or, with none chosen, submits the form
// for the results page, as the form does without this script), Escape
// closes the list. Every text from the answer goes in as text, never as
// markup.
(function () {
  "use strict";
  const form = document.querySelector("form.search");
  const input = form && form.querySelector("input[name=q]");
  if (!input || !window.fetch) return;

  const list = document.createElement("div");
  list.className = "search-dropdown";
  list.id = "search-dropdown";
  list.setAttribute("role", "listbox");
  list.hidden = true;
  form.appendChild(list);
  input.setAttribute("aria-controls", list.id);
  input.setAttribute("aria-autocomplete", "list");
  input.setAttribute("aria-expanded", "false");

  let chosen = -1;
  let asked = 0; // the number of the latest question; older answers are dropped
  let timer = 0;
  let controller = null;

  function options() {
    return list.querySelectorAll(".search-option");
  }

  function choose(i) {
    const all = options();
    chosen = all.length === 0 ? -1 : (i + all.length) % all.length;
    all.forEach((o, k) => o.setAttribute("aria-selected", k === chosen ? "true" : "false"));
    if (chosen >= 0) {
      input.setAttribute("aria-activedescendant", all[chosen].id);
      all[chosen].scrollIntoView({ block: "nearest" });
    } else {
      input.removeAttribute("aria-activedescendant");
    }
  }

  function close() {
    list.hidden = true;
    input.setAttribute("aria-expanded", "false");
    chosen = -1;
    input.removeAttribute("aria-activedescendant");
  }

  // A snippet's text with its marked words in <mark>. Offsets count UTF-16
  // code units, as JavaScript strings do.
  function snippet(s) {
    const p = document.createElement("span");
    p.className = "search-option-snippet";
    let at = 0;
    for (const [begin, end] of s.marks) {
      p.appendChild(document.createTextNode(s.text.slice(at, begin)));
      const m = document.createElement("mark");
      m.textContent = s.text.slice(begin, end);
      p.appendChild(m);
      at = end;
    }
    p.appendChild(document.createTextNode(s.text.slice(at)));
    return p;
  }

  function show(answer) {
    list.replaceChildren();
    answer.results.forEach((r, i) => {
      const a = document.createElement("a");
      a.className = "search-option";
      a.id = "search-option-" + i;
      a.setAttribute("role", "option");
      a.href = r.url;
      const title = document.createElement("span");
      title.className = "search-option-title";
      title.textContent = r.title || r.path;
      const path = document.createElement("span");
      path.className = "search-option-path";
      path.textContent = r.path;
      a.append(title, path);
      if (r.snippets.length > 0) a.appendChild(snippet(r.snippets[0]));
      list.appendChild(a);
    });
    if (answer.results.length === 0) {
      const none = document.createElement("div");
      none.className = "search-none";
      none.textContent = "No page holds these words.";
      list.appendChild(none);
    } else if (answer.total > answer.results.length) {
      const more = document.createElement("a");
      more.className = "search-more";
      more.href = form.action + "?q=" + encodeURIComponent(input.value);
      more.textContent = "All " + answer.total + " pages \u2192";
      list.appendChild(more);
    }
    list.hidden = false;
    input.setAttribute("aria-expanded", "true");
    chosen = -1;
  }

  async function ask() {
    const q = input.value.trim();
    const n = ++asked;
    if (controller) controller.abort();
    if (q === "") {
      close();
      return;
    }
    controller = new AbortController();
    try {
      const res = await fetch(form.action + ".json?q=" + encodeURIComponent(q), { signal: controller.signal });
      if (!res.ok) return;
      const answer = await res.json();
      if (n === asked) show(answer);
    } catch (e) {
      // An aborted or failed question leaves the list as it was.
    }
  }

  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(ask, 60);
  });
  input.addEventListener("keydown", (e) => {
    if (list.hidden) return;
    if (e.key === "ArrowDown") {
      choose(chosen + 1);
    } else if (e.key === "ArrowUp") {
      choose(chosen - 1);
    } else if (e.key === "Escape") {
      close();
    } else if (e.key === "Enter" && chosen >= 0) {
      window.location.href = options()[chosen].href;
    } else {
      return;
    }
    e.preventDefault();
  });
  input.addEventListener("focus", () => {
    if (list.childElementCount > 0 && input.value.trim() !== "") {
      list.hidden = false;
      input.setAttribute("aria-expanded", "true");
    }
  });
  document.addEventListener("click", (e) => {
    if (!form.contains(e.target)) close();
  });
})();
