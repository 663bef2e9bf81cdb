// The text flavour: language constructs, built-in functions, printing and
// the errors users see, each checked against what Go's text/template does.
#include "platform/template/cases_testutil.hpp"
#include "platform/template/template.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/template/value.hpp"

namespace {

using namespace platform::tmpl;

// Builds the record that the case tables use as dot. Field order is part of the expected output:
// the "variables" case prints {{$}} and so lists the whole record in this order, which means that
// adding, moving or changing a field here changes that string too. The keys of M are given as one,
// two, three so that the sorted order one, three, two seen in the cases cannot come from insertion
// order. Nil, Empty, Zero, NoL and NoM supply the false values for the truth tests.
Value testData() {
  return Value::record(
      "main.T", {
                    {"True", true},
                    {"False", false},
                    {"I", 17},
                    {"F", 2.5},
                    {"S", "hello"},
                    {"Empty", ""},
                    {"Zero", 0},
                    {"L", Value::list({"a", "b", "c"})},
                    {"NoL", Value::list({})},
                    {"M", Value::map({{"one", 1}, {"two", 2}, {"three", 3}})},
                    {"NoM", Value::map({})},
                    {"Nil", nullptr},
                    {"U", Value::record("main.U", {{"V", "v"}, {"W", Value::record("main.W", {{"X", 42}})}})},
                    {"Items", Value::list({Value::record("main.Item", {{"Name", "x"}, {"N", 1}}),
                                           Value::record("main.Item", {{"Name", "y"}, {"N", 2}})})},
                    {"Ints", Value::list({1, 2, 3, 4, 5})},
                    {"H", HTML{"<b>bold</b>"}},
                });
}

using testutil::Case;

// Parses and executes input against data on a fresh text template. The result is the rendered
// text, or the error message when rendering fails, and failed tells the two apart. The nesting
// test relies on this when it compares the result with an error text.
std::string run(const char* input, const Value& data, bool& failed) {
  return testutil::render(Template::NewText("t"), input, data, failed);
}

// Passes a factory instead of a template because a set refuses Parse once it has been executed, so
// one template could not serve a whole table of cases.
void runCases(const std::vector<Case>& cases) { testutil::runCases(cases, testData(), [] { return Template::NewText("t"); }); }

// A row gives a case name, the template and the wanted output; a trailing true marks the output as
// an error message. A piped value becomes the last argument of the next call: in "pipeline chain",
// 1 | print 2 runs print 2 1 and gives "2 1", then printf receives 3 and "2 1" and gives "3-2 1".
// A key missing from a map prints <no value>, even when the chain goes on past it, whereas a field
// missing from a record is an error, as the execution error table shows.
TEST(TextTemplate, ActionsAndText) {
  runCases({
      {"empty", "", ""},
      {"text", "some text", "some text"},
      {"dot int", "{{.I}}", "17"},
      {"field float", "{{.F}}", "2.5"},
      {"field chain", "{{.U.W.X}}", "42"},
      {"list", "{{.L}}", "[a b c]"},
      {"map", "{{.M}}", "map[one:1 three:3 two:2]"},
      {"record", "{{.U}}", "{v {42}}"},
      {"nil field", "{{.Nil}}", "<nil>"},
      {"missing key", "{{.M.four}}", "<no value>"},
      {"missing key chain", "{{.M.four.x}}", "<no value>"},
      {"trusted prints as text", "{{.H}}", "<b>bold</b>"},
      {"comment", "a{{/* c */}}b", "ab"},
      {"comment trimmed", "a {{- /* c */ -}} b", "ab"},
      {"trim left", "a  \n {{- .I}}", "a17"},
      {"trim right", "{{.I -}} \n b", "17b"},
      {"minus number is not a trim", "{{-3}}", "-3"},
      {"raw string", "{{`a\\nb`}}", "a\\nb"},
      {"interpreted string", "{{\"a\\tb\\u00e9\"}}", "a\tb\xC3\xA9"},
      {"char constant", "{{'a'}} {{'\\n'}}", "97 10"},
      {"numbers", "{{1}} {{0x10}} {{0o17}} {{0b101}} {{1_000}} {{1.5}} {{1e3}} {{-2}}", "1 16 15 5 1000 1.5 1000 -2"},
      {"float print", "{{1e6}} {{0.000001}} {{123456.0}} {{1e21}}", "1e+06 1e-06 123456 1e+21"},
      {"bool nil", "{{true}} {{false}}", "true false"},
      {"parenthesized", "{{(.U).V}} {{(print 1 2)}}", "v 1 2"},
      {"variables", "{{$x := .I}}{{$x}} {{$x = 3}}{{$x}} {{$}}", "17 3 {true false 17 2.5 hello  0 [a b c] [] map[one:1 three:3 two:2] map[] <nil> {v {42}} [{x 1} {y 2}] [1 2 3 4 5] <b>bold</b>}"},
      {"variable field", "{{$u := .U}}{{$u.W.X}}", "42"},
      {"dollar field", "{{with .U}}{{$.I}}{{end}}", "17"},
      {"pipeline", "{{.S | printf \"%s!\"}}", "hello!"},
      {"pipeline chain", "{{1 | print 2 | printf \"%v-%v\" 3}}", "3-2 1"},
      {"newline in action", "{{.I\n}}", "17"},
  });
}

// The "truth" row writes a digit per true condition, so its result 67 says that zero, the empty
// string, the empty list, the empty map and nil are false while a record and 2.5 are true. Maps
// are visited in key order, which is why ranging over the values of M gives 132. The difference
// between := and = shows in the two scope rows: a declaration inside the if block ends with it and
// leaves the outer 1, giving 21, while an assignment changes the outer variable and leaves 2.
TEST(TextTemplate, Control) {
  runCases({
      {"if true", "{{if .True}}yes{{end}}", "yes"},
      {"if false else", "{{if .False}}yes{{else}}no{{end}}", "no"},
      {"truth", "{{if .Zero}}1{{end}}{{if .Empty}}2{{end}}{{if .NoL}}3{{end}}{{if .NoM}}4{{end}}{{if .Nil}}5{{end}}{{if .U}}6{{end}}{{if .F}}7{{end}}", "67"},
      {"else if", "{{if .False}}a{{else if .True}}b{{else}}c{{end}}", "b"},
      {"else if chain", "{{if eq .I 1}}a{{else if eq .I 2}}b{{else if eq .I 17}}c{{end}}", "c"},
      {"with", "{{with .U}}{{.V}}{{end}}", "v"},
      {"with else", "{{with .Empty}}x{{else}}none{{end}}", "none"},
      {"else with", "{{with .Empty}}x{{else with .S}}{{.}}{{end}}", "hello"},
      {"with var", "{{with $v := .U.V}}{{$v}}{{.}}{{end}}", "vv"},
      {"range list", "{{range .L}}<{{.}}>{{end}}", "<a><b><c>"},
      {"range index", "{{range $i, $v := .L}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
      {"range one var", "{{range $v := .L}}{{$v}}{{end}}", "abc"},
      {"range map sorted", "{{range $k, $v := .M}}{{$k}}:{{$v}} {{end}}", "one:1 three:3 two:2 "},
      {"range map values", "{{range .M}}{{.}}{{end}}", "132"},
      {"range int", "{{range 3}}{{.}}{{end}}", "012"},
      {"range int var", "{{range $i := 3}}{{$i}}{{end}}", "012"},
      {"range else", "{{range .NoL}}x{{else}}empty{{end}}", "empty"},
      {"range nil", "{{range .Nil}}x{{else}}nil{{end}}", "nil"},
      {"range records", "{{range .Items}}{{.Name}}{{.N}}{{end}}", "x1y2"},
      {"break", "{{range .Ints}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "12"},
      {"continue", "{{range .Ints}}{{if eq . 3}}{{continue}}{{end}}{{.}}{{end}}", "1245"},
      {"range assign", "{{$x := 0}}{{range $x = .Ints}}{{end}}{{$x}}", "5"},
      {"variable scope", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"assign in scope", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"define and template", "{{define \"a\"}}[{{.}}]{{end}}{{template \"a\" .I}}", "[17]"},
      {"template no data", "{{define \"a\"}}{{.}}{{end}}{{template \"a\"}}", "<no value>"},
      {"block", "{{block \"b\" .S}}<{{.}}>{{end}}", "<hello>"},
      {"dollar in template", "{{define \"a\"}}{{$}}{{end}}{{template \"a\" 5}}", "5"},
  });
}

// The functions and and or return one of their arguments and not a boolean: and 1 0 2 stops at 0,
// or 0 "" 3 gives 3. The short-circuit rows pass .Nil.X as the second argument, which would fail
// if it were evaluated, so a result at all proves that it was skipped. print puts a space between
// two operands when neither is a string, hence "1 2ab3". The huge float has 301 digits before the
// point and 400 after it, which with the point makes 702 characters and would expose a fixed-size
// format buffer.
TEST(TextTemplate, Functions) {
  runCases({
      {"and", "{{and 1 0 2}} {{and 1 2}} {{and .S .I}}", "0 2 17"},
      {"or", "{{or 0 \"\" 3}} {{or 0 \"\"}} {{or .Empty .S}}", "3  hello"},
      {"and short-circuit", "{{and .False .Nil.X}}", "false"},
      {"or short-circuit", "{{or .True .Nil.X}}", "true"},
      {"not", "{{not 0}} {{not .S}}", "true false"},
      {"len", "{{len .L}} {{len .M}} {{len .S}} {{len .H}}", "3 3 5 11"},
      {"index", "{{index .L 1}} {{index .M \"two\"}} {{index .S 1}} {{index .M \"none\"}}", "b 2 101 <nil>"},
      {"index nested", "{{index .Items 1 }}", "{y 2}"},
      {"slice", "{{slice .S 1 3}} {{slice .L 1}} {{slice .S}} {{slice .L 0 1}}", "el [b c] hello [a]"},
      {"print", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
      {"println", "{{println 1 \"a\"}}", "1 a\n"},
      {"printf verbs", "{{printf \"%s|%d|%v|%q|%x|%X|%t|%%\" \"s\" 42 .L \"q\" 255 \"hi\" true}}",
       "s|42|[a b c]|\"q\"|ff|6869|true|%"},
      {"printf floats", "{{printf \"%f %.2f %g %e %6.1f\" 2.5 3.14159 1e21 1234.5678 2.25}}",
       "2.500000 3.14 1e+21 1.234568e+03    2.2"},
      {"printf widths", "{{printf \"[%5d][%-5d][%05d][%5s][%-5s][%.2s]\" 42 42 -42 \"ab\" \"ab\" \"abc\"}}",
       "[   42][42   ][-0042][   ab][ab   ][ab]"},
      {"printf huge float", "{{len (printf \"%.400f\" 1e300)}}", "702"},
      {"printf bad verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)"},
      {"printf missing", "{{printf \"%s %s\" \"x\"}}", "x %!s(MISSING)"},
      {"printf extra", "{{printf \"%s\" \"x\" 1}}", "x%!(EXTRA int=1)"},
      {"printf list of strings", "{{printf \"%q\" .L}}", "[\"a\" \"b\" \"c\"]"},
      {"printf char", "{{printf \"%c%q\" 'x' 'y'}}", "x'y'"},
      {"printf type and code point", "{{printf \"%T %T %T %U\" .S .L .U 'x'}}", "string []interface {} main.U U+0078"},
      {"html", "{{html \"<a href='x'>&\\\"\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;"},
      {"js", "{{js \"a'b\\\"c<>&=\\\\\"}}", "a\\'b\\\"c\\u003C\\u003E\\u0026\\u003D\\\\"},
      {"urlquery", "{{urlquery \"a b&c=d/é\"}}", "a+b%26c%3Dd%2F%C3%A9"},
      {"html of several", "{{html 1 \"<\"}}", "1&lt;"},
      {"eq", "{{eq 1 1}} {{eq .S \"hello\"}} {{eq .I 1 2 17}} {{eq .I 1 2}} {{eq .H \"<b>bold</b>\"}}", "true true true false true"},
      {"eq nil", "{{eq .Nil nil}} {{eq .Nil 1}}", "true false"},
      {"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", "true false"},
      {"lt le gt ge", "{{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 1 2}} {{lt \"a\" \"b\"}} {{lt 1.5 2.5}}", "true true true false true true"},
  });
}

// Execution errors carry line and column, where the column counts from 0 within the line. In
// {{.S.X}} the failing .X starts at offset 4, so the position is 1:4, while "missing record field"
// fails on the second line at offset 2 and reports 2:2. The text after "at" is the failing node
// printed back from the parsed tree. In the recursion row the position lies inside the definition
// of "r", because the call that exceeds the bound is the one made by the template itself, not the
// first call at the end of the input.
TEST(TextTemplate, ExecutionErrors) {
  runCases({
      {"field of string", "{{.S.X}}", "template: t:1:4: executing \"t\" at <.S.X>: can't evaluate field X in type string", true},
      {"missing record field", "x\n{{.Nope}}", "template: t:2:2: executing \"t\" at <.Nope>: can't evaluate field Nope in type main.T", true},
      {"field of nil", "{{.Nil.X}}", "template: t:1:6: executing \"t\" at <.Nil.X>: nil pointer evaluating interface {}.X", true},
      {"index out of range", "{{index .L 5}}", "template: t:1:2: executing \"t\" at <index .L 5>: error calling index: index out of range: 5", true},
      {"index of int", "{{index 3 1}}", "template: t:1:2: executing \"t\" at <index 3 1>: error calling index: can't index item of type int", true},
      {"slice bounds", "{{slice .S 3 1}}", "template: t:1:2: executing \"t\" at <slice .S 3 1>: error calling slice: invalid slice index: 3 > 1", true},
      {"len of int", "{{len 3}}", "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int", true},
      {"incompatible eq", "{{eq 1 \"a\"}}", "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison", true},
      {"lt of bool", "{{lt true false}}", "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison", true},
      {"lt int float", "{{lt 1 2.5}}", "template: t:1:2: executing \"t\" at <lt 1 2.5>: error calling lt: incompatible types for comparison", true},
      {"eq of list", "{{eq .L .L}}", "template: t:1:2: executing \"t\" at <eq .L .L>: error calling eq: non-comparable type [a b c]: []interface {}", true},
      {"arg count", "{{not 1 2}}", "template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got 2", true},
      {"arg to non-function", "{{.I 1}}", "template: t:1:2: executing \"t\" at <.I>: I has arguments but cannot be invoked as function", true},
      {"nil command", "{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command", true},
      {"range over string", "{{range .S}}{{end}}", "template: t:1:8: executing \"t\" at <.S>: range can't iterate over hello", true},
      {"undefined template", "{{template \"x\"}}", "template: t:1:11: executing \"t\" at <{{template \"x\"}}>: template \"x\" not defined", true},
      {"recursion bound", "{{define \"r\"}}{{template \"r\"}}{{end}}{{template \"r\"}}",
       "template: t:1:25: executing \"r\" at <{{template \"r\"}}>: exceeded maximum template depth (100000)", true},
  });
}

// A failure inside blocks and template calls ends the execution where it
// happens: nothing after it is written, neither by the range around it
// nor after the range, and the failure reported is that one.
TEST(TextTemplate, FailureInsideBlocksEndsTheExecution) {
  // Both inputs print 1, 2 and 3 and then fail on .X of the integer 3, but with the blocks nested
  // the other way round: first a template call inside a range, then a range inside a template call
  // inside a with. The error thus has to unwind through either order.
  for (const char* input : {
           "{{define \"f\"}}[{{.X}}]{{end}}{{range .Ints}}{{.}}{{if eq . 3}}{{template \"f\" .}}{{end}}{{end}}after",
           "{{define \"f\"}}{{range .}}{{.}}{{if eq . 3}}[{{.X}}]{{end}}{{end}}{{end}}{{with .Ints}}{{template \"f\" .}}{{end}}after",
       }) {
    auto t = Template::NewText("t");
    ASSERT_TRUE(t.Parse(input)) << input;
    std::string out;
    auto r = t.Execute(out, testData());
    ASSERT_FALSE(r) << input;
    // Output written before the failure stays in the string, including the "[" from the body that
    // fails. A 4, a "]" or "after" here would mean that some enclosing block went on running.
    EXPECT_EQ(out, "123[") << input;
    EXPECT_NE(r.error().message().find("can't evaluate field X in type int"), std::string::npos) << r.error().message();
  }
}

TEST(TextTemplate, ParseErrors) {
  runCases({
      {"unexpected brace", "{{.I}}}}{{1}x}}", "template: t:1: unexpected \"}\" in operand", true},
      {"stray brace", "{{ } }}", "template: t:1: unexpected \"}\" in command", true},
      {"unclosed action", "{{.I", "template: t:1: unclosed action", true},
      {"unclosed action multi-line", "{{.I\n\n", "template: t:3: unclosed action started at t:1", true},
      {"undefined function", "{{x 1}}", "template: t:1: function \"x\" not defined", true},
      {"missing end", "{{if .True}}x", "template: t:1: unexpected EOF", true},
      {"stray end", "a\n{{end}}", "template: t:2: unexpected {{end}}", true},
      {"stray else", "{{else}}", "template: t:1: unexpected {{else}}", true},
      {"undefined variable", "{{$x}}", "template: t:1: undefined variable \"$x\"", true},
      {"variable out of scope", "{{if true}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\"", true},
      {"unclosed comment", "{{/* x", "template: t:1: unclosed comment", true},
      {"comment not closed right", "{{/* x */ .I}}", "template: t:1: comment ends before closing delimiter", true},
      {"unterminated string", "{{\"abc}}", "template: t:1: unterminated quoted string", true},
      {"unterminated raw", "{{`abc}}", "template: t:1: unterminated raw quoted string", true},
      {"bad number", "{{3k}}", "template: t:1: bad number syntax: \"3k\"", true},
      {"empty action", "{{}}", "template: t:1: missing value for command", true},
      {"empty if", "{{if}}{{end}}", "template: t:1: missing value for if", true},
      {"break outside range", "{{break}}", "template: t:1: {{break}} outside {{range}}", true},
      {"continue outside range", "{{continue}}", "template: t:1: {{continue}} outside {{range}}", true},
      {"non executable stage", "{{.I | 3}}", "template: t:1: non executable command in pipeline stage 2", true},
      {"unclosed paren", "{{(.I}}", "template: t:1: unclosed left paren", true},
      {"extra paren", "{{.I)}}", "template: t:1: unexpected \")\" in command", true},
      {"ascii symbol", "{{#}}", "template: t:1: unexpected \"#\" in command", true},
      {"bad character", "{{\u20ac}}", "template: t:1: unrecognized character in action: U+20AC '\u20ac'", true},
      {"bad character in field", "{{.a\u20ac}}", "template: t:1: bad character U+20AC '\u20ac'", true},
      {"dot after literal", "{{\"a\".X}}", "template: t:1: unexpected . after term \"\\\"a\\\"\"", true},
      {"template name", "{{template .X}}", "template: t:1: unexpected \".X\" in template clause", true},
      {"define nested", "{{if true}}{{define \"x\"}}{{end}}{{end}}", "template: t:1: unexpected <define> in command", true},
      {"range too many vars", "{{range $a, $b, $c := .L}}{{end}}", "template: t:1: too many declarations in range", true},
      {"multiple definition", "{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", "template: t:1: template: multiple definition of template \"a\"", true},
      {"bad escape", "{{\"\\q\"}}", "template: t:1: invalid syntax", true},
      {"else if in range", "{{range .L}}{{else if .I}}{{end}}", "template: t:1: unexpected <if> in input", true},
      {"line counts", "a\nb\n{{.I\n}}\n{{if}}", "template: t:5: missing value for if", true},
  });
}

// The steps share one set and depend on their order: both calls of Parse have to come before the
// first Execute, which closes the set to further parsing. The check of that refusal therefore
// stands after the executions.
TEST(TextTemplate, SetsAndDefinitions) {
  auto t = Template::NewText("page");
  ASSERT_TRUE(t.Parse("{{define \"head\"}}H{{.}}{{end}}body:{{template \"head\" 1}}"));
  // A later Parse adds definitions and may replace the body; a blank
  // body does not replace a non-empty one.
  ASSERT_TRUE(t.Parse("{{define \"foot\"}}F{{end}}   \n"));
  // Execute appends the output to this string, so it is cleared between the checks below.
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()));
  EXPECT_EQ(out, "body:H1");
  out.clear();
  ASSERT_TRUE(t.ExecuteTemplate(out, "foot", Value()));
  EXPECT_EQ(out, "F");
  ASSERT_TRUE(t.Lookup("head"));
  EXPECT_FALSE(t.Lookup("nope"));
  out.clear();
  // A template obtained from Lookup can be executed on its own, with its own data: "head" prints H
  // followed by dot, giving "Hx" here and "H1" when the body calls it with 1.
  auto head = t.Lookup("head");
  ASSERT_TRUE(head->Execute(out, Value("x")));
  EXPECT_EQ(out, "Hx");

  // An unknown name is reported together with the name of the set, "page", as no template of that
  // name exists to report from.
  auto r = t.ExecuteTemplate(out, "nope", Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "template: no template \"nope\" associated with template \"page\"");

  // Executed sets no longer accept Parse.
  auto p = t.Parse("x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "template: page: cannot Parse after Execute");

  // A template that was created but never parsed has no body. Executing it is an error and not an
  // empty result, unlike parsing the empty string, which the first table accepts.
  auto empty = Template::NewText("e");
  auto e = empty.Execute(out, Value());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "template: e: \"e\" is an incomplete or empty template");
}

TEST(TextTemplate, CustomFunctions) {
  auto t = Template::NewText("t");
  // Functions have to be registered before Parse, because an unknown function name is already a
  // parse error. The callback receives its evaluated arguments as a span and checks their number
  // and kind itself, reporting a mismatch through the Result.
  t.Funcs({{"twice", [](std::span<const Value> args) -> platform::Result<Value> {
             if (args.size() != 1 || args[0].kind() != Kind::Int) return platform::fail("want one integer");
             return Value(args[0].asInt() * 2);
           }}});
  // The piped form passes 3 as the single argument, so both spellings reach the same callback with
  // one integer and give 42 and 6.
  ASSERT_TRUE(t.Parse("{{twice 21}} {{3 | twice}}"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()));
  EXPECT_EQ(out, "42 6");
  auto bad = Template::NewText("b");
  bad.Funcs({{"twice", [](std::span<const Value>) -> platform::Result<Value> { return platform::fail("want one integer"); }}});
  ASSERT_TRUE(bad.Parse("{{twice \"x\"}}"));
  auto r = bad.Execute(out, Value());
  ASSERT_FALSE(r);
  // The message returned by the callback comes last, after the position, the call as written and
  // the function name, so a function needs to describe just its own complaint.
  EXPECT_EQ(r.error().message(), "template: b:1:2: executing \"b\" at <twice \"x\">: error calling twice: want one integer");
}

// Checks both sides of the parser's depth bound. Nesting of 5000 blocks and of 9000 parentheses
// has to work, and 10001 parentheses have to end in an ordinary parse error. A recursive parser or
// evaluator that uses more stack per level could crash here before it reaches the bound.
TEST(TextTemplate, DeepNestingIsBoundedNotFatal) {
  // Thousands of nested blocks and parentheses parse and run.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "{{if true}}";
  deep += "x";
  for (int i = 0; i < 5000; ++i) deep += "{{end}}";
  bool failed = false;
  EXPECT_EQ(run(deep.c_str(), Value(), failed), "x");
  EXPECT_FALSE(failed);

  // Nested parentheses run as deep.
  std::string parens = "{{" + std::string(9000, '(') + "1" + std::string(9000, ')') + "}}";
  EXPECT_EQ(run(parens.c_str(), Value(), failed), "1");
  EXPECT_FALSE(failed);

  std::string tooDeep;
  // One more than 10000 opening parentheses, matched by as many closing ones, so that depth is the
  // sole reason for the input to be refused.
  for (int i = 0; i < 10001; ++i) tooDeep += "(";
  tooDeep = "{{" + tooDeep + "1" + std::string(10001, ')') + "}}";
  std::string got = run(tooDeep.c_str(), Value(), failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(got, "template: t:1: max expression depth exceeded");
}

// One parsed template and one data value are shared by four threads, with parsing finished before
// the first thread starts. Execution must keep its state, such as dot and the variables, outside
// the shared template for the outputs to come out right.
TEST(TextTemplate, ConcurrentExecute) {
  auto t = Template::NewText("t");
  ASSERT_TRUE(t.Parse("{{range .}}{{.}}{{end}}"));
  Value data = Value::list({"a", "b", "c"});
  std::vector<std::thread> threads;
  // The threads count successes in an atomic instead of asserting themselves; the single check
  // follows after the joins, when 4 threads times 200 rounds must give 800.
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        // The output string is local to the round, since Execute appends to it and two threads
        // must not write to one string.
        std::string out;
        if (t.Execute(out, data) && out == "abc") ++good;
      }
    });
  }
  // The threads hold references to the template, the data and the counter, so they have to be
  // joined before these go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 800);
}

}  // namespace

namespace {

// The first number in Limits bounds the output and the second the steps. A zero leaves that bound
// off: the first row produces output under an output limit of 0 and still stops on the step limit.
TEST(TextTemplate, ExecutionLimits) {
  struct L {
    const char* input;
    Limits limits;
    const char* want;
  };
  // The first row would loop a million times a million times if nothing stopped it. The second
  // would write 1000 bytes against a limit of 50. The third writes nothing to the output but
  // doubles a string held in a variable: two bytes become 1024 after nine doublings, past the
  // limit of 1000, so text built by print has to count as output too. Left alone, 64 doublings
  // would need more memory than a machine can address.
  const L cases[] = {
      {"{{range 1000000}}{{range 1000000}}x{{end}}{{end}}", {0, 1000}, "template: t: execution stopped: step limit exceeded"},
      {"{{range 100}}0123456789{{end}}", {50, 0}, "template: t: execution stopped: output limit exceeded"},
      {"{{$s := \"ab\"}}{{range 64}}{{$s = print $s $s}}{{end}}", {1000, 0}, "template: t: execution stopped: output limit exceeded"},
  };
  for (const L& c : cases) {
    auto t = Template::NewText("t");
    t.SetLimits(c.limits);
    ASSERT_TRUE(t.Parse(c.input));
    std::string out;
    auto r = t.Execute(out, Value());
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.want) << c.input;
  }
  // Within its bounds a template runs as usual.
  auto t = Template::NewText("t");
  // Both limits are set here but not reached: three iterations write three bytes, so limits as
  // such do not alter the result.
  t.SetLimits({100, 100});
  ASSERT_TRUE(t.Parse("{{range 3}}{{.}}{{end}}"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()));
  EXPECT_EQ(out, "012");
}

}  // namespace
