// Parse trees of the template language (internal to platform_template).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace platform::tmpl::detail {

enum class NT : std::uint8_t {
  List,
  Text,
  Action,
  If,
  Range,
  With,
  Template,
  Break,
  Continue,
  Pipe,
  Command,
  Field,     // .A.B: idents = {A, B}
  Chain,     // (term).A.B: kids = {term}, idents = {A, B}
  Variable,  // $x.A: idents = {$x, A}
  Identifier,
  Dot,
  Nil,
  Bool,
  Number,
  String,
  Else,  // parser markers only
  End,
};

// Escapers the HTML flavour appends to an action's pipeline.
enum class Esc : std::uint8_t {
  HTML,          // text
  RCDATA,        // title, textarea
  Attr,          // quoted attribute value
  NoSpace,       // unquoted attribute value
  NameFilter,    // attribute name
  Comment,       // inside a comment: nothing is written
  URLFilter,     // start of a URL: safe schemes only
  URLNormalizer, // within a URL before the query
  URLEscaper,    // query or fragment
  Srcset,
  CSSEscaper,
  CSSValueFilter,
  JSVal,
  JSStr,
  JSRegexp,
  JSTmplLit,
  PredefHTML,     // the template's own trailing `html`, kept in place
  PredefURLQuery, // the template's own trailing `urlquery`
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  NT type;
  std::uint32_t pos = 0;  // byte offset in the parsed text
  int line = 0;
  std::string text;                 // Text, String (unquoted), Identifier, Template name, Number/String source
  std::vector<std::string> idents;  // Field, Chain, Variable
  std::vector<NodePtr> kids;        // List items, Pipe commands, Command args, Chain term
  std::vector<NodePtr> decl;        // Pipe declarations (Variable nodes)
  NodePtr pipe, list, elseList;     // Action, If, Range, With, Template
  bool isAssign = false;            // Pipe: '=' instead of ':='
  bool boolVal = false;
  bool isInt = false, isFloat = false;  // Number
  std::int64_t intVal = 0;
  double floatVal = 0;
  std::string quoted;             // String: source form
  std::vector<Esc> esc;           // Action: escapers, applied in order

  explicit Node(NT t, std::uint32_t p = 0, int l = 0) : type(t), pos(p), line(l) {}
  // Frees the subtree without recursion, however deep it is nested.
  ~Node();
  NodePtr clone() const;
  // The node in template syntax; `limit` bounds the length (and the work).
  std::string str(std::size_t limit = 256) const;
  void appendStr(std::string& out, std::size_t limit) const;
};

// One named template's tree and the text it was parsed from.
struct Tree {
  std::string name;
  std::string parseName;  // name of the template whose Parse read the text
  std::shared_ptr<const std::string> source;
  NodePtr root;
  int depth = 0;  // deepest nesting of blocks and parentheses in the parse
  std::shared_ptr<Tree> clone(std::string newName) const;
};

// True when the list holds only white space text (and so never replaces
// an existing definition).
bool isEmptyTree(const Node* list);

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// Parses `text` for the template `name`: the result holds the body under
// `name` and every {{define}}/{{block}} under its own name.
Result<TreeSet> parse(const std::string& name, std::string_view text,
                      const std::function<bool(std::string_view)>& hasFunction);

// "NAME:LINE:COL" of a node, as used in execution and escaping errors.
std::string errorLocation(const Tree& tree, std::uint32_t pos);

}  // namespace platform::tmpl::detail
