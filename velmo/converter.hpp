// The converter: decides whether a page is out of date, renders a markup
// file into the page model and executes the page template with it, writing
// the page beside its source. It also lays out the search results page.
//
// Thread safety
// -------------
// One converter is shared by the preview server's request threads and its
// watcher tasks, so every method may be called from several threads:
//  - `tmplMu` guards `tmpl`, `htmlTemplate` and `htmlTemplateModtime`.
//    Executing copies the template handle under the lock and runs without
//    it (a parsed template may be executed by many threads at once, and a
//    handle keeps a replaced template alive until its executions end).
//    Replacements are parsed into fresh template sets outside the lock and
//    swapped in under it, so no thread ever parses a set another executes.
//  - `writeMu` serialises the writing of each page file (a lock per page
//    path), so two threads that convert the same page never interleave
//    their writes while different pages are written at once. Rendering
//    and template execution happen before it is taken.
//  - Each FileMarkup guards its own `info` (see file_markup.hpp).
//  - `tmplMu` also guards `siteRoot`.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lib/search/index.hpp"
#include "platform/errors/errors.hpp"
#include "platform/os/os.hpp"
#include "platform/sync/keyed_lock.hpp"
#include "platform/template/template.hpp"
#include "velmo/file_markup.hpp"
#include "velmo/options.hpp"
#include "velmo/page.hpp"
#include "velmo/run_report.hpp"

namespace velmo {

using platform::os::Time;

// A page as ToHTMLFile wrote it: its bytes and the file's information read
// right after writing, before any other conversion writes (unset when it
// could not be read).
struct writtenPage {
  std::string content;
  platform::os::FileInfo info;
};

// What converting one page came to: written (text is the source path) or
// failed (text is the error).
// A page rendered in memory and what it was made from, ready to write.
struct renderedPage {
  std::string html;
  FileMarkup::Written from;
};

struct pageOutcome {
  bool ok = false;
  std::string text;
};

class Converter;
using ConverterPtr = std::shared_ptr<Converter>;

// Makes a converter with the template file at path, or with the built-in
// page template when path is empty. Errors read "NewConverter: ...".
Result<ConverterPtr> NewConverter(std::string_view path);

class Converter {
 public:
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Parses the file into a new template set and makes it the page
  // template; htmlTemplate becomes path. On failure the parser's error is
  // returned unwrapped and the previous template stays.
  Result<void> SetHTMLTemplateFile(std::string_view path);

  // Makes the built-in page template the page template again (the
  // template path is kept). Failures are returned unwrapped.
  Result<void> htmlTemplateUseInternal();

  // Parses text into the current page template set, adding its
  // definitions (used to install a template carried by an embedded file
  // system). For set-up only, before the converter is shared.
  Result<void> parseHTMLTemplate(std::string_view text);

  // True when the page of markup must be written: the page is missing or
  // older than the template file, the source or a file the source
  // includes, or the source is not the one the page was last written
  // from (other size or time); in development mode also when the built-in template or
  // stylesheet is newer than the page (the built-in template then becomes
  // the page template). With scanned, the files the source includes are
  // left there when the check had to read them from the source (a page
  // not written in this run).
  // When the check judged by what the walk saw of the source and the page
  // (FileMarkup::markFresh), seen receives it.
  bool shouldConvert(FileMarkup& markup, bool isDevelopment, std::vector<std::string>* scanned = nullptr,
                     std::optional<FileMarkup::Seen>* seen = nullptr);

  // Renders the markup through the page template into memory. Template
  // errors are prefixed with the source path. When body is given, it
  // receives the document's HTML alone.
  Result<std::string> renderPage(const FileMarkup& markup, std::string* body = nullptr) const;

  // Renders the markup and writes its page. The page is rendered in
  // memory first, so a failing template leaves an existing page as it was.
  // When written is given, it receives the page written (on success only).
  // Errors read "ToHTMLFile: ...".
  Result<void> ToHTMLFile(FileMarkup& markup, writtenPage* written = nullptr);

  // The two halves of ToHTMLFile. render reads the source and runs the
  // template, touching no file (errors as renderPage's; body as there);
  // writePage writes the page beside its source, records what it was made
  // from in the markup, and fills written when given (page is left as it
  // was on failure; errors read "ToHTMLFile: ...").
  Result<renderedPage> render(const FileMarkup& markup, std::string* body = nullptr) const;
  Result<void> writePage(FileMarkup& markup, renderedPage&& page, writtenPage* written = nullptr);

  // Writes the page of every file that is out of date (every file when
  // force is on) on up to jobs() threads, telling report of each page in
  // the order of files (without one, each conversion and each failure is
  // logged). A failing file does not stop the others.
  void convertFileMarkups(const FileMarkups& files, bool force, RunReport* report = nullptr);

  // The most threads convertFileMarkups uses: n, or the machine's hardware
  // threads when n is 0 (the default).
  void setJobs(std::size_t n);
  std::size_t jobs() const;

  // Executes the page template with a page model, appending to out.
  Result<void> executePage(std::string& out, const fileHTML& page) const;

  // The results page of a search, through the page template, with the
  // built-in look; links to the pages start with basePath.
  Result<std::string> searchPage(const lib::search::SearchAnswer& answer, std::string_view query,
                                 std::string_view basePath) const;

  // The directory the converted pages belong to: each page's .Root is the
  // way up from it to there. Without one, .Root is "/".
  void setSiteRoot(std::string_view root);

  // The cleaned path of the user's template; empty with the built-in one.
  std::string htmlTemplate() const;
  // The template file's modification time when last seen newer than a page.
  Time htmlTemplateModtime() const;

 private:
  friend Result<ConverterPtr> NewConverter(std::string_view path);
  explicit Converter(platform::tmpl::Template page) : tmpl_(std::move(page)) {}
  std::string rootFrom(std::string_view pagePath) const;
  // render and writePage, with the source's information already at hand
  // (null: it is looked at) and whether the page is likely missing.
  Result<renderedPage> renderFrom(const FileMarkup& markup, std::string* body, const FileInfo* source) const;
  Result<void> writePageTo(FileMarkup& markup, renderedPage&& page, writtenPage* written, bool likelyNew);

  platform::tmpl::Template pageTemplate() const;
  // Converts one file: whether it was written, and its source path or the
  // error. otherPages, when given, converts another page of the run (false
  // when none is left); see highlight::WorkWhileCompiling.
  // seen, when given, is what the walk saw of the source and the page
  // just before: the source is not looked at again before it is read, and
  // a page the walk did not find is written without a look at its name.
  pageOutcome convertOne(FileMarkup& markup, const FileMarkup::Seen* seen,
                         const std::function<bool()>* otherPages = nullptr);
  // Whether a file the source includes is newer than the page: the files
  // recorded when it was last written, else those found in the source.
  static bool includesNewer(const FileMarkup& markup, const std::vector<std::string>* known, Time pageTime,
                            std::vector<std::string>* scanned);
  void setPageTemplate(platform::tmpl::Template t);

  // Guards tmpl_, htmlTemplate_, htmlTemplateModtime_, siteRoot_; every
  // page reads them, so readers share it.
  mutable std::shared_mutex tmplMu;
  platform::tmpl::Template tmpl_;
  std::string siteRoot_;
  Time htmlTemplateModtime_{};
  std::string htmlTemplate_;

  platform::KeyedLock writeMu;  // serialises writing each page file, by path
  std::atomic<std::size_t> jobs_{0};
};

// Whether the template file of opts is newer than its output file; no
// when either is unnamed or the output does not exist. Other file errors
// are returned as "isHTMLTemplateNewer: <error>".
Result<bool> isHTMLTemplateNewer(const EmbedOptions& opts);

// The name of the built-in page template, as its file is named.
extern const std::string_view builtinTemplateName;

// The built-in page template, parsed into a new template named
// builtinTemplateName.
Result<platform::tmpl::Template> builtinPageTemplate();

}  // namespace velmo
