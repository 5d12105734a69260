// Runs the host program in a folder of its own, on a scenario written there.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace program_test {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = ::testing::TempDir() + "orvalis_reference_XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    dir_ = base;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the scenario and runs it on a fresh board, to its end unless `stop`
  // says otherwise ("" for the program's default); the exit status.
  int run(const std::string& name, const std::string& text, const std::string& extra = "",
          const std::string& stop = "--stop-at end") {
    std::ofstream(dir_ / name) << text;
    const std::string cmd = std::string(ORVALIS_PROGRAM) + " --scenario " + (dir_ / name).string() + " " + stop +
                            " --start-time 2026-01-15T08:00:00 " + extra + " > " + (dir_ / "out").string() + " 2> " +
                            (dir_ / "err").string();
    const int status = std::system(cmd.c_str());
    err_ = read_all(dir_ / "err");
    out_ = read_all(dir_ / "out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string err_, out_;
};

}  // namespace program_test
