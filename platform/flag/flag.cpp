/*
 * Defines command-line options bound to caller-owned variables and parses arguments into them.
 * Each typed definition writes the default into the variable, wraps its pointer in a Value and
 * hands that to define, which records the default's text. Parse then calls parseOne until it
 * returns false, with an error set only on failure. Options that were set are entered in a second
 * map that points into the map of definitions. Failures go through failf, which prints the message
 * and then the usage.
 */
#include "platform/flag/flag.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/fmt/quote.hpp"

namespace platform::flag {
namespace {

// The error every value parser reports for malformed text.
Error parseError() { return Error("parse error"); }

// Only these exact spellings count, so "tRUE" or an empty text is a parse error.
Result<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return fail(parseError());
}

// A signed integer in base 10, or with a 0x, 0o, 0b or leading 0 (octal)
// prefix.
Result<std::int64_t> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // A lone "0" stays in base 10. "0x1f" drops two characters and reads "1f" in base 16, while
  // "017" drops one and gives 15.
  if (s.size() > 1 && s[0] == '0') {
    // Setting bit 0x20 folds an upper-case letter to lower case, so "0X" works like "0x".
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Catches an empty text, a bare sign and a prefix without digits such as "0x".
  if (s.empty()) return fail(parseError());
  // The negative range reaches one further than the positive one, so -9223372036854775808 is
  // accepted and its positive counterpart is out of range.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return fail(parseError());
    }
    // Rejects digits too large for the base, such as the 8 in "08" or any letter in a decimal
    // number.
    if (d >= base) return fail(parseError());
    // Tested before multiplying, so v never wraps. The scan goes on after an overflow, so a bad
    // character later in the text is still reported as a parse error rather than as out of range.
    if (v > (limit - d) / base) overflow = true;
    if (!overflow) v = v * base + d;
  }
  if (overflow) return fail(Error("value out of range"));
  // The negation is done in unsigned arithmetic, where it is defined even for a magnitude of 2^63.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Holds a pointer it does not own, as do the other value classes here, so the variable must
// outlive the option. A failed Set leaves the variable as it was.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  Result<void> Set(std::string_view text) override {
    auto v = parseBool(text);
    if (!v) return fail(v.error());
    *p_ = *v;
    return {};
  }
  bool IsBoolFlag() const override { return true; }
  // An empty type name makes Defaults print the option without a value name.
  std::string TypeName() const override { return ""; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  Result<void> Set(std::string_view text) override {
    p_->assign(text);
    return {};
  }
  std::string TypeName() const override { return "string"; }

 private:
  std::string* p_;
};

class IntValue : public Value {
 public:
  explicit IntValue(std::int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  Result<void> Set(std::string_view text) override {
    auto v = parseInt(text);
    if (!v) return fail(v.error());
    *p_ = *v;
    return {};
  }
  std::string TypeName() const override { return "int"; }

 private:
  std::int64_t* p_;
};

class DurationValue : public Value {
 public:
  explicit DurationValue(time::Duration* p) : p_(p) {}
  std::string String() const override { return time::FormatDuration(*p_); }
  Result<void> Set(std::string_view text) override {
    auto v = time::ParseDuration(text);
    // The reason given by ParseDuration is dropped, so a bad duration reads "parse error" like the
    // other types.
    if (!v) return fail(parseError());
    *p_ = *v;
    return {};
  }
  std::string TypeName() const override { return "duration"; }

 private:
  time::Duration* p_;
};

// The text a value of this option's type has when never set.
bool isZeroValue(const Flag& f) {
  const std::string type = f.value->TypeName();
  // Tested first because the built-in boolean type has an empty type name that the comparisons
  // below cannot recognise.
  if (f.value->IsBoolFlag()) return f.defValue == "false";
  if (type == "string") return f.defValue.empty();
  if (type == "int") return f.defValue == "0";
  if (type == "duration") return f.defValue == "0s";
  return f.defValue.empty();
}

// A name in back quotes inside the usage text names the option's value
// ("path to `file`" shows "-template file"); otherwise the type name.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& u = f.usage;
  auto open = u.find('`');
  if (open != std::string::npos) {
    auto close = u.find('`', open + 1);
    // A single unpaired back quote leaves the usage text as written.
    if (close != std::string::npos) {
      // For "path to `file`" this yields the name "file" and the usage "path to file".
      std::string name = u.substr(open + 1, close - open - 1);
      std::string usage = u.substr(0, open) + name + u.substr(close + 1);
      return {name, usage};
    }
  }
  return {f.value->TypeName(), u};
}

}  // namespace

bool isErrHelp(const Error& err) { return err.message() == ErrHelpText; }

FlagSet::FlagSet(std::string name, ErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

void FlagSet::define(std::shared_ptr<Value> value, std::string name, std::string usage) {
  if (formal_.contains(name)) {
    std::string msg = name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
    std::fprintf(stderr, "%s\n", msg.c_str());
    std::abort();
  }
  // value->String() is read here, so the variable must already hold its default. The name is
  // copied into the Flag because the next line also moves it into the map as the key.
  Flag f{name, std::move(usage), value, value->String()};
  formal_.emplace(std::move(name), std::move(f));
}

void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  *p = value;
  define(std::make_shared<BoolValue>(p), std::move(name), std::move(usage));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  *p = std::move(value);
  define(std::make_shared<StringValue>(p), std::move(name), std::move(usage));
}

void FlagSet::IntVar(std::int64_t* p, std::string name, std::int64_t value, std::string usage) {
  *p = value;
  define(std::make_shared<IntValue>(p), std::move(name), std::move(usage));
}

void FlagSet::DurationVar(time::Duration* p, std::string name, time::Duration value, std::string usage) {
  *p = value;
  define(std::make_shared<DurationValue>(p), std::move(name), std::move(usage));
}

void FlagSet::Var(std::shared_ptr<Value> value, std::string name, std::string usage) {
  define(std::move(value), std::move(name), std::move(usage));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Result<void> FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return fail("no such flag -" + std::string(name));
  if (auto r = it->second.value->Set(value); !r) return r;
  // Recorded only after the value was accepted. The pointer stays valid as more options are
  // defined, since std::map does not move its elements.
  actual_[it->first] = &it->second;
  return {};
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : formal_) fn(f);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : actual_) fn(*f);
}

void FlagSet::write(std::string_view text) const {
  if (output_) {
    output_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : formal_) {
    std::string b = "  -" + f.name;
    auto [valueName, usage] = unquoteUsage(f);
    if (!valueName.empty()) b += " " + valueName;
    // A one-letter option without a value name fits on its line.
    b += b.size() <= 4 ? "\t" : "\n    \t";
    // Continuation lines of a multi-line usage get the same indent as the first.
    for (char c : usage) {
      if (c == '\n') {
        b += "\n    \t";
      } else {
        b.push_back(c);
      }
    }
    // A default equal to the type's zero value is left out. Strings are quoted, so spaces and
    // quotes in them stay visible.
    if (!isZeroValue(f)) {
      if (f.value->TypeName() == "string") {
        b += " (default " + quote(f.defValue) + ")";
      } else {
        b += " (default " + f.defValue + ")";
      }
    }
    out += b + "\n";
  }
  return out;
}

void FlagSet::PrintDefaults() const { write(Defaults()); }

void FlagSet::callUsage() const {
  if (usage_) {
    usage_();
    return;
  }
  write(name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n");
  PrintDefaults();
}

Error FlagSet::failf(std::string message) {
  write(message + "\n");
  callUsage();
  return Error(std::move(message));
}

bool FlagSet::parseOne(std::optional<Error>& err) {
  if (next_ >= input_.size()) return false;
  const std::string& s = input_[next_];
  // An empty argument, a lone "-" and a plain word end the options without being consumed, so they
  // become positional.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options
      ++next_;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // next_ has not advanced yet, so after a syntax error the offending argument is still among the
  // positional ones.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = failf("bad flag syntax: " + s);
    return false;
  }
  ++next_;

  bool hasValue = false;
  std::string value;
  // Only the first "=" splits, so "-name=x=y" gives the value "x=y". "-name=" gives an empty
  // value, which hasValue keeps apart from a missing one.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when the lookup failed, so a defined "help" or "h" option takes precedence.
    if (name == "help" || name == "h") {
      callUsage();
      err = Error(std::string(ErrHelpText));
      return false;
    }
    err = failf("flag provided but not defined: -" + name);
    return false;
  }
  Flag& f = it->second;
  // A boolean never takes the next argument: in "-v false" the word "false" ends the options and
  // stays positional.
  if (f.value->IsBoolFlag()) {
    if (hasValue) {
      if (auto r = f.value->Set(value); !r) {
        err = failf("invalid boolean value " + quote(value) + " for -" + name + ": " + r.error().message());
        return false;
      }
    } else if (auto r = f.value->Set("true"); !r) {
      err = failf("invalid boolean flag " + name + ": " + r.error().message());
      return false;
    }
  } else {
    // The next argument is taken whatever it looks like, so "-name -v" sets name to "-v".
    if (!hasValue && next_ < input_.size()) {
      value = input_[next_++];
      hasValue = true;
    }
    if (!hasValue) {
      err = failf("flag needs an argument: -" + name);
      return false;
    }
    if (auto r = f.value->Set(value); !r) {
      err = failf("invalid value " + quote(value) + " for flag -" + name + ": " + r.error().message());
      return false;
    }
  }
  // Keyed by name, so a repeated option counts once in NFlag while its last value stands.
  actual_[it->first] = &f;
  return true;
}

Result<void> FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed_ = true;
  input_ = arguments;
  next_ = 0;
  std::optional<Error> err;
  while (parseOne(err)) {
  }
  // Runs after failures too. For "-v -- -name x" next_ ends at 2, leaving "-name" and "x".
  args_.assign(input_.begin() + static_cast<std::ptrdiff_t>(next_), input_.end());
  if (!err) return {};
  // std::exit does not return, so a caller sees the error only under ContinueOnError.
  if (handling_ == ErrorHandling::ExitOnError) {
    std::fflush(stdout);
    std::exit(isErrHelp(*err) ? 0 : 2);
  }
  return fail(std::move(*err));
}

}  // namespace platform::flag
