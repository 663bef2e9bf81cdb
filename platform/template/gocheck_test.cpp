// velmo's output against Go's own html/template, byte for byte: every case
// of testdata/gocheck/cases.txt was executed by gocheck (Go 1.19) on the
// page model built here, and its outputs are pinned in go1.19.txt. The
// go_template_check test runs gocheck again so the pinned outputs stay Go's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/template/literal.hpp"
#include "platform/template/template.hpp"

namespace {

using namespace platform::tmpl;

// The page model of gocheck/main.go, typed as velmo's page is: a list of
// strings and a map of strings to strings.
Value hostileModel() {
  Map meta{
      {"v", "-moz-binding"},
      {"expr", "ex-pression"},
      {"esc", "e\\2d x-pression"},
      {"url", "javascript:alert(1)"},
      {"data", "data:text/html,<script>alert(1)</script>"},
      {"http", "https://example.com/a b?q=1&r=\"<>\"#frag"},
      {"quote", "\"'<>&`"},
      {"script", "</script><script>alert(1)</script>"},
      {"ls", "a\u2028b\u2029c"},
      {"uni", "\u0600\u061c\u180e\u200b\U000e0001\xcd\xb8\ufeff\u00ad é ☃ 😀"},
      {"ctrl", std::string("\x00\x01\t\n\r\x7f", 6)},
      {"invalid", "a\xff" "b"},
      {"css", "red;} body{background:url(x)"},
      {"num", "42"},
      {"empty", ""},
      {"draft", "true"},
      {"author", "O'Brien <ob@example.com>"},
      {"srcset", "a.png 1x, javascript:alert(1) 2x"},
      {"comment", "--><script>alert(1)</script>"},
  };
  return Value::record("main.fileHTML", {
                                            {"Title", "Q&A <b>\"x\"</b> 'y' \u2028 </script><!--"},
                                            {"EmbeddedCSS", CSS{"body{color:red}"}},
                                            {"Styles", Value::strings({"a.css", "javascript:alert(1)", "/x y\".css?a=1&b=<2>"})},
                                            {"Body", HTML{"<p>Hello &amp; <b>world</b></p>"}},
                                            {"Metadata", Value::stringMap(std::move(meta))},
                                            {"EmbeddedJS", JS{"var q = 1;"}},
                                            {"Root", "../"},
                                            {"Query", "\"><script>alert(1)</script> a&b"},
                                        });
}

// Where velmo follows a rule of a newer Go than the pinned 1.19: the case,
// the release that brought the rule, and velmo's (the newer Go's) output,
// or "" where that Go fails the template too.
struct NewerGo {
  const char* input;
  const char* release;
  const char* want;
  bool err = false;
};

const std::vector<NewerGo> kNewerGo = {
    // Actions inside JS template literals are escaped for the literal, and
    // inside ${...} as JS values (1.19.8 refuses them with ErrJSTemplate).
    {"<script>var t = `{{.Title}}`;</script>", "Go 1.22",
     "<script>var t = `Q\\u0026A \\u003cb\\u003e\\u0022x\\u0022\\u003c\\/b\\u003e \\u0027y\\u0027 \\u2028 "
     "\\u003c\\/script\\u003e\\u003c!--`;</script>"},
    {"<script>var t = `a${ {{.Title}} }b`;</script>", "Go 1.22",
     "<script>var t = `a${ \"Q\\u0026A \\u003cb\\u003e\\\"x\\\"\\u003c/b\\u003e 'y' \\u2028 "
     "\\u003c/script\\u003e\\u003c!--\" }b`;</script>"},
    // "</script" inside a JS comment or literal does not end the script
    // for the escaper, so this template ends inside a line comment.
    {"<script>// {{.Title}}</script>", "Go 1.20.8", "", true},
    {"{{range 3}}{{.}}{{end}}", "Go 1.22", "012"},
    {"{{with .Metadata.nope}}a{{else with .Metadata.num}}b{{.}}{{end}}", "Go 1.23", "b42"},
    // Printable characters by the Unicode 15.0 tables (1.19 has 13.0):
    // U+061D, an Arabic punctuation mark of Unicode 14.0, is printable.
    {"{{printf \"%q|%+q\" \"\\u061d\" \"\\u061d\"}}", "Go 1.21", "&#34;\xd8\x9d&#34;|&#34;\\u061d&#34;"},
};

struct GoCase {
  std::string input;
  std::string want;
  bool err = false;
};

// Reads the pinned pairs of lines: `in "TEMPLATE"`, then `out "OUTPUT"` or `err`.
std::vector<GoCase> readPinned(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<GoCase> cases;
  std::string in, out;
  while (std::getline(f, in) && std::getline(f, out)) {
    GoCase c;
    EXPECT_TRUE(in.starts_with("in ") && detail::unquote(std::string_view(in).substr(3), c.input)) << in;
    if (out == "err") {
      c.err = true;
    } else {
      EXPECT_TRUE(out.starts_with("out ") && detail::unquote(std::string_view(out).substr(4), c.want)) << out;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// velmo's output of one case, or failed set when parsing or executing fails.
std::string execute(const std::string& input, const Value& model, bool& failed) {
  failed = false;
  Template t = Template::New("t");
  std::string out;
  if (!t.Parse(input) || !t.Execute(out, model)) {
    failed = true;
    return {};
  }
  return out;
}

const NewerGo* newerRule(const std::string& input) {
  for (const NewerGo& n : kNewerGo)
    if (input == n.input) return &n;
  return nullptr;
}

TEST(GoDifferential, SameBytesAsGo119) {
  const std::vector<GoCase> cases = readPinned(GOCHECK_PINNED);
  ASSERT_GT(cases.size(), 250u);
  const Value model = hostileModel();
  std::size_t newer = 0;
  for (const GoCase& c : cases) {
    bool failed = false;
    std::string got = execute(c.input, model, failed);
    if (const NewerGo* n = newerRule(c.input)) {
      ++newer;
      EXPECT_NE(n->want, c.want) << "no longer differs from Go 1.19: " << c.input;
      EXPECT_EQ(failed, n->err) << n->release << ": " << c.input << " -> " << got;
      EXPECT_EQ(got, n->want) << n->release << ": " << c.input;
      continue;
    }
    EXPECT_EQ(failed, c.err) << c.input << " -> " << got;
    EXPECT_EQ(got, c.want) << c.input;
  }
  EXPECT_EQ(newer, kNewerGo.size()) << "a case of the newer-Go list is not in the table";
}

}  // namespace
