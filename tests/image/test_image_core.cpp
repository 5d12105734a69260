// The emulated core on the virtual MCU, with the small test programs of
// programs/: exceptions taken and returned as the chip does, masks read from
// the core, WFI skipping time, a bad access reported as a hard fault.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "elf_image.h"
#include "emulated_core.h"
#include "mcu.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

// One test program on a bare virtual MCU.
struct Program {
  explicit Program(const std::string& name) {
    std::string error;
    const bool loaded = elf.load(std::string(ORVALIS_IMAGE_PROGRAMS) + "/" + name + ".elf", error);
    EXPECT_TRUE(loaded) << error;
    core = std::make_unique<image::EmulatedCore>(mcu, elf);
    EXPECT_TRUE(core->ok()) << core->error();
  }
  uint32_t var(const std::string& name, uint32_t index = 0) {
    const auto s = elf.variable(name);
    EXPECT_TRUE(s) << name;
    uint32_t v = 0;
    if (s) core->read(s->address + 4 * index, &v, 4);
    return v;
  }
  std::string faults() const {
    std::string all;
    for (const auto& [what, f] : mcu.faults()) all += what + "\n";
    return all;
  }

  vmcu::Mcu mcu;
  image::ElfImage elf;
  std::unique_ptr<image::EmulatedCore> core;
};

TEST(ImageCore, SysTickPreemptsATaskThatNeverYields) {
  Program p("preempt");
  p.mcu.run_until(10 * kMs + kMs / 2);
  EXPECT_EQ(p.faults(), "");
  // One tick a millisecond, each with the loop having run on since the last.
  EXPECT_EQ(p.var("ticks"), 10u);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_GT(p.var("spins_at_tick", i), p.var("spins_at_tick", i - 1)) << i;
  // About a millisecond of a 5-cycle loop (an add, a load and store, the
  // branch and its wait states) between two ticks.
  const uint32_t per_ms = p.var("spins_at_tick", 5) - p.var("spins_at_tick", 4);
  EXPECT_GT(per_ms, 5000u);
  EXPECT_LT(per_ms, 72000u);
}

TEST(ImageCore, TaskSwitchesKeepEveryRegisterOfEachTask) {
  Program p("switch");
  p.mcu.run_until(5 * kSecond);
  EXPECT_EQ(p.faults(), "");
  EXPECT_GE(p.var("switches"), 4900u);
  EXPECT_EQ(p.var("failures", 0), 0u);
  EXPECT_EQ(p.var("failures", 1), 0u);
  // Both tasks ran their checks, thousands of rounds each.
  EXPECT_GT(p.var("rounds", 0), 1000u);
  EXPECT_GT(p.var("rounds", 1), 1000u);
}

TEST(ImageCore, InterruptMaskedByBasepriIsTakenWhenItDrops) {
  Program p("basepri");
  p.mcu.run_until(6 * kSecond);
  EXPECT_EQ(p.faults(), "");
  EXPECT_GE(p.var("seconds_masked"), 2u);
  EXPECT_EQ(p.var("irqs_while_masked"), 0u);
  EXPECT_EQ(p.var("pending_while_masked"), 1u);
  // Taken at once: the very next read after the mask dropped sees it.
  EXPECT_EQ(p.var("irqs_right_after"), 1u);
  EXPECT_GE(p.var("irqs"), 3u);  // and the seconds after it, unmasked
}

TEST(ImageCore, WfiWithNothingPendingSleepsUntilTheNextTick) {
  Program p("sleep");
  p.mcu.run_until(100 * kSecond + kMs);
  EXPECT_EQ(p.faults(), "");
  EXPECT_EQ(p.var("ticks"), 10000u);
  EXPECT_EQ(p.var("wakes"), 10000u);
  // A few dozen instructions a tick (the handler, the loop), none spent
  // waiting: the time went by asleep.
  EXPECT_LT(p.core->instructions(), 10000u * 40);
  EXPECT_GT(p.core->sleep_ns(), 99 * kSecond);
}

// A run stopped and started again many times, at instants that fall inside
// blocks, waits and sleeps, goes exactly as one run: the core resumes where
// it stood, with the same time.
TEST(ImageCore, ARunCutIntoSlicesGoesAsOneRun) {
  for (const char* name : {"doze", "preempt", "switch", "sleep", "basepri"}) {
    struct Figures {
      uint64_t instructions, cycles, sleep_ns, now;
      std::string faults;
      std::array<uint32_t, 3> doze;
    };
    auto run = [&](vmcu::Time slice) {
      Program p(name);
      constexpr vmcu::Time kEnd = 3 * kSecond + 123456;
      for (vmcu::Time t = slice; t < kEnd; t += slice) p.mcu.run_until(t);
      p.mcu.run_until(kEnd);
      std::array<uint32_t, 3> doze{};
      if (std::string(name) == "doze") doze = {p.var("ticks"), p.var("rounds"), p.var("spins")};
      return Figures{p.core->instructions(), p.core->cycles(), p.core->sleep_ns(), p.mcu.now(), p.faults(), doze};
    };
    const Figures whole = run(100 * kSecond), sliced = run(kMs / 3 + 17);
    EXPECT_EQ(whole.faults, "") << name;
    EXPECT_EQ(sliced.faults, "") << name;
    EXPECT_EQ(sliced.instructions, whole.instructions) << name;
    EXPECT_EQ(sliced.cycles, whole.cycles) << name;
    EXPECT_EQ(sliced.sleep_ns, whole.sleep_ns) << name;
    EXPECT_EQ(sliced.now, whole.now) << name;
    EXPECT_EQ(sliced.doze, whole.doze) << name;
  }
  // The doze program did work and slept at every tick.
  Program p("doze");
  p.mcu.run_until(kSecond + kMs / 2);
  EXPECT_EQ(p.var("ticks"), 1000u);
  EXPECT_EQ(p.var("rounds"), 1001u);
  EXPECT_GT(p.core->sleep_ns(), kSecond / 4);
}

TEST(ImageCore, CodeChangedInTheRamRunsAsChanged) {
  Program p("ramcode");
  p.mcu.run_until(10 * kMs);
  EXPECT_EQ(p.faults(), "");
  EXPECT_EQ(p.var("results", 0), 1000u);
  EXPECT_EQ(p.var("results", 1), 2u);
  EXPECT_EQ(p.var("results", 2), 3u);
}

TEST(ImageCore, BadAccessIsAHardFaultNamingThePcAndFunction) {
  Program p("badread");
  p.mcu.run_until(10 * kMs);
  const std::string faults = p.faults();
  const auto f = p.elf.function("planted_bad_read");
  ASSERT_TRUE(f);
  EXPECT_NE(faults.find("read of unmapped address 0x60000000"), std::string::npos) << faults;
  EXPECT_NE(faults.find("in planted_bad_read"), std::string::npos) << faults;
  EXPECT_NE(faults.find("hard fault"), std::string::npos) << faults;
  // The PC named lies inside the function.
  const size_t at = faults.find("PC 0x");
  ASSERT_NE(at, std::string::npos);
  const uint32_t pc = static_cast<uint32_t>(std::stoul(faults.substr(at + 3, 10), nullptr, 16));
  EXPECT_GE(pc, *f);
  EXPECT_LT(pc, *f + 16);
  // The fault handler took over: the code after the call never ran, and the
  // core stands still in it.
  EXPECT_EQ(p.var("before"), 1u);
  EXPECT_EQ(p.var("after"), 0u);
  EXPECT_EQ(p.core->active_exception(), 3);
}

}  // namespace
