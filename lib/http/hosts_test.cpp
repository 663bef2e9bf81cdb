// Host field syntax and the names a server answers.
#include <gtest/gtest.h>

#include "lib/http/hosts.hpp"

namespace lib::http {
namespace {

TEST(Hosts, ValidHost) {
  for (const char* ok : {"localhost", "localhost:6320", "127.0.0.1:80", "[::1]", "[::1]:6320", "docs.example.test",
                         "a_b-c.d"}) {
    EXPECT_TRUE(ValidHost(ok)) << ok;
  }
  // An unbracketed "::1" splits at its last colon into host ":" and port "1", and ":" is no name
  // character. "[::1]x" leaves "x" as the port text, which fails the digit check, and "localhost:"
  // fails because a colon needs at least one digit after it.
  for (const char* bad : {"", ":80", "a b", "a:b", "a:80:80", "[::1", "[x]:80", "::1", "a/b", "a@b", "[::1]x",
                          "localhost:", "a\tb"}) {
    EXPECT_FALSE(ValidHost(bad)) << bad;
  }
}

TEST(Hosts, LoopbackAndAllowList) {
  EXPECT_EQ(HostName("[::1]:80"), "::1");
  EXPECT_EQ(HostName("LocalHost:6320"), "localhost");
  for (const char* a : {"127.0.0.1:6320", "127.1.2.3:0", "[::1]:0", "localhost:80"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
  for (const char* a : {":80", "0.0.0.0:80", "[::]:80", "192.168.1.2:80", "128.0.0.1:80"}) {
    EXPECT_FALSE(IsLoopbackAddress(a)) << a;
  }

  EXPECT_TRUE(HostAllowList().Allows("rebound.example"));
  // HostName drops the port and case of an allowed name, so "docs.example:1" matches below.
  auto own = HostAllowList::Loopback({"Docs.Example:8080"});
  for (const char* h : {"localhost", "LOCALHOST:6320", "127.0.0.1", "127.0.0.1:6320", "[::1]:6320", "docs.example",
                        "docs.example:1"}) {
    EXPECT_TRUE(own.Allows(h)) << h;
  }
  // A name pointed at 127.0.0.1 by someone else, and look-alikes.
  for (const char* h : {"rebound.example", "localhost.rebound.example", "127.0.0.1.nip.io", "docs.example.evil"}) {
    EXPECT_FALSE(own.Allows(h)) << h;
  }
  EXPECT_TRUE(own.Allows("")) << "HTTP/1.0 without Host";
  EXPECT_TRUE(HostAllowList::Loopback({"*"}).Allows("anything.example"));
}

}  // namespace
}  // namespace lib::http
