/*
 * Converts the listed pages in memory and then tests the links of their bodies against those pages
 * and the disk. Two passes are needed because a link may name a page that is converted later: the
 * first collects the ids of each finished page and the hrefs of each body, the second resolves the
 * internal hrefs and records those that lead nowhere. The id map must be filled before checking
 * starts, since a page missing from it has its anchors accepted unchecked.
 */
#include "velmo/check.hpp"

#include <map>

#include "lib/http/types.hpp"
#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "velmo/converter.hpp"
#include "velmo/markup.hpp"
#include "velmo/page_links.hpp"

namespace velmo {

using platform::fail;
using platform::wrap;

namespace {

// "https:", "mailto:", "//host/...": links that leave the site.
bool isExternal(std::string_view href) {
  if (href.starts_with("//")) return true;
  for (std::size_t i = 0; i < href.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(href[i]);
    // A colon counts only after at least one scheme byte: mailto:x is external, :x is not.
    if (c == ':') return i > 0;
    const bool ok = platform::isASCIIAlnum(c) || ((c == '+' || c == '-' || c == '.') && i > 0);
    if (!ok) return false;
  }
  return false;
}

// The pages of the run by the path of the page file, and their ids.
using pageIds = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

class linkChecker {
 public:
  linkChecker(std::string root, const pageIds& pages) : root_(std::move(root)), pages_(pages) {}

  // The reason the link from the page at pagePath leads nowhere, or "".
  std::string check(const std::string& pagePath, std::string_view href) const {
    std::string_view path = href;
    std::string_view fragment;
    // Cut off before the query, so a.html?x=1#b gives a.html and b, and a question mark after the
    // hash stays in the fragment.
    if (std::size_t hash = path.find('#'); hash != std::string_view::npos) {
      fragment = path.substr(hash + 1);
      path = path.substr(0, hash);
    }
    if (std::size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    // Decoded after the split, so an escaped # or ? in a name is not taken for a separator.
    auto decodedPath = lib::http::unescape(path, false);
    auto decodedFragment = lib::http::unescape(fragment, false);
    if (!decodedPath || !decodedFragment) return "malformed link";

    // A link with no path, such as #top, stays on its own page.
    std::string target = pagePath;
    if (!decodedPath->empty()) {
      auto resolved = resolve(pagePath, *decodedPath);
      if (!resolved.empty() && resolved[0] == '!') return resolved.substr(1);
      target = std::move(resolved);
    }
    if (decodedFragment->empty()) return "";
    auto page = pages_.find(target);
    if (page == pages_.end()) return "";  // not a page of this run: its ids are unknown
    if (page->second.contains(*decodedFragment)) return "";
    return "no anchor " + platform::quote("#" + *decodedFragment) + " in " + target;
  }

 private:
  // The path of the file a link path names, or "!" and the reason it
  // names none.
  std::string resolve(const std::string& pagePath, const std::string& linkPath) const {
    // A leading slash means the site root: with root site, /a/b.html becomes site/a/b.html.
    const std::string base = linkPath.starts_with('/') ? root_ : platform::os::Dir(pagePath);
    std::string joined = platform::os::Join(base, linkPath.starts_with('/') ? linkPath.substr(1) : linkPath);
    if (joined.empty()) joined = ".";
    if (!within(joined)) return "!outside the site";
    std::string ext = platform::os::Ext(joined);
    if (markupKindOf(joined) != markupKindOther) joined = joined.substr(0, joined.size() - ext.size()) + ".html";
    // Looked up before the disk, because Check writes nothing and the page's file may not exist
    // there.
    if (pages_.contains(joined)) return joined;
    auto info = platform::os::Stat(joined);
    if (!info) return "!no such file or page";
    if (info->isDir()) {
      // Without an index page the directory itself is accepted.
      std::string index = platform::os::Join(joined, "index.html");
      if (pages_.contains(index) || platform::os::Stat(index)) return index;
    }
    return joined;
  }

  bool within(const std::string& path) const {
    if (root_ == ".") return path != ".." && !path.starts_with("../") && !path.starts_with('/');
    // The added slash keeps siblings out: for root site, site2/a.html does not match.
    return path == root_ || path.starts_with(root_ + "/");
  }

  const std::string root_;
  // Borrowed from the caller, so the map must outlive the checker.
  const pageIds& pages_;
};

}  // namespace

Result<checkResult> Check(ConvertOptions opts) {
  if (auto r = opts.init(); !r) return fail(wrap("Check", r.error()));
  if (auto r = checkRoot(opts.Root); !r) return fail(wrap("Check", r.error()));
  auto conv = NewConverter(opts.HTMLTemplate);
  if (!conv) return fail(wrap("Check", conv.error()));
  auto files = listFileMarkups(opts.Root, opts.excRE);
  if (!files) return fail(wrap("Check", files.error()));

  checkResult result;
  pageIds pages;
  std::map<std::string, std::vector<std::string>> hrefs;  // by source
  for (const auto& [path, markup] : *files) {
    ++result.pages;
    // The links of the document are checked, not those of the template
    // around it; the anchors are those of the whole page.
    std::string body;
    auto html = (*conv)->renderPage(*markup, &body);
    if (!html) {
      // A failed page enters neither map, so links to it are tested against the disk alone.
      result.broken.push_back({markup->path, "", html.error().message()});
      continue;
    }
    pages[markup->pathHTML] = std::move(scanPageLinks(*html).ids);
    hrefs[markup->path] = std::move(scanPageLinks(body).hrefs);
  }

  linkChecker checker(platform::os::Clean(opts.Root), pages);
  for (const auto& [path, markup] : *files) {
    for (const std::string& href : hrefs[path]) {
      if (href.empty() || isExternal(href)) continue;
      if (std::string reason = checker.check(markup->pathHTML, href); !reason.empty()) {
        result.broken.push_back({markup->path, href, std::move(reason)});
      }
    }
  }
  return result;
}

std::string formatBrokenLink(const brokenLink& b) {
  // With no link to name, the line has two parts, as in a.adoc: reason.
  if (b.target.empty()) return b.source + ": " + b.reason;
  return b.source + ": " + b.target + ": " + b.reason;
}

}  // namespace velmo
