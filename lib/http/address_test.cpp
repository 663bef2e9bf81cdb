/*
 * Runs SplitHostPort over a table of addresses it must split and a list it must refuse, comparing
 * host and port as exact text.
 */
#include "lib/http/address.hpp"

#include <gtest/gtest.h>

namespace lib::http {
namespace {

TEST(SplitHostPort, AcceptsWhatListeningTakes) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
  };
  // Ports come back as written, so "00080" keeps its zeros; only an empty port is replaced, by
  // "0".
  const Case cases[] = {
      {":0", "", "0"},           {"127.0.0.1:6320", "127.0.0.1", "6320"}, {"[::1]:80", "::1", "80"},
      {"[::]:65535", "::", "65535"}, {"localhost:8080", "localhost", "8080"}, {"127.0.0.1:", "127.0.0.1", "0"},
      {"0.0.0.0:00080", "0.0.0.0", "00080"},
  };
  for (const Case& c : cases) {
    auto hp = SplitHostPort(c.address);
    ASSERT_TRUE(hp) << c.address << ": " << hp.error().message();
    EXPECT_EQ(hp->host, c.host) << c.address;
    EXPECT_EQ(hp->port, c.port) << c.address;
  }
  for (const char* bad : {"127.0.0.1:65536", "host", "::1", "[::1]80", "[1.2.3.4]:80", "a/b:80", ":http",
                          "127.0.0.1:99999999999999999999"}) {
    EXPECT_FALSE(SplitHostPort(bad)) << bad;
  }
}

}  // namespace
}  // namespace lib::http
