// Live reload for velmo serve: follows the server's event stream for this
// page and reloads it when it changes, reloads stylesheets in place, and
// shows conversion and template errors over the last good page.
(function () {
  "use strict";
  var script = document.currentScript;
  var base = script ? new URL(script.src).pathname.replace(/\/_internal\/live\.js$/, "") : "";
  var scrollKey = "velmo-live-scroll:" + location.pathname;

  // The scroll position survives the reload.
  var saved = sessionStorage.getItem(scrollKey);
  if (saved !== null) {
    sessionStorage.removeItem(scrollKey);
    var xy = saved.split(",");
    window.addEventListener("load", function () { window.scrollTo(+xy[0], +xy[1]); });
    window.scrollTo(+xy[0], +xy[1]);
  }

  function reload() {
    sessionStorage.setItem(scrollKey, window.scrollX + "," + window.scrollY);
    location.reload();
  }

  function reloadStyles() {
    var links = document.querySelectorAll('link[rel="stylesheet"]');
    if (links.length === 0) return reload();
    links.forEach(function (link) {
      var url = new URL(link.href);
      url.searchParams.set("velmo-live", Date.now());
      link.href = url.toString();
    });
  }

  var overlay = null;
  function showError(data) {
    var err;
    try { err = JSON.parse(data); } catch (e) { err = { path: "", message: data }; }
    hideError();
    overlay = document.createElement("div");
    overlay.id = "velmo-live-error";
    overlay.setAttribute("role", "alert");
    var dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches;
    overlay.style.cssText =
      "position:fixed;inset:auto 1rem 1rem 1rem;z-index:2147483647;max-height:60vh;overflow:auto;" +
      "padding:1rem 1.25rem;border-radius:6px;font:14px/1.45 ui-monospace,monospace;white-space:pre-wrap;" +
      "box-shadow:0 4px 24px rgba(0,0,0,.35);" +
      (dark ? "background:#2b1111;color:#ffd7d7;border:1px solid #ff6b6b;"
            : "background:#fff0f0;color:#5c0000;border:1px solid #d33;");
    var close = document.createElement("button");
    close.type = "button";
    close.textContent = "\u00d7";
    close.setAttribute("aria-label", "Dismiss");
    close.style.cssText = "float:right;font-size:20px;line-height:1;border:0;background:none;color:inherit;cursor:pointer";
    close.addEventListener("click", hideError);
    var title = document.createElement("strong");
    title.textContent = err.path ? "velmo: " + err.path + " could not be converted" : "velmo: the template failed";
    var text = document.createElement("div");
    text.textContent = err.message;
    overlay.appendChild(close);
    overlay.appendChild(title);
    overlay.appendChild(text);
    document.body.appendChild(overlay);
  }
  function hideError() {
    if (overlay) overlay.remove();
    overlay = null;
  }

  function connect() {
    var source = new EventSource(base + "/_internal/events?path=" + encodeURIComponent(location.pathname));
    source.addEventListener("reload", reload);
    source.addEventListener("css", reloadStyles);
    source.addEventListener("error", function (e) { if (e.data !== undefined) showError(e.data); });
    source.addEventListener("ok", function () { hideError(); reload(); });
    // The browser retries by itself while the server restarts; a stream
    // that it gave up on is opened again.
    source.onerror = function () {
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
    };
  }
  connect();
})();
