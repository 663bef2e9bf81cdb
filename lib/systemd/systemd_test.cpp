/*
 * Plays the service manager inside the test process: sockets or other descriptors are placed at 3
 * and 4, the variables are set, and Listeners is called on them. The Activation fixture clears
 * that state before each test and restores the descriptors afterwards. Tests then check the exact
 * error messages, the descriptor flags, the addresses and whether the variables are gone. One last
 * test needs no activation and works on a Listener directly.
 */
#include "lib/systemd/systemd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace lib::systemd {
namespace {

// Sets up descriptors 3 and 4 and the activation variables for one test,
// and puts back whatever the process had there afterwards.
class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever is open at 3 and 4 is parked at 100 or above, out of the way of the numbers under
    // test. If nothing is open there, fcntl gives -1 and TearDown restores nothing.
    for (int fd : {3, 4}) saved_[fd - 3] = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    ::close(3);
    ::close(4);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
  }
  void TearDown() override {
    ::close(3);
    ::close(4);
    for (int fd : {3, 4}) {
      int s = saved_[fd - 3];
      if (s >= 0) {
        ::dup2(s, fd);
        ::close(s);
      }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
  }

  // A listening TCP socket on 127.0.0.1 (or the given address) placed at fd.
  static void listenAt(int fd, const char* ip = "127.0.0.1", int family = AF_INET) {
    int s = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, ip, &a.sin_addr);
      // The port is left at 0, so the kernel picks a free one and tests can compare only the
      // address part.
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, ip, &a.sin6_addr);
      if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        GTEST_SKIP() << "no IPv6 loopback";
      }
    }
    ASSERT_EQ(::listen(s, 4), 0);
    place(s, fd);
  }
  static void place(int s, int fd) {
    // When the socket already got the wanted number, dup2 would do nothing and the close after it
    // would destroy the socket. This is likely here, as SetUp frees 3 and 4.
    if (s != fd) {
      ASSERT_EQ(::dup2(s, fd), fd);
      ::close(s);
    }
  }
  static void setEnv(const std::string& pid, const char* fds) {
    ::setenv("LISTEN_PID", pid.c_str(), 1);
    // A null fds leaves LISTEN_FDS as it was.
    if (fds != nullptr) ::setenv("LISTEN_FDS", fds, 1);
  }
  static std::string self() { return std::to_string(::getpid()); }
  static bool envSet(const char* name) { return std::getenv(name) != nullptr; }

  int saved_[2] = {-1, -1};
};

// Only LISTEN_PID and LISTEN_FDS are removed, so LISTEN_FDNAMES must survive even with the flag
// on.
TEST_F(Activation, NoVariablesNoListenersEnvironmentUnchanged) {
  ::setenv("LISTEN_FDNAMES", "web", 1);
  auto r = Listeners(true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_STREQ(std::getenv("LISTEN_FDNAMES"), "web");
  ::unsetenv("LISTEN_FDNAMES");
}

TEST_F(Activation, EmptyOrZeroCountGivesNone) {
  // The two values take different paths: "" returns before parsing, while "0" is parsed and the
  // loop runs zero times.
  for (const char* fds : {"", "0"}) {
    setEnv(self(), fds);
    auto r = Listeners(true);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(envSet("LISTEN_PID"));
    EXPECT_FALSE(envSet("LISTEN_FDS"));
  }
}

TEST_F(Activation, ErrorsAndVariablesRemoved) {
  // It need not be a running process, only a number other than our own.
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    std::string pid;
    const char* fds;
    std::string message;
  };
  // The cases follow the order of the checks in Listeners. The large count is the largest 64-bit
  // value minus 2, just past the accepted maximum of that value minus 3.
  const Case cases[] = {
      {other, "1", "Listeners: mismatch PID, got " + other + ", want " + self()},
      {"abc", "1", "Listeners: parsing \"abc\": invalid syntax"},
      {self(), "x", "Listeners: invalid LISTEN_FDS value x: parsing \"x\": invalid syntax"},
      {self(), "-1", "Listeners: invalid LISTEN_FDS value -1"},
      {self(), "9223372036854775805", "Listeners: invalid LISTEN_FDS value 9223372036854775805"},
      {self(), "1", "Listeners: fcntl: bad file descriptor"},  // nothing at fd 3
  };
  for (const Case& c : cases) {
    // Needed for each case, because the call before it removed both variables.
    setEnv(c.pid, c.fds);
    auto r = Listeners(true);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(envSet("LISTEN_PID"));
    EXPECT_FALSE(envSet("LISTEN_FDS"));
  }
}

TEST_F(Activation, KeepsVariablesWithoutTheFlag) {
  // A mismatched PID makes the call fail, which shows that the variables are kept on an error path
  // too.
  setEnv(std::to_string(::getpid() + 1), "1");
  EXPECT_FALSE(Listeners(false).has_value());
  EXPECT_TRUE(envSet("LISTEN_PID"));
  EXPECT_TRUE(envSet("LISTEN_FDS"));
}

TEST_F(Activation, ListenersInOrderWithCloseOnExecAndAddresses) {
  listenAt(3);
  listenAt(4, "::1", AF_INET6);
  // Makes sure the flag starts out clear, so that finding it set below is the work of Listeners.
  ASSERT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
  setEnv(self(), "2");
  auto r = Listeners(true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(4, F_GETFD) & FD_CLOEXEC, 0);
  std::string a = (*r)[0].LocalAddress();
  std::string b = (*r)[1].LocalAddress();
  EXPECT_EQ(a.rfind("127.0.0.1:", 0), 0u) << a;
  EXPECT_EQ(b.rfind("[::1]:", 0), 0u) << b;
  // Each listener works on its own duplicate, which is still listening.
  EXPECT_NE((*r)[0].fd(), 3);
  EXPECT_NE((*r)[0].fd(), 4);
  int acc = 0;
  socklen_t len = sizeof acc;
  ASSERT_EQ(::getsockopt((*r)[0].fd(), SOL_SOCKET, SO_ACCEPTCONN, &acc, &len), 0);
  EXPECT_EQ(acc, 1);
  // release hands the descriptor over.
  int fd = (*r)[0].release();
  EXPECT_EQ((*r)[0].fd(), -1);
  EXPECT_EQ((*r)[0].LocalAddress(), "");
  // Succeeds only if release left the descriptor open.
  EXPECT_EQ(::close(fd), 0);
}

// The first descriptor is a good listener and the second, /dev/null, is no socket; the result must
// be the error alone, not a list of one.
TEST_F(Activation, RegularFileAfterSocketFailsWithNoListeners) {
  listenAt(3);
  int f = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(f, 0);
  place(f, 4);
  setEnv(self(), "2");
  auto r = Listeners(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Listeners: FileListener fd 4: getsockopt: socket operation on non-socket");
  EXPECT_FALSE(envSet("LISTEN_FDS"));
}

TEST_F(Activation, NonListeningOrDatagramSocketsAreRefused) {
  int d = ::socket(AF_INET, SOCK_DGRAM, 0);
  place(d, 3);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  place(s, 4);
  // With a count of 1 just descriptor 3 is examined; the stream socket waits at 4 for the second
  // half.
  setEnv(self(), "1");
  auto r = Listeners(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Listeners: FileListener fd 3: not a stream socket");
  ::close(3);
  // Puts the stream socket, never passed to listen, at 3 so that the next call gets past the type
  // check and stops at the listening check.
  ASSERT_EQ(::dup2(4, 3), 3);
  setEnv(self(), "1");
  r = Listeners(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Listeners: FileListener fd 3: socket is not listening");
}

TEST(ListenerAddress, AnyAddressAndMovedListener) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(0);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Reads back the port the kernel chose for port 0, which the expected address below needs.
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Listener l(s);
  Listener moved(std::move(l));
  // The source must be empty after the move, or both objects would close the same descriptor.
  EXPECT_EQ(l.fd(), -1);
  EXPECT_EQ(moved.LocalAddress(), "0.0.0.0:" + std::to_string(ntohs(a.sin_port)));
}

}  // namespace
}  // namespace lib::systemd
