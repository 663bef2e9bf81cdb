// The document's expansion budget (Document::spendExpansion).
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "scrivel/document.hpp"

namespace scrivel {

// Charges document expansion against a budget: a charge that does not fit is refused whole,
// leaving the budget as it was, and only the first refusal is logged.
bool Document::spendExpansion(std::size_t n) {
  const auto cost = static_cast<std::int64_t>(n);
  if (*expansionBudget >= cost) {
    *expansionBudget -= cost;
    return true;
  }
  if (!*expansionLogged) {
    *expansionLogged = true;
    platform::log::Print(fmt::format(
        "{}: attribute references, macros and repeated table cells expand to more than {} times the "
        "document; the rest are left as written",
        file.empty() ? "document" : file, expansionFactor));
  }
  return false;
}

// Empties the budget when the charge does not fit, leaving nothing for later ones.
void Document::spendExpansionUpTo(std::size_t n) {
  if (!spendExpansion(n)) *expansionBudget = 0;
}

}  // namespace scrivel
