// The station's own image on the emulated core and the virtual board: a
// power cut inside the calibration record's write.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "calibration/spi_sniffer.h"
#include "elf_image.h"
#include "emulated_core.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

constexpr uint8_t kPageProgram = 0x83;  // buffer 1 to main memory, with erase
constexpr unsigned kRecordPages = 7;    // the marker and six fields

const image::ElfImage& firmware() {
  static const image::ElfImage elf = [] {
    image::ElfImage e;
    std::string error;
    if (!e.load(ORVALIS_FIRMWARE_IMAGE, error)) ADD_FAILURE() << error << " (make firmware builds it)";
    return e;
  }();
  return elf;
}

sim::BoardConfig with_person() {
  sim::BoardConfig c;
  c.calibrating_person = true;
  return c;
}

using Record = std::array<sim::Dataflash::Page, kRecordPages>;

Record record_of(sim::Board& board) {
  Record r;
  for (unsigned p = 0; p < kRecordPages; ++p) r[p] = board.dataflash().page(p);
  return r;
}

bool marker_set(const Record& r) { return std::memcmp(r[0].data(), "Calibr=OK", 9) == 0; }

// A record a calibration of this panel would not write: every field a
// little off what the person's taps give, but usable, so the station starts
// with it and its buttons answer the taps that lead to a new calibration.
void store_old_record(sim::Board& board) {
  const char* fields[] = {"Calibr=OK", "1999", "1899", "0.0862068900", "0.0680272100", "-16", "-18"};
  for (unsigned p = 0; p < kRecordPages; ++p) {
    sim::Dataflash::Page page;
    page.fill(0xFF);
    std::memcpy(page.data(), fields[p], std::strlen(fields[p]) + (p == 0 ? 0 : 1));
    board.dataflash().set_page(p, page);
  }
}

enum class Outcome { Old, New, Absent };

// What a cut leaves, against the record before the write and the one it
// writes: a marker over fields of which some are old and some new (or
// missing) is none of the three, and fails.
std::optional<Outcome> outcome(const Record& now, const Record& old_record, const Record& new_record) {
  if (!marker_set(now)) return Outcome::Absent;
  auto fields_of = [&](const Record& r) { return std::equal(now.begin() + 1, now.end(), r.begin() + 1); };
  if (marker_set(old_record) && fields_of(old_record)) return Outcome::Old;
  if (fields_of(new_record)) return Outcome::New;
  return std::nullopt;
}

// A write of the record and what a cut in it may leave.
struct Case {
  const char* name;
  bool old_record;                     // the dataflash holds one before
  std::vector<sim::StylusEvent> taps;  // besides the person's on the crosses
  std::vector<Outcome> reachable;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecordWrite : public ::testing::TestWithParam<Case> {
 protected:
  std::unique_ptr<sim::Board> board() const {
    auto b = std::make_unique<sim::Board>(with_person());
    if (GetParam().old_record) store_old_record(*b);
    b->schedule_stylus(GetParam().taps);
    return b;
  }
};

// The record is rewritten with its marker cleared first and written last, so
// a power cut at any instant of the write leaves it all old, all new or
// absent (the next start then calibrates), never torn. Each outcome that can
// be reached is: a fresh board's first start has no old record to keep; a
// calibration chosen on the settings menu rewrites the one the start loaded.
TEST_P(RecordWrite, APowerCutLeavesItAllOldAllNewOrAbsent) {
  // A run without a cut: when each page program of the write starts, and
  // the record before and after.
  std::vector<vmcu::Time> programs;
  Record old_record{}, new_record{};
  {
    auto b = board();
    old_record = record_of(*b);
    image::EmulatedCore core(b->mcu(), firmware());
    calib_test::SpiSniffer sniffer(b->mcu(), 'B', 6);
    while (b->now() < 45 * kSecond && !(marker_set(record_of(*b)) && record_of(*b) != old_record)) b->run_for(kSecond);
    ASSERT_TRUE(b->mcu().faults().empty()) << b->mcu().faults().begin()->first;
    for (const auto& t : sniffer.done)
      if (!t.mosi.empty() && t.mosi[0] == kPageProgram) programs.push_back(t.end);
    new_record = record_of(*b);
  }
  ASSERT_TRUE(marker_set(new_record)) << "the calibration was stored";
  ASSERT_FALSE(std::equal(new_record.begin() + 1, new_record.end(), old_record.begin() + 1))
      << "the new record must differ from the old in its fields";
  ASSERT_EQ(programs.size(), kRecordPages + 1) << "a page program for the marker cleared, each field, the marker";

  // Before the write, inside each page program, and after the last one.
  std::vector<vmcu::Time> cuts{programs.front() - 1 * vmcu::kUs, programs.back() + 50 * kMs};
  for (vmcu::Time program : programs) cuts.push_back(program + 5 * kMs);
  std::vector<Outcome> seen;
  for (vmcu::Time cut : cuts) {
    auto b = board();
    image::EmulatedCore core(b->mcu(), firmware());
    b->run_until(cut);
    b->power_off();
    const std::optional<Outcome> o = outcome(record_of(*b), old_record, new_record);
    ASSERT_TRUE(o.has_value()) << "a torn record after a cut at " << cut / vmcu::kUs << " us";
    seen.push_back(*o);
  }
  const Case& c = GetParam();
  for (Outcome o : {Outcome::Old, Outcome::New, Outcome::Absent}) {
    const bool reachable = std::find(c.reachable.begin(), c.reachable.end(), o) != c.reachable.end();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), o) != seen.end(), reachable)
        << (o == Outcome::Old   ? "all old"
            : o == Outcome::New ? "all new"
                                : "absent")
        << (reachable ? " never left" : " left where it cannot be");
  }
}

using Kind = sim::StylusEvent::Kind;
INSTANTIATE_TEST_SUITE_P(
    ImageStation, RecordWrite,
    ::testing::Values(Case{"FirstStart", false, {}, {Outcome::Absent, Outcome::New}},
                      // The big clock, then the middle of its page where the settings open on " Калибровка ".
                      Case{"CalibrationFromTheMenu",
                           true,
                           {{7 * kSecond, Kind::Press, 290, 16},
                            {7 * kSecond + 150 * kMs, Kind::Release},
                            {9 * kSecond, Kind::Press, 110, 140},
                            {9 * kSecond + 150 * kMs, Kind::Release}},
                           {Outcome::Old, Outcome::Absent, Outcome::New}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
