/*
 * Wraps three ints in a small container and turns a size test into the exit status: 3 is below
 * 0x20 (32), so main returns 0.
 */
#include <string>
#include <vector>

namespace demo {

// Keeps the words in order.
template <typename T>
class Box final {
 public:
  explicit Box(std::vector<T> xs) : xs_(std::move(xs)) {}
  [[nodiscard]] auto size() const noexcept -> std::size_t { return xs_.size(); }
  // at() checks the index and throws std::out_of_range past the end.
  T& operator[](std::size_t i) { return xs_.at(i); }

 private:
  std::vector<T> xs_;
};

constexpr int kLimit = 0x20;
inline std::string greet(const std::string& who) { return "hello, " + who + R"(!)"; }

}  // namespace demo

int main() {
  auto b = demo::Box<int>({1, 2, 3});
  bool ok = b.size() < demo::kLimit && true;
  return ok ? 0 : nullptr == nullptr;
}
