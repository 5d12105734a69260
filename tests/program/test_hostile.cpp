// The host program as a careless or hostile user runs it: every bad input is
// refused with one line before the run, no file it was not asked to write is
// touched, and a signal ends the run with the board state saved.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// What a folder holds, entry by entry: kind, mode, link target, contents. Read
// without following links and without opening FIFOs or devices.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st;
    const std::string p = e.path().string();
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + " ino " + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(e.path()).string();
    if (S_ISREG(st.st_mode)) d += " " + read_file(e.path());
    out[e.path().filename().string()] = d;
  }
  return out;
}

struct Result {
  int exit = -1;   // exit status, or -1 when killed by a signal or timed out
  int signal = 0;  // the signal that killed it
  std::string out, err;
};

// When to send a run its signals: at once, before it may have set up its
// handlers, or once it says it runs (its log's first progress line, printed
// when its handlers are in place, its files checked and its state locked).
enum class When { AtOnce, Running };

// The longest a run of the program may take here: far more than any run of
// these tests needs on a busy machine, far less than the 100-day runs that a
// signal must end.
constexpr std::chrono::seconds kLimit = 120s;

// Runs the program with `args`; with `signals`, sends each of them `when`.
// Killed after `limit`, a run that crawls fails rather than hangs.
class Runner {
 public:
  explicit Runner(fs::path logs) : logs_(std::move(logs)) { fs::create_directories(logs_); }

  Result run(const std::vector<std::string>& args, std::vector<int> signals = {}, When when = When::Running,
             std::chrono::seconds limit = kLimit) {
    const pid_t pid = start(args);
    if (pid <= 0) return Result{};  // never kill(-1, ...)
    if (!signals.empty()) {
      if (when == When::Running) {
        EXPECT_TRUE(wait_running(pid, limit)) << read_file(logs_ / "err");
      }
      if (when == When::Running && signals.size() > 1) {
        // All of them pending before it handles the first: sent back to back
        // to a running program, a busy machine may let it finish its run on
        // the first before the second comes. Stopped, it takes them in
        // order when it goes on.
        ::kill(pid, SIGSTOP);
        siginfo_t stopped{};
        ::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED);
        for (int s : signals) ::kill(pid, s);
        ::kill(pid, SIGCONT);
      } else {
        for (int s : signals) ::kill(pid, s);
      }
    }
    return finish(pid, limit);
  }

  // Waits until a run started with --progress says it runs; false when it
  // ended first or took longer than `limit`.
  bool wait_running(pid_t pid, std::chrono::seconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(logs_ / "out").find("[  0%]") == std::string::npos) {
      siginfo_t ended{};  // left to be reaped by finish()
      if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0 ||
          std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  pid_t start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {ORVALIS_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (logs_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (logs_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
    return spawned == 0 ? pid : 0;
  }

  Result finish(pid_t pid, std::chrono::seconds limit) {
    Result r;
    if (pid <= 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program ran longer than " << limit.count() << " s";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_file(logs_ / "out");
    r.err = read_file(logs_ / "err");
    return r;
  }

 private:
  fs::path logs_;
};

class HostileUse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = ::testing::TempDir() + "orvalis_hostile_XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    root_ = base;
    dir_ = root_ / "files";
    fs::create_directories(dir_);
    runner_ = std::make_unique<Runner>(root_ / "logs");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path root_, dir_;
  std::unique_ptr<Runner> runner_;
};

// A state file of a station whose clock was set and runs.
std::string running_state(const std::string& bdcr = "0x8101", const std::string& prl = "0x7FFF",
                          const std::string& cnt = "0x30DA6C92") {
  std::string s = "orvalis-board-state 1\nbattery 0x1\nrcc.bdcr " + bdcr + "\nrtc.prl " + prl + "\nrtc.div 0x0\n" +
                  "rtc.cnt " + cnt + "\nrtc.alr 0xFFFFFFFF\nbkp.dr1 0xA5A5\n";
  for (int i = 2; i <= 10; ++i) s += "bkp.dr" + std::to_string(i) + " 0x0\n";
  return s + "bkp.rtccr 0x0\nbkp.cr 0x0\nbkp.csr 0x0\n";
}

TEST_F(HostileUse, EveryBadInputIsRefusedBeforeTheRunAndTouchesNothing) {
  // Things at the paths a user might name by mistake.
  write_file(at("keep.txt"), "precious\n");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_symlink("keep.txt", at("link"));
  write_file(at("ro.state"), running_state());
  fs::permissions(at("ro.state"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(at("sub"));
  // A device node stand-in: a node of the null device in our own folder, so
  // that a program replacing it harms no real device.
  const bool device = ::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  write_file(at("big.scn"), std::string(5 * 1024 * 1024, '#'));
  write_file(at("late.scn"), "99999999999999:00 outdoor 1\n");
  write_file(at("later.scn"), "08:00 outdoor 1\n+99999999999999999d outdoor 2\n");
  write_file(at("motion.scn"), "08:00 motion 99999999999d\n");
  write_file(at("nan.scn"), "08:00 indoor 20\n08:10 outdoor nan\n");
  write_file(at("inf.scn"), "08:00 outdoor -inf\n");
  write_file(at("nul.scn"), std::string("08:00 outdoor 1") + '\0' + "\x1b[2Jend\n");
  write_file(at("word.scn"), "08:00 outdoor " + std::string(1000000, '7') + "x\n");
  write_file(at("hse.state"), running_state("0x8301"));
  write_file(at("nosel.state"), running_state("0x8001"));
  write_file(at("stopped.state"), running_state("0x0101"));
  write_file(at("prl0.state"), running_state("0x8101", "0x0"));
  write_file(at("huge.state"), running_state("0x8101", "0x7FFF", "0x100000000"));
  // Lock files no run made: a symlink to nothing and a FIFO.
  fs::create_symlink("nowhere", at("dangling.state.lock"));
  ASSERT_EQ(::mkfifo(at("fifo.state.lock").c_str(), 0644), 0);
  // A name that fits the folder but not with its temporary name's 12 bytes more.
  const std::string long_name = std::string(243, 'n') + ".state";
  // Outputs that would replace an input or another output.
  write_file(at("my.scenario"), "00:10 outdoor -5\n");
  ASSERT_EQ(::link(at("my.scenario").c_str(), at("hard.link").c_str()), 0);
  write_file(at("s.state"), running_state());
  write_file(at("up.scn"), "00:00:01 shot ../escape.png\n");
  write_file(at("abs.scn"), "00:00:01 shot " + at("sub/abs.png") + "\n");
  write_file(at("ref.scn"), "00:00:01 expect sub/../../ref.png\n");
  write_file(at("twice.scn"), "00:00:01 shot a.png\n00:00:02 shot a.png\n");

  struct Case {
    std::vector<std::string> args;
    const char* message;  // the one line on stderr, a regular expression
    bool needs_device = false;
  } cases[] = {
      {{"--shot", "1s:" + at("fifo")}, "--shot: cannot write '.*/fifo': it is a FIFO"},
      {{"--shot", "1s:" + at("link")}, "--shot: cannot write '.*/link': it is a symbolic link"},
      {{"--shot", "1s:" + at("null")}, "--shot: cannot write '.*/null': it is a character device", true},
      {{"--shot", "1s:" + at("sub")}, "--shot: cannot write '.*/sub': it is a folder"},
      {{"--state", at("ro.state")}, "--state: cannot write '.*/ro.state': it is read-only"},
      {{"--state", at("link")}, "--state: cannot write '.*/link': it is a symbolic link"},
      {{"--state", at("fifo")}, "--state: cannot write '.*/fifo': it is a FIFO"},
      {{"--state", at("gone/x.state")}, "--state: cannot write '.*/gone/x.state': folder '.*/gone' does not exist"},
      {{"--scenario", at("null")}, "/null: cannot be read: it is a character device, not a regular file", true},
      {{"--scenario", at("sub")}, "/sub: cannot be read: it is a folder, not a regular file"},
      {{"--scenario", at("fifo")}, "/fifo: cannot be read: it is a FIFO, not a regular file"},
      {{"--scenario", at("big.scn")}, "big.scn: it is larger than 4096 KiB, the most it may be"},
      {{"--scenario", at("late.scn")}, "late.scn:1: '99999999999999:00' is past the latest time .*100 years"},
      {{"--scenario", at("later.scn")}, "later.scn:2: '\\+99999999999999999d' is past the latest time"},
      {{"--scenario", at("motion.scn")}, "motion.scn:1: motion 99999999999d lasts past the latest time"},
      {{"--scenario", at("nan.scn")}, "nan.scn:2: 'nan' is not a number for outdoor"},
      {{"--scenario", at("inf.scn")}, "inf.scn:1: '-inf' is not a number for outdoor"},
      {{"--scenario", at("nul.scn")}, "nul.scn:1: '1\\\\x00\\\\x1B\\[2Jend' is not a number for outdoor"},
      {{"--scenario", at("word.scn")}, "word.scn:1: '7{64}\\.\\.\\.' is not a number for outdoor$"},
      {{"--start-time", ""}, "option --start-time has an empty value"},
      {{"--state", ""}, "option --state has an empty value"},
      {{"--scenario", ""}, "option --scenario has an empty value"},
      {{"--stop-at", "10s", "--shot", "20s:" + at("x.png")},
       "--shot: 20s:.*/x.png comes after the end of the run at 10s"},
      {{"--stop-at", "99999999999999999999s"}, "--stop-at: duration '99999999999999999999s' is too large"},
      {{"--stop-at", "36600d"}, "--stop-at: duration '36600d' is too large \\(the limit is 100 years"},
      {{"--state", at("hse.state")}, "hse.state, line 3: rcc.bdcr clocks the RTC from the HSE"},
      {{"--state", at("nosel.state")}, "nosel.state, line 3: rcc.bdcr enables the RTC with no clock chosen"},
      {{"--state", at("stopped.state")}, "stopped.state, line 8: bkp.dr1 says the clock was set, but .* RTC stopped"},
      {{"--state", at("prl0.state")}, "prl0.state, line 4: rtc.prl 0x0 would have the RTC count 32768 times"},
      {{"--state", at("huge.state")}, "huge.state, line 6: rtc.cnt 0x100000000 is too large"},
      {{"--state", at("dangling.state")},
       "--state: board state file '.*/dangling.state': cannot take its lock '.*/dangling.state.lock': it is a symbolic "
       "link to nothing, not a lock file this program made; remove it if no run is using it"},
      {{"--state", at("fifo.state")}, "cannot take its lock '.*/fifo.state.lock': it is a FIFO, not a lock file"},
      {{"--state", at(long_name)},
       "--state: cannot write '.*': the name is 249 bytes long, more than the 243 it may "
       "be \\(its temporary name is 12 bytes longer\\)"},
      {{"--vcd", at(long_name + ".vcd")}, "--vcd: cannot write '.*': the name is 253 bytes long, more than the 243"},
      {{"--shot", "1s:" + at("my.scenario"), "--scenario", at("my.scenario")},
       "--shot: '.*/my.scenario' is the same file as --scenario '.*/my.scenario': an output must not replace an input"},
      {{"--summary", at("hard.link"), "--scenario", at("my.scenario")},
       "--summary: '.*/hard.link' is the same file as --scenario '.*/my.scenario': an output must not replace"},
      {{"--summary", at("sub/../s.state"), "--state", at("s.state")},
       "--summary: '.*/sub/../s.state' is the same file as --state '.*/s.state': two outputs must not share a file"},
      {{"--summary", at("new.txt"), "--vcd", at("./new.txt")},
       "--vcd: '.*/./new.txt' is the same file as --summary '.*/new.txt': two outputs must not share a file"},
      {{"--summary", at("s.state.lock"), "--state", at("s.state")},
       "--summary: '.*/s.state.lock' is the same file as --state \\(its lock file\\)"},
      {{"--scenario", at("twice.scn")}, "twice.scn:2: shot: '.*/a.png' is the same file as .*twice.scn:1: shot"},
      {{"--scenario", at("up.scn")},
       "up.scn:1: shot ../escape.png: a picture is named inside the scenario's folder "
       "\\(or --out-dir\\), without '..' or a leading '/'"},
      {{"--scenario", at("abs.scn")}, "abs.scn:1: shot /.*/sub/abs.png: a picture is named inside"},
      {{"--scenario", at("ref.scn")}, "ref.scn:1: expect sub/../../ref.png: a picture is named inside"},
      {{"--stop-at", "10s", "--tap", "11s:5,10"},
       "--tap: 11s:5,10 does not come before the end of the run at 10s \\(--stop-at\\)"},
      {{"--stop-at", "10s", "--power-cycle-at", "10s"},
       "--power-cycle-at: 10s does not come before the end of the run"},
      {{"--stop-at", "10s", "--vcd", at("t.vcd"), "--vcd-from", "12s"},
       "--vcd-from: 12s comes after the end of the run"},
      {{"--stop-at", "end", "--scenario", at("my.scenario"), "--tap", "11m:5,10"},
       "--tap: 11m:5,10 does not come before the end of the run at 10m \\(--stop-at end: the scenario's last"},
      {{"--stop-at", "end", "--scenario", at("my.scenario"), "--shot", "11m:" + at("x.png")},
       "--shot: 11m:.*/x.png comes after the end of the run at 10m \\(--stop-at end"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a.substr(0, 60) + " ";
    SCOPED_TRACE(shown);
    if (c.needs_device && !device) {
      std::printf("skipped (no device node can be made here): %s\n", shown.c_str());
      continue;
    }
    std::vector<std::string> args = c.args;
    if (args[0] != "--stop-at") args.insert(args.begin(), {"--stop-at", "10s"});
    const auto before = snapshot(dir_);
    const Result r = runner_->run(args);
    EXPECT_EQ(snapshot(dir_), before) << "a file in the folder was changed, added or removed";
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(r.out.substr(0, 300), "") << "nothing ran";
    if (r.err.empty()) {
      ADD_FAILURE() << "no message";
      continue;
    }
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 300);
    EXPECT_TRUE(std::regex_search(r.err.substr(0, std::min<size_t>(r.err.size() - 1, 400)),
                                  std::regex(std::string("^Orvalis: .*") + c.message)))
        << r.err.substr(0, 300);
  }
}

TEST_F(HostileUse, ASummaryThatCannotBeWrittenFailsTheRun) {
  const std::string err = (root_ / "err").string();
  const int status = std::system((std::string(ORVALIS_PROGRAM) + " --stop-at 1s > /dev/full 2> " + err).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(err), "Orvalis: cannot write the summary to the standard output: No space left on device\n");
}

TEST_F(HostileUse, TheStateFileKeepsItsModeAndNoTemporaryNameIsWrittenThrough) {
  // A stale temporary file of the old fixed name, pointing elsewhere.
  write_file(at("keep.txt"), "precious\n");
  fs::create_symlink("keep.txt", at("s.state.new"));
  fs::create_symlink("keep.txt", at("s.state.part"));
  write_file(at("s.state"), running_state());
  ASSERT_EQ(::chmod(at("s.state").c_str(), 0640), 0);
  const Result r = runner_->run({"--stop-at", "3s", "--state", at("s.state"), "--shot", "2s:" + at("s.png")});
  ASSERT_EQ(r.exit, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(at("s.state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(at("keep.txt")), "precious\n");
  EXPECT_EQ(fs::read_symlink(at("s.state.new")), "keep.txt");
  EXPECT_NE(read_file(at("s.state")), running_state()) << "the clock ran on and was saved";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "s.png", "s.state", "s.state.new", "s.state.part"}));
}

TEST_F(HostileUse, ASecondRunOnTheSameStateFileIsRefusedWhileTheFirstRuns) {
  const std::string state = at("s.state");
  const pid_t first = runner_->start({"--stop-at", "100d", "--state", state, "--progress"});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(runner_->wait_running(first)) << read_file(root_ / "logs" / "err");
  Runner other(root_ / "logs2");
  const Result second = other.run({"--stop-at", "1s", "--state", state});
  EXPECT_EQ(second.exit, 2);
  EXPECT_NE(second.err.find("is in use by another run of the program"), std::string::npos) << second.err;
  ::kill(first, SIGTERM);
  const Result r = runner_->finish(first, kLimit);
  EXPECT_EQ(r.exit, 128 + SIGTERM) << r.err;
  // Once the first has ended the state is free again.
  const Result third = other.run({"--stop-at", "1s", "--state", state});
  EXPECT_EQ(third.exit, 0) << third.err;
}

TEST_F(HostileUse, TheTraceIsWrittenThroughNoSymlinkAndTwoRunsOnOneTraceBothFinish) {
  // A stale temporary file of the old fixed name, pointing elsewhere.
  write_file(at("keep.txt"), "precious\n");
  fs::create_symlink("keep.txt", at("t.vcd.part"));
  // Two runs at once on the same trace: each writes its own temporary file.
  Runner other(root_ / "logs2");
  const pid_t first = runner_->start({"--stop-at", "5s", "--vcd", at("t.vcd")});
  const pid_t second = other.start({"--stop-at", "5s", "--vcd", at("t.vcd")});
  const Result a = runner_->finish(first, kLimit), b = other.finish(second, kLimit);
  EXPECT_EQ(a.exit, 0) << a.err;
  EXPECT_EQ(b.exit, 0) << b.err;
  EXPECT_EQ(read_file(at("keep.txt")), "precious\n");
  EXPECT_EQ(fs::read_symlink(at("t.vcd.part")), "keep.txt");
  const std::string trace = read_file(at("t.vcd"));
  EXPECT_EQ(trace.rfind("$version", 0), 0u) << trace.substr(0, 200);
  size_t headers = 0;
  for (size_t at = trace.find("$enddefinitions"); at != std::string::npos; at = trace.find("$enddefinitions", at + 1))
    ++headers;
  EXPECT_EQ(headers, 1u) << "one run's whole trace";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "t.vcd", "t.vcd.part"}));
}

TEST_F(HostileUse, ASecondSignalOrAnErrorLeavesNoPartialTrace) {
  // Two signals of different kinds arrive as two (two of one kind may merge).
  const Result r = runner_->run({"--stop-at", "100d", "--vcd", at("t.vcd"), "--progress"}, {SIGINT, SIGTERM});
  EXPECT_EQ(r.exit, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(fs::is_empty(dir_)) << "no trace, no partial one";
  // A trace that cannot be moved to its name at the end: a folder took it.
  const pid_t pid = runner_->start({"--stop-at", "100d", "--vcd", at("t.vcd"), "--progress"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(runner_->wait_running(pid)) << read_file(root_ / "logs" / "err");
  fs::create_directory(at("t.vcd"));
  ::kill(pid, SIGINT);
  const Result failed = runner_->finish(pid, kLimit);
  EXPECT_EQ(failed.exit, 128 + SIGINT) << failed.err;
  EXPECT_NE(failed.err.find("trace: cannot write '" + at("t.vcd") + "': it is a folder"), std::string::npos)
      << failed.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t.vcd"}) << "the folder, and no partial trace";
}

// The seconds of "virtual time: H:MM:SS.mmm" in a summary; -1 for no summary.
int64_t summary_seconds(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("virtual time: (\\d+):(\\d\\d):(\\d\\d)\\.\\d\\d\\d"))) return -1;
  return std::stoll(m[1]) * 3600 + std::stoll(m[2]) * 60 + std::stoll(m[3]);
}

uint64_t saved_counter(const std::string& state) {
  std::smatch m;
  if (!std::regex_search(state, m, std::regex("rtc.cnt 0x([0-9A-F]+)"))) return 0;
  return std::stoull(m[1], nullptr, 16);
}

TEST_F(HostileUse, ASignalEndsTheRunWithTheClockSavedAndNoPartialFile) {
  constexpr uint64_t kStart = 819621000;  // 2026-12-22T08:30:00
  struct Case {
    std::vector<int> signals;
    const char* name;
  } cases[] = {{{SIGINT}, "SIGINT"}, {{SIGTERM}, "SIGTERM"}, {{SIGHUP}, "SIGHUP"}, {{SIGPIPE}, "SIGPIPE"}};
  // Weather only: the default day's taps set the clock on its time page, and
  // a fast run may reach that before the signal. The check it never reaches
  // is named.
  const std::string weather = (root_ / "weather.scenario").string();
  write_file(weather, "00:00 outdoor -5\n1200:00 expect page clock\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string state = at("s.state");
    const Result r = runner_->run({"--stop-at", "100d", "--start-time", "2026-12-22T08:30:00", "--state", state,
                                   "--scenario", weather, "--shot", "50d:" + at("late.png"), "--progress"},
                                  c.signals);
    EXPECT_EQ(r.exit, 128 + c.signals[0]) << r.err;
    EXPECT_NE(r.err.find(std::string("interrupted by ") + c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("weather.scenario:2: expect page clock at 1200:00:00 was not reached: the run ended at "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("checks: 0 of 1 held, 1 not reached"), std::string::npos) << r.out;
    const int64_t ran = summary_seconds(r.out);
    ASSERT_GE(ran, 0) << "the summary is printed: " << r.out;
    // The clock saved is the clock at the end of the interrupted run.
    const uint64_t counter = saved_counter(read_file(state));
    EXPECT_GE(counter + 1, kStart + static_cast<uint64_t>(ran));
    EXPECT_LE(counter, kStart + static_cast<uint64_t>(ran) + 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"s.state"}) << "no partial file, no lock file, no late shot";
    // And the next run goes on from it.
    const Result next = runner_->run({"--stop-at", "2s", "--state", state});
    EXPECT_EQ(next.exit, 0) << next.err;
    EXPECT_GE(saved_counter(read_file(state)), counter + 1);
  }
}

TEST_F(HostileUse, ASecondSignalEndsTheRunAtOnceLeavingNoPartialFile) {
  const std::string state = at("s.state");
  // Signals at once may come before the program has set up its handlers: it
  // then dies of the signal, which is as good; once it runs it ends with its
  // status.
  for (When when : {When::AtOnce, When::Running, When::Running}) {
    SCOPED_TRACE(when == When::AtOnce ? "at once" : "once running");
    // Two of one kind may merge into one: a SIGINT, then a SIGTERM.
    const Result r = runner_->run({"--stop-at", "100d", "--state", state, "--progress"}, {SIGINT, SIGTERM}, when);
    if (when == When::AtOnce)
      EXPECT_TRUE(r.exit == 128 + SIGINT || r.exit == 128 + SIGTERM || r.signal == SIGINT || r.signal == SIGTERM)
          << r.exit << " " << r.err;
    else
      EXPECT_EQ(r.exit, 128 + SIGTERM) << "the second signal ends it at once: " << r.err;
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename(), "s.state") << "only the state file, if saved at all";
    if (fs::exists(state)) {
      // Whatever was saved is whole.
      const Result next = runner_->run({"--stop-at", "1s", "--state", state});
      EXPECT_EQ(next.exit, 0) << next.err;
    }
  }
}

}  // namespace
