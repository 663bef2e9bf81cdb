/*
 * Exercises the parser through whole argument lists and checks the bound variables, the remaining
 * arguments, the printed text and the number of usage calls. Most tests use a fixture that
 * captures output in a string, with a fresh one for each table row so that no option state carries
 * over. The default usage text is tested on a plain set, and the exiting mode in death tests.
 */
#include "platform/flag/flag.hpp"

#include <gtest/gtest.h>

namespace platform::flag {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A set with one option of each kind whose messages and usage calls are
// recorded instead of printed.
struct Fixture {
  FlagSet fs{"prog"};
  bool verbose = false;
  std::string name;
  std::int64_t count = 0;
  time::Duration wait{};
  std::string out;
  int usageCalls = 0;

  // The definitions run in the constructor body, after the member initialisers, so the defaults
  // they write, such as "def" and 2s, are the ones that remain. The lambdas capture this, so a
  // Fixture must stay where it was built.
  Fixture() {
    fs.BoolVar(&verbose, "v", false, "verbose");
    fs.StringVar(&name, "name", "def", "the `who` to greet");
    fs.IntVar(&count, "count", 0, "how many");
    fs.DurationVar(&wait, "wait", 2s, "how long");
    fs.SetOutput([this](std::string_view s) { out += s; });
    fs.SetUsage([this] { ++usageCalls; });
  }
};

TEST(FlagSet, Forms) {
  struct Case {
    Args args;
    bool verbose;
    std::string name;
    std::int64_t count;
    time::Duration wait;
    Args rest;
  };
  // Rows without an option expect its default, "def" or 2s. Repeated options keep the last value,
  // so "-v=false -v=true -v=0" ends false, and "0x1f" reads as 31.
  const Case cases[] = {
      {{}, false, "def", 0, 2s, {}},
      {{"-name", "x", "cmd"}, false, "x", 0, 2s, {"cmd"}},
      {{"-name=x=y", "cmd", "dir"}, false, "x=y", 0, 2s, {"cmd", "dir"}},
      {{"--name", "x"}, false, "x", 0, 2s, {}},
      {{"--name=", "a"}, false, "", 0, 2s, {"a"}},
      {{"-v", "cmd"}, true, "def", 0, 2s, {"cmd"}},
      {{"-v=false", "-v=true", "-v=0"}, false, "def", 0, 2s, {}},
      {{"-count", "0x1f", "-wait", "1.5h"}, false, "def", 31, 90min, {}},
      {{"-count=-12"}, false, "def", -12, 2s, {}},
      {{"-name", "-v"}, false, "-v", 0, 2s, {}},  // a value may begin with a dash
      // Parsing stops at the first non-option, at "-" and after "--".
      {{"cmd", "-v"}, false, "def", 0, 2s, {"cmd", "-v"}},
      {{"-", "-v"}, false, "def", 0, 2s, {"-", "-v"}},
      {{"-v", "--", "-name", "x"}, true, "def", 0, 2s, {"-name", "x"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = f.fs.Parse(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(f.verbose, c.verbose);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.count, c.count);
    EXPECT_EQ(f.wait, c.wait);
    EXPECT_EQ(f.fs.Args(), c.rest);
    // A successful parse must print nothing and must not call the usage function.
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.usageCalls, 0);
  }
}

TEST(FlagSet, FailuresPrintMessageThenUsage) {
  struct Case {
    Args args;
    std::string message;
  };
  // Messages about a named option show one dash even when two were typed, whereas syntax errors
  // repeat the argument in full. The twenty-digit count consists of valid digits but exceeds the
  // 64-bit limit, so it is out of range instead of a parse error.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1", "x"}, "flag provided but not defined: -nope"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"-wait", "5x"}, "invalid value \"5x\" for flag -wait: parse error"},
      {{"-count", "ten"}, "invalid value \"ten\" for flag -count: parse error"},
      {{"-count", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -count: value out of range"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-name", "x", "--=", "cmd"}, "bad flag syntax: --="},
      {{"-name=\t"}, ""},  // not a failure: any text is a string
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = f.fs.Parse(c.args);
    // An empty message marks a row that must succeed.
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // Only the message appears, since the fixture's usage function counts calls and prints
    // nothing.
    EXPECT_EQ(f.out, c.message + "\n");
    EXPECT_EQ(f.usageCalls, 1);
    EXPECT_FALSE(isErrHelp(r.error()));
  }
}

TEST(FlagSet, HelpCallsUsageWithoutMessage) {
  for (std::string arg : {"-h", "-help", "--help", "--h"}) {
    Fixture f;
    auto r = f.fs.Parse({arg, "-v"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(isErrHelp(r.error()));
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.usageCalls, 1);
    // Help ends the parse at once, so the "-v" behind it is never applied.
    EXPECT_FALSE(f.verbose);
  }
  // A defined "help" option is an ordinary option.
  Fixture f;
  bool help = false;
  f.fs.BoolVar(&help, "help", false, "");
  ASSERT_TRUE(f.fs.Parse({"-help"}).has_value());
  EXPECT_TRUE(help);
}

TEST(FlagSet, DefaultsAndDefaultUsage) {
  FlagSet fs("prog");
  std::string out;
  fs.SetOutput([&](std::string_view s) { out += s; });
  bool b = false;
  std::string s;
  std::int64_t i = 0;
  time::Duration d{};
  fs.BoolVar(&b, "v", false, "verbose");
  fs.StringVar(&s, "template", "", "path to `file`");
  // This shares s with the option above and overwrites it. The "template" entry still shows no
  // default, because its default text was recorded when it was defined.
  fs.StringVar(&s, "out", "a \"b\".go", "output\nfile");
  fs.IntVar(&i, "n", 3, "count");
  fs.DurationVar(&d, "idle", 90s, "idle time");
  auto r = fs.Parse({"-x"});
  ASSERT_FALSE(r.has_value());
  // Entries come in name order, not in order of definition. Only "-v" is short enough to share a
  // line with its usage, and its false default is omitted.
  EXPECT_EQ(out,
            "flag provided but not defined: -x\n"
            "Usage of prog:\n"
            "  -idle duration\n    \tidle time (default 1m30s)\n"
            "  -n int\n    \tcount (default 3)\n"
            "  -out string\n    \toutput\n    \tfile (default \"a \\\"b\\\".go\")\n"
            "  -template file\n    \tpath to file\n"
            "  -v\tverbose\n");
}

TEST(FlagSet, LookupSetVisit) {
  Fixture f;
  ASSERT_TRUE(f.fs.Parse({"-v", "-name", "n"}).has_value());
  EXPECT_TRUE(f.fs.Parsed());
  EXPECT_EQ(f.fs.NFlag(), 2u);
  ASSERT_NE(f.fs.Lookup("wait"), nullptr);
  EXPECT_EQ(f.fs.Lookup("wait")->defValue, "2s");
  EXPECT_EQ(f.fs.Lookup("nope"), nullptr);
  // Setting by name after the parse marks the option as set, so "count" joins the visit below
  // while the untouched "wait" does not.
  ASSERT_TRUE(f.fs.Set("count", "7").has_value());
  EXPECT_EQ(f.count, 7);
  EXPECT_FALSE(f.fs.Set("nope", "1").has_value());
  std::string seen;
  f.fs.Visit([&](const Flag& fl) { seen += fl.name + ","; });
  EXPECT_EQ(seen, "count,name,v,");
}

TEST(FlagSetDeathTest, ExitOnErrorStatuses) {
  // EXPECT_EXIT runs this in a child process. Status 7 shows that Parse returned, which tells
  // success apart from its own exits with 0 and 2.
  auto run = [](Args args) {
    FlagSet fs("prog", ErrorHandling::ExitOnError);
    std::string s;
    fs.StringVar(&s, "name", "", "");
    fs.SetUsage([] { std::fputs("USAGE\n", stderr); });
    (void)fs.Parse(args);
    std::exit(7);  // not reached when Parse exits
  };
  // The pattern is matched against standard error, so the anchors also prove that help prints no
  // failure message before the usage.
  EXPECT_EXIT(run({"-h"}), ::testing::ExitedWithCode(0), "^USAGE\n$");
  EXPECT_EXIT(run({"-bad"}), ::testing::ExitedWithCode(2), "^flag provided but not defined: -bad\nUSAGE\n$");
  EXPECT_EXIT(run({"-name", "x"}), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace platform::flag
