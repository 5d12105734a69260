// STM32F103 (medium density) register map: the peripherals this firmware uses,
// as structs of register words at their reference-manual addresses.
#pragma once

#include <cstdint>

#include "address_space.h"
#include "io_reg.h"

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;

enum FunctionalState { DISABLE = 0, ENABLE = 1 };
enum FlagStatus { RESET = 0, SET = 1 };
using ITStatus = FlagStatus;

// Exception and interrupt numbers (negative: core exceptions).
enum IRQn_Type : int {
  SVCall_IRQn = -5,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  RTC_IRQn = 3,
};

// ---- memory map ----
// The regions themselves: address_space.h.
constexpr uint32_t APB1PERIPH_BASE = PERIPH_BASE;
constexpr uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x10000u;
constexpr uint32_t AHBPERIPH_BASE = PERIPH_BASE + 0x20000u;

constexpr uint32_t TIM4_BASE = APB1PERIPH_BASE + 0x0800u;
constexpr uint32_t RTC_BASE = APB1PERIPH_BASE + 0x2800u;
constexpr uint32_t BKP_BASE = APB1PERIPH_BASE + 0x6C00u;
constexpr uint32_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
constexpr uint32_t AFIO_BASE = APB2PERIPH_BASE + 0x0000u;
constexpr uint32_t GPIOA_BASE = APB2PERIPH_BASE + 0x0800u;
constexpr uint32_t GPIOB_BASE = APB2PERIPH_BASE + 0x0C00u;
constexpr uint32_t GPIOC_BASE = APB2PERIPH_BASE + 0x1000u;
constexpr uint32_t ADC1_BASE = APB2PERIPH_BASE + 0x2400u;
constexpr uint32_t SPI1_BASE = APB2PERIPH_BASE + 0x3000u;
constexpr uint32_t RCC_BASE = AHBPERIPH_BASE + 0x1000u;
constexpr uint32_t FLASH_R_BASE = AHBPERIPH_BASE + 0x2000u;

constexpr uint32_t SCS_BASE = PPB_BASE + 0xE000u;
constexpr uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
constexpr uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
constexpr uint32_t SCB_BASE = SCS_BASE + 0x0D00u;
constexpr uint32_t CoreDebug_BASE = SCS_BASE + 0x0DF0u;
constexpr uint32_t DWT_BASE = PPB_BASE + 0x1000u;

// ---- register structs ----
struct GPIO_TypeDef {
  IoReg CRL, CRH, IDR, ODR, BSRR, BRR, LCKR;
};

struct AFIO_TypeDef {
  IoReg EVCR, MAPR, EXTICR[4];
};

struct RCC_TypeDef {
  IoReg CR, CFGR, CIR, APB2RSTR, APB1RSTR, AHBENR, APB2ENR, APB1ENR, BDCR, CSR;
};

struct FLASH_TypeDef {
  IoReg ACR, KEYR, OPTKEYR, SR, CR, AR, RESERVED, OBR, WRPR;
};

struct SPI_TypeDef {
  IoReg CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
};

struct ADC_TypeDef {
  IoReg SR, CR1, CR2, SMPR1, SMPR2, JOFR1, JOFR2, JOFR3, JOFR4, HTR, LTR, SQR1, SQR2, SQR3, JSQR, JDR1, JDR2, JDR3,
      JDR4, DR;
};

struct TIM_TypeDef {
  IoReg CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR, CCR1, CCR2, CCR3, CCR4, BDTR, DCR, DMAR;
};

struct RTC_TypeDef {
  IoReg CRH, CRL, PRLH, PRLL, DIVH, DIVL, CNTH, CNTL, ALRH, ALRL;
};

struct BKP_TypeDef {
  IoReg RESERVED0;
  IoReg DR1, DR2, DR3, DR4, DR5, DR6, DR7, DR8, DR9, DR10;
  IoReg RTCCR, CR, CSR;
};

struct PWR_TypeDef {
  IoReg CR, CSR;
};

struct SysTick_Type {
  IoReg CTRL, LOAD, VAL, CALIB;
};

// Priority bytes are packed four to a word, as in the chip's IPR registers.
struct NVIC_Type {
  IoReg ISER[8];
  IoReg RESERVED0[24];
  IoReg ICER[8];
  IoReg RESERVED1[24];
  IoReg ISPR[8];
  IoReg RESERVED2[24];
  IoReg ICPR[8];
  IoReg RESERVED3[24];
  IoReg IABR[8];
  IoReg RESERVED4[56];
  IoReg IPR[60];
};

struct SCB_Type {
  IoReg CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR[3], SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
};

struct CoreDebug_Type {
  IoReg DHCSR, DCRSR, DCRDR, DEMCR;
};

struct DWT_Type {
  IoReg CTRL, CYCCNT;
};

static_assert(sizeof(GPIO_TypeDef) == 0x1C);
static_assert(sizeof(RCC_TypeDef) == 0x28);
static_assert(sizeof(ADC_TypeDef) == 0x50);
static_assert(sizeof(TIM_TypeDef) == 0x50);
static_assert(sizeof(BKP_TypeDef) == 0x38);
static_assert(sizeof(NVIC_Type) == 0x3F0);
static_assert(sizeof(SCB_Type) == 0x40);

#define GPIOA (periph_at<GPIO_TypeDef>(GPIOA_BASE))
#define GPIOB (periph_at<GPIO_TypeDef>(GPIOB_BASE))
#define GPIOC (periph_at<GPIO_TypeDef>(GPIOC_BASE))
#define AFIO (periph_at<AFIO_TypeDef>(AFIO_BASE))
#define RCC (periph_at<RCC_TypeDef>(RCC_BASE))
#define FLASH (periph_at<FLASH_TypeDef>(FLASH_R_BASE))
#define SPI1 (periph_at<SPI_TypeDef>(SPI1_BASE))
#define ADC1 (periph_at<ADC_TypeDef>(ADC1_BASE))
#define TIM4 (periph_at<TIM_TypeDef>(TIM4_BASE))
#define RTC (periph_at<RTC_TypeDef>(RTC_BASE))
#define BKP (periph_at<BKP_TypeDef>(BKP_BASE))
#define PWR (periph_at<PWR_TypeDef>(PWR_BASE))
#define SysTick (periph_at<SysTick_Type>(SysTick_BASE))
#define NVIC (periph_at<NVIC_Type>(NVIC_BASE))
#define SCB (periph_at<SCB_Type>(SCB_BASE))
#define CoreDebug (periph_at<CoreDebug_Type>(CoreDebug_BASE))
#define DWT (periph_at<DWT_Type>(DWT_BASE))

// ---- bit-band ----
// The alias word of bit `bitnum` of the register at `addr`.
constexpr uint32_t BITBAND(uint32_t addr, uint32_t bitnum) {
  return (addr & 0xF0000000u) + 0x2000000u + ((addr & 0xFFFFFu) << 5) + (bitnum << 2);
}
#define MEM_ADDR(addr) (*periph_at<IoReg>(addr))
#define BIT_ADDR(addr, bitnum) MEM_ADDR(BITBAND((addr), (bitnum)))

constexpr uint32_t GPIOA_ODR_Addr = GPIOA_BASE + 12;
constexpr uint32_t GPIOB_ODR_Addr = GPIOB_BASE + 12;
constexpr uint32_t GPIOC_ODR_Addr = GPIOC_BASE + 12;
constexpr uint32_t GPIOA_IDR_Addr = GPIOA_BASE + 8;
constexpr uint32_t GPIOB_IDR_Addr = GPIOB_BASE + 8;
constexpr uint32_t GPIOC_IDR_Addr = GPIOC_BASE + 8;

#define PAout(n) BIT_ADDR(GPIOA_ODR_Addr, n)
#define PAin(n) BIT_ADDR(GPIOA_IDR_Addr, n)
#define PBout(n) BIT_ADDR(GPIOB_ODR_Addr, n)
#define PBin(n) BIT_ADDR(GPIOB_IDR_Addr, n)
#define PCout(n) BIT_ADDR(GPIOC_ODR_Addr, n)
#define PCin(n) BIT_ADDR(GPIOC_IDR_Addr, n)

// ---- core clock ----
extern uint32_t SystemCoreClock;  // 72 MHz after the clock tree is set up
