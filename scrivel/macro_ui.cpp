// Inline macros that name things rather than link or format them: cross
// references written as macros, inline anchors, and the user interface
// macros for keys, buttons, menus and icons.
#include <string>

#include "platform/fmt/html.hpp"
#include "scrivel/html_writer.hpp"
#include "scrivel/macro.hpp"
#include "scrivel/text_util.hpp"

namespace scrivel {

using textutil::trim;

namespace {

// The target before "[" and the bracketed text, or nothing when the bracket
// does not close on the same text.
struct targetText {
  // A view into the caller's text, whereas the bracketed text is an owned copy because unescaping
  // may shorten it.
  std::string_view target;
  std::string text;
  std::size_t consumed = 0;
};

// White space before the bracket ends the search, so a target cannot contain any. For "File[Save]"
// the bracket opens at 4 and closes at 9, and consumed is 1 + 9 + 1 = 11: the colon and ten bytes.
std::optional<targetText> splitMacro(std::string_view text, const macroScan& scan) {
  std::size_t open = 0;
  while (open < text.size() && text[open] != '[' && !textutil::isSpace(text[open])) ++open;
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  std::size_t close = scan.unescaped(text, open + 1, ']');
  if (close == std::string_view::npos) return std::nullopt;
  return targetText{text.substr(0, open), bracketText(text, open + 1, close), 1 + close + 1};
}

// Raw HTML written as it stands.
element* rawHTML(Document& doc, std::string html) {
  element* el = doc.newElement(elKindInlinePass);
  // No substitutions are requested for this element, so callers must escape any document text
  // before putting it into the HTML.
  el->applySubs = 0;
  el->raw = std::move(html);
  return el;
}

// "Ctrl+T" into its keys: "+" separates them unless it is the last key
// ("Ctrl++"); "," does too when the text holds no "+".
std::vector<std::string_view> keys(std::string_view s) {
  // The returned views point into s, so its storage must outlive them. Empty input gives no keys.
  std::vector<std::string_view> out;
  // The search starts at 1 so that a leading "+" does not select "+" as separator; "+" alone is
  // thus one key.
  char sep = s.find('+', 1) != std::string_view::npos ? '+' : ',';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A separator where a key would start is taken as the key itself. In "Ctrl++" the "+" at 4
    // ends "Ctrl" and moves start to 5, so the "+" at 5 is kept and becomes the last key.
    if (s[i] != sep || i == start) continue;
    out.push_back(trim(s.substr(start, i - start)));
    start = i + 1;
  }
  if (start < s.size()) out.push_back(trim(s.substr(start)));
  return out;
}

// Only the text is escaped; open and close are copied unchanged and must be ready HTML.
void appendTag(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
  out += open;
  platform::appendHTMLText(out, text);
  out += close;
}

}  // namespace

std::optional<macroResult> parseMacroXref(Document& doc, std::string_view text, const macroScan& scan) {
  auto m = splitMacro(text, scan);
  if (!m || m->target.empty()) return std::nullopt;
  element* x = doc.newElement(elKindCrossReference);
  x->editLists().Attrs.insert_or_assign("href", std::string(m->target));
  // The label is rendered as inline markup here; a blank one leaves raw untouched.
  if (!trim(m->text).empty()) x->raw = inlineHTML(doc, trim(m->text));
  return macroResult{x, m->consumed};
}

std::optional<macroResult> parseMacroAnchor(Document& doc, std::string_view text, const macroScan& scan) {
  auto m = splitMacro(text, scan);
  if (!m || m->target.empty()) return std::nullopt;
  // Checked before registering, so that a rejected macro leaves no anchor behind in the document.
  for (char c : m->target)
    if (!isIDByte(c) && c != ':') return std::nullopt;
  // The id returned by the registration is the one written out, not the target as typed.
  std::string id = doc.registerAnchor(m->target, trim(m->text));
  std::string html = "<a id=\"";
  platform::appendHTML(html, id);
  html += "\"></a>";
  return macroResult{rawHTML(doc, std::move(html)), m->consumed};
}

// Builds the HTML for one of four names; any name besides the first three takes the icon branch,
// so callers must pass only the names handled here. Returning nothing leaves the macro as literal
// text.
std::optional<macroResult> parseMacroUI(Document& doc, std::string_view name, std::string_view text,
                                        const macroScan& scan) {
  auto m = splitMacro(text, scan);
  if (!m) return std::nullopt;
  std::string html;
  if (name == "kbd") {
    if (!m->target.empty()) return std::nullopt;
    auto ks = keys(trim(m->text));
    if (ks.empty()) return std::nullopt;
    // A single key stands without the wrapper; "Ctrl+T" becomes two key elements joined by "+"
    // inside one.
    if (ks.size() > 1) html += "<span class=\"keyseq\">";
    for (std::size_t i = 0; i < ks.size(); ++i) {
      if (i > 0) html += '+';
      appendTag(html, "<kbd>", ks[i], "</kbd>");
    }
    if (ks.size() > 1) html += "</span>";
  } else if (name == "btn") {
    if (!m->target.empty() || trim(m->text).empty()) return std::nullopt;
    appendTag(html, "<b class=\"button\">", trim(m->text), "</b>");
  } else if (name == "menu") {
    if (m->target.empty()) return std::nullopt;
    std::vector<std::string_view> items;
    std::string_view rest = m->text;
    // Splits at each ">", so "Save > As" gives "Save" and "As". A trailing ">" leaves only blanks
    // and ends the loop without adding an empty item.
    while (!trim(rest).empty()) {
      auto gt = rest.find('>');
      items.push_back(trim(rest.substr(0, gt)));
      // Needed to finish: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop
      // would repeat forever.
      if (gt == std::string_view::npos) break;
      rest.remove_prefix(gt + 1);
    }
    if (items.empty()) {
      appendTag(html, "<b class=\"menuref\">", m->target, "</b>");
    } else {
      html += "<span class=\"menuseq\">";
      appendTag(html, "<b class=\"menu\">", m->target, "</b>");
      for (std::size_t i = 0; i < items.size(); ++i) {
        html += "&#160;<b class=\"caret\">&#8250;</b> ";
        // Only the last item is the command; those before it are marked as submenus.
        appendTag(html, i + 1 == items.size() ? "<b class=\"menuitem\">" : "<b class=\"submenu\">", items[i], "</b>");
      }
      html += "</span>";
    }
  } else {  // icon
    if (m->target.empty()) return std::nullopt;
    // The target becomes part of a class attribute, so it is limited to ID bytes, which rules out
    // quotes and spaces that would end the value or add another class.
    for (char c : m->target)
      if (!isIDByte(c)) return std::nullopt;
    // The closing argument here ends the attribute rather than an element; the next line completes
    // the tag.
    appendTag(html, "<span class=\"icon\"><i class=\"icon-", m->target, "\"");
    html += " aria-hidden=\"true\"></i></span>";
  }
  return macroResult{rawHTML(doc, std::move(html)), m->consumed};
}

}  // namespace scrivel
