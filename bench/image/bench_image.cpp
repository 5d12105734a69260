// How fast the chip's image runs on the emulated core: a day of the default
// scenario on the outdoor graph page (the station calibrated before, the
// page chosen by a tap after the start), in virtual seconds per wall second,
// with the emulated instructions per wall second and per virtual day.
//
//   bench_image [HOURS]   the run's length in virtual hours (default 1, the
//                         first hour with the start; `make bench-long` runs 24)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "board.h"
#include "calibration/stored_record.h"
#include "elf_image.h"
#include "emulated_core.h"
#include "measure/station.h"

namespace {

using vmcu::kSecond;
constexpr uint8_t kOutdoorPage = TERMO_ULICA;

// The default day without its visitor's taps, and one tap on the outdoor
// page's button after the start.
sim::Scenario day_on_the_outdoor_page() {
  std::string text = station_test::default_day_without_stylus();
  text += "00:00:12 tap 28 16\n";
  std::string error;
  auto parsed = sim::Scenario::parse(text, "default winter day on the outdoor page", error);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return *parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 1.0;
  image::ElfImage elf;
  std::string error;
  if (!elf.load(ORVALIS_FIRMWARE_IMAGE, error)) {
    std::fprintf(stderr, "bench_image: %s (make firmware builds it)\n", error.c_str());
    return 1;
  }
  sim::Board board;
  board.set_clock(station_test::kJanuary15);
  board.apply(day_on_the_outdoor_page());
  calib_test::store_calibration(board);
  image::EmulatedCore core(board.mcu(), elf);
  const vmcu::Time end = static_cast<vmcu::Time>(hours * 3600) * kSecond;
  const auto t0 = std::chrono::steady_clock::now();
  board.run_until(end);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double virtual_s = static_cast<double>(end) / kSecond;
  const uint8_t page = [&] {
    uint8_t p = 0;
    if (const auto s = elf.variable("PageNumber")) core.read(s->address, &p, 1);
    return p;
  }();
  std::printf("bench_image: the chip's image, %.1f h of the default day on the outdoor graph page%s\n", hours,
              board.mcu().faults().empty() && page == kOutdoorPage ? "" : " (NOT on the page, or with faults)");
  std::printf("  %-52s %12.0f virtual s / wall s  (%.1f s of wall time; a day at this speed in %.0f s)\n", "speed",
              virtual_s / wall, wall, wall * 86400 / virtual_s);
  std::printf("  %-52s %12.1f M / wall s\n", "emulated instructions",
              static_cast<double>(core.instructions()) / wall / 1e6);
  std::printf("  %-52s %12.2f G (%.0f M busy-wait iterations skipped)\n", "emulated instructions per virtual day",
              static_cast<double>(core.instructions()) * 86400 / virtual_s / 1e9,
              static_cast<double>(core.skipped_wait_iterations()) * 86400 / virtual_s / 1e6);
  std::printf("  %-52s %12s\n", "RAM stores on the emulator's fast path", core.fast_ram_stores() ? "yes" : "NO");
  std::printf("  %-52s %12.1f s a day asleep in WFI, %llu exceptions\n", "the core",
              static_cast<double>(core.sleep_ns()) * 86400 / virtual_s / 1e9,
              static_cast<unsigned long long>(core.exceptions().taken()));
  return 0;
}
