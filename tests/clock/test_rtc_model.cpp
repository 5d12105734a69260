// The virtual MCU's backup domain: LSE, RTC, backup registers and their write
// protection, driven through the peripheral library as the firmware drives it.
#include <gtest/gtest.h>

#include "backup_domain.h"
#include "board.h"
#include "misc.h"
#include "stm32f10x_bkp.h"
#include "stm32f10x_pwr.h"
#include "stm32f10x_rcc.h"
#include "stm32f10x_rtc.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;

constexpr vmcu::Time kEdge = 30518;  // one LSE period, rounded up

void open_domain() {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  PWR_BackupAccessCmd(ENABLE);
}

// The RTC running from the LSE at 1 Hz, as the start-up leaves it.
void run_rtc(vmcu::Mcu& mcu) {
  open_domain();
  RCC_LSEConfig(RCC_LSE_ON);
  while (RCC_GetFlagStatus(RCC_FLAG_LSERDY) == RESET) mcu.advance(kMs);
  RCC_RTCCLKConfig(RCC_RTCCLKSource_LSE);
  RCC_RTCCLKCmd(ENABLE);
  RTC_WaitForSynchro();
  RTC_SetPrescaler(32767);
  RTC_WaitForLastTask();
}

class RtcModelTest : public ::testing::Test {
 protected:
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  vmcu::BackupDomain& domain = mcu.backup();

  void run_rtc() { ::run_rtc(mcu); }
  std::string faults() const {
    std::string all;
    for (const auto& [what, f] : mcu.faults()) all += what + "; ";
    return all;
  }
};

TEST_F(RtcModelTest, WritesWithoutBackupAccessAreIgnoredAndRecorded) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  struct Case {
    const char* what;
    void (*write)();
    bool (*landed)(vmcu::BackupDomain&);
    const char* fault;
  } cases[] = {
      {"BDCR", [] { RCC_LSEConfig(RCC_LSE_ON); }, [](vmcu::BackupDomain& d) { return (d.read_bdcr() & 1u) != 0; },
       "write of RCC BDCR while the backup domain is write-protected (PWR_CR DBP 0)"},
      // Without a running RTC clock an accepted write stays in progress.
      {"RTC CRH", [] { RTC_ITConfig(RTC_IT_SEC, ENABLE); },
       [](vmcu::BackupDomain&) { return RTC_GetFlagStatus(RTC_FLAG_RTOFF) == RESET; },
       "write of RTC CRH while the backup domain is write-protected (PWR_CR DBP 0)"},
      {"BKP DR1", [] { BKP_WriteBackupRegister(BKP_DR1, 0xA5A5); },
       [](vmcu::BackupDomain& d) { return d.data_register(1) == 0xA5A5; },
       "write of BKP DR1 while the backup domain is write-protected (PWR_CR DBP 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mcu.clear_faults();
    c.write();
    EXPECT_FALSE(c.landed(domain));
    EXPECT_EQ(mcu.faults().count(c.fault), 1u) << faults();
  }
  // With DBP set the same writes land.
  mcu.clear_faults();
  PWR_BackupAccessCmd(ENABLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    EXPECT_TRUE(c.landed(domain));
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(RtcModelTest, CrystalIsReadyAfterItsStartUpTime) {
  open_domain();
  RCC_LSEConfig(RCC_LSE_ON);
  const vmcu::Time on = mcu.now();
  mcu.advance(vmcu::kLseStartup - kMs);
  EXPECT_EQ(RCC_GetFlagStatus(RCC_FLAG_LSERDY), RESET);
  while (RCC_GetFlagStatus(RCC_FLAG_LSERDY) == RESET) mcu.advance(kUs);
  EXPECT_NEAR(static_cast<double>(mcu.now() - on), static_cast<double>(vmcu::kLseStartup), 2.0 * kUs);
  RCC_LSEConfig(RCC_LSE_OFF);
  EXPECT_EQ(RCC_GetFlagStatus(RCC_FLAG_LSERDY), RESET);
}

TEST(RtcModelDeadCrystal, NeverStarts) {
  sim::BoardConfig config;
  config.lse_dead = true;
  sim::Board board(config);
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR, ENABLE);
  PWR_BackupAccessCmd(ENABLE);
  RCC_LSEConfig(RCC_LSE_ON);
  board.mcu().advance(60 * kSecond);
  EXPECT_EQ(RCC_GetFlagStatus(RCC_FLAG_LSERDY), RESET);
}

TEST_F(RtcModelTest, CounterAdvancesOncePerSecondFromThePrescaler) {
  run_rtc();
  RTC_SetCounter(1000);
  RTC_WaitForLastTask();
  const vmcu::Time set = mcu.now();
  mcu.advance(kSecond - 10 * kUs);
  EXPECT_EQ(RTC_GetCounter(), 1000u);
  mcu.advance(20 * kUs);
  EXPECT_EQ(RTC_GetCounter(), 1001u);
  while (mcu.now() < set + 3600 * kSecond) mcu.advance(kSecond);
  EXPECT_EQ(RTC_GetCounter(), 1000u + 3600u);
  EXPECT_EQ(faults(), "");
}

TEST_F(RtcModelTest, WritesTakeEffectThreeEdgesLaterWithRtoffLowMeanwhile) {
  run_rtc();
  const vmcu::Time start = mcu.now();
  RTC_SetCounter(0x12345678);
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_RTOFF), RESET);
  EXPECT_NE(RTC_GetCounter(), 0x12345678u);
  RTC_WaitForLastTask();
  const vmcu::Time took = mcu.now() - start;
  EXPECT_GT(took, 2 * kEdge);
  EXPECT_LE(took, 3 * kEdge + kUs);
  EXPECT_EQ(RTC_GetCounter(), 0x12345678u);

  // Outside configuration mode the counter cannot be written; nor can
  // anything while a write is still in progress.
  RTC->CNTL = 0;
  RTC_SetCounter(5);
  RTC_ITConfig(RTC_IT_SEC, ENABLE);
  RTC_WaitForLastTask();
  EXPECT_EQ(RTC_GetCounter(), 5u);
  EXPECT_EQ(RTC->CRH, 0u);
  EXPECT_EQ(mcu.faults().count("write of RTC CNTL outside configuration mode (CNF 0)"), 1u) << faults();
  EXPECT_EQ(mcu.faults().count("write of RTC CRH while the previous write is in progress (RTOFF 0)"), 1u) << faults();
}

// The library's waits on the flags count the reads that cannot see a change
// instead of making them. Each must end at the read at which a plain loop of
// reads ends, wherever it starts between two clock edges and with other
// events of the board falling inside it.
TEST(RtcWaits, EndAtTheReadAPlainLoopOfReadsEndsAt) {
  struct Case {
    vmcu::Time offset;       // from the start-up's end to the wait's start
    vmcu::Time event_after;  // an event of the board inside the wait (0: none)
  } cases[] = {{0, 0}, {28, 0}, {1013, 0}, {kEdge - 3, 0}, {5000, 20 * kUs}, {7, 61 * kUs}, {77, 28}};
  enum class Wait { Write, Synchro };
  // Virtual time from the start of the wait to its end, and the flags then.
  auto wait = [](const Case& c, Wait which, bool plain) {
    sim::Board board;
    vmcu::Mcu& mcu = board.mcu();
    run_rtc(mcu);
    mcu.advance(c.offset);
    if (c.event_after) mcu.schedule(mcu.now() + c.event_after, [] {});
    const vmcu::Time start = mcu.now();
    const uint16_t flag = which == Wait::Write ? RTC_FLAG_RTOFF : RTC_FLAG_RSF;
    if (which == Wait::Write) {
      RTC_SetCounter(77);
      if (plain)
        while ((RTC->CRL & flag) == 0) {
        }
      else
        RTC_WaitForLastTask();
    } else if (plain) {
      RTC->CRL &= static_cast<uint16_t>(~RTC_FLAG_RSF);
      while ((RTC->CRL & flag) == 0) {
      }
    } else {
      RTC_WaitForSynchro();
    }
    EXPECT_TRUE(mcu.faults().empty());
    return std::pair{mcu.now() - start, static_cast<uint32_t>(RTC->CRL)};
  };
  for (const Case& c : cases) {
    for (Wait which : {Wait::Write, Wait::Synchro}) {
      SCOPED_TRACE(testing::Message() << (which == Wait::Write ? "last task" : "synchro") << " from +" << c.offset
                                      << " ns, event after " << c.event_after << " ns");
      const auto loop = wait(c, which, true);
      EXPECT_GT(loop.first, kEdge / 2);  // the wait is a real one
      EXPECT_EQ(wait(c, which, false), loop);
    }
  }
}

TEST_F(RtcModelTest, SystemResetKeepsTheDomainButNotAccessOrSynchronisation) {
  run_rtc();
  BKP_WriteBackupRegister(BKP_DR1, 0xA5A5);
  RTC_SetCounter(777);
  RTC_WaitForLastTask();
  RTC_ITConfig(RTC_IT_SEC, ENABLE);
  RTC_WaitForLastTask();

  mcu.system_reset();
  open_domain();
  // Until the next RTC clock edge the interface shows nothing of the core.
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_RSF), RESET);
  EXPECT_EQ(RTC_GetCounter(), 0u);
  EXPECT_EQ(RTC->CRH, 0u);  // the control registers are reset
  RTC_WaitForSynchro();
  EXPECT_EQ(RTC_GetCounter(), 777u);
  EXPECT_EQ(BKP_ReadBackupRegister(BKP_DR1), 0xA5A5);

  mcu.system_reset();
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  BKP_WriteBackupRegister(BKP_DR2, 1);  // DBP is 0 again
  EXPECT_EQ(BKP_ReadBackupRegister(BKP_DR2), 0);
  EXPECT_EQ(mcu.faults().size(), 1u) << faults();
}

TEST_F(RtcModelTest, BackupDomainResetClearsEverything) {
  run_rtc();
  BKP_WriteBackupRegister(BKP_DR1, 0xA5A5);
  BKP_WriteBackupRegister(BKP_DR10, 0x1234);
  RTC_SetCounter(99);
  RTC_WaitForLastTask();
  BKP_DeInit();
  EXPECT_EQ(BKP_ReadBackupRegister(BKP_DR1), 0);
  EXPECT_EQ(BKP_ReadBackupRegister(BKP_DR10), 0);
  EXPECT_EQ(RTC_GetCounter(), 0u);
  EXPECT_EQ(RCC->BDCR, 0u);  // LSE off, no RTC clock selected
  mcu.advance(5 * kSecond);
  EXPECT_EQ(RTC_GetCounter(), 0u);
  EXPECT_EQ(faults(), "");
}

// The counter is read in two halves: a second that carries into the high half
// between the two reads must not give a count 65536 off.
TEST_F(RtcModelTest, CounterReadAcrossACarryIntoTheHighHalf) {
  run_rtc();
  // Each pass starts a whole second with the write and reads a little
  // earlier before its end, so that the carry falls at every point of a read.
  for (vmcu::Time early = 0; early < 120; early += 2) {
    RTC_SetCounter(0x0001FFFF);
    RTC_WaitForLastTask();
    mcu.advance(kSecond - early);
    const uint32_t c = RTC_GetCounter();
    ASSERT_TRUE(c == 0x0001FFFFu || c == 0x00020000u) << std::hex << c << " read " << std::dec << early << " ns early";
  }
}

TEST_F(RtcModelTest, SecondInterruptIsRequestedEachSecondWhenEnabled) {
  static int taken;
  taken = 0;
  mcu.set_vector(vmcu::kExcIrq0 + RTC_IRQn, [] {
    ++taken;
    RTC_ClearITPendingBit(RTC_IT_SEC);
    RTC_WaitForLastTask();
  });
  run_rtc();
  const NVIC_InitTypeDef init = {RTC_IRQn, 0, 0, ENABLE};
  NVIC_Init(&init);
  mcu.advance(3 * kSecond);
  EXPECT_EQ(taken, 0);
  ASSERT_EQ(RTC_GetFlagStatus(RTC_FLAG_SEC), SET);
  RTC_ITConfig(RTC_IT_SEC, ENABLE);
  RTC_WaitForLastTask();
  // The line is flag AND enable: the flag set before asks as the enable lands.
  EXPECT_EQ(taken, 1);
  taken = 0;
  mcu.advance(10 * kSecond);
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(RTC_GetFlagStatus(RTC_FLAG_SEC), RESET);
  EXPECT_EQ(faults(), "");
}

TEST_F(RtcModelTest, NvicInitPacksThePriorityByteReadModifyWrite) {
  NVIC->IPR[0] = 0xA0B0C0D0u;
  const NVIC_InitTypeDef init = {RTC_IRQn, 2, 0, ENABLE};
  NVIC_Init(&init);
  EXPECT_EQ(NVIC->IPR[0], 0x20B0C0D0u);  // RTC is byte 3; four pre-emption bits at reset grouping
  EXPECT_TRUE(NVIC->ISER[0] & (1u << RTC_IRQn));
  const NVIC_InitTypeDef off = {RTC_IRQn, 0, 0, DISABLE};
  NVIC_Init(&off);
  EXPECT_FALSE(NVIC->ISER[0] & (1u << RTC_IRQn));
}

}  // namespace
