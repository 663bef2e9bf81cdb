// Shared by the black-box tests of the velmo program: the built binary and
// a fresh temporary directory for each test.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velmo::testing {

inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Finds the program in VELMO_BUILD_DIR and makes the test's directory.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("VELMO_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "VELMO_BUILD_DIR not set";
    binary_ = std::filesystem::path(build) / "velmo";
    ASSERT_TRUE(std::filesystem::exists(binary_)) << binary_;
    char tmpl[] = "/tmp/velmo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path binary_;
  std::filesystem::path dir_;
};

}  // namespace velmo::testing
