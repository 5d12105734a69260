// The board's state file (the battery-backed domain between runs) and the
// start-time option's parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "backup_domain.h"
#include "board.h"
#include "board_state.h"
#include "dataflash.h"

namespace {

using sim::Dataflash;
using vmcu::kSecond;

// The process id keeps runs going on at the same time apart; within one run each test has to pass
// its own name, or two tests would share a file.
std::string temp_path(const char* name) {
  return ::testing::TempDir() + "orvalis_" + name + "_" + std::to_string(::getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the caller's next line can
// already load the text; an existing file is truncated first.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(BoardState, BackupDomainSurvivesSaveAndLoad) {
  const std::string path = temp_path("roundtrip");
  std::string error;
  {
    sim::Board board;
    board.set_clock(819621000);
    board.mcu().advance(90 * kSecond);
    ASSERT_TRUE(sim::save_board_state(board, path, error)) << error;
  }
  // A second board, made after the first is gone, so that only the file can carry the count over:
  // 819621000 + 90 s gives 819621090.
  sim::Board board;
  ASSERT_TRUE(sim::load_board_state(board, path, error)) << error;
  vmcu::BackupDomain& domain = board.mcu().backup();
  EXPECT_EQ(domain.counter(), 819621090u);
  EXPECT_EQ(domain.data_register(1), 0xA5A5);
  EXPECT_TRUE(domain.rtc_clock_running());
  board.mcu().advance(10 * kSecond);
  EXPECT_EQ(domain.counter(), 819621100u);
  std::remove(path.c_str());
}

TEST(BoardState, WithoutTheBatteryNothingSurvives) {
  const std::string path = temp_path("nobattery");
  std::string error;
  {
    sim::Board board;
    board.set_clock(819621000);
    board.remove_battery();
    ASSERT_TRUE(sim::save_board_state(board, path, error)) << error;
  }
  EXPECT_EQ(read_file(path), "orvalis-board-state 2\nbattery 0x0\nend crc32 0FCB36A9\n");
  sim::Board board;
  // A count other than 0 before the load, so that the 0 below shows that the load cleared the
  // domain and did not just leave it alone.
  board.set_clock(5);
  ASSERT_TRUE(sim::load_board_state(board, path, error)) << error;
  EXPECT_EQ(board.mcu().backup().counter(), 0u);
  EXPECT_EQ(board.mcu().backup().data_register(1), 0);
  EXPECT_FALSE(board.mcu().backup().battery());
  std::remove(path.c_str());
}

// A saved file as a person edits it: version 1, which has no end line.
std::string as_version_1(std::string text) {
  text.replace(0, text.find('\n'), "orvalis-board-state 1");
  // The last match and all that follows it are dropped. Without a checksum an edited line reaches
  // the check of its own key or value.
  return text.substr(0, text.rfind("end crc32 "));
}

TEST(BoardState, CorruptFileIsRefusedWithFileLineAndReason) {
  const std::string path = temp_path("corrupt");
  std::string good;
  {
    sim::Board board;
    board.set_clock(1000);
    std::string error;
    ASSERT_TRUE(sim::save_board_state(board, path, error)) << error;
    good = as_version_1(read_file(path));
  }
  // Replaces the first match in a copy of the good text, so each case starts from an undamaged
  // file. If the text is not there, the expectation fails and replace then throws
  // std::out_of_range, because at is npos.
  auto with_line = [&](const std::string& find, const std::string& replace) {
    std::string text = good;
    const auto at = text.find(find);
    EXPECT_NE(at, std::string::npos) << find;
    return text.replace(at, find.size(), replace);
  };
  // The message is only the part of the error that is looked for. The count 1000 is saved as
  // 0x3E8. 0x1A5A5 needs 17 bits, one more than a backup register has. rtc.div may equal rtc.prl
  // but not exceed it: 0x7FFF is accepted and 0x8000 refused.
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"another format", "hello 1\n", "line 1: does not start with \"orvalis-board-state 2\""},
      {"a newer version", "orvalis-board-state 7\nbattery 1\n", "line 1: version 7 is not known"},
      {"empty", "\n# nothing\n", "is empty"},
      {"a key without value", with_line("rtc.cnt 0x3E8", "rtc.cnt"), "line 6: key rtc.cnt has no value"},
      {"not a number", with_line("rtc.cnt 0x3E8", "rtc.cnt 12:00"), "line 6: rtc.cnt 12:00 is not a number"},
      {"out of range", with_line("bkp.dr1 0xA5A5", "bkp.dr1 0x1A5A5"), "line 8: bkp.dr1 0x1A5A5 is out of range"},
      {"a key twice", with_line("battery 0x1", "battery 0x1\nbattery 0x1"), "line 3: key battery appears again"},
      {"an unknown key", good + "rtc.cnr 5\n", "line 21: unknown key rtc.cnr"},
      {"a missing key", with_line("rtc.alr 0xFFFFFFFF\n", ""), "key rtc.alr is missing"},
      {"divider above prescaler", with_line("rtc.div 0x7FFF", "rtc.div 0x8000"), "line 5: rtc.div is above rtc.prl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.text);
    sim::Board board;
    // 42 differs from the 1000 in the file, so a load that applied some keys before it met the
    // error would show in the counter.
    board.set_clock(42);
    std::string error;
    EXPECT_FALSE(sim::load_board_state(board, path, error));
    EXPECT_NE(error.find("board state file " + path), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(board.mcu().backup().counter(), 42u);  // the board is left as it was
    EXPECT_EQ(read_file(path), c.text);              // and the file untouched
  }
  std::string error;
  sim::Board board;
  EXPECT_FALSE(sim::load_board_state(board, path + ".absent", error));
  EXPECT_NE(error.find(path + ".absent: cannot be read"), std::string::npos) << error;
  std::remove(path.c_str());
}

// A station's state as it is saved: the clock running, the calibration and
// another page in the dataflash.
std::string saved_state(const std::string& path) {
  sim::Board board;
  board.set_clock(819621000);
  board.mcu().advance(90 * kSecond);
  Dataflash::Page calibration;
  // 0xFF is what erased flash reads as, so only the 36 bytes of the record make this page differ
  // from an erased one.
  calibration.fill(0xFF);
  const std::string record = "-0.1250000000 0.0937500000 -1357 220";
  std::copy(record.begin(), record.end(), calibration.begin());
  board.dataflash().set_page(0, calibration);
  Dataflash::Page other{};
  board.dataflash().set_page(700, other);
  std::string error;
  // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_TRUE(sim::save_board_state(board, path, error)) << error;
  return read_file(path);
}

TEST(BoardState, EveryCutAndEveryBitFlipOfASavedFileIsRefused) {
  const std::string path = temp_path("damaged");
  const std::string good = saved_state(path);
  ASSERT_GT(good.size(), 500u);
  sim::BoardStateContents contents;
  std::string error;
  ASSERT_TRUE(sim::parse_board_state(good, path, contents, error)) << error;
  const std::string canonical = sim::board_state_text(contents);
  EXPECT_EQ(canonical, good) << "read and written again, the file is the same";
  // A cut that leaves out only the last newline leaves everything there.
  for (size_t cut = 0; cut + 1 < good.size(); ++cut) {
    sim::BoardStateContents read;
    EXPECT_FALSE(sim::parse_board_state(good.substr(0, cut), path, read, error)) << "cut at " << cut;
    EXPECT_NE(error.find("board state file " + path), std::string::npos) << error;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // A CRC-32 reveals any single flipped bit in the text it covers, but flips in the end line
    // must be refused too. The characters 2 (0x32) and 1 (0x31) differ in two bits, so no single
    // flip turns the header into version 1, which has no checksum.
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      sim::BoardStateContents read;
      EXPECT_FALSE(sim::parse_board_state(flipped, path, read, error)) << "byte " << at << " bit " << bit;
    }
  }
  std::remove(path.c_str());
}

TEST(BoardState, ADamagedFileSaysWhatIsWrongAndIsLeftAsItWas) {
  const std::string path = temp_path("refused");
  const std::string good = saved_state(path);
  std::string flipped = good;
  // The searched text has 10 characters, so this is the first hexadecimal digit of the count:
  // 819621090 begins with 3, which becomes 2. The line stays well formed, and only the checksum
  // can tell.
  flipped[good.find("rtc.cnt 0x") + 10] ^= 1;  // one bit of the clock's count
  const std::string page_0 =
      good.substr(good.find("dataflash.page.0 "),
                  good.find('\n', good.find("dataflash.page.0 ")) - good.find("dataflash.page.0 ") + 1);
  // The key dataflash.page.0 has 16 characters, so the same contents follow a key spelled 0000.
  // The repeat can be found only by page number, not by key text. Version 1 is used because text
  // after an end line is refused for that alone.
  const std::string twice = as_version_1(good) + "dataflash.page.0000" + page_0.substr(16);
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"cut in its first line", good.substr(0, 31),
       "has no end line (\"end crc32 ...\" after line 2): the file was cut short"},
      {"cut inside a page", good.substr(0, good.find("-0.125") + 40), "has no end line"},
      {"cut in the end line", good.substr(0, good.size() - 3), "' is not \"end crc32\" and 8 hexadecimal digits"},
      {"a bit of the clock flipped", flipped, "the checksum of the lines before the end line is "},
      {"a line after the end", good + "battery 0x0\n", "text after the end line: the file is damaged"},
      {"a page given twice", twice, "dataflash.page.0000 is page 0 again (first on line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.text);
    sim::Board board;
    board.set_clock(42);
    std::string error;
    EXPECT_FALSE(sim::load_board_state(board, path, error));
    // With start position 0, rfind can match only at the very beginning, so the message has to
    // open with the file's name.
    EXPECT_EQ(error.rfind("board state file " + path, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(board.mcu().backup().counter(), 42u);
    // The text with the flipped clock bit, for one, still holds page 0 intact, so an erased page 0
    // shows that nothing was applied before the refusal.
    EXPECT_TRUE(board.dataflash().erased(0));
    EXPECT_EQ(read_file(path), c.text);
  }
  std::remove(path.c_str());
}

TEST(BoardState, AFileWrittenBeforeTheEndLineStillLoads) {
  const std::string path = temp_path("version1");
  const std::string good = saved_state(path);
  write_file(path, as_version_1(good));
  sim::Board board;
  std::string error;
  ASSERT_TRUE(sim::load_board_state(board, path, error)) << error;
  EXPECT_EQ(board.mcu().backup().counter(), 819621090u);
  EXPECT_FALSE(board.dataflash().erased(700));
  // The board is not advanced after the load, so the count is unchanged and the new file can be
  // compared byte for byte.
  ASSERT_TRUE(sim::save_board_state(board, path, error)) << error;
  EXPECT_EQ(read_file(path), good) << "saved again as the current version";
  std::remove(path.c_str());
}

TEST(StartTime, ParsesTheClockCount) {
  // 819621000 is 9486 days of 86400 s plus 30600 s, which is 08:30. The last case is the largest
  // count that 32 bits hold.
  struct Case {
    const char* text;
    uint32_t seconds;
  } cases[] = {
      {"2001-01-01T00:00:00", 0},
      {"2026-12-22T08:30:00", 819621000},
      {"2024-02-29T12:00:00", 730900800},
      {"2137-02-07T06:28:15", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    // Not 0, so that the first case's 0 must come from the parser.
    uint32_t s = 1;
    std::string error;
    EXPECT_TRUE(sim::parse_start_time(c.text, s, error)) << c.text << ": " << error;
    EXPECT_EQ(s, c.seconds) << c.text;
  }
}

TEST(StartTime, RejectsMalformedAndOutOfRangeTimes) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"2026-12-22 08:30:00", "expected the form 2026-12-22T08:30:00"},
      {"2026-12-22T08:30", "expected the form"},
      {"26-12-22T08:30:00", "expected the form"},
      {"", "expected the form"},
      {"2026-13-01T00:00:00", "month 13 is not 1..12"},
      {"2026-00-10T00:00:00", "month 0 is not 1..12"},
      {"2026-02-29T00:00:00", "day 29 is not in that month (1..28)"},
      {"2026-04-31T00:00:00", "day 31 is not in that month (1..30)"},
      {"2026-12-22T24:00:00", "the time of day is not"},
      {"2026-12-22T08:60:00", "the time of day is not"},
      {"2000-12-31T23:59:59", "before 2001-01-01T00:00:00"},
      {"2137-02-07T06:28:16", "after 2137-02-07T06:28:15"},
  };
  for (const auto& c : cases) {
    // A marker value: a refused text must leave the caller's variable untouched.
    uint32_t s = 7;
    std::string error;
    EXPECT_FALSE(sim::parse_start_time(c.text, s, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    EXPECT_EQ(s, 7u);
  }
}

}  // namespace
