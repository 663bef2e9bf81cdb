#include "velmo/converter.hpp"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "platform/log/log.hpp"
#include "lib/highlight/highlight.hpp"
#include "platform/sync/parallel.hpp"
#include "velmo/builtin.hpp"
#include "velmo/includes.hpp"
#include "velmo/search_page.hpp"

namespace velmo {

namespace tmpl = platform::tmpl;
using platform::fail;
using platform::wrap;

const std::string_view builtinTemplateName = "index.gohtml";

Result<tmpl::Template> builtinPageTemplate() {
  auto file = lookupBuiltin("/index.gohtml");
  if (!file) return fail(file.error());
  auto t = tmpl::Template::New(std::string(builtinTemplateName));
  if (auto r = t.Parse(file->content); !r) return fail(r.error());
  return t;
}

Result<ConverterPtr> NewConverter(std::string_view path) {
  // The page template is named after its file, so that its errors say
  // where they are ("page.gohtml:14: ...").
  auto page = tmpl::Template::New(path.empty() ? std::string(builtinTemplateName) : platform::os::Base(path));
  std::string cleaned;
  Time modTime{};
  std::string text;
  if (!path.empty()) {
    cleaned = platform::os::Clean(path);
    auto info = platform::os::Stat(cleaned);
    if (!info) return fail(wrap("NewConverter", info.error()));
    modTime = info->modTime;
    auto content = platform::os::ReadFile(cleaned);
    if (!content) return fail(wrap("NewConverter", content.error()));
    text = std::move(*content);
  } else {
    auto file = lookupBuiltin("/index.gohtml");
    if (!file) return fail(wrap("NewConverter", file.error()));
    text = std::move(file->content);
  }
  if (auto r = page.Parse(text); !r) return fail(wrap("NewConverter", r.error()));
  ConverterPtr c(new Converter(std::move(page)));
  c->htmlTemplate_ = std::move(cleaned);
  c->htmlTemplateModtime_ = modTime;
  return c;
}

tmpl::Template Converter::pageTemplate() const {
  std::shared_lock lock(tmplMu);
  return tmpl_;
}

void Converter::setPageTemplate(tmpl::Template t) {
  std::unique_lock lock(tmplMu);
  tmpl_ = std::move(t);
}

std::string Converter::htmlTemplate() const {
  std::shared_lock lock(tmplMu);
  return htmlTemplate_;
}

Time Converter::htmlTemplateModtime() const {
  std::shared_lock lock(tmplMu);
  return htmlTemplateModtime_;
}

Result<void> Converter::SetHTMLTemplateFile(std::string_view path) {
  auto t = tmpl::Template::ParseFiles(path);
  if (!t) return fail(t.error());
  std::unique_lock lock(tmplMu);
  tmpl_ = std::move(*t);
  htmlTemplate_ = std::string(path);
  return {};
}

Result<void> Converter::htmlTemplateUseInternal() {
  auto t = builtinPageTemplate();
  if (!t) return fail(t.error());
  setPageTemplate(std::move(*t));
  return {};
}

Result<void> Converter::parseHTMLTemplate(std::string_view text) {
  std::unique_lock lock(tmplMu);
  return tmpl_.Parse(text);
}

bool Converter::shouldConvert(FileMarkup& markup, bool isDevelopment, std::vector<std::string>* scanned,
                              std::optional<FileMarkup::Seen>* seen) {
  auto fresh = markup.takeFresh();
  if (seen != nullptr) *seen = fresh;
  const auto written = markup.written();
  std::optional<FileInfo> page;
  if (written && written->inMemory) {
    // Served from memory: the page beside the source is not the one served.
    page.emplace();
    page->modTime = *written->inMemory;
  } else if (fresh) {
    page = std::move(fresh->page);
  } else if (auto st = platform::os::Stat(markup.pathHTML)) {
    page = std::move(*st);
  }
  if (!page) return true;
  // A page is never empty once written; an empty one is what a system
  // crash leaves when the page's name reached the disk before its bytes,
  // and its new time must not make it look up to date.
  if (page->size == 0 && !(written && written->inMemory)) return true;
  const Time pageTime = page->modTime;

  if (std::string tpl = htmlTemplate(); !tpl.empty()) {
    auto info = platform::os::Stat(tpl);
    if (!info) return true;
    if (info->modTime > pageTime) {
      std::unique_lock lock(tmplMu);
      htmlTemplateModtime_ = info->modTime;
      return true;
    }
  }

  auto src = fresh ? Result<FileInfo>(std::move(fresh->source)) : platform::os::Stat(markup.path);
  if (!src) return false;
  const bool sourceChanged =
      written ? src->modTime != written->source.modTime || src->size != written->source.size : false;
  if (sourceChanged || src->modTime > pageTime || src->size != markup.info().size) {
    markup.setInfo(std::move(*src));
    return true;
  }
  if (includesNewer(markup, written ? &written->includes : nullptr, pageTime, scanned)) return true;
  if (!isDevelopment) return false;

  if (auto index = builtinModTime("/index.gohtml"); index && *index > pageTime) {
    auto t = builtinPageTemplate();
    if (!t) return false;
    setPageTemplate(std::move(*t));
    return true;
  }
  if (auto css = builtinModTime("/velmo.css"); css && *css > pageTime) return true;
  return false;
}

bool Converter::includesNewer(const FileMarkup& markup, const std::vector<std::string>* known, Time pageTime,
                              std::vector<std::string>* scanned) {
  std::vector<std::string> found;
  if (known == nullptr) {
    if (markup.kind != markupKindAdoc) return false;
    found = scanIncludes(markup.path);
    known = &found;
    if (scanned != nullptr) *scanned = found;
  }
  for (const std::string& file : *known) {
    if (auto st = platform::os::Stat(file); st && st->modTime > pageTime) return true;
  }
  return false;
}

Result<renderedPage> Converter::render(const FileMarkup& markup, std::string* body) const {
  return renderFrom(markup, body, nullptr);
}

Result<renderedPage> Converter::renderFrom(const FileMarkup& markup, std::string* body, const FileInfo* source) const {
  renderedPage out;
  // The source as it stands before it is read: a save during rendering
  // makes it differ, and the next check writes the page again.
  if (source != nullptr) {
    out.from.source = *source;
  } else if (auto st = platform::os::Stat(markup.path)) {
    out.from.source = std::move(*st);
  }
  Result<fileHTML> page = [&]() -> Result<fileHTML> {
    if (const struct markup* m = markupOfKind(markup.kind)) return m->render(markup);
    return fail(markup.path + ": not an AsciiDoc or Markdown file");
  }();
  if (!page) return fail(page.error());
  page->Body = std::move(page->rawBody);
  page->rawBody.clear();
  page->Root = rootFrom(markup.pathHTML);
  out.from.includes = std::move(page->Includes);
  if (body != nullptr) *body = page->Body;

  out.html.reserve(page->Body.size() + page->EmbeddedCSS.size() + 4096);
  // The template's error names the template; the page it was rendering
  // is named here.
  if (auto r = executePage(out.html, *page); !r) return fail(wrap(markup.path, r.error()));
  return out;
}

Result<std::string> Converter::renderPage(const FileMarkup& markup, std::string* body) const {
  auto rendered = render(markup, body);
  if (!rendered) return fail(rendered.error());
  return std::move(rendered->html);
}

Result<void> Converter::ToHTMLFile(FileMarkup& markup, writtenPage* written) {
  auto rendered = render(markup);
  if (!rendered) return fail(wrap("ToHTMLFile", rendered.error()));
  return writePage(markup, std::move(*rendered), written);
}

Result<void> Converter::writePage(FileMarkup& markup, renderedPage&& page, writtenPage* written) {
  return writePageTo(markup, std::move(page), written, false);
}

Result<void> Converter::writePageTo(FileMarkup& markup, renderedPage&& page, writtenPage* written, bool likelyNew) {
  platform::KeyedLock::Guard lock(writeMu, markup.pathHTML);
  FileInfo info;
  if (auto r = platform::os::WriteFileAtomic(markup.pathHTML, page.html, false, written ? &info : nullptr, likelyNew);
      !r) {
    return fail(wrap("ToHTMLFile", r.error()));
  }
  markup.setWritten(std::move(page.from));
  if (written != nullptr) {
    written->info = std::move(info);
    written->content = std::move(page.html);
  }
  return {};
}

namespace {

// Outcomes of items that finish out of order: an item's outcome is told
// to the run's report once every item before it has been told, so the log
// reads in the order of the walk whatever the threads do. Each thread
// leaves its outcome in the item's own slot; one thread at a time (the
// teller) tells every outcome that has become next in order. No thread
// ever waits for another: with a lock, threads that finished pages at the
// same moment slept on it, thousands of times in a run of tiny pages.
class orderedLog {
 public:
  orderedLog(std::size_t n, RunReport& report)
      : report_(report), outcomes_(n), done_(std::make_unique<std::atomic<bool>[]>(n)), size_(n) {}

  void finish(std::size_t i, pageOutcome outcome) {
    outcomes_[i] = std::move(outcome);
    done_[i].store(true);
    for (;;) {
      if (telling_.exchange(true)) return;  // the teller sees this slot before it stops
      std::size_t next = next_;
      for (; next < size_ && done_[next].load(); ++next) tell(outcomes_[next]);
      next_ = next;
      telling_.store(false);
      // A slot finished after the last look, while this thread still
      // told, was left to it: look again.
      if (next == size_ || !done_[next].load()) return;
    }
  }

 private:
  void tell(const pageOutcome& o) {
    if (o.ok) {
      report_.written(o.text);
    } else {
      report_.failed(o.text);
    }
  }

  RunReport& report_;                        // told by the teller only
  std::vector<pageOutcome> outcomes_;        // slot i: written by item i's thread before done_[i]
  std::unique_ptr<std::atomic<bool>[]> done_;
  const std::size_t size_;
  std::atomic<bool> telling_{false};         // held by the teller
  std::size_t next_ = 0;                     // the first untold slot; the teller's
};

// The order in which the threads take the pages: one page of each of
// `workers` directories in turn, a directory's next page after the
// others', and a finished directory's slot taken by the next one. Pages
// are listed directory by directory, and threads that write into one
// directory at once queue on its lock in the kernel for every page they
// create; spread over directories they do not. The log still reads in the
// order of the list.
std::vector<std::size_t> spreadOverDirectories(const std::vector<FileMarkup*>& pages, std::size_t workers) {
  auto dirOf = [](const FileMarkup* m) {
    std::string_view p = m->pathHTML;
    const std::size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
  };
  struct run {
    std::size_t next, end;
  };
  std::vector<run> runs;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i == 0 || dirOf(pages[i]) != dirOf(pages[i - 1])) runs.push_back({i, i});
    runs.back().end = i + 1;
  }
  std::vector<std::size_t> order;
  order.reserve(pages.size());
  std::size_t nextRun = 0;
  std::vector<run> active;
  while (active.size() < std::max<std::size_t>(1, workers) && nextRun < runs.size()) active.push_back(runs[nextRun++]);
  while (!active.empty()) {
    for (std::size_t slot = 0; slot < active.size();) {
      order.push_back(active[slot].next++);
      if (active[slot].next < active[slot].end) {
        ++slot;
      } else if (nextRun < runs.size()) {
        active[slot++] = runs[nextRun++];
      } else {
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(slot));
      }
    }
  }
  return order;
}

}  // namespace

pageOutcome Converter::convertOne(FileMarkup& markup, const FileMarkup::Seen* seen, const std::function<bool()>* otherPages) {
  // A Markdown page that waits for a language's highlighting to be
  // compiled on another thread converts other pages of the run meanwhile.
  // An AsciiDoc page does not: its writer keeps state on its thread (how
  // deep in table cells it is) that a page written inside it would see.
  highlight::WorkWhileCompiling meanwhile(markup.kind == markupKindMarkdown ? otherPages : nullptr);
  auto rendered = renderFrom(markup, nullptr, seen != nullptr ? &seen->source : nullptr);
  if (!rendered) return {false, wrap("ToHTMLFile", rendered.error()).message()};
  if (auto r = writePageTo(markup, std::move(*rendered), nullptr, seen != nullptr && !seen->page); !r) {
    return {false, r.error().message()};
  }
  return {true, markup.path};
}

void Converter::convertFileMarkups(const FileMarkups& files, bool force, RunReport* report) {
  RunReport plain;
  RunReport& rep = report != nullptr ? *report : plain;
  rep.planned(files.size());
  std::vector<FileMarkup*> all;
  all.reserve(files.size());
  for (const auto& entry : files) all.push_back(entry.second.get());
  // The checks first, so a run with nothing to do starts no threads for
  // pages. Right after the walk the check of a Markdown page is a look at
  // what the walk saw (well under a microsecond); later it is two system
  // calls, worth threads only on a large tree. That of an AsciiDoc page
  // also reads the source for the files it includes: some thirty times
  // the work, worth threads on a few hundred pages.
  std::vector<char> outOfDate(all.size(), 1);
  std::vector<std::optional<FileMarkup::Seen>> seen(all.size());
  if (!force) {
    std::size_t work = 0;
    for (const FileMarkup* m : all) work += m->kind == markupKindAdoc ? 32 : 1;
    platform::parallelFor(all.size(), platform::workersFor(work, 1024, jobs()),
                          [&](std::size_t i) { outOfDate[i] = shouldConvert(*all[i], false, nullptr, &seen[i]); });
  }
  std::vector<FileMarkup*> todo;
  std::vector<const FileMarkup::Seen*> todoSeen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (outOfDate[i]) {
      todo.push_back(all[i]);
      todoSeen.push_back(seen[i] ? &*seen[i] : nullptr);
    } else {
      rep.upToDate();
    }
  }
  orderedLog log(todo.size(), rep);
  // One page at a time per thread: pages differ in size by orders of magnitude.
  const std::size_t workers = platform::workersFor(todo.size(), 1, jobs());
  const std::vector<std::size_t> order = spreadOverDirectories(todo, workers);
  std::atomic<std::size_t> next{0};
  const std::function<bool()> convertNext = [&]() -> bool {
    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
    if (k >= order.size()) return false;
    const std::size_t i = order[k];
    log.finish(i, convertOne(*todo[i], todoSeen[i], &convertNext));
    return true;
  };
  platform::parallelFor(workers, workers, [&](std::size_t) {
    while (convertNext()) {
    }
  });
}

void Converter::setJobs(std::size_t jobs) { jobs_.store(jobs, std::memory_order_relaxed); }

std::size_t Converter::jobs() const {
  std::size_t n = jobs_.load(std::memory_order_relaxed);
  return n == 0 ? std::numeric_limits<std::size_t>::max() : n;
}

Result<void> Converter::executePage(std::string& out, const fileHTML& page) const {
  return pageTemplate().Execute(out, page.toValue());
}

void Converter::setSiteRoot(std::string_view root) {
  std::unique_lock lock(tmplMu);
  siteRoot_ = platform::os::Clean(root);
}

std::string Converter::rootFrom(std::string_view pagePath) const {
  std::string root;
  {
    std::shared_lock lock(tmplMu);
    root = siteRoot_;
  }
  if (root.empty()) return "/";
  std::string page = platform::os::Clean(pagePath);
  std::string_view rel = page;
  if (root != ".") {
    if (!rel.starts_with(root) || rel.size() <= root.size() || rel[root.size()] != '/') return "/";
    rel.remove_prefix(root.size() + 1);
  }
  std::string up;
  for (char c : rel) {
    if (c == '/') up += "../";
  }
  return up;
}

Result<std::string> Converter::searchPage(const lib::search::SearchAnswer& answer, std::string_view query,
                                          std::string_view basePath) const {
  fileHTML page;
  page.Title = "Search: " + std::string(query);
  page.Query = query;
  // The results page is /_internal/search: one level below the root.
  page.Root = "../";
  page.initCSS(true);
  page.Body = searchResultsHTML(answer, query, basePath);
  std::string out;
  out.reserve(page.Body.size() + page.EmbeddedCSS.size() + page.EmbeddedJS.size() + 4096);
  if (auto r = executePage(out, page); !r) return fail(r.error());
  return out;
}

Result<bool> isHTMLTemplateNewer(const EmbedOptions& opts) {
  if (opts.HTMLTemplate.empty()) return false;
  auto tpl = platform::os::Stat(opts.HTMLTemplate);
  if (!tpl) return fail(wrap("isHTMLTemplateNewer", tpl.error()));
  if (opts.GoFileName.empty()) return false;
  auto out = platform::os::Stat(opts.GoFileName);
  if (!out) {
    if (platform::is(out.error(), std::errc::no_such_file_or_directory)) return false;
    return fail(wrap("isHTMLTemplateNewer", out.error()));
  }
  return tpl->modTime > out->modTime;
}

}  // namespace velmo
