// The HTML flavour: every action is escaped for its context, trusted values
// pass where they fit, and unsafe or ambiguous templates are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/template/cases_testutil.hpp"
#include "platform/template/template.hpp"

namespace {

using namespace platform::tmpl;

// Data shared by runCases and TemplateCallsInContext. Plain strings need escaping wherever they
// land, while the typed entries (HTML, CSS, URL, JS and so on) pass in the context that matches
// their type; Link and Set hold a javascript: URL to show that. E is empty and so drives the else
// branches of with and range. Missing must stay undefined, because a case in TextAndStructure
// relies on that key being absent.
Value escData() {
  return Value::map({
      {"F", false},
      {"T", true},
      {"C", "<Cincinatti>"},
      {"G", "<Goodbye>"},
      {"H", "<Hello>"},
      {"A", Value::list({"<a>", "<b>"})},
      {"E", Value::list({})},
      {"N", 42},
      {"U", nullptr},
      {"Body", HTML{"<p>a &amp; b</p>"}},
      {"Style", CSS{"p { color: red }"}},
      {"Attr", HTMLAttr{"title=\"x\""}},
      {"Link", URL{"javascript:void(0)"}},
      {"Code", JS{"f(1)"}},
      {"Str", JSStr{"a\\u0022"}},
      {"Set", Srcset{"a.png 1x, javascript:b 2x"}},
      {"M", Value::map({})},
      {"Obj", Value::map({{"a", 1}, {"b", Value::list({true, 2.5, "x"})}})},
  });
}

using testutil::Case;

// Passes a factory and not a finished template, because a template cannot be parsed again once it
// has run, as ParseAfterExecuteFails checks. The name z is part of expected errors such as
// html/template:z:1:11. A row holds a title, the source and the expected output; a trailing true
// says that the third field is an error message.
void runCases(const std::vector<Case>& cases) { testutil::runCases(cases, escData(), [] { return Template::New("z"); }); }

// Element text goes through a byte table, so '+' turns into &#43; and NUL into U+FFFD, while the
// invalid byte FF stays as it is. Typed HTML is inserted raw in a div, but inside title its angle
// brackets are escaped and its &amp; is kept without doubling. A list is printed as one bracketed
// string first and escaped afterwards.
TEST(HTMLEscape, TextAndStructure) {
  // The literal text is rewritten too: a stray '<' becomes &lt;, and HTML comments vanish together
  // with the actions inside them. In the row "comment not first lt" the first '<' has to be
  // escaped when the comment goes, or the characters left over would join into a new comment
  // opener.
  runCases({
      {"if", "{{if .T}}Hello{{end}}, {{.C}}!", "Hello, &lt;Cincinatti&gt;!"},
      {"else", "{{if .F}}{{.H}}{{else}}{{.G}}{{end}}!", "&lt;Goodbye&gt;!"},
      {"html not doubled", "Hello, {{.C | html}}!", "Hello, &lt;Cincinatti&gt;!"},
      {"html call not doubled", "Hello, {{html .C}}!", "Hello, &lt;Cincinatti&gt;!"},
      {"variable", "{{with .C}}{{$msg := .}}Hello, {{$msg}}!{{end}}", "Hello, &lt;Cincinatti&gt;!"},
      {"with", "{{with .H}}{{.}}{{end}}", "&lt;Hello&gt;"},
      {"with else", "{{with .E}}{{.}}{{else}}{{.H}}{{end}}", "&lt;Hello&gt;"},
      {"range", "{{range .A}}{{.}}{{end}}", "&lt;a&gt;&lt;b&gt;"},
      {"range else", "{{range .E}}{{.}}{{else}}{{.H}}{{end}}", "&lt;Hello&gt;"},
      {"non-string", "{{.T}} {{.N}} {{.A}}", "true 42 [&lt;a&gt; &lt;b&gt;]"},
      {"nil and missing print nothing", "[{{.U}}][{{.Missing}}]", "[][]"},
      {"other characters pass through", "{{\"é\\uFFFE\\xff<\"}}", "é\xEF\xBF\xBE\xff&lt;"},
      {"quotes and plus", "{{\"'a\\\"+&\\x00\"}}", "&#39;a&#34;&#43;&amp;\xEF\xBF\xBD"},
      {"trusted HTML in text", "<div>{{.Body}}</div>", "<div><p>a &amp; b</p></div>"},
      {"trusted HTML in RCDATA", "<title>{{.Body}}</title>", "<title>&lt;p&gt;a &amp; b&lt;/p&gt;</title>"},
      {"title", "<title>{{.H}}</title>", "<title>&lt;Hello&gt;</title>"},
      {"textarea", "<textarea>{{\"</textarea>\"}}</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      {"comment dropped", "<b>Hello, <!-- name of world -->{{.C}}</b>", "<b>Hello, &lt;Cincinatti&gt;</b>"},
      {"action in comment", "<p><!-- {{.H}} --></p>", "<p></p>"},
      {"split comment", "<b>Hello, <!-- name of {{if .T}}city -->{{.C}}{{else}}world -->{{.G}}{{end}}</b>",
       "<b>Hello, &lt;Cincinatti&gt;</b>"},
      {"normalize lt", "a < b", "a &lt; b"},
      {"normalize lt twice", "a << b", "a &lt;&lt; b"},
      {"normalize with comments", "a<<!-- --><!-- -->b", "a&lt;b"},
      {"comment not first lt", "<<!-- -->!--", "&lt;!--"},
      {"doctype kept", "<!DOCTYPE html>Hello", "<!DOCTYPE html>Hello"},
      {"doctype any case", "<!doCtYPE htMl>Hello", "<!doCtYPE htMl>Hello"},
      {"no doctype injection", "<!{{\"DOCTYPE\"}}", "&lt;!DOCTYPE"},
  });
}

// White space ends an unquoted value, so there the escaper also encodes spaces, tabs, line breaks,
// '=' and backquotes. An empty unquoted value becomes ZgotmplZ, since HTML skips space after '='
// and would take the next word as the value. In the specials row the byte FF decodes to U+FFFD,
// which is in the range written as references, and gives &#xfffd;.
TEST(HTMLEscape, Attributes) {
  // An attribute name from an action may hold only letters and digits and must have no special
  // meaning, so checked passes and onclick is refused; HTMLAttr skips that test. The html function
  // does not encode spaces, which makes it an error in an unquoted value. It is also an error when
  // another function follows it in the pipeline.
  runCases({
      {"double quoted", "<a title=\"{{.H}}\">", "<a title=\"&lt;Hello&gt;\">"},
      {"single quoted", "<a title='{{\"it's\"}}'>", "<a title='it&#39;s'>"},
      {"unquoted", "<a b=1 c={{.H}}>", "<a b=1 c=&lt;Hello&gt;>"},
      {"unquoted spaces", "<input title={{\"a b=c\"}}>", "<input title=a&#32;b&#61;c>"},
      {"unquoted empty", "<input title={{\"\"}}>", "<input title=ZgotmplZ>"},
      {"unquoted specials", "<input title={{\"`\\t\\n\\x00\\uFFFE\\xff\"}}>", "<input title=&#96;&#9;&#10;&#xfffd;&#xfffe;&#xfffd;>"},
      {"trusted HTML in attr loses tags", "<a title=\"{{.Body}}\">", "<a title=\"a &amp; b\">"},
      {"attr name", "<input {{\"checked\"}}>", "<input checked>"},
      {"attr name unsafe", "<input {{\"onclick\"}}=\"x\">", "<input ZgotmplZ=\"x\">"},
      {"attr name bad chars", "<input {{\"a=b\"}}>", "<input ZgotmplZ>"},
      {"trusted attr", "<input {{.Attr}}>", "<input title=\"x\">"},
      {"attr after name", "<a href {{\"x\"}}>", "<a href x>"},
      {"html disallowed unquoted", "<a title={{.H | html}}>", "html/template:z:1:11: predefined escaper \"html\" disallowed in template", true},
      {"predefined not last", "<a title=\"{{.H | html | print}}\">", "html/template:z:1:12: predefined escaper \"html\" disallowed in template", true},
  });
}

TEST(HTMLEscape, URLs) {
  // A srcset value is cut at commas and each piece is judged alone. In the row "srcset" the second
  // piece has the URL /b and the descriptor text c.png 2x; the dot is no letter, digit or space,
  // so the whole piece becomes #ZgotmplZ while the first stays. A trusted URL skips the scheme
  // test, yet its parentheses are still encoded as %28 and %29.
  runCases({
      {"query constant", "<a href=\"/search?q={{\"'a<b'\"}}\">", "<a href=\"/search?q=%27a%3cb%27\">"},
      {"relative", "<a href='{{\"/foo/bar?a=b&c=d\"}}'>", "<a href='/foo/bar?a=b&amp;c=d'>"},
      {"absolute ok", "<a href='{{\"http://example.com/foo/bar?a=b&c=d\"}}'>",
       "<a href='http://example.com/foo/bar?a=b&amp;c=d'>"},
      {"protocol relative", "<a href='{{\"//example.com:8000/foo/bar?a=b&c=d\"}}'>",
       "<a href='//example.com:8000/foo/bar?a=b&amp;c=d'>"},
      {"path with colon", "<a href=\"{{\"/javascript:80/foo/bar\"}}\">", "<a href=\"/javascript:80/foo/bar\">"},
      {"dangerous scheme", "<a href='{{\"javascript:alert(%22pwned%22)\"}}'>", "<a href='#ZgotmplZ'>"},
      {"dangerous after space", "<a href='  {{\"javascript:alert(%22pwned%22)\"}}'>", "<a href='  #ZgotmplZ'>"},
      {"mailto unquoted", "<a href={{\"mailto:Muhammed \\\"The Greatest\\\" Ali <m.ali@example.com>\"}}>",
       "<a href=mailto:Muhammed%20%22The%20Greatest%22%20Ali%20%3cm.ali@example.com%3e>"},
      {"path part", "<a href='http://{{\"javascript:80\"}}/foo'>", "<a href='http://javascript:80/foo'>"},
      {"query part", "<a href='/search?q={{.H}}'>", "<a href='/search?q=%3cHello%3e'>"},
      {"fragment", "<a href='/faq#{{.H}}'>", "<a href='/faq#%3cHello%3e'>"},
      {"branch", "<a href=\"{{if .F}}/foo?a=b{{else}}/bar{{end}}\">", "<a href=\"/bar\">"},
      {"valid escapes kept", "<a href=\"{{\"/a%20b c\"}}\">", "<a href=\"/a%20b%20c\">"},
      {"src and action", "<img src=\"{{\"data:x\"}}\"><form action=\"{{\"/s?q=1\"}}\">",
       "<img src=\"#ZgotmplZ\"><form action=\"/s?q=1\">"},
      {"data- url heuristics", "<a data-url=\"{{\"javascript:x\"}}\" data-title=\"{{\"javascript:x\"}}\">",
       "<a data-url=\"#ZgotmplZ\" data-title=\"javascript:x\">"},
      {"trusted URL", "<a href=\"{{.Link}}\">", "<a href=\"javascript:void%280%29\">"},
      {"urlquery kept in query", "<a href=\"/s?q={{.H | urlquery}}\">", "<a href=\"/s?q=%3CHello%3E\">"},
      {"srcset", "<img srcset=\"{{\"/a.png 1x, /b c.png 2x\"}}\">", "<img srcset=\"/a.png 1x,#ZgotmplZ\">"},
      {"srcset bad url", "<img srcset=\"{{\"/not-an-image#,javascript:alert(1)\"}}\">", "<img srcset=\"/not-an-image#,#ZgotmplZ\">"},
      {"srcset commas", "<img srcset={{\",,,,\"}}>", "<img srcset=,,,,>"},
      {"trusted srcset", "<img srcset=\"{{.Set}}\">", "<img srcset=\"a.png 1x, javascript:b 2x\">"},
      {"ambiguous", "<a href=\"{{if .F}}/foo?a={{else}}/bar/{{end}}{{.H}}\">",
       "html/template:z:1:47: {{.H}} appears in an ambiguous context within a URL", true},
  });
}

// Outside strings and url() a value is passed whole or replaced whole by ZgotmplZ; inside them it
// is tested as a URL and then encoded. In the string specials row '(' before 1 is written as \28
// and a space, because 1 is a hex digit and would be read as part of the escape; '/' before o
// needs no space.
TEST(HTMLEscape, CSS) {
  // The escaped hyphen row holds e\2d x-pression once the template has read its string. Decoding
  // turns \2d and the space behind it into '-', and with the hyphens left out the search finds
  // expression. A block comment in a style element leaves one space, so that 1px and #00f stay
  // apart.
  runCases({
      {"keyword", "<p style=\"dir: {{\"ltr\"}}\">", "<p style=\"dir: ltr\">"},
      {"property names", "<p style=\"border-{{\"left\"}}: 0; border-{{\"right\"}}: 1in\">",
       "<p style=\"border-left: 0; border-right: 1in\">"},
      {"expression blocked", "<p style=\"width: {{\"expression(alert(1337))\"}}\">", "<p style=\"width: ZgotmplZ\">"},
      {"obfuscated expression", "<p style=\"width: {{\"  e\\\\78preS\\x00Sio/**/n(alert(1337))\"}}\">",
       "<p style=\"width: ZgotmplZ\">"},
      {"selector", "<style>{{\"p\"}} { color: pink }</style>", "<style>p { color: pink }</style>"},
      {"id", "<style>p{{\"#my-ID\"}} { font: Arial }</style>", "<style>p#my-ID { font: Arial }</style>"},
      {"quantities", "<a style=\"left: {{\"2em\"}}; top: {{0}}\">", "<a style=\"left: 2em; top: 0\">"},
      {"percent unquoted", "<table style=width:{{\"100%\"}}>", "<table style=width:100%>"},
      {"url query", "<p style=\"background: url(/img?name={{\"O'Reilly Animal(1)<2>.png\"}})\">",
       "<p style=\"background: url(/img?name=O%27Reilly%20Animal%281%29%3c2%3e.png)\">"},
      {"quoted url", "<p style=\"background: url('/img?name={{\"O'Reilly Animal(1)<2>.png\"}}')\">",
       "<p style=\"background: url('/img?name=O%27Reilly%20Animal%281%29%3c2%3e.png')\">"},
      {"bad protocol url", "<a style=\"background: url('{{\"javascript:alert(1337)\"}}')\">",
       "<a style=\"background: url('#ZgotmplZ')\">"},
      {"bad protocol string", "<a style=\"background: '{{\"vbscript:alert(1337)\"}}'\">", "<a style=\"background: '#ZgotmplZ'\">"},
      {"string specials", "<a style=\"background: '{{\"http://oreilly.com/O'Reilly Animals(1)<2>;{}.html\"}}'\">",
       "<a style=\"background: 'http\\3a\\2f\\2foreilly.com\\2fO\\27Reilly Animals\\28 1\\29\\3c 2\\3e\\3b\\7b\\7d.html'\">"},
      {"url in style element", "<style>body { background: url('{{\"/search?img=foo&size=icon\"}}') }</style>",
       "<style>body { background: url('/search?img=foo&size=icon') }</style>"},
      {"url in style attr", "<a style=\"background: url('{{\"/search?img=foo&size=icon\"}}')\">",
       "<a style=\"background: url('/search?img=foo&amp;size=icon')\">"},
      {"mixed case url", "<p style=\"background: URL(#{{.H}})\">", "<p style=\"background: URL(#%3cHello%3e)\">"},
      {"property pair", "<a style='{{\"color: red\"}}'>", "<a style='color: red'>"},
      {"unsafe value", "<style>p { color: {{\"red; } body { x\"}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
      // The dangerous words hide behind '-' and CSS escapes, which the
      // filter takes out before searching (outputs of Go 1.19).
      {"moz-binding", "<style>p{x:{{\"-moz-binding\"}}}</style>", "<style>p{x:ZgotmplZ}</style>"},
      {"hyphenated expression", "<style>p{x:{{\"ex-pression\"}}}</style>", "<style>p{x:ZgotmplZ}</style>"},
      {"escaped hyphen", "<p style=\"x:{{\"e\\\\2d x-pression\"}}\">", "<p style=\"x:ZgotmplZ\">"},
      {"upper case", "<p style=\"x:{{\"MOZ-BINDING\"}}\">", "<p style=\"x:ZgotmplZ\">"},
      {"harmless hyphen kept", "<style>p{x:{{\"sans-serif\"}}}</style>", "<style>p{x:sans-serif}</style>"},
      {"trusted CSS", "<style>\n{{.Style}}\n</style>", "<style>\np { color: red }\n</style>"},
      {"css comments", "<style>p// paragraph\n{border: 1px/* color */{{\"#00f\"}}}</style>",
       "<style>p\n{border: 1px #00f}</style>"},
      {"css attr comment kept", "<a style=\"/* color: {{.H}} */\">", "<a style=\"/* color:  */\">"},
  });
}

// Outside string literals a value is written as JSON. Numbers, booleans and null get a space on
// both sides so that they cannot fuse with a neighbour such as typeof. Inside an event attribute
// the result is HTML-escaped as well, so the JSON quotes become &#34; there and stay plain in a
// script element.
TEST(HTMLEscape, JavaScript) {
  // A removed block comment that spans lines must leave a line break: the newline after break ends
  // the statement, and without it foo would be read as a label. An empty regexp value yields (?:)
  // because two slashes in a row would start a comment. The type attribute picks the mode:
  // text/template is escaped as HTML, application/ld+json as script.
  runCases({
      {"string value in attr", "<button onclick='alert({{.H}})'>", "<button onclick='alert(&#34;\\u003cHello\\u003e&#34;)'>"},
      {"number", "<button onclick='alert({{.N}})'>", "<button onclick='alert( 42 )'>"},
      {"bool", "<button onclick='alert({{.T}})'>", "<button onclick='alert( true )'>"},
      {"nil", "<button onclick='alert(typeof{{.U}})'>", "<button onclick='alert(typeof null )'>"},
      {"list in attr", "<button onclick='alert({{.A}})'>",
       "<button onclick='alert([&#34;\\u003ca\\u003e&#34;,&#34;\\u003cb\\u003e&#34;])'>"},
      {"list in script", "<script>alert({{.A}})</script>", "<script>alert([\"\\u003ca\\u003e\",\"\\u003cb\\u003e\"])</script>"},
      {"html not doubled", "<button onclick='alert({{.A | html}})'>",
       "<button onclick='alert([&#34;\\u003ca\\u003e&#34;,&#34;\\u003cb\\u003e&#34;])'>"},
      {"map", "<script>var m = {{.M}};</script>", "<script>var m = {};</script>"},
      {"object", "<script>var o = {{.Obj}};</script>", "<script>var o = {\"a\":1,\"b\":[true,2.5,\"x\"]};</script>"},
      {"in entity-quoted string", "<button onclick='alert(&quot;{{.H}}&quot;)'>",
       "<button onclick='alert(&quot;\\u003cHello\\u003e&quot;)'>"},
      {"in string", "<script>var s = \"{{\"a\\\"b'c\\n</script>\"}}\";</script>",
       "<script>var s = \"a\\u0022b\\u0027c\\n\\u003c\\/script\\u003e\";</script>"},
      {"single quoted string", "<script>var s = '{{\"it's\"}}';</script>", "<script>var s = 'it\\u0027s';</script>"},
      {"regexp", "<button onclick='alert(/{{\"foo+bar\"}}/.test(\"\"))'>", "<button onclick='alert(/foo\\u002bbar/.test(\"\"))'>"},
      {"empty regexp", "<script>alert(/{{\"\"}}/.test(\"\"));</script>", "<script>alert(/(?:)/.test(\"\"));</script>"},
      {"template literal", "<script>var a = `{{\"${alert(1)}`\"}}`</script>", "<script>var a = `\\u0024\\u007balert(1)\\u007d\\u0060`</script>"},
      {"template literal substitution", "<script>var a = `${ {{.N}} }`</script>", "<script>var a = `${  42  }`</script>"},
      {"trusted JS", "<script>{{.Code}}</script>", "<script>f(1)</script>"},
      {"trusted JSStr", "<script>var s = {{.Str}}; var t = \"{{.Str}}\";</script>", "<script>var s = \"a\\u0022\"; var t = \"a\\u0022\";</script>"},
      {"line comment dropped", "<script>for (;;) { if (c()) break// foo not a label\nfoo({{.T}});}</script>",
       "<script>for (;;) { if (c()) break\nfoo( true );}</script>"},
      {"block comment dropped", "<script>for (;;) { if (c()) break/* foo not a label\n */foo({{.T}});}</script>",
       "<script>for (;;) { if (c()) break\nfoo( true );}</script>"},
      {"division after value", "<script>var x = {{.N}}/2;</script>", "<script>var x =  42 /2;</script>"},
      {"script end in string escaped", "<script>var s = \"</script\";</script>", "<script>var s = \"\\x3C/script\";</script>"},
      {"non-JS script type", "<script type=\"text/template\">{{.H}}</script>", "<script type=\"text/template\">&lt;Hello&gt;</script>"},
      {"json script", "<script type=\"application/ld+json\">{{.N}}</script>", "<script type=\"application/ld+json\"> 42 </script>"},
  });
}

// The braces in a message list the context in a fixed order: state, delimiter, URL part, what a
// slash would mean, attribute kind, element and error. A template has to end in plain text, so an
// open tag, URL or script is refused. After var x = 1 the slash entry reads jsCtxDivOp, since a
// slash behind a number divides.
TEST(HTMLEscape, Errors) {
  // A missing else counts as a branch that changes nothing, so an if that opens an attribute
  // disagrees with it. A range body must also be valid when it follows itself: repeated, the
  // unfinished tag puts a second '<' into an attribute name. In the ambiguous slash row only one
  // branch ends after a number, so the same slash could divide or open a regexp.
  runCases({
      {"ends in tag", "<a b=1 c={{.H}}", "html/template:z: ends in a non-text context: {stateAttr delimSpaceOrTagEnd urlPartNone jsCtxRegexp attrNone elementNone <nil>}", true},
      {"ends in url", "<a href=\"{{.H}}", "html/template:z: ends in a non-text context: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}", true},
      {"ends in script", "<script>var x = 1", "html/template:z: ends in a non-text context: {stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}", true},
      {"branches differ", "{{if .T}}<a href=\"{{end}}{{.H}}",
       "html/template:z:1:5: {{if}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}", true},
      {"range re-entry", "{{range .A}}<a{{end}}",
       "html/template:z:1: on range loop re-entry: \"<\" in attribute name: \"<a\"", true},
      {"range body changes context", "{{range .A}}<a href=\"{{.}}{{end}}\">",
       "html/template:z:1:8: on range loop re-entry: {{range}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateAttrName delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}", true},
      {"quote in attr name", "<a \"x\"=1>", "html/template:z: \"\\\"\" in attribute name: \"\\\"x\\\"=1>\"", true},
      {"bad unquoted", "<input value=a\"b>", "html/template:z: \"\\\"\" in unquoted attr: \"a\\\"b\"", true},
      {"bad tag char", "<a =foo>", "html/template:z: expected space, attr name, or end of tag, but got \"=foo>\"", true},
      {"no such template", "{{template \"x\"}}", "html/template:z:1:11: no such template \"x\"", true},
      {"ambiguous slash", "<script>{{if .T}}var x = 1{{end}}/-{{.N}}/i.test(x)</script>",
       "html/template:z: '/' could start a division or regexp: \"/-\"", true},
      {"unfinished js string escape", "<script>var x = \"\\", "html/template:z: unfinished escape sequence in JS string: \"\\\\\"", true},
  });
}

// One definition, v, is called from element text, a URL query, a quoted attribute and a script,
// and each call has to be escaped for the place it stands in. The same value therefore comes out
// in three forms: with entities, percent-encoded, and as a quoted JavaScript string.
TEST(HTMLEscape, TemplateCallsInContext) {
  auto t = Template::New("page");
  ASSERT_TRUE(t.Parse("{{define \"v\"}}{{.}}{{end}}"
                      "<p>{{template \"v\" .H}}</p><a href=\"/x?q={{template \"v\" .H}}\" title=\"{{template \"v\" .H}}\">"
                      "<script>var x = {{template \"v\" .H}};</script>"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, escData())) << out;
  EXPECT_EQ(out,
            "<p>&lt;Hello&gt;</p><a href=\"/x?q=%3cHello%3e\" title=\"&lt;Hello&gt;\">"
            "<script>var x = \"\\u003cHello\\u003e\";</script>");
  // The defined template itself still escapes as text.
  out.clear();
  ASSERT_TRUE(t.ExecuteTemplate(out, "v", Value("<x>")));
  EXPECT_EQ(out, "&lt;x&gt;");

  // Recursive templates keep their context.
  auto r = Template::New("r");
  // The template calls itself in the same context it was entered in, so the escaper has to settle
  // on one result and not descend for ever.
  ASSERT_TRUE(r.Parse("{{define \"list\"}}<ul>{{range .}}<li>{{if .Kids}}{{template \"list\" .Kids}}{{else}}{{.Name}}{{end}}</li>{{end}}</ul>{{end}}{{template \"list\" .}}"));
  // The outer item has Kids, which takes the if branch and leaves its name out; the inner map has
  // no such key and falls to else, so b&c is the only name printed.
  Value tree = Value::list({Value::map({{"Name", "<a>"}, {"Kids", Value::list({Value::map({{"Name", "b&c"}})})}})});
  out.clear();
  ASSERT_TRUE(r.Execute(out, tree));
  EXPECT_EQ(out, "<ul><li><ul><li>b&amp;c</li></ul></li></ul>");
}

// The first Execute has to succeed, because it is what closes the template to further parsing. The
// other two errors come from a name that was not defined and from a template that New created but
// nothing was parsed into.
TEST(HTMLEscape, ParseAfterExecuteFails) {
  auto t = Template::New("t");
  ASSERT_TRUE(t.Parse("x"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()));
  auto r = t.Parse("y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "html/template: cannot Parse after Execute");
  auto missing = t.ExecuteTemplate(out, "nope", Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "html/template: \"nope\" is undefined");
  auto empty = Template::New("e").Execute(out, Value());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "html/template: \"e\" is an incomplete or empty template");
}

// Escaping runs on first use, so its failure has to be remembered: if the second call did not fail
// too, the template could run with its actions unescaped. The open href quote makes the source end
// inside a URL.
TEST(HTMLEscape, EscapeErrorIsReportedOnEveryExecute) {
  auto t = Template::New("t");
  ASSERT_TRUE(t.Parse("<a href=\"{{.}}"));
  std::string out;
  for (int i = 0; i < 2; ++i) {
    auto r = t.Execute(out, Value("x"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("html/template:t: ends in a non-text context"));
  }
  EXPECT_EQ(out, "");
}

// The body is taken as trusted HTML. Title, the metadata and Query contain characters that must be
// escaped, and the second style sheet has a space that must be encoded. EmbeddedJS, Root and Query
// leave no trace in the page that PageTemplate expects; BuiltInPageTemplate checks them.
Value pageModel(std::string body) {
  return Value::record("velmo.fileHTML",
                       {
                           {"Title", "A <Guide> & more"},
                           {"EmbeddedCSS", CSS{"body { font-family: sans-serif; }"}},
                           {"Styles", Value::list({"print.css", "/css/a b.css"})},
                           {"Body", HTML{std::move(body)}},
                           {"Metadata", Value::map({{"keywords", "a, \"b\""}, {"description", "Desc <x>"}, {"author", "Me"}})},
                           {"EmbeddedJS", JS{"search();"}},
                           {"Root", "../"},
                           {"Query", "\"x\" <script>"},
                       });
}

// Compares the whole page byte for byte, so even a white space change in testdata/page.gohtml has
// to be matched here. The path is relative, which means the test must run from the directory that
// holds testdata.
TEST(HTMLEscape, PageTemplate) {
  auto t = Template::ParseFiles("testdata/page.gohtml");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->Name(), "page.gohtml");
  std::string out;
  ASSERT_TRUE(t->Execute(out, pageModel("<div class=\"paragraph\"><p>x &lt; y</p></div>")));
  EXPECT_EQ(out,
            "\n<!DOCTYPE html>\n<html>\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"description\" content=\"Desc &lt;x&gt;\">\n"
            "<meta name=\"keywords\" content=\"a, &#34;b&#34;\">\n"
            "<title>A &lt;Guide&gt; &amp; more</title>\n"
            "<style>\nbody { font-family: sans-serif; }\n</style>\n"
            "<link rel=\"stylesheet\" href=\"print.css\">\n"
            "<link rel=\"stylesheet\" href=\"/css/a%20b.css\">\n"
            "</head>\n<body>\n"
            "<div class=\"topbar\" role=\"banner\">\n"
            "<a class=\"item title\" href=\"/\">A &lt;Guide&gt; &amp; more</a>\n"
            "<form class=\"item\" action=\"/_internal/search\" method=\"get\">\n"
            "<input type=\"text\" name=\"q\" placeholder=\"Search\">\n"
            "</form>\n</div>\n"
            "<div class=\"page\" role=\"main\">\n<div class=\"container\">\n"
            "<div class=\"paragraph\"><p>x &lt; y</p></div>\n"
            "</div>\n</div>\n"
            "<div class=\"footer\" role=\"contentinfo\">\n"
            "Made with <a href=\"https://example.org/\">the tool</a>.\n"
            "</div>\n</body>\n</html>\n\n");

  // Without embedded CSS and styles, those elements are left out.
  Value bare = Value::record("velmo.fileHTML", {{"Title", "T"}, {"EmbeddedCSS", CSS{""}}, {"Styles", Value::list({})},
                                                {"Body", HTML{"B"}}, {"Metadata", Value::map({})}});
  out.clear();
  ASSERT_TRUE(t->Execute(out, bare));
  EXPECT_EQ(out.find("<style>"), std::string::npos);
  EXPECT_EQ(out.find("<link"), std::string::npos);
  EXPECT_NE(out.find("<div class=\"container\">\nB\n</div>"), std::string::npos);
}

// Templates that call themselves from ever new contexts are escaped again
// for every branch tried; past a budget tied to their size they are refused
// instead of taking seconds (this one, 7 KB of fuzzer output, took 1.4 s).
TEST(HTMLEscape, RecursionThroughManyContextsIsRefused) {
  auto t = Template::ParseFiles("testdata/many_contexts.gohtml");
  ASSERT_TRUE(t) << t.error().message();
  std::string out;
  auto r = t->ExecuteTemplate(out, "a", Value());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("too complex to escape"), std::string::npos) << r.error().message();
}

// A file that cannot be opened gives a readable message and keeps the system error code, so
// callers can test for the cause without comparing text.
TEST(HTMLEscape, ParseFilesErrors) {
  auto missing = Template::ParseFiles("testdata/nope.gohtml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open testdata/nope.gohtml: no such file or directory");
  EXPECT_TRUE(platform::is(missing.error(), std::errc::no_such_file_or_directory));
  auto text = Template::ParseTextFiles("testdata/page.gohtml");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->flavor(), Flavor::Text);
  std::string out;
  ASSERT_TRUE(text->Execute(out, pageModel("<b>")));
  // The text flavour keeps comments and inserts values as they are.
  EXPECT_TRUE(out.starts_with("<!-- a page template"));
  EXPECT_NE(out.find("<title>A <Guide> & more</title>"), std::string::npos);
}

// Looks for fragments and does not compare the whole page, so the layout of the program's template
// can change as long as these pieces survive.
TEST(HTMLEscape, BuiltInPageTemplate) {
  // The program's own page template, from the source tree the build was
  // configured with; a missing file fails the test.
  auto t = Template::ParseFiles(BUILTIN_PAGE_TEMPLATE);
  ASSERT_TRUE(t) << t.error().message();
  std::string out;
  ASSERT_TRUE(t->Execute(out, pageModel("<p id=\"body\">B &amp; C</p>"))) << out;
  EXPECT_NE(out.find("<p id=\"body\">B &amp; C</p>"), std::string::npos);
  EXPECT_NE(out.find("<title>A &lt;Guide&gt; &amp; more</title>"), std::string::npos);
  EXPECT_NE(out.find("<meta name=\"description\" content=\"Desc &lt;x&gt;\">"), std::string::npos);
  EXPECT_NE(out.find("body { font-family: sans-serif; }"), std::string::npos);
  // The search box: relative to the page, the query kept and escaped.
  EXPECT_NE(out.find("action=\"../_internal/search\""), std::string::npos);
  EXPECT_NE(out.find("value=\"&#34;x&#34; &lt;script&gt;\""), std::string::npos);
  EXPECT_NE(out.find("<script>\nsearch();\n</script>"), std::string::npos);
}

// The escapers skip plain text eight bytes at a time: a special byte or
// rune must be caught at every position of values shorter than, as long as
// and longer than one step, in element text (bytes only) and in an
// unquoted attribute (which also checks runes).
TEST(HTMLEscape, EveryPositionAroundTheEightByteSkip) {
  struct Special {
    std::string in, text, unquoted;
  };
  // The space and U+FDD0 rows differ between the two columns, because the attribute has its own
  // table and checks runes as well. NUL is built with a count, since a string made from a plain
  // literal would end at it and be empty.
  const Special specials[] = {
      {"<", "&lt;", "&lt;"},
      {"'", "&#39;", "&#39;"},
      {"+", "&#43;", "&#43;"},
      {" ", " ", "&#32;"},
      {std::string(1, '\0'), "\xEF\xBF\xBD", "&#xfffd;"},
      {"\xEF\xB7\x90", "\xEF\xB7\x90", "&#xfdd0;"},  // U+FDD0, a non-character
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  Template t = Template::New("p");
  auto parsed = t.Parse("{{.V}}|<p title={{.V}}>");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The lengths sit around one and two steps of eight. They add up to 58 positions, so with seven
  // specials the one parsed template runs 406 times.
  for (std::size_t len : {1u, 7u, 8u, 9u, 16u, 17u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const Special& sp : specials) {
        // The special takes one of the len places, and since at is below len the subtraction
        // cannot wrap. With len 9 and at 8, eight x fill a whole step and the special comes right
        // after it.
        std::string before(at, 'x'), after(len - at - 1, 'y');
        Value data = Value::map({{"V", before + sp.in + after}});
        std::string out;
        ASSERT_TRUE(t.Execute(out, data));
        EXPECT_EQ(out, before + sp.text + after + "|<p title=" + before + sp.unquoted + after + ">")
            << "len " << len << " at " << at << " special " << sp.in;
      }
    }
  }
  // The length 11 is given because the second byte is NUL and the literal would otherwise be cut
  // to its first letter. This function leaves '+' alone, unlike the escaper for element text.
  EXPECT_EQ(HTMLEscapeString(std::string("a\0\"'<>&+ \xC3\xA9", 11)), "a\xEF\xBF\xBD&#34;&#39;&lt;&gt;&amp;+ \xC3\xA9");
}

// The body has 1,048,576 bytes and one '<' at index 10, which escaping would turn into &lt; and so
// make the comparison fail.
TEST(HTMLEscape, LargeTrustedBodyIsNotEscaped) {
  std::string body(1 << 20, 'x');
  body[10] = '<';
  auto t = Template::New("t");
  ASSERT_TRUE(t.Parse("<main>{{.Body}}</main>"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value::map({{"Body", HTML{body}}})));
  EXPECT_EQ(out, "<main>" + body + "</main>");
}

}  // namespace

namespace {

TEST(HTMLEscape, ConcurrentFirstExecutions) {
  // Escaping happens on first use; threads racing for it all see the
  // escaped template.
  auto t = platform::tmpl::Template::New("t");
  // The call to x gives the racing threads a second template to escape. In the query a&b becomes
  // a%26b, in element text a&amp;b.
  ASSERT_TRUE(t.Parse("{{define \"x\"}}<i>{{.}}</i>{{end}}<a href=\"/q?{{.}}\">{{template \"x\" .}}</a>"));
  std::vector<std::thread> threads;
  // Counting in an atomic keeps assertions out of the threads. A failed run and a wrong page both
  // leave the total below 4 times 100.
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        std::string out;
        if (t.Execute(out, platform::tmpl::Value("a&b")) && out == "<a href=\"/q?a%26b\"><i>a&amp;b</i></a>") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 400);
}

}  // namespace
