/*
 * Turns the outcomes of page and template builds into events on a shared hub, and runs one loop
 * per connected browser that writes them to its stream. Failures are also kept under the mutex, so
 * a browser that connects later still gets them. The failure methods record before they publish,
 * while a stream subscribes before it reads the record, so an error raised in between is not
 * missed.
 */
#include "velmo/live.hpp"

#include "platform/fmt/json.hpp"

namespace velmo {

namespace http = lib::http;

liveReload::liveReload(std::string base) : basePath(std::move(base)), hub(std::make_shared<http::EventHub>()) {}

std::vector<std::string> liveReload::pageTopics(std::string_view requestPath, std::string_view base) {
  std::string p(requestPath);
  // The character after the base must be a slash or the end: with base "/docs", "/docs/guide"
  // becomes "/guide" but "/docsearch" stays whole.
  if (!base.empty() && p.starts_with(base) && (p.size() == base.size() || p[base.size()] == '/')) {
    p.erase(0, base.size());
  }
  const bool dir = p.empty() || p.back() == '/';
  p = http::cleanPath("/" + p);
  if (dir) return {http::joinPath(p, "index.html")};
  std::vector<std::string> out{p};
  std::size_t slash = p.rfind('/');
  // Only a dot after the last slash counts, so "/v1.2/guide" also yields "/v1.2/guide.html" and
  // "/v1.2/guide/index.html".
  if (p.find('.', slash) == std::string::npos) {
    out.push_back(p + ".html");
    out.push_back(http::joinPath(p, "index.html"));
  }
  return out;
}

std::string liveReload::errorData(std::string_view page, std::string_view message) {
  std::string out = "{\"path\": ";
  platform::appendJSONString(out, page);
  out += ", \"message\": ";
  platform::appendJSONString(out, message);
  out += "}";
  return out;
}

http::SSEEndpoint liveReload::endpoint() {
  http::SSEEndpoint ep;
  ep.Path = std::string(liveEventsPath);
  ep.KeepAliveInterval = std::chrono::seconds(15);
  // The callback holds a bare pointer to this object, which must outlive the endpoint.
  ep.Call = [this](http::SSEConn& conn) { stream(conn); };
  return ep;
}

void liveReload::stream(http::SSEConn& conn) {
  std::vector<std::string> topics = pageTopics(conn.HTTPRequest.FormValue("path"), basePath);
  auto sub = hub->Subscribe(topics, [&conn] { conn.Close(); });
  // A closed stream (the browser left, or the server stops) ends the wait.
  conn.OnClose([sub] { sub->Close(); });
  std::vector<std::string> standing;
  {
    // Copied out so that no network write happens under the lock.
    std::lock_guard lock(mu);
    if (templateError) standing.push_back(*templateError);
    for (const std::string& t : topics) {
      if (auto it = pageErrors.find(t); it != pageErrors.end()) standing.push_back(it->second);
    }
  }
  bool ok = conn.WriteRetry(std::chrono::milliseconds(500)).has_value();
  // After one failed write the rest are skipped, the loop included, and control falls through to
  // Unsubscribe.
  for (const std::string& data : standing) ok = ok && conn.WriteEvent("error", data).has_value();
  while (ok) {
    auto ev = sub->Next();
    if (!ev) break;
    ok = conn.WriteEvent(ev->name, ev->data).has_value();
  }
  hub->Unsubscribe(sub);
}

void liveReload::pageChanged(std::string_view page) {
  bool hadError;
  {
    std::lock_guard lock(mu);
    auto it = pageErrors.find(page);
    hadError = it != pageErrors.end();
    if (hadError) pageErrors.erase(it);
  }
  hub->Publish(page, {hadError ? "ok" : "reload", std::string(page)});
}

void liveReload::pageFailed(std::string_view page, std::string_view message) {
  std::string data = errorData(page, message);
  {
    std::lock_guard lock(mu);
    pageErrors.insert_or_assign(std::string(page), data);
  }
  hub->Publish(page, {"error", std::move(data)});
}

void liveReload::fileChanged(std::string_view path) {
  // The match is case-sensitive; "/a.CSS" causes a full reload.
  const bool css = path.size() >= 4 && path.substr(path.size() - 4) == ".css";
  hub->Publish({}, {css ? "css" : "reload", std::string(path)});
}

void liveReload::templateFailed(std::string_view message) {
  std::string data = errorData("", message);
  {
    std::lock_guard lock(mu);
    templateError = data;
  }
  hub->Publish({}, {"error", std::move(data)});
}

void liveReload::templateFixed() {
  {
    std::lock_guard lock(mu);
    // With no standing error nothing is published, so repeated calls do not reload pages.
    if (!templateError) return;
    templateError.reset();
  }
  hub->Publish({}, {"ok", "*"});
}

void liveReload::close() { hub->CloseAll(); }

std::size_t liveReload::clients() const { return hub->Count(); }

}  // namespace velmo
