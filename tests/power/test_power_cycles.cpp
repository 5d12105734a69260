// Power cuts inside one run: each life of the firmware starts as a fresh
// station does, whatever the cut interrupted; the clock's battery decides
// whether the time survives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup_domain.h"
#include "board.h"
#include "host_startup.h"
#include "life.h"
#include "main.h"
#include "mcu.h"
#include "adc.h"
#include "rcc.h"
#include "spi.h"
#include "system_control.h"
#include "timer.h"
#include "measure/station.h"
#include "rtc.h"
#include "task.h"
#include "calibration/stored_record.h"

namespace {

using power_test::describe_life;
using power_test::kJanuary15;
using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;
using vmcu::Time;

// Long enough for the start-up, the warm-up, the first sample and the first
// clock caption.
constexpr Time kLook = 70 * kSecond;

std::string fresh_life() {
  sim::Board board;
  board.set_clock(kJanuary15);
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  board.run_until(kLook);
  return describe_life(board);
}

// Runs the board in small steps until `moment` holds (or `limit` passes).
bool run_until_moment(sim::Board& board, Time step, Time limit, const std::function<bool()>& moment) {
  while (board.now() < limit) {
    if (moment()) return true;
    board.run_for(step);
  }
  return false;
}

TEST(PowerCycle, TwoBoardsOneAfterTheOtherLiveTheSameFirstLife) {
  // A second board in the same process starts from the same RAM as the first:
  // nothing of the first one's firmware is left.
  EXPECT_EQ(fresh_life(), fresh_life());
}

// What a task does to open the settings and to come back from them, as the
// touch task hands over: the main task deleted, the settings task created
// 500 ms later, then the way back with a fresh main task at priority 1.
void vSettingsVisit(void*) {
  PageSetting = SET_ALL_SETTING;
  vTaskDelete(xMainTaskHandle);
  vTaskDelay(500);
  xTaskCreate(vSettingTask, "SettingTask", 192, nullptr, 1, &xSettingTaskHandle);
  vTaskDelay(1000);
  PageSetting = SET_NONE;
  cntMin = 0;
  vTaskDelete(xSettingTaskHandle);
  vTaskDelay(500);
  xTaskCreate(vMainTask, "MainTask", 256, nullptr, 1, &xMainTaskHandle);
  vTaskDelete(nullptr);
}

bool task_exists(const char* name) {
  std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks());
  all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
  for (const auto& t : all)
    if (std::string(t.pcTaskName) == name && t.eCurrentState != eDeleted) return true;
  return false;
}

struct CutCase {
  const char* name;
  // Brings the first life to the instant of the cut; false if it never came.
  std::function<bool(sim::Board&)> reach;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutMidway : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutMidway, TheNextLifeStartsClean) {
  const std::string fresh = fresh_life();

  sim::Board board;
  board.set_clock(kJanuary15);
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  ASSERT_TRUE(GetParam().reach(board)) << "the moment of the cut never came";
  board.power_off();
  board.run_for(1 * kSecond);
  EXPECT_EQ(board.panel().screen(10, 20), 0x0000) << "a panel without power shows nothing";
  const Time on = board.now();
  board.power_on();
  board.run_until(on + kLook);
  EXPECT_EQ(describe_life(board), fresh);
  EXPECT_EQ(board.power_cycles(), 1u);
}

const CutCase kCuts[] = {
    // The main task draws a graph page after a page switch, part of it on
    // the screen already.
    {"GraphRedraw",
     [](sim::Board& board) {
       board.run_until(5 * kSecond);
       station_test::run_until_main_waits(board);
       station_test::request_page(TERMO_ULICA);
       if (!run_until_moment(board, kMs, board.now() + 3 * kSecond, [] { return PageNumber == TERMO_ULICA; }))
         return false;
       uint64_t cycles = board.panel().data_cycles();
       return run_until_moment(board, 20 * kUs, board.now() + 3 * kSecond, [&] {
         const bool drawing = board.panel().data_cycles() != cycles && eTaskGetState(xMainTaskHandle) != eBlocked;
         cycles = board.panel().data_cycles();
         return drawing;
       });
     }},
    // The first sample pass reads the thermometers: mid-transaction, the bus
    // low and a dozen bits into it.
    {"OneWireReading",
     [](sim::Board& board) {
       return run_until_moment(board, 20 * kUs, 20 * kSecond, [&] {
         return !board.mcu().gpio('B').level(1) && board.thermometer(0).written_bits().size() >= 12;
       });
     }},
    // Half a second into opening the settings: the main task is gone, the
    // settings task not there yet.
    {"SettingsOpening",
     [](sim::Board& board) {
       board.run_until(5 * kSecond);
       station_test::run_until_main_waits(board);
       xTaskCreate(vSettingsVisit, "Visit", 256, nullptr, 1, nullptr);
       board.run_for(250 * kMs);
       return !task_exists("MainTask") && !task_exists("SettingTask") && PageSetting == SET_ALL_SETTING;
     }},
    // The settings task runs.
    {"SettingsOpen",
     [](sim::Board& board) {
       board.run_until(5 * kSecond);
       station_test::run_until_main_waits(board);
       xTaskCreate(vSettingsVisit, "Visit", 256, nullptr, 1, nullptr);
       board.run_for(1000 * kMs);
       return task_exists("SettingTask") && !task_exists("MainTask");
     }},
    // The start-up reads the calibration record: a byte on SPI1 half clocked,
    // the dataflash selected. The pins fall with the power, and a board
    // without power selects nothing: no fault of two chip selects low.
    {"DataflashByte",
     [](sim::Board& board) {
       return run_until_moment(board, 1 * kUs, 3 * kSecond, [&] {
         return board.mcu().spi1().busy() && !board.mcu().gpio('B').level(6) && board.mcu().gpio('A').level(4);
       });
     }},
    // Back from the settings: a main task at priority 1, and the deleted
    // tasks' memory maybe not yet given back.
    {"BackFromTheSettings",
     [](sim::Board& board) {
       board.run_until(5 * kSecond);
       station_test::run_until_main_waits(board);
       xTaskCreate(vSettingsVisit, "Visit", 256, nullptr, 1, nullptr);
       board.run_for(2500 * kMs);
       return task_exists("MainTask") && uxTaskPriorityGet(xMainTaskHandle) == 1 && !task_exists("SettingTask");
     }},
};

INSTANTIATE_TEST_SUITE_P(Power, CutMidway, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// The battery decides what the clock knows after a cut. The stamps count from
// the first power-on; the clock was set to 2026-01-15 00:00:00 then.
struct BatteryCase {
  const char* name;
  const char* scenario;
  bool time_kept;
  friend void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }
};

class BatteryAtTheCut : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryAtTheCut, DecidesBetweenTheKeptTimeAndTheEpoch) {
  std::string error;
  const auto scenario = sim::Scenario::parse(GetParam().scenario, "test.scn", error);
  ASSERT_TRUE(scenario) << error;
  sim::Board board;
  board.set_clock(kJanuary15);
  board.apply(*scenario);
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  board.run_until(60 * kSecond);
  ASSERT_EQ(board.power_cycles(), 1u);
  const Time on = board.lives().back().on;
  const auto ran = static_cast<uint32_t>((board.now() - on) / kSecond);

  vmcu::BackupDomain& domain = board.mcu().backup();
  EXPECT_EQ(domain.data_register(1), RTC_MARKER);
  EXPECT_TRUE(board.mcu().faults().empty());
  if (GetParam().time_kept) {
    // The counter ran on through the cut; the main task read it at its start.
    EXPECT_NEAR(domain.counter(), kJanuary15 + 60, 1);
    EXPECT_EQ(ftime.year, 2026);
    EXPECT_EQ(ftime.day, 15);
  } else {
    // The first-start path: the domain configured anew (the crystal started
    // again) and the clock counting from the epoch.
    // It started after the one-second settling pause and the crystal's start-up.
    EXPECT_LE(domain.counter(), ran - 2);
    EXPECT_GE(domain.counter() + 6, ran);
    EXPECT_EQ(ftime.year, 2001);
    EXPECT_EQ(ftime.month, 1);
  }
}

const BatteryCase kBatteryCases[] = {
    {"InAtTheCut", "00:00:20 power cycle 3s\n", true},
    {"OutAtTheCut", "00:00:10 battery out\n00:00:20 power cycle 3s\n", false},
    {"OutAndBackBeforeTheCut", "00:00:10 battery out\n00:00:15 battery in\n00:00:20 power cycle 3s\n", true},
    {"OutWhileThePowerIsOff", "00:00:20 power off\n00:00:21 battery out\n00:00:22 battery in\n00:00:25 power on\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Power, BatteryAtTheCut, ::testing::ValuesIn(kBatteryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The chip after a power-on, before the firmware runs: every register as on a
// board that was never powered before, whatever the life before configured.
std::vector<uint32_t> chip_registers(vmcu::Mcu& mcu) {
  std::vector<uint32_t> regs;
  auto block = [&](vmcu::Peripheral& p, uint32_t size) {
    for (uint32_t offset = 0; offset < size; offset += 4) regs.push_back(p.read(offset));
  };
  for (char port : {'A', 'B', 'C'}) block(mcu.gpio(port), 0x1C);
  block(mcu.rcc(), 0x28);
  block(mcu.spi1(), 0x24);
  block(mcu.tim4(), 0x50);
  block(mcu.adc1(), 0x50);
  block(mcu.scs(), 0x1000);
  regs.push_back(mcu.read(0x40022000u));  // the flash interface's access control
  regs.push_back(mcu.primask());
  regs.push_back(mcu.basepri());
  regs.push_back(static_cast<uint32_t>(mcu.active_exception()));
  for (int e = 0; e < vmcu::kNumExceptions; ++e) regs.push_back(mcu.pending(e));
  return regs;
}

TEST(PowerCycle, AfterACutEveryRegisterIsAtItsResetValue) {
  std::vector<uint32_t> fresh;
  {
    sim::Board board;
    board.set_clock(kJanuary15);
    fresh = chip_registers(board.mcu());
  }
  sim::Board board;
  board.set_clock(kJanuary15);
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  board.run_until(70 * kSecond);
  board.power_off();
  board.run_for(kSecond);
  board.power_on();
  const std::vector<uint32_t> after = chip_registers(board.mcu());
  ASSERT_EQ(after.size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(after[i], fresh[i]) << "register " << i;
  for (char port : {'A', 'B', 'C'})
    for (unsigned pin = 0; pin < 16; ++pin)
      EXPECT_EQ(board.mcu().gpio(port).mode(pin), vmcu::PinMode::Floating) << port << pin;
}

// The lives the summary reports, with the firmware stopped exactly at each cut.
TEST(PowerCycle, LivesEndAtTheirCutsAndStartAtTheirPowerOns) {
  sim::Board board;
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  board.schedule_power(sim::PowerEvent{90 * kSecond + 123 * kUs, sim::PowerEvent::Kind::Cycle, 2 * kSecond});
  board.schedule_power(sim::PowerEvent{30 * kSecond, sim::PowerEvent::Kind::Off, 0});
  board.schedule_power(sim::PowerEvent{40 * kSecond, sim::PowerEvent::Kind::On, 0});
  board.run_until(35 * kSecond);
  EXPECT_FALSE(board.powered());
  EXPECT_EQ(board.mcu().cpu().contexts(), 0u) << "the first life's coroutines are dropped";
  board.run_until(120 * kSecond);
  ASSERT_EQ(board.lives().size(), 3u);
  EXPECT_EQ(board.lives()[0].off, 30 * kSecond);
  EXPECT_EQ(board.lives()[1].on, 40 * kSecond);
  EXPECT_EQ(board.lives()[1].off, 90 * kSecond + 123 * kUs);
  EXPECT_EQ(board.lives()[2].on, 92 * kSecond + 123 * kUs);
  EXPECT_FALSE(board.lives()[2].ended);
  // Four tasks and the reset context, no more: nothing of the earlier lives.
  EXPECT_EQ(board.mcu().cpu().contexts(), 5u);
  EXPECT_TRUE(board.mcu().faults().empty());
}

}  // namespace
