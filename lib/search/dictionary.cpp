/*
 * Adds words to the dictionary and doubles its table as it fills; insert compares no bytes, so it
 * must be called only for a word that find missed.
 */
#include "lib/search/dictionary.hpp"

#include <cstring>

namespace lib::search {

std::uint32_t Dictionary::insert(std::string_view w, std::uint64_t h) {
  // At most half the slots are taken, so probes stay short.
  if (2 * (size() + 1) > slots_.size()) grow();
  const auto n = static_cast<std::uint32_t>(size());
  bytes_.append(w);
  ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = slotOf(h, n);
  return n;
}

void Dictionary::grow() {
  std::vector<std::uint64_t> slots(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
  const std::size_t mask = slots.size() - 1;
  // Hashes are computed again from the words, since a slot keeps only the upper half and probing
  // starts from the low bits.
  for (std::uint32_t n = 0; n < size(); ++n) {
    const std::uint64_t h = hash(word(n));
    std::size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slotOf(h, n);
  }
  slots_ = std::move(slots);
}

std::size_t Dictionary::memory() const {
  return slots_.capacity() * sizeof(std::uint64_t) + ends_.capacity() * sizeof(std::uint32_t) + bytes_.capacity();
}

}  // namespace lib::search
