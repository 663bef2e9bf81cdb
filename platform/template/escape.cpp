// Contextual escaping: the HTML of each template is followed through the
// context state machine (transition.cpp) and every action gets the
// escapers of the context in which it appears. Templates called from other
// contexts are escaped as derived copies.
#include <cstring>

#include "platform/fmt/ascii.hpp"
#include "platform/fmt/quote.hpp"
#include "platform/template/set.hpp"
#include "platform/template/transition.hpp"

namespace platform::tmpl::detail {

namespace {

using sv = std::string_view;
constexpr std::size_t npos = sv::npos;

Ctx nudge(Ctx c) {
  switch (c.state) {
    case St::Tag:
      c.state = St::AttrName;
      break;
    case St::BeforeValue:
      c.state = attrStartState(c.attr);
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = Attr::None;
      break;
    case St::AfterName:
      c.state = St::AttrName;
      c.attr = Attr::None;
      break;
    default:
      break;
  }
  return c;
}

// The context after a branch point: the two branches' ends, made to agree
// where they differ only in what is unknown. loc() gives the place for an
// error; it is called only then, since finding a line and column scans the
// template's text up to it, and a join per branch would make deeply nested
// blocks cost the square of their depth.
template <class Loc>
Ctx join(const Ctx& a, const Ctx& b, const Loc& loc, const std::string& nodeName) {
  if (a.state == St::Error) return a;
  if (b.state == St::Error) return b;
  if (a.state == St::Dead) return b;
  if (b.state == St::Dead) return a;
  if (a.eq(b)) return a;
  Ctx c = a;
  c.urlPart = b.urlPart;
  if (c.eq(b)) {
    c.urlPart = UrlPart::Unknown;
    return c;
  }
  c = a;
  c.jsCtx = b.jsCtx;
  if (c.eq(b)) {
    c.jsCtx = JsCtx::Unknown;
    return c;
  }
  Ctx na = nudge(a), nb = nudge(b);
  if (!(na.eq(a) && nb.eq(b))) {
    Ctx e = join(na, nb, loc, nodeName);
    if (e.state != St::Error) return e;
  }
  return errCtx("{{" + nodeName + "}} branches end in different contexts: " + a.str() + ", " + b.str(), loc());
}

bool containsSpecialScriptTag(sv s) {
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    std::string rest = platform::asciiLower(s.substr(i + 1, 7));
    if (rest.starts_with("script") || rest.starts_with("/script") || rest.starts_with("!--")) return true;
  }
  return false;
}

std::string escapeSpecialScriptTags(sv s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      std::string rest = platform::asciiLower(s.substr(i + 1, 7));
      if (rest.starts_with("script") || rest.starts_with("/script") || rest.starts_with("!--")) {
        out += "\\x3C";
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct RangeContext {
  std::vector<Ctx> breaks, continues;
  RangeContext* outer = nullptr;
};

class Escaper {
 public:
  Escaper(Set& set, std::map<std::string, Ctx, std::less<>>& output, const Escaper* parent = nullptr)
      : set_(set), output_(output), parent_(parent) {}

  Set& set_;
  std::map<std::string, Ctx, std::less<>>& output_;
  // A scratch escaper sees its parents' output contexts and derived
  // templates through this chain instead of copies of them: a copy per
  // branch tried made templates with many calls and ranges cost the
  // product of the two.
  const Escaper* parent_ = nullptr;
  std::map<std::string, Ctx, std::less<>> ownOutput_;
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> derived_;
  std::set<std::string, std::less<>> called_;
  std::map<Node*, std::vector<Esc>> actionEdits_;
  std::map<Node*, std::string> templateEdits_;
  std::map<Node*, std::string> textEdits_;
  RangeContext* rangeContext_ = nullptr;
  const Tree* tree_ = nullptr;
  // A dry escaper's edits are thrown away: it may reuse the output
  // contexts of range nodes already escaped from the same context, which
  // keeps nested ranges linear instead of doubling per level.
  bool dry_ = false;
  int calls_ = 0;  // template calls escaped
  using Memo = std::map<std::pair<const Node*, std::string>, Ctx>;
  std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();
  // Nodes escaped so far, over this escaper and its scratch copies. A
  // template that calls itself from ever new contexts is escaped again for
  // each branch tried, which can double per level; past the limit the
  // template is refused instead.
  struct Work {
    std::size_t steps = 0, limit = 0;
    std::optional<Ctx> exhausted;  // the one error every later step returns
  };
  std::shared_ptr<Work> work_ = std::make_shared<Work>();
  // Copies made for derived templates, kept across scratch escapers: nodes
  // are edited only on commit, so a copy made in a branch that was thrown
  // away is still pristine and serves the next branch that needs it.
  using Clones = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;
  std::shared_ptr<Clones> clones_ = std::make_shared<Clones>();

  std::string loc(const Node* n) const { return tree_ ? errorLocation(*tree_, n->pos) : std::string(); }

  Tree* lookup(std::string_view name) {
    auto it = set_.trees.find(name);
    if (it != set_.trees.end() && it->second) return it->second.get();
    for (const Escaper* e = this; e; e = e->parent_) {
      if (auto d = e->derived_.find(name); d != e->derived_.end()) return d->second.get();
    }
    return nullptr;
  }

  Ctx escape(Ctx c, Node* n) {
    if (++work_->steps > work_->limit) {
      if (!work_->exhausted)
        work_->exhausted = errCtx("too complex to escape: its templates call one another from too many contexts", loc(n), n->line);
      return *work_->exhausted;
    }
    switch (n->type) {
      case NT::Action:
        return escapeAction(c, n);
      case NT::Break:
      case NT::Continue: {
        c.n = n;
        if (rangeContext_) (n->type == NT::Break ? rangeContext_->breaks : rangeContext_->continues).push_back(c);
        Ctx d;
        d.state = St::Dead;
        return d;
      }
      case NT::If:
        return escapeBranch(c, n, "if");
      case NT::With:
        return escapeBranch(c, n, "with");
      case NT::Range: {
        auto key = std::make_pair(static_cast<const Node*>(n), c.str());
        if (dry_) {
          if (auto it = memo_->find(key); it != memo_->end()) return it->second;
        }
        int before = calls_;
        Ctx r = escapeBranch(c, n, "range");
        if (calls_ == before) (*memo_)[key] = r;
        return r;
      }
      case NT::List:
        return escapeList(c, n);
      case NT::Template:
        return escapeTemplateNode(c, n);
      case NT::Text:
        return escapeText(c, n);
      default:
        return errCtx("escaping " + n->str() + " is unimplemented", loc(n));
    }
  }

  Ctx escapeList(Ctx c, Node* list) {
    if (!list) return c;
    for (auto& k : list->kids) {
      c = escape(c, k.get());
      if (c.state == St::Dead) break;
    }
    return c;
  }

  Ctx escapeAction(Ctx c, Node* n) {
    Node* pipe = n->pipe.get();
    if (!pipe->decl.empty()) return c;
    c = nudge(c);
    std::string predefined;
    for (std::size_t pos = 0; pos < pipe->kids.size(); ++pos) {
      const Node* first = pipe->kids[pos]->kids[0].get();
      if (first->type != NT::Identifier) continue;
      const std::string& ident = first->text;
      if (ident == "html" || ident == "urlquery") {
        if (pos + 1 < pipe->kids.size() || (c.state == St::Attr && c.delim == Delim::SpaceOrTagEnd && ident == "html")) {
          return errCtx("predefined escaper " + quote(ident) + " disallowed in template", loc(n), n->line);
        }
        predefined = ident;
      }
    }
    std::vector<Esc> s;
    switch (c.state) {
      case St::Error:
        return c;
      case St::URL: case St::CSSDqStr: case St::CSSSqStr: case St::CSSDqURL: case St::CSSSqURL: case St::CSSURL:
        switch (c.urlPart) {
          case UrlPart::None:
            s.push_back(Esc::URLFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == St::CSSDqStr || c.state == St::CSSSqStr)
              s.push_back(Esc::CSSEscaper);
            else
              s.push_back(Esc::URLNormalizer);
            break;
          case UrlPart::QueryOrFrag:
            s.push_back(Esc::URLEscaper);
            break;
          case UrlPart::Unknown:
            return errCtx(n->str() + " appears in an ambiguous context within a URL", loc(n), n->line);
        }
        break;
      case St::JS:
        s.push_back(Esc::JSVal);
        c.jsCtx = JsCtx::DivOp;
        break;
      case St::JSDqStr:
      case St::JSSqStr:
        s.push_back(Esc::JSStr);
        break;
      case St::JSTmplLit:
        s.push_back(Esc::JSTmplLit);
        break;
      case St::JSRegexp:
        s.push_back(Esc::JSRegexp);
        break;
      case St::CSS:
        s.push_back(Esc::CSSValueFilter);
        break;
      case St::Text:
        s.push_back(Esc::HTML);
        break;
      case St::RCDATA:
        s.push_back(Esc::RCDATA);
        break;
      case St::Attr:
        break;
      case St::AttrName:
      case St::Tag:
        c.state = St::AttrName;
        s.push_back(Esc::NameFilter);
        break;
      case St::Srcset:
        s.push_back(Esc::Srcset);
        break;
      default:
        if (isComment(c.state)) {
          s.push_back(Esc::Comment);
        } else {
          return errCtx("unexpected state " + std::string(kStNames[static_cast<int>(c.state)]), loc(n), n->line);
        }
    }
    switch (c.delim) {
      case Delim::None:
        break;
      case Delim::SpaceOrTagEnd:
        s.push_back(Esc::NoSpace);
        break;
      default:
        s.push_back(Esc::Attr);
    }
    if (!predefined.empty()) {
      // The template's own trailing escaper takes the place of an
      // equivalent one; otherwise it stays in the pipeline before them.
      Esc pre = predefined == "html" ? Esc::PredefHTML : Esc::PredefURLQuery;
      bool dup = false;
      for (Esc& e : s) {
        bool same = predefined == "html" ? (e == Esc::Attr || e == Esc::HTML || e == Esc::RCDATA)
                                         : (e == Esc::URLEscaper || e == Esc::URLNormalizer);
        if (same) {
          e = pre;
          dup = true;
        }
      }
      if (!dup) s.insert(s.begin(), pre);
    }
    actionEdits_[n] = std::move(s);
    return c;
  }

  Ctx escapeBranch(Ctx c, Node* n, const char* nodeName) {
    bool isRange = std::strcmp(nodeName, "range") == 0;
    RangeContext rc;
    if (isRange) {
      rc.outer = rangeContext_;
      rangeContext_ = &rc;
    }
    Ctx c0 = escapeList(c, n->list.get());
    if (isRange) {
      if (c0.state != St::Error) c0 = joinRange(c0, rc);
      rangeContext_ = rc.outer;
      if (c0.state == St::Error) return c0;
      // The body may run again: it must end where it starts.
      RangeContext rc2;
      rc2.outer = rangeContext_;
      rangeContext_ = &rc2;
      Ctx c1 = escapeListConditionally(c0, n->list.get(), nullptr).first;
      c0 = join(c0, c1, [&] { return loc(n); }, nodeName);
      if (c0.state == St::Error) {
        rangeContext_ = rc2.outer;
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = n->line;
        e->description = "on range loop re-entry: " + e->description;
        c0.err = e;
        return c0;
      }
      c0 = joinRange(c0, rc2);
      rangeContext_ = rc2.outer;
      if (c0.state == St::Error) return c0;
    }
    Ctx c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, [&] { return loc(n); }, nodeName);
  }

  Ctx joinRange(Ctx c0, const RangeContext& rc) {
    for (const Ctx& c : rc.breaks) {
      c0 = join(c0, c, [&] { return loc(c.n); }, "range");
      if (c0.state == St::Error) {
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = c.n->line;
        e->description = "at range loop break: " + e->description;
        c0.err = e;
        return c0;
      }
    }
    for (const Ctx& c : rc.continues) {
      c0 = join(c0, c, [&] { return loc(c.n); }, "range");
      if (c0.state == St::Error) {
        auto e = std::make_shared<EscError>(*c0.err);
        e->line = c.n->line;
        e->description = "at range loop continue: " + e->description;
        c0.err = e;
        return c0;
      }
    }
    return c0;
  }

  // Escapes the list with a scratch escaper and keeps its edits only when
  // filter accepts the resulting context.
  std::pair<Ctx, bool> escapeListConditionally(Ctx c, Node* list, const std::function<bool(Escaper&, const Ctx&)>& filter) {
    Escaper e1(set_, output_, this);
    e1.rangeContext_ = rangeContext_;
    e1.tree_ = tree_;
    e1.dry_ = dry_ || !filter;
    e1.memo_ = memo_;
    e1.work_ = work_;
    e1.clones_ = clones_;
    c = e1.escapeList(c, list);
    calls_ += e1.calls_;
    bool ok = filter && filter(e1, c);
    if (ok) {
      for (auto& [k, v] : e1.ownOutput_) ownOutput_[k] = v;
      for (auto& [k, v] : e1.derived_) derived_[k] = v;
      for (auto& k : e1.called_) called_.insert(k);
      for (auto& [k, v] : e1.actionEdits_) actionEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.templateEdits_) templateEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.textEdits_) textEdits_[k] = std::move(v);
    }
    return {c, ok};
  }

  Ctx escapeTemplateNode(Ctx c, Node* n) {
    ++calls_;
    auto [c1, name] = escapeTree(c, n, n->text, n->line);
    if (name != n->text) templateEdits_[n] = name;
    return c1;
  }

  const Ctx* findOutput(std::string_view name) const {
    for (const Escaper* e = this; e; e = e->parent_) {
      if (auto it = e->ownOutput_.find(name); it != e->ownOutput_.end()) return &it->second;
    }
    if (auto it = output_.find(name); it != output_.end()) return &it->second;
    return nullptr;
  }

  std::pair<Ctx, std::string> escapeTree(Ctx c, const Node* node, const std::string& name, int line) {
    std::string dname = c.mangle(name);
    called_.insert(dname);
    if (const Ctx* out = findOutput(dname)) return {*out, dname};
    Tree* t = lookup(name);
    if (!t) {
      std::string l = node ? loc(node) : std::string();
      if (set_.trees.contains(name))
        return {errCtx(quote(name) + " is an incomplete or empty template", l, line), dname};
      return {errCtx("no such template " + quote(name), l, line), dname};
    }
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (!dt) {
        auto& clone = (*clones_)[dname];
        if (!clone) {
          clone = t->clone(dname);
          // A copy costs about a step per few bytes of its text.
          if (t->source) work_->steps += t->source->size() / 8;
        }
        dt = clone.get();
        derived_[dname] = clone;
      }
      t = dt;
    }
    return {computeOutCtx(c, t), dname};
  }

  Ctx computeOutCtx(Ctx c, Tree* t) {
    auto [c1, ok] = escapeTemplateBody(c, t);
    if (!ok) {
      auto [c2, ok2] = escapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != St::Error) {
      const Tree* save = tree_;
      tree_ = t;
      Ctx e = errCtx("cannot compute output context for template " + t->name, loc(t->root.get()));
      tree_ = save;
      return e;
    }
    return c1;
  }

  std::pair<Ctx, bool> escapeTemplateBody(Ctx c, Tree* t) {
    auto filter = [&](Escaper& e1, const Ctx& c1) {
      if (c1.state == St::Error) return false;
      if (!e1.called_.contains(t->name)) return true;
      return c.eq(c1);
    };
    ownOutput_[t->name] = c;
    const Tree* save = tree_;
    tree_ = t;
    auto r = escapeListConditionally(c, t->root.get(), filter);
    tree_ = save;
    return r;
  }

  Ctx escapeText(Ctx c, Node* n) {
    sv s = n->text;
    work_->steps += s.size() / 64;
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = contextAfterText(c, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == St::Text || c.state == St::RCDATA) {
        std::size_t end = i1;
        if (c1.state != c.state) {
          for (std::size_t j = end; j > i; --j) {
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
          }
        }
        for (std::size_t j = i; j < end; ++j) {
          if (s[j] == '<') {
            std::string up = platform::asciiLower(s.substr(j, 9));
            if (up != "<!doctype") {
              b.append(s.substr(written, j - written));
              b += "&lt;";
              written = j + 1;
            }
          }
        }
      } else if (isComment(c.state) && c.delim == Delim::None) {
        if (c.state == St::JSBlockCmt) {
          sv part = s.substr(written, i1 - written);
          if (part.find_first_of("\n\r") != npos || part.find("\xE2\x80\xA8") != npos || part.find("\xE2\x80\xA9") != npos)
            b += '\n';
          else
            b += ' ';
        } else if (c.state == St::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && isComment(c1.state) && c1.delim == Delim::None) {
        std::size_t cs = i1 - 2;
        if (c1.state == St::HTMLCmt || c1.state == St::JSHTMLOpenCmt)
          cs -= 2;
        else if (c1.state == St::JSHTMLCloseCmt)
          cs -= 1;
        if (cs > written) b.append(s.substr(written, cs - written));
        written = i1;
      }
      if (isInScriptLiteral(c.state) && containsSpecialScriptTag(s.substr(i, i1 - i))) {
        b.append(s.substr(written, i - written));
        b += escapeSpecialScriptTags(s.substr(i, i1 - i));
        written = i1;
      }
      if (i == i1 && c.state == c1.state) {
        return errCtx("internal error: no progress escaping text at " + c.str(), loc(n));
      }
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != St::Error) {
      if (!isComment(c.state) || c.delim != Delim::None) b.append(s.substr(written));
      textEdits_[n] = std::move(b);
    }
    return c;
  }

  void commit() {
    for (auto& [k, v] : ownOutput_) output_[k] = v;
    ownOutput_.clear();
    for (auto& [k, v] : derived_) set_.trees[k] = v;
    derived_.clear();
    for (auto& [n, s] : actionEdits_) n->esc = std::move(s);
    for (auto& [n, name] : templateEdits_) n->text = name;
    for (auto& [n, t] : textEdits_) n->text = std::move(t);
    called_.clear();
    actionEdits_.clear();
    templateEdits_.clear();
    textEdits_.clear();
  }
};

// Escaping visits each node once for every context it is reached in; a
// page template takes well under one step per byte of its text.
std::size_t escapeWorkLimit(const Set& set) {
  std::set<const std::string*> sources;
  std::size_t bytes = 0;
  for (const auto& [name, tree] : set.trees) {
    if (tree && tree->source && sources.insert(tree->source.get()).second) bytes += tree->source->size();
  }
  return 100'000 + 32 * bytes;
}

struct PersistentState {
  std::map<std::string, Ctx, std::less<>> output;
};

}  // namespace

std::optional<Error> escapeTemplate(Set& set, const std::string& name) {
  if (auto it = set.escaped.find(name); it != set.escaped.end()) return it->second;
  if (!set.escaperState) set.escaperState = std::make_shared<PersistentState>();
  auto& state = *static_cast<PersistentState*>(set.escaperState.get());
  std::optional<Error> result;
  auto work = [&] {
    Escaper e(set, state.output);
    e.work_->limit = escapeWorkLimit(set);
    Ctx c = e.escapeTree(Ctx{}, nullptr, name, 0).first;
    std::string msg;
    if (c.err) {
      EscError err = *c.err;
      err.name = name;
      msg = err.text();
    } else if (c.state != St::Text) {
      EscError err;
      err.name = name;
      err.description = "ends in a non-text context: " + c.str();
      msg = err.text();
    }
    if (!msg.empty()) {
      result = Error(msg);
      return;
    }
    e.commit();
  };
  // Escaping recurses through nested blocks and template calls: small
  // sets are escaped in place, others on a large stack.
  std::size_t budget = 0;
  for (const auto& [n, tree] : set.trees) budget += tree ? static_cast<std::size_t>(tree->depth) + 1 : 0;
  if (budget <= 64)
    work();
  else
    runOnLargeStack(work);
  set.escaped[name] = result;
  return result;
}

}  // namespace platform::tmpl::detail
