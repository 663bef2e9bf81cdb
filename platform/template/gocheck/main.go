// Command gocheck executes every template of a case table with Go's own
// html/template on velmo's page model and prints, for each, the template
// and Go's output (or the fact that Go failed) as quoted lines. velmo's
// template tests read the same lines and compare its output byte for byte.
//
// Usage: gocheck CASES > EXPECTED
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"html/template"
	"os"
	"strconv"
	"strings"
)

// fileHTML is velmo's page model: the same fields, the same types.
type fileHTML struct {
	Title       string
	EmbeddedCSS template.CSS
	Styles      []string
	Body        template.HTML
	Metadata    map[string]string
	EmbeddedJS  template.JS
	Root        string
	Query       string
}

// hostileModel is the page the cases run on: values that try to break out
// of every context they can land in.
func hostileModel() fileHTML {
	return fileHTML{
		Title:       "Q&A <b>\"x\"</b> 'y' \u2028 </script><!--",
		EmbeddedCSS: "body{color:red}",
		Styles:      []string{"a.css", "javascript:alert(1)", "/x y\".css?a=1&b=<2>"},
		Body:        "<p>Hello &amp; <b>world</b></p>",
		Metadata: map[string]string{
			"v":       "-moz-binding",
			"expr":    "ex-pression",
			"esc":     `e\2d x-pression`,
			"url":     "javascript:alert(1)",
			"data":    "data:text/html,<script>alert(1)</script>",
			"http":    "https://example.com/a b?q=1&r=\"<>\"#frag",
			"quote":   `"'<>&` + "`",
			"script":  "</script><script>alert(1)</script>",
			"ls":      "a\u2028b\u2029c",
			"uni":     "\u0600\u061c\u180e\u200b\U000e0001\u0378\ufeff\u00ad é ☃ 😀",
			"ctrl":    "\x00\x01\t\n\r\x7f",
			"invalid": "a\xffb",
			"css":     "red;} body{background:url(x)",
			"num":     "42",
			"empty":   "",
			"draft":   "true",
			"author":  "O'Brien <ob@example.com>",
			"srcset":  "a.png 1x, javascript:alert(1) 2x",
			"comment": "--><script>alert(1)</script>",
		},
		EmbeddedJS: "var q = 1;",
		Root:       "../",
		Query:      "\"><script>alert(1)</script> a&b",
	}
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: gocheck CASES")
		os.Exit(2)
	}
	f, err := os.Open(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, "gocheck:", err)
		os.Exit(1)
	}
	defer f.Close()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	model := hostileModel()
	lines := bufio.NewScanner(f)
	lines.Buffer(make([]byte, 1<<20), 1<<20)
	for lines.Scan() {
		line := lines.Text()
		if strings.TrimSpace(line) == "" || strings.HasPrefix(line, "#") {
			continue
		}
		fmt.Fprintf(out, "in %s\n", strconv.Quote(line))
		fmt.Fprintln(out, run(line, model))
	}
	if err := lines.Err(); err != nil {
		fmt.Fprintln(os.Stderr, "gocheck:", err)
		os.Exit(1)
	}
}

// run executes one template: "out QUOTED" with the output, or "err" when
// parsing, escaping or executing fails (the messages are not compared).
func run(text string, model fileHTML) string {
	t, err := template.New("t").Parse(text)
	if err != nil {
		return "err"
	}
	var b bytes.Buffer
	if err := t.Execute(&b, model); err != nil {
		return "err"
	}
	return "out " + strconv.Quote(b.String())
}
