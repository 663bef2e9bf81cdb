// Parses and executes arbitrary template text in both flavours. The first
// byte picks the flavour; the rest is the template. Executions are bounded
// so that large but finite loops end quickly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/template/template.hpp"

namespace {

using namespace platform::tmpl;

const Value& data() {
  static const Value v = Value::record(
      "main.T", {
                    {"S", "a <b> & \"c\" 'd' javascript:x"},
                    {"I", 7},
                    {"F", 2.5},
                    {"B", true},
                    {"Nil", nullptr},
                    {"L", Value::list({"x", 1, Value::list({2, "y"}), nullptr})},
                    {"M", Value::map({{"k", "v"}, {"n", 3}, {"h", HTML{"<i>h</i>"}}})},
                    {"H", HTML{"<b>trusted</b>"}},
                    {"C", CSS{"color: red"}},
                    {"J", JS{"f()"}},
                    {"U", URL{"javascript:ok"}},
                    {"A", HTMLAttr{"title=x"}},
                    {"R", Value::record("main.R", {{"X", "x"}, {"Y", Value::map({})}})},
                });
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  bool text = bytes[0] & 1;
  std::string input(reinterpret_cast<const char*>(bytes + 1), size - 1);
  Template t = text ? Template::NewText("f") : Template::New("f");
  t.SetLimits(Limits{1 << 20, 200000});
  if (!t.Parse(input)) return 0;
  std::string out;
  (void)t.Execute(out, data());
  // Defined templates run on their own too.
  for (const char* name : {"a", "b", "x"}) {
    if (auto d = t.Lookup(name)) {
      out.clear();
      (void)d->Execute(out, data());
    }
  }
  return 0;
}
