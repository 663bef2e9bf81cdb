// Whole documents from arbitrary bytes: parsing must never crash, hang or
// read out of bounds, and neither must writing the tree it builds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrivel/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = scrivel::Parse(text);
  std::string out;
  doc->ToHTMLBody(out);
  return 0;
}
