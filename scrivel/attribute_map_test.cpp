#include "scrivel/attribute_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace scrivel {
namespace {

// The same operations on an attributeMap and a std::map give the same
// entries in the same order, below and beyond the vector's size.
TEST(AttributeMap, BehavesLikeSortedMap) {
  for (int n : {3, 16, 17, 200}) {
    attributeMap m;
    std::map<std::string, std::string> want;
    for (int i = 0; i < n; ++i) {
      std::string k = "k" + std::to_string((i * 7919) % n);  // names in scrambled order
      m.insert_or_assign(k, "v" + std::to_string(i));
      want.insert_or_assign(k, "v" + std::to_string(i));
      if (i % 3 == 0) {  // overwrite an existing entry
        m["k0"] = "again";
        want["k0"] = "again";
      }
    }
    EXPECT_EQ(m.erase("k1"), want.erase("k1")) << n;
    EXPECT_EQ(m.erase("absent"), 0u) << n;
    ASSERT_EQ(m.size(), want.size()) << n;
    auto w = want.begin();
    for (const auto& [k, v] : m) {
      EXPECT_EQ(k, w->first) << n;
      EXPECT_EQ(v, w->second) << n;
      ++w;
    }
    for (const auto& [k, v] : want) {
      auto it = m.find(k);
      ASSERT_NE(it, m.end()) << k;
      EXPECT_EQ(it->second, v);
    }
    EXPECT_EQ(m.find("absent"), m.end());
    attributeMap copy = m;
    EXPECT_EQ(copy, m);
    copy["k0"] = "changed";
    EXPECT_FALSE(copy == m);
    EXPECT_EQ(m.at("k0"), "again");
  }
}

}  // namespace
}  // namespace scrivel
