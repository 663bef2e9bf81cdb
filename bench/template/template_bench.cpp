// Page rendering cost: the page template parsed once and executed many
// times with a page model around a 1 MB trusted body, against copying the
// body alone into the same reused buffer. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/template/template.hpp"

namespace {

using namespace platform::tmpl;

// The model's values land in element text, attribute values, a style element and a link's href, so
// one execution covers several escaping contexts. Of the metadata, only the names description,
// generator and keywords produce a meta element; the other names pass through the range without
// output.
const char* kPage = R"(<!DOCTYPE html>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
{{- range $name, $value := .Metadata}}
{{- if or (eq $name "description") (eq $name "generator") (eq $name "keywords")}}
<meta name="{{$name}}" content="{{$value}}">
{{- end}}
{{- end}}
<title>{{.Title}}</title>
{{- if .EmbeddedCSS}}
<style>
{{.EmbeddedCSS}}
</style>
{{- end}}
{{- range .Styles}}
<link rel="stylesheet" href="{{.}}">
{{- end}}
</head>
<body>
<div class="topbar" role="banner">
<a class="item title" href="/">{{.Title}}</a>
<form class="item" action="/_internal/search" method="get">
<input type="text" name="q" placeholder="Search">
</form>
</div>
<div class="page" role="main">
<div class="container">
{{.Body}}
</div>
</div>
<div class="footer" role="contentinfo">Made with velmo.</div>
</body>
</html>
)";

// Whole paragraphs are added until the size reaches 1 MiB, then the excess is cut. A paragraph is
// 75 bytes, so 13,981 of them give 1,048,575 bytes, one short; the next is added and cut down to
// its first character.
std::string makeBody() {
  std::string body;
  body.reserve(1 << 20);
  while (body.size() < (1 << 20)) body += "<div class=\"paragraph\"><p>Lorem ipsum dolor sit amet &amp; more.</p></div>\n";
  body.resize(1 << 20);
  return body;
}

// Built on the first call and kept until the program ends, so the model can refer to the text
// without its going out of scope.
const std::string& body() {
  static const std::string b = makeBody();
  return b;
}

// The angle brackets in the title give the escaper work in both places the title is used, while
// the CSS and HTML wrappers mark their content as already of that type.
Value model() {
  return Value::record("velmo.fileHTML",
                       {
                           {"Title", "The <Guide>"},
                           {"EmbeddedCSS", CSS{std::string(13362, ' ')}},
                           {"Styles", Value::list({"print.css"})},
                           {"Body", HTML::borrow(body())},
                           {"Metadata", Value::map({{"description", "A guide"}, {"generator", "velmo"}})},
                       });
}

void BM_CopyBody(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations measure the copying and not the
    // allocation.
    out.clear();
    out.append(body());
    benchmark::DoNotOptimize(out.data());
  }
  // Both page benchmarks count only the body's bytes, which keeps their throughput figures
  // comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

void BM_ExecutePage(benchmark::State& state) {
  // Parsing and building the model stay outside the loop, so the timing covers execution alone.
  Template t = Template::New("page");
  if (!t.Parse(kPage)) state.SkipWithError("parse failed");
  Value data = model();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!t.Execute(out, data)) state.SkipWithError("execute failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

// Pathological templates: n nested {{if}} blocks around HTML, parsed,
// escaped and run (each level joins its branches' contexts), and a
// template that calls itself until the depth limit stops it.
std::string nestedBranches(int n) {
  std::string t;
  // For n = 2 the text is {{if .}}<p>{{if .}}<p>x</p>{{end}}</p>{{end}}; its length grows linearly
  // with n.
  for (int i = 0; i < n; ++i) t += "{{if .}}<p>";
  t += "x";
  for (int i = 0; i < n; ++i) t += "</p>{{end}}";
  return t;
}

void BM_NestedBranches(benchmark::State& state) {
  const std::string text = nestedBranches(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    // A fresh template for each iteration keeps parsing inside the measured time; the value true
    // then enters every branch down to the x.
    Template t = Template::New("nested");
    out.clear();
    if (!t.Parse(text) || !t.Execute(out, Value(true))) state.SkipWithError("nested branches failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_SelfCallToTheDepthLimit(benchmark::State& state) {
  Template t = Template::NewText("self");
  if (!t.Parse(R"({{define "a"}}{{template "a" .}}{{end}}{{template "a" .}})")) state.SkipWithError("parse failed");
  std::string out;
  for (auto _ : state) {
    out.clear();
    // Success is the failure case here: the template calls itself without a condition, so Execute
    // has to end with an error.
    if (t.Execute(out, Value(1))) state.SkipWithError("the depth limit did not stop it");
  }
}

BENCHMARK(BM_CopyBody);
BENCHMARK(BM_ExecutePage);
// The sizes differ by a factor of 4, which is the ratio expected of linear cost. Each argument
// becomes part of the run's name, and the reporter matches those names, so change both together.
BENCHMARK(BM_NestedBranches)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfCallToTheDepthLimit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Prints the usual console output and also keeps the times needed for the ratios; a later run
  // with the same name replaces the earlier time.
  struct Collect : benchmark::ConsoleReporter {
    double copy = 0, page = 0, nested2000 = 0, nested8000 = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        if (r.benchmark_name() == "BM_CopyBody") copy = r.GetAdjustedRealTime();
        if (r.benchmark_name() == "BM_ExecutePage") page = r.GetAdjustedRealTime();
        if (r.benchmark_name() == "BM_NestedBranches/2000") nested2000 = r.GetAdjustedRealTime();
        if (r.benchmark_name() == "BM_NestedBranches/8000") nested8000 = r.GetAdjustedRealTime();
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A time stays 0 when its benchmark was filtered out on the command line, and then no ratio is
  // printed.
  if (reporter.copy > 0 && reporter.page > 0)
    std::printf("template: page execution / plain body copy = %.2fx (goal <= 2.00x)\n", reporter.page / reporter.copy);
  if (reporter.nested2000 > 0 && reporter.nested8000 > 0)
    std::printf("template: 8000 nested branches / 2000 = %.1fx (4.0x when linear)\n",
                reporter.nested8000 / reporter.nested2000);
  benchmark::Shutdown();
  return 0;
}
