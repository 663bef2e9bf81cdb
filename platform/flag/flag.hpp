// Command-line option parsing.
//
// An option is "-name value", "-name=value", "--name value" or
// "--name=value"; a boolean option may stand alone ("-v") and takes a value
// only joined ("-v=false"). Parsing stops at the first argument that is not
// an option: a word without a leading dash, a lone "-", or "--" (which is
// itself consumed). What remains are the positional arguments.
//
// "-h" and "-help", when not defined, call the usage function and report
// ErrHelp. Other failures print one of these messages on the message output
// (standard error by default), then call the usage function:
//   flag provided but not defined: -name
//   flag needs an argument: -name
//   invalid value "x" for flag -name: parse error
//   invalid boolean value "x" for -name: parse error
//   bad flag syntax: ---x
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/time/duration.hpp"

namespace platform::flag {

// What Parse does on a failure.
enum class ErrorHandling {
  ContinueOnError,  // return the error
  ExitOnError,      // exit with status 0 for ErrHelp, 2 otherwise
};

// The text of the error returned when -h or -help was asked for.
inline constexpr std::string_view ErrHelpText = "flag: help requested";
bool isErrHelp(const Error& err);

// A settable option value.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual Result<void> Set(std::string_view text) = 0;
  // Boolean options need no value argument.
  virtual bool IsBoolFlag() const { return false; }
  // The type name shown by PrintDefaults ("string", "duration", ...).
  virtual std::string TypeName() const { return "value"; }
};

struct Flag {
  std::string name;
  std::string usage;
  std::shared_ptr<Value> value;
  std::string defValue;  // the value's text when defined
};

class FlagSet {
 public:
  explicit FlagSet(std::string name, ErrorHandling handling = ErrorHandling::ContinueOnError);

  // Defining a name twice is a programming error and aborts.
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  void IntVar(std::int64_t* p, std::string name, std::int64_t value, std::string usage);
  void DurationVar(time::Duration* p, std::string name, time::Duration value, std::string usage);
  void Var(std::shared_ptr<Value> value, std::string name, std::string usage);

  // Parses the arguments that follow the program name.
  Result<void> Parse(const std::vector<std::string>& arguments);
  bool Parsed() const { return parsed_; }

  // The positional arguments left after parsing.
  const std::vector<std::string>& Args() const { return args_; }
  std::size_t NArg() const { return args_.size(); }
  // The i-th positional argument, empty when there is none.
  std::string Arg(std::size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // The count of options that were set.
  std::size_t NFlag() const { return actual_.size(); }

  const Flag* Lookup(std::string_view name) const;
  // Sets an option by name as if it had been given.
  Result<void> Set(std::string_view name, std::string_view value);
  // Every defined option in name order.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // Every option that was set, in name order.
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // Where messages and the default usage go: whole texts, standard error
  // when not set.
  using Output = std::function<void(std::string_view)>;
  void SetOutput(Output out) { output_ = std::move(out); }
  // The usage printer, called on -h/-help and after a failure message. The
  // default one prints "Usage of <name>:" and the defaults.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // One entry per option, in name order:
  //   "  -name type\n    \tusage (default "x")\n"
  std::string Defaults() const;
  void PrintDefaults() const;

  const std::string& Name() const { return name_; }

 private:
  void define(std::shared_ptr<Value> value, std::string name, std::string usage);
  // Parses one option. True when one was consumed; false at the end of the
  // options or on failure (then err is set).
  bool parseOne(std::optional<Error>& err);
  Error failf(std::string message);
  void write(std::string_view text) const;
  void callUsage() const;

  std::string name_;
  ErrorHandling handling_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, const Flag*, std::less<>> actual_;
  std::vector<std::string> args_;
  std::size_t next_ = 0;  // index of the next argument to look at
  std::vector<std::string> input_;
  Output output_;
  std::function<void()> usage_;
};

}  // namespace platform::flag
