// Execution of parse trees: evaluation of pipelines, control structures,
// template calls and the built-in functions.
#include <pthread.h>

#include <cmath>
#include <exception>

#include "platform/fmt/quote.hpp"
#include "platform/template/format.hpp"
#include "platform/template/set.hpp"

namespace platform::tmpl::detail {

namespace {

// Compared with depth_, which counts template calls alone; walkTemplate refuses a call once this
// many are active. The message in nested prints the same number even when it was kMaxNesting that
// was exceeded.
constexpr int kMaxTemplateDepth = 100000;
// Nesting (template calls plus control blocks) after which execution
// continues on a large stack, and the bound of that nesting.
constexpr int kSmallStackDepth = 400;
// Twice kMaxTemplateDepth, so a recursion that puts one control block around each call can still
// reach the call limit first. Parenthesised pipelines also go through nested and use up this
// budget.
constexpr int kMaxNesting = 200000;
// Deep executions continue on a chain of threads, each with a stack of
// kSegmentStack bytes holding kSegmentLevels levels; a failure unwinds at
// most one segment before it is passed to the thread below.
constexpr int kSegmentLevels = 4000;
// 60 MiB shared by 4000 levels leaves about 15.7 KB of stack per level. Larger frames in the walk
// functions, or a higher kSegmentLevels, need this figure checked again. At 200000 levels the
// chain is about 50 threads long.
constexpr std::size_t kSegmentStack = std::size_t{60} << 20;

// isBuiltin searches this list, while the behaviour sits elsewhere: "and" and "or" in
// evalFunction, the other names in callFunction. A name added here needs a branch there too, or
// calling it ends in "is not a defined function".
const char* const kBuiltins[] = {"and", "call", "html", "index", "slice", "js", "len", "not", "or", "print",
                                 "printf", "println", "urlquery", "eq", "ge", "gt", "le", "lt", "ne"};

// Carries the finished message, template name included. evalFunction catches FuncError alone, so
// an ExecError raised inside a call passes through without a second prefix, and execute turns it
// into a failed Result.
struct ExecError {
  std::string message;
};

// An error from a function, reported as "error calling NAME: ...".
struct FuncError {
  std::string message;
};

// How a walk ended. Fail: a failure is pending (State::pending_) and every
// walk above returns at once.
enum class Flow { Normal, Break, Continue, Fail };

// Turns NoValue into a default Value, the same one a nil literal evaluates to, so that functions
// see a single form of nil.
Value deref(const Value& v) { return v.kind() == Kind::NoValue ? Value() : v; }

// Comparison classes: two values can be compared only when they fall into the same class, and Int
// and Float are separate ones.
enum class BK { Invalid, Bool, Int, Float, String, Other };
BK basicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::NoValue:
      return BK::Invalid;
    case Kind::Bool:
      return BK::Bool;
    case Kind::Int:
      return BK::Int;
    case Kind::Float:
      return BK::Float;
    case Kind::List:
    case Kind::Map:
    case Kind::Record:
      return BK::Other;
    // Any kind not named above counts as String and is then compared through str(). A new Kind
    // that has no text needs its own case here.
    default:
      return BK::String;
  }
}

bool eqValues(const Value& a, const Value& b) {
  BK k1 = basicKind(a), k2 = basicKind(b);
  if (k1 != k2) {
    // Nil against a non-nil value is simply unequal, but two non-nil values of different classes
    // are an error: eq 1 1.0 fails instead of giving true or false.
    if (k1 != BK::Invalid && k2 != BK::Invalid) throw FuncError{"incompatible types for comparison"};
    return false;
  }
  switch (k1) {
    case BK::Invalid:
      return true;
    case BK::Bool:
      return a.asBool() == b.asBool();
    case BK::Int:
      return a.asInt() == b.asInt();
    case BK::Float:
      return a.asFloat() == b.asFloat();
    case BK::String:
      return a.str() == b.str();
    default:
      // Reached when both sides are lists, maps or records, in any mix; the message describes the
      // second operand.
      throw FuncError{"non-comparable type " + b.toString() + ": " + b.goType()};
  }
}

// Stricter than eqValues: nil is an error here, not merely unequal. As le and gt call this first,
// they reject nil operands that eq would accept.
bool ltValues(const Value& a, const Value& b) {
  BK k1 = basicKind(a), k2 = basicKind(b);
  if (k1 == BK::Invalid || k1 == BK::Other || k2 == BK::Invalid || k2 == BK::Other)
    throw FuncError{"invalid type for comparison"};
  if (k1 != k2) throw FuncError{"incompatible types for comparison"};
  switch (k1) {
    case BK::Bool:
      throw FuncError{"invalid type for comparison"};
    case BK::Int:
      return a.asInt() < b.asInt();
    case BK::Float:
      return a.asFloat() < b.asFloat();
    default:
      return a.str() < b.str();
  }
}

// Converts an index argument to an offset and throws if it is outside the range. A slice bound may
// equal cap, an element index may not: with cap 3, indexing takes 0 to 2 and slicing 0 to 3. The
// negative test has to come first, since the cast to unsigned would turn -1 into a huge number.
std::int64_t indexArg(const Value& v, std::size_t cap, bool forSlice) {
  if (v.kind() == Kind::Int) {
    std::int64_t x = v.asInt();
    if (x < 0 || (forSlice ? static_cast<std::uint64_t>(x) > cap : static_cast<std::uint64_t>(x) >= cap))
      throw FuncError{"index out of range: " + std::to_string(x)};
    return x;
  }
  if (v.isNil()) throw FuncError{"cannot index slice/array with nil"};
  throw FuncError{"cannot index slice/array with type " + v.goType()};
}

Value builtinIndex(std::span<const Value> args) {
  Value item = deref(args[0]);
  if (item.isNil()) throw FuncError{"index of untyped nil"};
  // Each further argument indexes the result of the step before, so index x 1 2 means x[1][2].
  // With no index at all the item itself is returned. The nil test is repeated in the loop because
  // an element reached on the way can be nil.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& idx = args[i];
    if (item.isNil()) throw FuncError{"index of nil pointer"};
    switch (item.kind()) {
      case Kind::List: {
        auto x = indexArg(idx, item.items().size(), false);
        item = item.items()[static_cast<std::size_t>(x)];
        break;
      }
      case Kind::Map: {
        if (!idx.isStringLike()) {
          if (idx.isNil()) throw FuncError{"value is nil; should be of type string"};
          throw FuncError{"value has type " + idx.goType() + "; should be string"};
        }
        const Value* v = item.get(idx.str());
        // An absent key is not an error; missingEntry of the map supplies the result, which the
        // next index, if there is one, is applied to.
        item = v ? *v : item.missingEntry();
        break;
      }
      default:
        if (item.isStringLike()) {
          auto x = indexArg(idx, item.str().size(), false);
          // Indexing a string gives the byte at that offset as an integer: index "abc" 1 is 98.
          // The cast through unsigned char keeps bytes above 127 from becoming negative.
          item = Value(static_cast<std::int64_t>(static_cast<unsigned char>(item.str()[static_cast<std::size_t>(x)])));
          break;
        }
        throw FuncError{"can't index item of type " + item.goType()};
    }
  }
  return item;
}

Value builtinSlice(std::span<const Value> args) {
  Value item = deref(args[0]);
  if (item.isNil()) throw FuncError{"slice of untyped nil"};
  std::size_t n = args.size() - 1;
  if (n > 3) throw FuncError{"too many slice indexes: " + std::to_string(n)};
  std::size_t len = 0;
  if (item.isStringLike()) {
    if (n == 3) throw FuncError{"cannot 3-index slice a string"};
    len = item.str().size();
  } else if (item.kind() == Kind::List) {
    len = item.items().size();
  } else {
    throw FuncError{"can't slice item of type " + item.goType()};
  }
  // Defaults for bounds that were not given: start 0, end len, capacity len. With "abcde" and
  // arguments 1 3 this becomes {1, 3, 5} and the result is slice(1, 3); with no arguments it is
  // slice(0, 5).
  std::int64_t idx[3] = {0, static_cast<std::int64_t>(len), static_cast<std::int64_t>(len)};
  for (std::size_t i = 0; i < n; ++i) idx[i] = indexArg(args[i + 1], len, true);
  if (idx[0] > idx[1]) throw FuncError{"invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1])};
  // The third bound is checked for range and order but has no further effect, as slice receives
  // just the first two.
  if (n == 3 && idx[1] > idx[2])
    throw FuncError{"invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2])};
  return item.slice(static_cast<std::size_t>(idx[0]), static_cast<std::size_t>(idx[1]));
}

Value builtinLen(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::NoValue:
      throw FuncError{"len of nil pointer"};
    case Kind::List:
      return Value(static_cast<std::int64_t>(v.items().size()));
    case Kind::Map:
      return Value(static_cast<std::int64_t>(v.entries().size()));
    default:
      // Strings are measured in bytes, not characters, which matches the offsets that index and
      // slice take.
      if (v.isStringLike()) return Value(static_cast<std::int64_t>(v.str().size()));
      throw FuncError{"len of type " + v.goType()};
  }
}

// Text of the arguments of html, js and urlquery.
std::string evalArgsText(std::span<const Value> args) {
  // A lone plain string is used as it is; other arguments, including a single one of another kind,
  // are formatted by goSprint.
  if (args.size() == 1 && args[0].kind() == Kind::String) return std::string(args[0].str());
  std::string s;
  goSprint(s, args);
  return s;
}

// The name is a view into the parse tree's identifiers, or the literal "$", so the trees must
// outlive the State that holds the variables.
struct Var {
  std::string_view name;
  Value value;
};

class State {
 public:
  State(const Set& set, std::string& out) : set_(set), out_(out) {
    // The limit is stored as an absolute size of out, so text already there is not counted: 100
    // bytes present and a maxOutput of 1000 give 1100. Zero means no limit, for steps as well.
    if (set.limits.maxOutput) outputLimit_ = out.size() + set.limits.maxOutput;
    stepLimit_ = set.limits.maxSteps;
  }

  void run(const Tree& tree, const Value& data) {
    tree_ = &tree;
    vars_.push_back(Var{"$", data});
    if (!tree.root) throw ExecError{"template: " + tree.name + ": " + quote(tree.name) + " is an incomplete or empty template"};
    // A failure inside a block comes back as Flow::Fail and is rethrown here; one outside any
    // block is already travelling as an exception. Either way the caller of run sees an exception.
    if (walk(data, tree.root.get()) == Flow::Fail) std::rethrow_exception(pending_);
  }

 private:
  const Set& set_;
  std::string& out_;
  const Tree* tree_ = nullptr;
  // The node that errorf quotes and locates. Evaluating a sub-expression moves it, which is why
  // many methods set it again after such a call and before a step that can fail.
  const Node* at_ = nullptr;
  // A stack of variables for the current template. Blocks take mark() on entry and pop() back to
  // it on exit; a declaration in a plain action stays until the enclosing block ends. walkTemplate
  // swaps in a fresh stack for the callee.
  std::vector<Var> vars_;
  std::size_t outputLimit_ = 0;
  std::uint64_t stepLimit_ = 0, steps_ = 0;
  int depth_ = 0;    // template calls
  int nesting_ = 0;  // template calls and control blocks
  int segmentStart_ = 0;  // nesting at the base of the current stack
  bool largeStack_ = false;
  std::exception_ptr pending_;  // the failure a Flow::Fail passes up

  [[noreturn]] void errorf(const std::string& msg) {
    std::string loc, ctx;
    if (at_ && tree_) {
      loc = errorLocation(*tree_, at_->pos);
      ctx = at_->str(64);
      // The size test counts bytes while the loop steps over up to 20 whole characters, so the cut
      // cannot fall inside a multi-byte one.
      if (ctx.size() > 20) {
        std::size_t k = 0;
        for (int n = 0; n < 20 && k < ctx.size(); ++n) {
          std::size_t len = 0;
          decodeRune(std::string_view(ctx).substr(k), len);
          k += len;
        }
        ctx = ctx.substr(0, k) + "...";
      }
      throw ExecError{"template: " + loc + ": executing " + quote(tree_->name) + " at <" + ctx + ">: " + msg};
    }
    throw ExecError{"template: " + (tree_ ? tree_->name : std::string()) + ": " + msg};
  }

  // Runs fn deeper in the stack, moving to a large stack when needed.
  template <class F>
  auto nested(F&& fn) {
    // The guard lowers nesting_ on return and on exception alike, including the errorf just below,
    // so the count stays right on every way out.
    struct Guard {
      int& n;
      ~Guard() { --n; }
    } g{++nesting_};
    if (nesting_ > kMaxNesting) errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    // The distance is measured from the base of the current stack. Starting from 0, level 401 is
    // the first to move to a new thread; segmentStart_ is then 401, and the next move comes at
    // level 4402.
    if (nesting_ - segmentStart_ > (largeStack_ ? kSegmentLevels : kSmallStackDepth)) {
      using R = decltype(fn());
      std::optional<R> result;
      std::exception_ptr ex;
      bool saveLarge = largeStack_;
      int saveStart = segmentStart_;
      largeStack_ = true;
      segmentStart_ = nesting_;
      runOnLargeStack(
          [&] {
            // An exception must not leave a thread's entry function, as that would terminate the
            // process. It is caught on the new thread, carried over in ex and rethrown below once
            // the stack settings have been restored.
            try {
              result.emplace(fn());
            } catch (...) {
              ex = std::current_exception();
            }
          },
          kSegmentStack);
      largeStack_ = saveLarge;
      segmentStart_ = saveStart;
      if (ex) std::rethrow_exception(ex);
      return std::move(*result);
    }
    return fn();
  }

  // Runs a control block or a template call one level deeper. A failure
  // inside it is kept in pending_ and passed up as Flow::Fail by plain
  // returns, so that a failure at the bottom of a deep recursion (a
  // template calling itself until the depth limit) unwinds as an exception
  // only as far as the nearest block: unwinding costs microseconds a
  // frame, and 100,000 levels of calls are several hundred thousand frames.
  template <class F>
  Flow block(F&& fn) {
    try {
      return nested(std::forward<F>(fn));
    } catch (...) {
      pending_ = std::current_exception();
      return Flow::Fail;
    }
  }

  std::size_t mark() const { return vars_.size(); }
  void pop(std::size_t m) { vars_.resize(m); }

  Value varValue(std::string_view name) {
    // Searching from the newest entry lets an inner declaration hide an outer one of the same
    // name.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->name == name) return it->value;
    errorf("undefined variable: " + std::string(name));
  }
  // Changes the innermost variable of that name in place, so an assignment inside a block is still
  // visible after the block has popped its own variables.
  void setVar(std::string_view name, const Value& v) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == name) {
        it->value = v;
        return;
      }
    }
    errorf("undefined variable: " + std::string(name));
  }

  void step() {
    // Steps are counted only when a step limit is set. Output is measured when the next node or
    // range iteration starts, after the previous one has finished writing.
    if (stepLimit_ && ++steps_ > stepLimit_) stop("step");
    if (outputLimit_ && out_.size() > outputLimit_) stop("output");
  }
  [[noreturn]] void stop(const char* what) {
    throw ExecError{"template: " + (tree_ ? tree_->name : std::string()) + ": execution stopped: " + what + " limit exceeded"};
  }

  Flow walk(const Value& dot, const Node* n) {
    if (stepLimit_ || outputLimit_) step();
    switch (n->type) {
      case NT::List:
        for (const auto& k : n->kids) {
          Flow f = walk(dot, k.get());
          // Anything but Normal ends the list and goes up unchanged. This is how a break inside an
          // if inside a range gets to walkRange.
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NT::Text:
        out_ += n->text;
        return Flow::Normal;
      case NT::Action: {
        at_ = n;
        if (!n->esc.empty()) {
          Value v = evalEscapedPipeline(dot, n);
          at_ = n;
          applyChain(n->esc, v);
          return Flow::Normal;
        }
        Value v = evalPipeline(dot, n->pipe.get());
        // An action that declares or assigns variables prints nothing. For the others at_ is set
        // back to the action first, because evaluating the pipeline moved it.
        if (n->pipe->decl.empty()) {
          at_ = n;
          v.appendTo(out_);
        }
        return Flow::Normal;
      }
      case NT::If:
      case NT::With:
        at_ = n;
        return block([&] { return walkIfOrWith(dot, n); });
      case NT::Range:
        at_ = n;
        return block([&] { return walkRange(dot, n); });
      case NT::Template:
        at_ = n;
        return block([&] { return walkTemplate(dot, n); });
      case NT::Break:
        return Flow::Break;
      case NT::Continue:
        return Flow::Continue;
      default:
        at_ = n;
        errorf("unknown node: " + n->str());
    }
  }

  // Needs at least one escaper; walk checks that before calling. Each escaper reads cur and fills
  // next, and the swap makes that output the next input. out_ receives the result only after the
  // last escaper, so if one throws midway no half-escaped text is left in it.
  void applyChain(const std::vector<Esc>& esc, const Value& v) {
    if (esc.size() == 1) {
      applyEscaper(esc[0], v, out_);
      return;
    }
    std::string cur, next;
    applyEscaper(esc[0], v, cur);
    for (std::size_t i = 1; i < esc.size(); ++i) {
      next.clear();
      applyEscaper(esc[i], Value::borrow(cur), next);
      std::swap(cur, next);
    }
    out_ += cur;
  }

  // An escaped action: a trailing html or urlquery of the template's own
  // is applied by the escaper chain rather than by the pipeline.
  Value evalEscapedPipeline(const Value& dot, const Node* action) {
    const Node* pipe = action->pipe.get();
    bool predef = false;
    for (Esc e : action->esc)
      if (e == Esc::PredefHTML || e == Esc::PredefURLQuery) predef = true;
    if (!predef) return evalPipeline(dot, pipe);
    const Node* last = pipe->kids.back().get();
    Value value = Value::noValue();
    bool hasFinal = false;
    std::size_t n = pipe->kids.size() - 1;
    // Runs every command but the last, which is the predefined escaper. For .X | html this
    // evaluates .X here, and html is left to the chain.
    for (std::size_t i = 0; i < n; ++i) {
      value = evalCommand(dot, pipe->kids[i].get(), hasFinal ? &value : nullptr);
      hasFinal = true;
    }
    // The predefined escaper's own arguments, printed as it would.
    std::vector<Value> args;
    for (std::size_t i = 1; i < last->kids.size(); ++i) args.push_back(deref(evalArg(dot, last->kids[i].get())));
    if (hasFinal) args.push_back(deref(value));
    // A single argument is returned as it is, not as text, so the escapers in the chain still see
    // its kind. Several arguments are joined into one string.
    if (args.size() == 1) return args[0];
    return Value(evalArgsText(args));
  }

  Value evalPipeline(const Value& dot, const Node* pipe) {
    at_ = pipe;
    Value value = Value::noValue();
    bool hasFinal = false;
    for (const auto& cmd : pipe->kids) {
      // The first command gets a null final, which tells it that nothing was piped in; a value
      // that happens to be nil still counts as piped.
      value = evalCommand(dot, cmd.get(), hasFinal ? &value : nullptr);
      hasFinal = true;
    }
    // Every declared name receives the whole pipeline value. For a range with two variables that
    // is a placeholder for both, which walkRange overwrites before each pass.
    for (const auto& d : pipe->decl) {
      if (pipe->isAssign)
        setVar(d->idents[0], value);
      else
        vars_.push_back(Var{d->idents[0], value});
    }
    return value;
  }

  void notAFunction(const Node* cmd, const Value* final) {
    if (cmd->kids.size() > 1 || final) errorf("can't give argument to non-function " + cmd->kids[0]->str());
  }

  Value evalCommand(const Value& dot, const Node* cmd, const Value* final) {
    const Node* first = cmd->kids[0].get();
    // This switch takes the operands that have their own handling of arguments or piped values.
    // What falls through is constants and dot, which share one notAFunction check below.
    switch (first->type) {
      case NT::Field:
        at_ = first;
        return evalFieldChain(dot, dot, first, first->idents, 0, cmd, final);
      case NT::Chain: {
        at_ = first;
        if (first->kids[0]->type == NT::Nil) errorf("indirection through explicit nil in " + first->str());
        Value recv = evalArg(dot, first->kids[0].get());
        at_ = first;
        return evalFieldChain(dot, recv, first, first->idents, 0, cmd, final);
      }
      case NT::Identifier:
        return evalFunction(dot, first, cmd, final);
      case NT::Pipe:
        notAFunction(cmd, final);
        return nested([&] { return evalPipeline(dot, first); });
      case NT::Variable: {
        at_ = first;
        Value v = varValue(first->idents[0]);
        if (first->idents.size() == 1) {
          notAFunction(cmd, final);
          return v;
        }
        // Starts at 1 because idents[0] is the variable's own name: $x.A.B looks up A and then B
        // in $x.
        return evalFieldChain(dot, v, first, first->idents, 1, cmd, final);
      }
      default:
        break;
    }
    at_ = first;
    notAFunction(cmd, final);
    switch (first->type) {
      case NT::Bool:
        return Value(first->boolVal);
      case NT::Dot:
        return dot;
      case NT::Nil:
        errorf("nil is not a command");
      case NT::Number:
        return idealConstant(first);
      case NT::String:
        return Value::borrow(first->text);
      default:
        errorf("can't evaluate command " + quote(first->str()));
    }
  }

  Value idealConstant(const Node* n) {
    at_ = n;
    std::string_view t = n->text;
    // Hex integers are singled out because e is also a hex digit: 0x1e must give the integer 30,
    // not be taken for a number with an exponent. A p marks a hex float such as 0x1p4, which stays
    // a float. The quote test below does the same for character constants like 'e'.
    bool hexInt = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.find_first_of("pP") == std::string_view::npos;
    if (n->isFloat && !hexInt && t[0] != '\'' && t.find_first_of(".eEpP") != std::string_view::npos)
      return Value(n->floatVal);
    if (n->isInt) return Value(n->intVal);
    if (n->isFloat) errorf(std::string(t) + " overflows int");
    errorf(std::string(t) + " overflows int");
  }

  // Evaluates fields idents[from..] of receiver; the last one gets the
  // command's arguments (which a field cannot take).
  Value evalFieldChain(const Value& dot, Value receiver, const Node* node, const std::vector<std::string>& idents,
                       std::size_t from, const Node* cmd, const Value* final) {
    (void)dot;
    std::size_t n = idents.size();
    for (std::size_t i = from; i + 1 < n; ++i) receiver = evalField(idents[i], node, false, receiver);
    // Arguments concern the last name alone: in .A.B 1, A is looked up normally and B reports the
    // error. cmd is null when the chain is itself an argument.
    bool hasArgs = (cmd && cmd->kids.size() > 1) || final;
    return evalField(idents[n - 1], node, hasArgs, receiver);
  }

  Value evalField(const std::string& name, const Node* node, bool hasArgs, const Value& receiver) {
    at_ = node;
    switch (receiver.kind()) {
      case Kind::NoValue:
        // A missing map entry spreads quietly: if .A is absent from a map, .A.B is NoValue as
        // well. An actual null receiver is an error instead.
        return Value::noValue();
      case Kind::Null:
        errorf("nil pointer evaluating interface {}." + name);
      case Kind::Record: {
        const Value* f = receiver.get(name);
        if (f) {
          if (hasArgs) errorf(name + " has arguments but cannot be invoked as function");
          return *f;
        }
        break;
      }
      case Kind::Map: {
        if (hasArgs) errorf(name + " is not a method but has arguments");
        const Value* f = receiver.get(name);
        // An unknown key in a map gives NoValue, whereas an unknown field in a record falls
        // through to the error at the end.
        return f ? *f : Value::noValue();
      }
      default:
        break;
    }
    errorf("can't evaluate field " + name + " in type " + receiver.goType());
  }

  // Evaluates one operand in argument position. Unlike in evalCommand, a bare nil is allowed, and
  // an identifier is called with no arguments, since those that follow it belong to the outer
  // command.
  Value evalArg(const Value& dot, const Node* n) {
    at_ = n;
    switch (n->type) {
      case NT::Dot:
        return dot;
      case NT::Nil:
        return Value();
      case NT::Field:
        return evalFieldChain(dot, dot, n, n->idents, 0, nullptr, nullptr);
      case NT::Variable: {
        Value v = varValue(n->idents[0]);
        if (n->idents.size() == 1) return v;
        return evalFieldChain(dot, v, n, n->idents, 1, nullptr, nullptr);
      }
      case NT::Pipe:
        return nested([&] { return evalPipeline(dot, n); });
      case NT::Identifier:
        return evalFunction(dot, n, nullptr, nullptr);
      case NT::Chain: {
        if (n->kids[0]->type == NT::Nil) errorf("indirection through explicit nil in " + n->str());
        Value recv = evalArg(dot, n->kids[0].get());
        return evalFieldChain(dot, recv, n, n->idents, 0, nullptr, nullptr);
      }
      case NT::Bool:
        return Value(n->boolVal);
      case NT::Number:
        return idealConstant(n);
      case NT::String:
        return Value::borrow(n->text);
      default:
        errorf("can't handle " + n->str() + " for arg");
    }
  }

  void checkArgs(std::string_view name, std::size_t got, std::size_t want, bool variadic) {
    // For a variadic function want is the minimum, otherwise the exact count. The error goes out
    // through errorf, so it carries no "error calling" prefix.
    if (variadic ? got < want : got != want) {
      errorf("wrong number of args for " + std::string(name) + ": want " + (variadic ? "at least " : "") +
             std::to_string(want) + " got " + std::to_string(got));
    }
  }

  Value evalFunction(const Value& dot, const Node* ident, const Node* cmd, const Value* final) {
    at_ = ident;
    const std::string& name = ident->text;
    std::size_t nargs = (cmd ? cmd->kids.size() - 1 : 0) + (final ? 1 : 0);
    // and / or evaluate their arguments lazily and return one of them.
    if (name == "and" || name == "or") {
      checkArgs(name, nargs, 1, true);
      bool isOr = name == "or";
      Value v;
      std::size_t n = cmd ? cmd->kids.size() : 1;
      for (std::size_t i = 1; i < n; ++i) {
        v = deref(evalArg(dot, cmd->kids[i].get()));
        // For "or" the first true value decides, for "and" the first false one. or 0 5 7 returns 5
        // without looking at 7; and 1 2 finds no false value and returns the last, 2. A piped
        // value counts as the last argument.
        if (v.truth() == isOr) return v;
      }
      if (final) v = deref(*final);
      return v;
    }
    std::vector<Value> args;
    args.reserve(nargs);
    if (cmd)
      for (std::size_t i = 1; i < cmd->kids.size(); ++i) args.push_back(deref(evalArg(dot, cmd->kids[i].get())));
    if (final) args.push_back(deref(*final));
    at_ = ident;
    try {
      Value v = callFunction(name, args);
      // Strings built by functions count against the output bound.
      if (outputLimit_ && v.isStringLike() && v.str().size() > set_.limits.maxOutput) stop("output");
      return v;
    } catch (const FuncError& e) {
      // Points at the whole command, so the excerpt in the message shows the call with its
      // arguments.
      at_ = cmd ? cmd : ident;
      errorf("error calling " + name + ": " + e.message);
    }
  }

  Value callFunction(const std::string& name, std::span<const Value> args) {
    // Registered functions come first and so replace a built-in of the same name. They may run on
    // one of the large-stack threads instead of the thread that called execute.
    if (auto it = set_.funcs.find(name); it != set_.funcs.end()) {
      Result<Value> r = it->second(args);
      if (!r) throw FuncError{r.error().message()};
      return *r;
    }
    std::size_t n = args.size();
    switch (name[0]) {
      case 'e':
        if (name == "eq") {
          checkArgs(name, n, 1, true);
          if (n == 1) throw FuncError{"missing argument for comparison"};
          // True if the first argument equals any of the others: eq 3 1 3 is true. Comparison runs
          // left to right and stops at a match, so eq 1 1 "a" is true while eq 1 "a" 1 is a type
          // error.
          for (std::size_t i = 1; i < n; ++i)
            if (eqValues(args[0], args[i])) return Value(true);
          return Value(false);
        }
        break;
      case 'n':
        if (name == "ne") {
          checkArgs(name, n, 2, false);
          return Value(!eqValues(args[0], args[1]));
        }
        if (name == "not") {
          checkArgs(name, n, 1, false);
          return Value(!args[0].truth());
        }
        break;
      case 'l':
        if (name == "lt") {
          checkArgs(name, n, 2, false);
          return Value(ltValues(args[0], args[1]));
        }
        if (name == "le") {
          checkArgs(name, n, 2, false);
          return Value(ltValues(args[0], args[1]) || eqValues(args[0], args[1]));
        }
        if (name == "len") {
          checkArgs(name, n, 1, false);
          return builtinLen(args[0]);
        }
        break;
      case 'g':
        if (name == "gt") {
          checkArgs(name, n, 2, false);
          return Value(!(ltValues(args[0], args[1]) || eqValues(args[0], args[1])));
        }
        if (name == "ge") {
          checkArgs(name, n, 2, false);
          return Value(!ltValues(args[0], args[1]));
        }
        break;
      case 'i':
        if (name == "index") {
          checkArgs(name, n, 1, true);
          return builtinIndex(args);
        }
        break;
      case 's':
        if (name == "slice") {
          checkArgs(name, n, 1, true);
          return builtinSlice(args);
        }
        break;
      case 'p': {
        std::string s;
        if (name == "print") {
          goSprint(s, args);
        } else if (name == "println") {
          goSprintln(s, args);
        } else if (name == "printf") {
          checkArgs(name, n, 1, true);
          if (!args[0].isStringLike()) {
            if (args[0].isNil()) throw FuncError{"invalid value; expected string"};
            throw FuncError{"wrong type for value; expected string; got " + args[0].goType()};
          }
          goSprintf(s, args[0].str(), args.subspan(1));
        } else {
          break;
        }
        return Value(std::move(s));
      }
      case 'h':
        if (name == "html") return Value(HTMLEscapeString(evalArgsText(args)));
        break;
      case 'j':
        if (name == "js") return Value(JSEscapeString(evalArgsText(args)));
        break;
      case 'u':
        if (name == "urlquery") return Value(URLQueryEscape(evalArgsText(args)));
        break;
      case 'c':
        if (name == "call") {
          checkArgs(name, n, 1, true);
          // There is no path on which "call" succeeds: whatever value it is given, it is reported
          // as a non-function.
          throw FuncError{"non-function of type " + args[0].goType()};
        }
        break;
      default:
        break;
    }
    errorf(quote(name) + " is not a defined function");
  }

  Flow walkIfOrWith(const Value& dot, const Node* n) {
    // Marked before the pipeline runs, so a variable declared in the condition is visible in both
    // branches and disappears with the block.
    std::size_t m = mark();
    Value val = evalPipeline(dot, n->pipe.get());
    Flow f = Flow::Normal;
    if (val.truth()) {
      // with makes the tested value the new dot for its main branch; the else branch keeps the old
      // dot.
      f = walk(n->type == NT::With ? val : dot, n->list.get());
    } else if (n->elseList) {
      f = walk(dot, n->elseList.get());
    }
    pop(m);
    return f;
  }

  Flow walkRange(const Value& dot, const Node* r) {
    at_ = r;
    std::size_t m = mark();
    Value val = deref(evalPipeline(dot, r->pipe.get()));
    // Two marks: m lies below the loop variables and mid above them. With just "$" present, range
    // $i, $e := .L gives m = 1 and mid = 3, so the loop variables are entries 1 and 2.
    std::size_t mid = mark();
    std::size_t ndecl = r->pipe->decl.size();
    bool failed = false;
    auto one = [&](const Value& index, const Value& elem) -> bool {
      if (ndecl > 0) {
        if (r->pipe->isAssign) {
          if (ndecl > 1) {
            setVar(r->pipe->decl[0]->idents[0], index);
            setVar(r->pipe->decl[1]->idents[0], elem);
          } else {
            // A single variable takes the element, not the index.
            setVar(r->pipe->decl[0]->idents[0], elem);
          }
        } else {
          if (ndecl > 1) {
            // The slots are addressed by position, not by a kept reference, because declarations
            // in the body can make vars_ reallocate.
            vars_[mid - 2].value = index;
            vars_[mid - 1].value = elem;
          } else {
            vars_[mid - 1].value = elem;
          }
        }
      }
      // Charged once per pass on top of the nodes in the body, so a loop with an empty body still
      // runs into the step limit.
      if (stepLimit_ || outputLimit_) step();
      Flow f = walk(elem, r->list.get());
      // Drops what the body declared but keeps the loop variables for the next pass.
      pop(mid);
      failed = f == Flow::Fail;
      // Continue counts as a normal end of the pass. Break stops the loop and is used up here: the
      // range then reports Normal.
      return f != Flow::Break && !failed;
    };
    bool ran = false;
    switch (val.kind()) {
      case Kind::List: {
        const List& items = val.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
          ran = true;
          if (!one(Value(static_cast<std::int64_t>(i)), items[i])) break;
        }
        break;
      }
      case Kind::Map: {
        for (const auto& [k, v] : val.entries()) {
          ran = true;
          if (!one(Value::borrow(k), v)) break;
        }
        break;
      }
      case Kind::Int: {
        if (ndecl > 1) {
          errorf("can't use " + val.toString() + " to iterate over more than one variable");
        }
        // Counts from 0, so 3 gives 0, 1 and 2; zero or a negative number gives no pass and leads
        // to the else list.
        for (std::int64_t i = 0; i < val.asInt(); ++i) {
          ran = true;
          if (!one(Value(i), Value(i))) break;
        }
        break;
      }
      case Kind::Null:
      case Kind::NoValue:
        break;
      default:
        errorf("range can't iterate over " + val.toString());
    }
    // ran is set before the body starts, so a break in the first pass does not bring in the else
    // list.
    if (!ran && r->elseList) failed = walk(dot, r->elseList.get()) == Flow::Fail;
    pop(m);
    return failed ? Flow::Fail : Flow::Normal;
  }

  Flow walkTemplate(const Value& dot, const Node* t) {
    at_ = t;
    auto it = set_.trees.find(t->text);
    if (it == set_.trees.end() || !it->second) errorf("template " + quote(t->text) + " not defined");
    if (depth_ >= kMaxTemplateDepth) errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    // Must be evaluated before the variables are swapped out, as the argument refers to the
    // caller's variables. Without a pipeline the callee's dot is NoValue.
    Value newDot = t->pipe ? evalPipeline(dot, t->pipe.get()) : Value::noValue();
    const Tree* saveTree = tree_;
    std::vector<Var> saveVars;
    // The callee sees none of the caller's variables, just its own "$" bound to the new dot. An
    // exception leaving walk skips the restores below; nothing here resumes a template after a
    // failure.
    saveVars.swap(vars_);
    vars_.push_back(Var{"$", newDot});
    tree_ = it->second.get();
    ++depth_;
    const Flow f = walk(newDot, tree_->root.get());
    --depth_;
    tree_ = saveTree;
    vars_.swap(saveVars);
    // A Break or Continue is turned into Normal, so a called template cannot end its caller's
    // loop.
    return f == Flow::Fail ? Flow::Fail : Flow::Normal;
  }
};

// Entry point with the signature pthread_create requires. The function passed in must catch its
// own exceptions, as the lambda in nested does.
void* largeStackEntry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool isBuiltin(std::string_view name) {
  for (const char* b : kBuiltins)
    if (name == b) return true;
  return false;
}

void runOnLargeStack(const std::function<void()>& fn, std::size_t stackSize) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_t th;
  if (pthread_create(&th, &attr, largeStackEntry, const_cast<std::function<void()>*>(&fn)) != 0) {
    pthread_attr_destroy(&attr);
    fn();  // no thread available: run here
    return;
  }
  pthread_attr_destroy(&attr);
  // Waiting here keeps fn, passed by address, and all it captures by reference alive while the
  // thread runs. It also means that one thread at a time touches the State, so no locks are
  // needed.
  pthread_join(th, nullptr);
}

Result<void> execute(const Set& set, const Tree& tree, std::string& out, const Value& data) {
  State st(set, out);
  try {
    // Null data is passed as NoValue, so .X at the top level gives no value instead of the nil
    // pointer error evalField raises for Null.
    st.run(tree, data.kind() == Kind::Null ? Value::noValue() : data);
  } catch (const ExecError& e) {
    // Text appended before the failure stays in out; a caller that wants all or nothing must
    // discard it.
    return fail(e.message);
  }
  return {};
}

}  // namespace platform::tmpl::detail
