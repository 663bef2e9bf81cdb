// Parse-tree nodes: copying, freeing, printing in template syntax, and the
// error locations execution and escaping report.
#include "platform/fmt/quote.hpp"
#include "platform/template/tree.hpp"

namespace platform::tmpl::detail {

// Handles whole parse trees by walking each node's kids, declarations, pipe and branches. Copying
// and printing recurse through the children, while destruction uses a list of its own. Printing
// rebuilds template syntax from the fields, and errorLocation turns a byte offset into a name,
// line and column. A tree counts as empty when it holds nothing but blank text, at whatever depth
// of nested lists; an action makes it non-empty even if it would print nothing.
bool isEmptyTree(const Node* n) {
  if (!n) return true;
  switch (n->type) {
    case NT::List:
      for (const auto& k : n->kids)
        if (!isEmptyTree(k.get())) return false;
      return true;
    case NT::Text:
      for (char c : n->text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r')) return false;
      return true;
    default:
      return false;
  }
}

// Copies deeply, field by field, so a field added to Node must be added here too or copies
// silently keep its default. Entries of kids and decl must not be null; pipe, list and elseList
// may be.
NodePtr Node::clone() const {
  auto n = std::make_unique<Node>(type, pos, line);
  n->text = text;
  n->idents = idents;
  for (const auto& k : kids) n->kids.push_back(k->clone());
  for (const auto& d : decl) n->decl.push_back(d->clone());
  if (pipe) n->pipe = pipe->clone();
  if (list) n->list = list->clone();
  if (elseList) n->elseList = elseList->clone();
  n->isAssign = isAssign;
  n->boolVal = boolVal;
  n->isInt = isInt;
  n->isFloat = isFloat;
  n->intVal = intVal;
  n->floatVal = floatVal;
  n->quoted = quoted;
  n->esc = esc;
  return n;
}

std::shared_ptr<Tree> Tree::clone(std::string newName) const {
  auto t = std::make_shared<Tree>();
  t->name = std::move(newName);
  // parseName and source stay those of the original, so errorLocation reports the same place for a
  // copy, whatever its new name.
  t->parseName = parseName;
  t->source = source;
  t->depth = depth;
  t->root = root ? root->clone() : nullptr;
  return t;
}

// Left to the unique_ptr members, destruction would recurse once per nesting level and could
// exhaust the call stack on a deep tree. Instead, descendants are moved to a heap-allocated list
// and freed one at a time.
Node::~Node() {
  std::vector<NodePtr> stack;
  auto take = [&stack](Node& n) {
    for (auto& k : n.kids)
      if (k) stack.push_back(std::move(k));
    for (auto& d : n.decl)
      if (d) stack.push_back(std::move(d));
    if (n.pipe) stack.push_back(std::move(n.pipe));
    if (n.list) stack.push_back(std::move(n.list));
    if (n.elseList) stack.push_back(std::move(n.elseList));
  };
  take(*this);
  while (!stack.empty()) {
    NodePtr p = std::move(stack.back());
    stack.pop_back();
    // Takes the children away before p dies at the end of this round, so its own destructor finds
    // only null pointers and goes no deeper.
    take(*p);
  }
}

void Node::appendStr(std::string& out, std::size_t limit) const {
  // The limit is tested only on entering a node, so it bounds the work, not the exact length. With
  // limit 5, a text of 20 characters is still added whole and later nodes add nothing, but
  // enclosing nodes still write their "{{end}}". A caller needing an exact length must cut the
  // result.
  if (out.size() >= limit) return;
  switch (type) {
    case NT::List:
      for (const auto& k : kids) k->appendStr(out, limit);
      break;
    case NT::Text:
      out += text;
      break;
    case NT::Action:
      out += "{{";
      pipe->appendStr(out, limit);
      out += "}}";
      break;
    case NT::If:
    case NT::Range:
    case NT::With:
      out += type == NT::If ? "{{if " : type == NT::Range ? "{{range " : "{{with ";
      // An action, if, range or with must have its pipe, and the last three their list as well;
      // only elseList is optional.
      pipe->appendStr(out, limit);
      out += "}}";
      list->appendStr(out, limit);
      if (elseList) {
        out += "{{else}}";
        elseList->appendStr(out, limit);
      }
      out += "{{end}}";
      break;
    case NT::Template:
      out += "{{template ";
      out += quote(text);
      if (pipe) {
        out += ' ';
        pipe->appendStr(out, limit);
      }
      out += "}}";
      break;
    case NT::Break:
      out += "{{break}}";
      break;
    case NT::Continue:
      out += "{{continue}}";
      break;
    case NT::Pipe:
      // Declarations come before the commands, as in "$i, $x := .Items | f"; isAssign selects "="
      // for variables that already exist.
      for (std::size_t i = 0; i < decl.size(); ++i) {
        if (i > 0) out += ", ";
        decl[i]->appendStr(out, limit);
      }
      if (!decl.empty()) out += isAssign ? " = " : " := ";
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i > 0) out += " | ";
        kids[i]->appendStr(out, limit);
      }
      break;
    case NT::Command:
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i > 0) out += ' ';
        // A pipe used as an argument needs its parentheses back: without them, "f (g 1)" would
        // print as "f g 1", a call of f with two arguments.
        if (kids[i]->type == NT::Pipe) {
          out += '(';
          kids[i]->appendStr(out, limit);
          out += ')';
        } else {
          kids[i]->appendStr(out, limit);
        }
      }
      break;
    case NT::Field:
      for (const auto& f : idents) {
        out += '.';
        out += f;
      }
      break;
    case NT::Chain:
      // Here the parentheses keep the field on the result of the whole pipe: "(f .X).Name" differs
      // from "f .X.Name".
      if (kids[0]->type == NT::Pipe) {
        out += '(';
        kids[0]->appendStr(out, limit);
        out += ')';
      } else {
        kids[0]->appendStr(out, limit);
      }
      for (const auto& f : idents) {
        out += '.';
        out += f;
      }
      break;
    case NT::Variable:
      // Dots go only between the names, unlike in a Field, where each name gets one in front. No
      // '$' is added, so the first name has to carry it.
      for (std::size_t i = 0; i < idents.size(); ++i) {
        if (i > 0) out += '.';
        out += idents[i];
      }
      break;
    case NT::Identifier:
      out += text;
      break;
    case NT::Dot:
      out += '.';
      break;
    case NT::Nil:
      out += "nil";
      break;
    case NT::Bool:
      out += boolVal ? "true" : "false";
      break;
    case NT::Number:
      out += text;
      break;
    case NT::String:
      out += quoted;
      break;
    case NT::Else:
      out += "{{else}}";
      break;
    case NT::End:
      out += "{{end}}";
      break;
  }
}

std::string Node::str(std::size_t limit) const {
  std::string s;
  appendStr(s, limit);
  return s;
}

std::string errorLocation(const Tree& tree, std::uint32_t pos) {
  std::string_view text = tree.source ? std::string_view(*tree.source) : std::string_view();
  if (pos > text.size()) pos = static_cast<std::uint32_t>(text.size());
  text = text.substr(0, pos);
  auto nl = text.rfind('\n');
  // Lines count from 1 but columns from 0, in bytes. For "ab\ncd" and pos 4, the newline is at 2,
  // so the column is 4 - 3 = 1 and the result ends in ":2:1".
  std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
  std::size_t line = 1;
  for (char c : text)
    if (c == '\n') ++line;
  return tree.parseName + ":" + std::to_string(line) + ":" + std::to_string(col);
}

}  // namespace platform::tmpl::detail
