// Parser of the template language: turns the lexer's items into trees.
#include <algorithm>
#include <cmath>

#include "platform/fmt/quote.hpp"
#include "platform/template/lex.hpp"
#include "platform/template/literal.hpp"
#include "platform/template/tree.hpp"

namespace platform::tmpl::detail {

namespace {

// Nesting of parentheses and control blocks the parser accepts.
constexpr int kMaxDepth = 10000;

struct ParseError {
  std::string message;
};

// Recursive-descent parser over a fully lexed item array. run() drives parseAll, which hands each
// piece to textOrAction. An action is either a control structure, whose body goes through itemList
// and so back to textOrAction, or a pipeline built by command, operand and term. A failing method
// records its message through errorf and returns false or a null node; callers must pass that up
// at once, since saved state such as vars_ is not restored on that path.
class Parser {
 public:
  Parser(const std::string& name, std::string_view text, const std::function<bool(std::string_view)>& hasFn)
      : name_(name), text_(text), hasFn_(hasFn) {
    // All items are read up front, so looking ahead and going back only move next_. items_ is not
    // changed afterwards, which keeps the Item references held across calls valid.
    items_ = lex(text);
    source_ = std::make_shared<const std::string>(text);
  }

  Result<TreeSet> run() {
    if (!parseAll()) return fail(error_);
    // Each tree gets the deepest nesting found in the whole text, not its own.
    for (auto& [name, tree] : set_) tree->depth = maxDepth_;
    return std::move(set_);
  }

 private:
  const std::string& name_;
  std::string_view text_;
  const std::function<bool(std::string_view)>& hasFn_;
  std::shared_ptr<const std::string> source_;
  std::vector<Item> items_;
  std::size_t next_ = 0;
  // Names of the variables in scope, with "$" at the front. A control structure cuts the list back
  // to its old length; a define or block body swaps in a fresh one.
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
  // Line of the item consumed last, which errorf reports; peeking and backup leave it as it is.
  int lastLine_ = 1;
  // Line of the action being parsed, or 0 after one has ended; lets unexpected say where a broken
  // action began.
  int actionLine_ = 0;
  std::string error_;
  bool failed_ = false;
  TreeSet set_;

  // Items
  const Item& peek() {
    // The index is clamped, so reading past the end gives the last item again; this needs at least
    // one item from lex.
    return items_[std::min(next_, items_.size() - 1)];
  }
  const Item& next() {
    const Item& it = items_[std::min(next_, items_.size() - 1)];
    if (next_ < items_.size()) ++next_;
    lastLine_ = it.line;
    return it;
  }
  void backup(std::size_t n = 1) { next_ -= n; }
  const Item& nextNonSpace() {
    while (true) {
      const Item& it = next();
      if (it.typ != IT::Space) return it;
    }
  }
  const Item& peekNonSpace() {
    std::size_t save = next_;
    while (items_[std::min(next_, items_.size() - 1)].typ == IT::Space && next_ < items_.size()) ++next_;
    const Item& it = items_[std::min(next_, items_.size() - 1)];
    next_ = save;
    return it;
  }

  bool errorf(std::string msg) {
    // The first error wins, so a second report while the failure unwinds cannot replace it. The
    // false result lets bool methods end with return errorf(...).
    if (!failed_) {
      failed_ = true;
      error_ = "template: " + name_ + ":" + std::to_string(lastLine_) + ": " + msg;
    }
    return false;
  }
  bool unexpected(const Item& it, std::string_view context) {
    if (it.typ == IT::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != it.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(actionLine_);
        if (it.err.starts_with("unclosed action")) {
          return errorf("unclosed action started at " + name_ + ":" + std::to_string(actionLine_));
        }
      }
      return errorf(it.err + extra);
    }
    return errorf("unexpected " + itemString(it) + " in " + std::string(context));
  }
  // Skips leading spaces. On a match the item is copied to got, if given; otherwise got is left
  // alone.
  bool expect(IT t, std::string_view context, Item* got = nullptr) {
    const Item& it = nextNonSpace();
    if (it.typ != t) return unexpected(it, context);
    if (got) *got = it;
    return true;
  }

  NodePtr node(NT t, const Item& it) { return std::make_unique<Node>(t, it.pos, it.line); }

  bool parseAll() {
    vars_ = {"$"};
    auto root = std::make_unique<Node>(NT::List, peek().pos, peek().line);
    while (peek().typ != IT::EOF_) {
      if (peek().typ == IT::Error) return unexpected(next(), "input");
      if (peek().typ == IT::LeftDelim) {
        // A definition shows only by the keyword after the delimiter, so the parser reads ahead
        // and puts next_ back if it finds something else. Inside a body nothing looks for define,
        // so there it reaches pipeline and is reported as unexpected.
        std::size_t save = next_;
        next();
        if (nextNonSpace().typ == IT::Define) {
          if (!parseDefinition()) return false;
          continue;
        }
        next_ = save;
      }
      NodePtr n = textOrAction();
      if (!n) return false;
      if (n->type == NT::End || n->type == NT::Else) return errorf("unexpected " + n->str());
      root->kids.push_back(std::move(n));
    }
    // Added last, so a definition carrying this template's own name already holds the slot; if
    // both have content, add fails.
    return add(name_, std::move(root));
  }

  // Within one text a name can have one non-empty body. An empty entry gives way to a later one,
  // an empty newcomer is dropped without an error, and two non-empty ones are refused.
  bool add(const std::string& name, NodePtr root) {
    auto it = set_.find(name);
    if (it == set_.end() || isEmptyTree(it->second->root.get())) {
      auto t = std::make_shared<Tree>();
      t->name = name;
      t->parseName = name_;
      t->source = source_;
      t->root = std::move(root);
      set_[name] = std::move(t);
      return true;
    }
    if (!isEmptyTree(root.get())) return errorf("template: multiple definition of template " + quote(name));
    return true;
  }

  bool templateName(const Item& it, std::string_view context, std::string& name) {
    if (it.typ != IT::String && it.typ != IT::RawString) return unexpected(it, context);
    if (!unquote(it.val, name)) return errorf("invalid syntax");
    return true;
  }

  bool parseDefinition() {
    const Item& it = nextNonSpace();
    std::string name;
    if (it.typ != IT::String && it.typ != IT::RawString) return unexpected(it, "define clause");
    if (!unquote(it.val, name)) return errorf("invalid syntax");
    if (!expect(IT::RightDelim, "define clause")) return false;
    // The body sees none of the surrounding variables, only "$"; the outer list comes back once
    // the body has ended.
    auto saveVars = std::move(vars_);
    vars_ = {"$"};
    NodePtr list, end;
    if (!itemList(list, end)) return false;
    if (end->type != NT::End) return errorf("unexpected " + end->str() + " in define clause");
    vars_ = std::move(saveVars);
    return add(name, std::move(list));
  }

  // Collects nodes until an end or else, which is handed back in end and not added to list, so the
  // caller decides whether that closer is allowed. Running out of input first is an error, because
  // the callers have an open structure to close.
  bool itemList(NodePtr& list, NodePtr& end) {
    list = std::make_unique<Node>(NT::List, peekNonSpace().pos, peekNonSpace().line);
    while (peekNonSpace().typ != IT::EOF_) {
      if (peek().typ == IT::Error) return unexpected(next(), "input");
      NodePtr n = textOrAction();
      if (!n) return false;
      if (n->type == NT::End || n->type == NT::Else) {
        end = std::move(n);
        return true;
      }
      list->kids.push_back(std::move(n));
    }
    return errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    const Item& it = nextNonSpace();
    switch (it.typ) {
      case IT::Text: {
        auto n = node(NT::Text, it);
        n->text = std::string(it.val);
        return n;
      }
      case IT::LeftDelim: {
        actionLine_ = it.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      case IT::Comment:
        // A Text node without text stands for the comment, since a null node would mean failure to
        // the callers.
        return node(NT::Text, it);
      default:
        unexpected(it, "input");
        return nullptr;
    }
  }

  int maxDepth_ = 0;
  // Counts one level for as long as it lives, so every return path lowers depth_ again while
  // maxDepth_ keeps the peak. Actions and parentheses share the counter: {{if .A}}{{(.X)}}{{end}}
  // reaches 3, for the if, the inner action and the parenthesis.
  struct DepthGuard {
    int& d;
    DepthGuard(int& depth, int& maxDepth) : d(depth) {
      if (++d > maxDepth) maxDepth = d;
    }
    ~DepthGuard() { --d; }
  };

  NodePtr action() {
    DepthGuard g(depth_, maxDepth_);
    // The level is counted before the test, so 10000 nested levels pass and the next one fails.
    if (depth_ > kMaxDepth) {
      errorf("max expression depth exceeded");
      return nullptr;
    }
    const Item& it = nextNonSpace();
    switch (it.typ) {
      case IT::Block:
        return blockControl();
      case IT::Break:
      case IT::Continue:
        return breakControl(it);
      case IT::Else:
        return elseControl();
      case IT::End: {
        Item got;
        if (!expect(IT::RightDelim, "end", &got)) return nullptr;
        return node(NT::End, got);
      }
      case IT::If:
        return control(NT::If, "if");
      case IT::Range:
        return control(NT::Range, "range");
      case IT::With:
        return control(NT::With, "with");
      case IT::Template:
        return templateControl();
      default:
        break;
    }
    // Not a control keyword, so the item belongs to the pipeline and is put back.
    backup();
    const Item& tok = peek();
    auto n = node(NT::Action, tok);
    n->pipe = pipeline("command", IT::RightDelim);
    if (!n->pipe) return nullptr;
    return n;
  }

  NodePtr breakControl(const Item& kw) {
    bool isBreak = kw.typ == IT::Break;
    auto n = node(isBreak ? NT::Break : NT::Continue, kw);
    const Item& it = nextNonSpace();
    if (it.typ != IT::RightDelim) {
      unexpected(it, isBreak ? "{{break}}" : "{{continue}}");
      return nullptr;
    }
    if (rangeDepth_ == 0) {
      errorf(isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
      return nullptr;
    }
    return n;
  }

  NodePtr elseControl() {
    // The if or with is peeked at but not consumed: control first checks that it fits the
    // structure being closed, then skips it itself.
    const Item& p = peekNonSpace();
    if (p.typ == IT::If || p.typ == IT::With) {
      auto n = node(NT::Else, p);
      n->boolVal = true;  // chained: "else if" / "else with"
      n->text = p.typ == IT::If ? "if" : "with";
      return n;
    }
    Item got;
    if (!expect(IT::RightDelim, "else", &got)) return nullptr;
    return node(NT::Else, got);
  }

  // Parses what follows the keyword: pipeline, body and optional else. An else chain becomes
  // nested nodes: {{if .A}}x{{else if .B}}y{{else}}z{{end}} gives an if on .A whose elseList holds
  // one if on .B, and z lands in the elseList of that inner node.
  NodePtr control(NT type, std::string_view context) {
    std::size_t mark = vars_.size();
    auto n = std::make_unique<Node>(type);
    n->pipe = pipeline(context, IT::RightDelim);
    if (!n->pipe) return nullptr;
    n->pos = n->pipe->pos;
    n->line = n->pipe->line;
    // Raised for the body only, not for the pipeline or the else list, so a break in the else part
    // of a range needs another range around it.
    if (type == NT::Range) ++rangeDepth_;
    NodePtr end;
    bool ok = itemList(n->list, end);
    if (type == NT::Range) --rangeDepth_;
    if (!ok) return nullptr;
    if (end->type == NT::Else) {
      if (end->boolVal && ((type == NT::If && end->text == "if") || (type == NT::With && end->text == "with"))) {
        nextNonSpace();  // the "if" / "with"
        n->elseList = std::make_unique<Node>(NT::List, end->pos, end->line);
        // The inner call reads on to the single {{end}} that closes the whole chain, so no further
        // end is looked for here.
        NodePtr inner = control(type, context);
        if (!inner) return nullptr;
        n->elseList->kids.push_back(std::move(inner));
      } else if (end->boolVal) {
        // "else if" inside with, or "else with" inside if/range.
        errorf("unexpected <" + end->text + "> in input");
        return nullptr;
      } else {
        // end is reused for the second closer, which must be a plain end; a second else fails
        // below.
        if (!itemList(n->elseList, end)) return nullptr;
        if (end->type != NT::End) {
          errorf("expected end; found " + end->str());
          return nullptr;
        }
      }
    }
    // Drops the variables that the pipeline and the lists declared.
    vars_.resize(mark);
    return n;
  }

  NodePtr templateControl() {
    const Item& it = nextNonSpace();
    auto n = node(NT::Template, it);
    if (!templateName(it, "template clause", n->text)) return nullptr;
    // The argument is optional: {{template "x"}} leaves pipe null, while any other item is put
    // back and read as a pipeline.
    if (nextNonSpace().typ != IT::RightDelim) {
      backup();
      n->pipe = pipeline("template clause", IT::RightDelim);
      if (!n->pipe) return nullptr;
    }
    return n;
  }

  // Acts as a definition and a call in one: the body is stored through add under the given name,
  // and the node returned is a Template node with that name and the pipeline.
  NodePtr blockControl() {
    const Item& it = nextNonSpace();
    auto n = node(NT::Template, it);
    if (!templateName(it, "block clause", n->text)) return nullptr;
    // Parsed before vars_ is swapped, so the argument can use the surrounding variables while the
    // body sees only "$".
    n->pipe = pipeline("block clause", IT::RightDelim);
    if (!n->pipe) return nullptr;
    auto saveVars = std::move(vars_);
    vars_ = {"$"};
    NodePtr list, end;
    if (!itemList(list, end)) return nullptr;
    if (end->type != NT::End) {
      errorf("unexpected " + end->str() + " in block clause");
      return nullptr;
    }
    vars_ = std::move(saveVars);
    if (!add(n->text, std::move(list))) return nullptr;
    return n;
  }

  // Reads optional declarations, then commands up to end, which it consumes. The caller passes the
  // closer it needs, RightDelim or RightParen; the other one falls to the default case and is
  // reported.
  NodePtr pipeline(std::string_view context, IT end) {
    const Item& first = peekNonSpace();
    auto pipe = std::make_unique<Node>(NT::Pipe, first.pos, first.line);
    // Declarations: "$x :=", "$x =", "$i, $v :=".
    while (true) {
      const Item& v = peekNonSpace();
      if (v.typ != IT::Variable) break;
      std::size_t save = next_;
      Item var = nextNonSpace();
      const Item& after = peek();
      bool afterSpace = after.typ == IT::Space;
      const Item& nx = peekNonSpace();
      if (nx.typ == IT::Assign || nx.typ == IT::Declare) {
        pipe->isAssign = nx.typ == IT::Assign;
        nextNonSpace();
        auto d = node(NT::Variable, var);
        d->idents = {std::string(var.val)};
        pipe->decl.push_back(std::move(d));
        vars_.emplace_back(var.val);
        break;
      }
      if (nx.typ == IT::Char && nx.val == ",") {
        nextNonSpace();
        auto d = node(NT::Variable, var);
        d->idents = {std::string(var.val)};
        pipe->decl.push_back(std::move(d));
        vars_.emplace_back(var.val);
        // Only range takes two variables. In "$i, $v := .L" the comma after $i leaves one
        // declaration, so the loop goes on to $v. A comma after $v makes two and ends in the error
        // below, as does such a comma in an if or with.
        if (context == "range" && pipe->decl.size() < 2) {
          IT t = peekNonSpace().typ;
          if (t == IT::Variable || t == IT::RightDelim || t == IT::RightParen) continue;
          errorf("range can only initialize variables");
          return nullptr;
        }
        errorf("too many declarations in " + std::string(context));
        return nullptr;
      }
      (void)afterSpace;
      // The variable is an operand, not a declaration, so command reads it again together with the
      // spaces around it.
      next_ = save;
      break;
    }
    while (true) {
      const Item& tok = nextNonSpace();
      if (tok.typ == end) {
        if (pipe->kids.empty()) {
          errorf("missing value for " + std::string(context));
          return nullptr;
        }
        // Only the first stage can be a constant: {{1 | f}} passes, while {{1 | 2}} fails at i =
        // 1, reported as stage 2. command never returns a node without kids, so kids[0] exists.
        for (std::size_t i = 1; i < pipe->kids.size(); ++i) {
          NT t = pipe->kids[i]->kids[0]->type;
          if (t == NT::Bool || t == NT::Dot || t == NT::Nil || t == NT::Number || t == NT::String) {
            errorf("non executable command in pipeline stage " + std::to_string(i + 1));
            return nullptr;
          }
        }
        return pipe;
      }
      switch (tok.typ) {
        case IT::Bool:
        case IT::CharConstant:
        case IT::Dot:
        case IT::Field:
        case IT::Identifier:
        case IT::Number:
        case IT::Nil:
        case IT::RawString:
        case IT::String:
        case IT::Variable:
        case IT::LeftParen: {
          backup();
          NodePtr cmd = command();
          if (!cmd) return nullptr;
          pipe->kids.push_back(std::move(cmd));
          break;
        }
        default:
          unexpected(tok, context);
          return nullptr;
      }
    }
  }

  // Reads operands separated by spaces. A pipe character ends the command and is consumed; a
  // closing delimiter or parenthesis is put back, because pipeline has to compare it with its own
  // end.
  NodePtr command() {
    const Item& first = peekNonSpace();
    auto cmd = std::make_unique<Node>(NT::Command, first.pos, first.line);
    while (true) {
      peekNonSpace();
      NodePtr op;
      if (!operand(op)) return nullptr;
      if (op) cmd->kids.push_back(std::move(op));
      const Item& tok = next();
      if (tok.typ == IT::Space) continue;
      if (tok.typ == IT::RightDelim || tok.typ == IT::RightParen) {
        backup();
      } else if (tok.typ != IT::Pipe) {
        unexpected(tok, "operand");
        return nullptr;
      }
      break;
    }
    if (cmd->kids.empty()) {
      errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  // Reads a term and the fields joined to it. If no operand starts here, as after a trailing
  // space, it returns true and leaves out null.
  bool operand(NodePtr& out) {
    NodePtr n;
    if (!term(n)) return false;
    if (!n) return true;
    // peek() does not skip spaces, which tells .A.B, one Field node with idents A and B, from .A
    // .B, two operands.
    if (peek().typ == IT::Field) {
      std::vector<std::string> fields;
      std::uint32_t pos = peek().pos;
      while (peek().typ == IT::Field) fields.emplace_back(next().val.substr(1));
      switch (n->type) {
        case NT::Field:
        case NT::Variable:
          // The merged node sits where its first added field does.
          n->pos = pos;
          for (auto& f : fields) n->idents.push_back(std::move(f));
          break;
        case NT::Bool:
        case NT::String:
        case NT::Number:
        case NT::Nil:
        case NT::Dot:
          return errorf("unexpected . after term " + quote(n->str()));
        // Other terms are wrapped: (f .X).Y.Z becomes a Chain with the pipe as its kid and Y and Z
        // as idents.
        default: {
          auto chain = std::make_unique<Node>(NT::Chain, pos, n->line);
          chain->kids.push_back(std::move(n));
          chain->idents = std::move(fields);
          n = std::move(chain);
        }
      }
    }
    out = std::move(n);
    return true;
  }

  bool term(NodePtr& out) {
    const Item& tok = nextNonSpace();
    switch (tok.typ) {
      case IT::Error:
        return unexpected(tok, "operand");
      case IT::Identifier: {
        if (!hasFn_(tok.val)) return errorf("function " + quote(tok.val) + " not defined");
        out = node(NT::Identifier, tok);
        out->text = std::string(tok.val);
        return true;
      }
      case IT::Dot:
        out = node(NT::Dot, tok);
        return true;
      case IT::Nil:
        out = node(NT::Nil, tok);
        return true;
      case IT::Variable: {
        std::string_view name = tok.val;
        auto dot = name.find('.');
        // Without a dot, find gives npos and substr takes the whole name.
        std::string_view head = name.substr(0, dot);
        bool found = false;
        for (auto& v : vars_)
          if (v == head) found = true;
        if (!found) return errorf("undefined variable " + quote(head));
        out = node(NT::Variable, tok);
        out->idents = {std::string(head)};
        return true;
      }
      case IT::Field:
        out = node(NT::Field, tok);
        out->idents = {std::string(tok.val.substr(1))};
        return true;
      case IT::Bool:
        out = node(NT::Bool, tok);
        out->boolVal = tok.val == "true";
        return true;
      case IT::CharConstant:
      case IT::Number:
        return number(tok, out);
      case IT::LeftParen: {
        DepthGuard g(depth_, maxDepth_);
        if (depth_ > kMaxDepth) return errorf("max expression depth exceeded");
        out = pipeline("parenthesized pipeline", IT::RightParen);
        return out != nullptr;
      }
      case IT::String:
      case IT::RawString: {
        out = node(NT::String, tok);
        out->quoted = std::string(tok.val);
        if (!unquote(tok.val, out->text)) return errorf("invalid syntax");
        return true;
      }
      default:
        // Nothing that starts an operand: the item goes back for command to judge, and out stays
        // null.
        backup();
        return true;
    }
  }

  // A constant can carry an integer and a float value at once, marked by isInt and isFloat. The
  // literal 42 gets both, 1.5 only the float, and 'a' gets both with the value 97.
  bool number(const Item& tok, NodePtr& out) {
    auto n = node(NT::Number, tok);
    n->text = std::string(tok.val);
    if (tok.typ == IT::CharConstant) {
      std::string r;
      if (!unquote(tok.val, r, true)) return errorf("malformed character constant: " + std::string(tok.val));
      std::size_t len = 0;
      char32_t c = decodeRune(r, len);
      n->isInt = true;
      n->intVal = c;
      n->isFloat = true;
      n->floatVal = c;
      out = std::move(n);
      return true;
    }
    std::string_view t = tok.val;
    if (t.ends_with('i')) return errorf("complex numbers are not supported: " + std::string(t));
    std::int64_t i = 0;
    if (parseInt(t, i)) {
      n->isInt = true;
      n->intVal = i;
      n->isFloat = true;
      n->floatVal = static_cast<double>(i);
    } else {
      double f = 0;
      if (parseFloat(t, f)) {
        n->isFloat = true;
        n->floatVal = f;
        // Reached when parseInt refused the text. A whole value still counts as an integer if it
        // is written without a point or exponent letter. The bound 9.2e18 lies just under 2^63,
        // about 9.223e18, so the cast cannot overflow.
        if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 9.2e18 &&
            t.find_first_of(".eEpP") == std::string_view::npos) {
          n->isInt = true;
          n->intVal = static_cast<std::int64_t>(f);
        }
      } else {
        return errorf("illegal number syntax: " + quote(t));
      }
    }
    out = std::move(n);
    return true;
  }
};

}  // namespace

Result<TreeSet> parse(const std::string& name, std::string_view text,
                      const std::function<bool(std::string_view)>& hasFunction) {
  // p refers to name and hasFunction without copying them, which holds because it ends with this
  // call; the trees share their own copy of the text.
  Parser p(name, text, hasFunction);
  return p.run();
}

}  // namespace platform::tmpl::detail
