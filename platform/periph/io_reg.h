// One peripheral register word.
//
// On the chip a register is a volatile word at its reference-manual address.
// On the host the peripheral structs live in a shadow block laid out like the
// chip's address space; an IoReg there holds no value of its own: reading or
// writing it reaches the virtual MCU's model of that peripheral at the
// register's chip address, so the same firmware line drives the model. The
// usual way there is inline (BusPath below): the register's page, its
// handler, and the access's cost added to the time.
#pragma once

#include <cstdint>

#include "address_space.h"

#if defined(ORVALIS_TARGET)

using IoReg = volatile uint32_t;

// Peripheral structs sit at their chip addresses.
template <typename T>
inline T* periph_at(uint32_t address) { return reinterpret_cast<T*>(address); }

// Reads a register until the bits in `mask` read `want`; gives the last value.
inline uint32_t wait_for_bits(const IoReg& reg, uint32_t mask, uint32_t want) {
  uint32_t v;
  while (((v = reg) & mask) != want) {
  }
  return v;
}

#else

#include <array>
#include <atomic>
#include <cstddef>

namespace vmcu {

// Virtual time in nanoseconds since power-on.
using Time = uint64_t;
// A register access costs two core cycles at 72 MHz.
constexpr Time kRegisterAccess = 28;

class Peripheral;

// The one-step path of an access, kept by the MCU the firmware reaches and
// followed inline by every register access of the firmware: tables of the
// peripheral region's 1 KiB pages and of the core's 4 KiB pages, each open
// (mapped, its clock on) or not, with the handlers of its peripheral; and the
// time, with the quiet time before which an access only adds its cost.
// Anything else (a closed page, an address outside both regions, an access
// that reaches the quiet time) takes the MCU's slow path. A signal handler
// asking for a stop sets the quiet time to 0, hence the atomic.
struct BusPath {
  using ReadFn = uint32_t (*)(Peripheral*, uint32_t);
  using WriteFn = void (*)(Peripheral*, uint32_t, uint32_t);
  using WriteBitFn = void (*)(Peripheral*, uint32_t, unsigned, uint32_t);
  struct Page {
    Peripheral* p = nullptr;
    ReadFn read = nullptr;
    WriteFn write = nullptr;
    WriteBitFn write_bit = nullptr;
    uint32_t base = 0;  // of its peripheral, as an offset into the region
    bool open = false;
  };
  static constexpr uint32_t kBase = PERIPH_BASE;
  static constexpr uint32_t kSize = PERIPH_SIZE;
  static constexpr uint32_t kPageShift = 10;
  static constexpr size_t kPages = kSize >> kPageShift;
  // The core's registers (SysTick, NVIC, SCB, DWT) in 4 KiB pages.
  static constexpr uint32_t kCoreBase = PPB_BASE, kCoreSize = PPB_SIZE;
  static constexpr uint32_t kCorePageShift = 12;
  static constexpr size_t kCorePages = kCoreSize >> kCorePageShift;

  Time now = 0;
  std::atomic<Time> quiet_until{0};
  uint64_t slow_runs = 0;  // times the slow path ran events or looked at interrupts
  std::array<Page, kPages> pages{};
  std::array<Page, kCorePages> core_pages{};  // `base` an offset into the core's region
};

// The path of the MCU last created; with none, one whose pages are all closed.
extern BusPath* g_path;

// Shadow blocks laid out like the chip's address space: the peripheral
// region, its bit-band alias and the core's registers. The IoReg objects in
// them are never read or written, only their addresses are used.
struct Shadow {
  static constexpr uint32_t kAliasBase = PERIPH_BB_BASE, kAliasSize = BusPath::kSize << 5;
  static constexpr uint32_t kCoreBase = BusPath::kCoreBase, kCoreSize = BusPath::kCoreSize;
  alignas(4) char periph[BusPath::kSize];
  alignas(4) char alias[kAliasSize];
  alignas(4) char core[kCoreSize];
};
extern Shadow g_shadow;

// The shadow word of a chip address; aborts for an address outside the map.
[[noreturn]] void no_shadow(uint32_t address);
inline void* shadow_of(uint32_t address) {
  if (address - BusPath::kBase < BusPath::kSize) return g_shadow.periph + (address - BusPath::kBase);
  if (address - Shadow::kAliasBase < Shadow::kAliasSize) return g_shadow.alias + (address - Shadow::kAliasBase);
  if (address - Shadow::kCoreBase < Shadow::kCoreSize) return g_shadow.core + (address - Shadow::kCoreBase);
  no_shadow(address);
}
uint32_t chip_address(const volatile void* shadow);
uint32_t bus_read(uint32_t address);
void bus_write(uint32_t address, uint32_t value);

// The slow paths of the MCU.
uint32_t register_read_slow(const volatile void* shadow);
void register_write_slow(const volatile void* shadow, uint32_t value);
void advance_slow(Time dt);
// After a read of a register whose value only events and writes change,
// when nothing has run since: spends at once the reads before the quiet time,
// which would all give the same value.
void skip_steady_reads(const volatile void* shadow);

inline void access_done() {
  BusPath& b = *g_path;
  const Time t = b.now + kRegisterAccess;
  if (t < b.quiet_until.load(std::memory_order_relaxed)) {
    b.now = t;
    return;
  }
  advance_slow(kRegisterAccess);
}

// Offsets of a shadow word from the start of the shadow blocks.
inline uintptr_t shadow_offset(const volatile void* shadow) {
  return reinterpret_cast<uintptr_t>(shadow) - reinterpret_cast<uintptr_t>(&g_shadow);
}
constexpr uintptr_t kAliasAt = offsetof(Shadow, alias);
constexpr uintptr_t kCoreAt = offsetof(Shadow, core);

// A bit-band alias word: the region's word and the bit it stands for.
constexpr uint32_t alias_word(uintptr_t alias_offset) { return static_cast<uint32_t>(alias_offset >> 5) & ~3u; }
constexpr unsigned alias_bit(uintptr_t alias_offset) { return static_cast<unsigned>(alias_offset >> 2) & 31u; }

// bus_read/bus_write of the register whose shadow word this is.
inline uint32_t register_read(const volatile void* shadow) {
  const uintptr_t at = shadow_offset(shadow);
  if (at < BusPath::kSize) {
    const BusPath::Page& pg = g_path->pages[at >> BusPath::kPageShift];
    if (pg.open) {
      const uint32_t v = pg.read(pg.p, static_cast<uint32_t>(at) - pg.base);
      access_done();
      return v;
    }
  } else if (at - kAliasAt < Shadow::kAliasSize) {
    const uint32_t word = alias_word(at - kAliasAt);
    const BusPath::Page& pg = g_path->pages[word >> BusPath::kPageShift];
    if (pg.open) {
      const uint32_t v = (pg.read(pg.p, word - pg.base) >> alias_bit(at - kAliasAt)) & 1u;
      access_done();
      return v;
    }
  } else if (at - kCoreAt < Shadow::kCoreSize) {
    const auto in_core = static_cast<uint32_t>(at - kCoreAt);
    const BusPath::Page& pg = g_path->core_pages[in_core >> BusPath::kCorePageShift];
    if (pg.open) {
      const uint32_t v = pg.read(pg.p, in_core - pg.base);
      access_done();
      return v;
    }
  }
  return register_read_slow(shadow);
}

inline void register_write(const volatile void* shadow, uint32_t value) {
  const uintptr_t at = shadow_offset(shadow);
  if (at < BusPath::kSize) {
    const BusPath::Page& pg = g_path->pages[at >> BusPath::kPageShift];
    if (pg.open) {
      pg.write(pg.p, static_cast<uint32_t>(at) - pg.base, value);
      access_done();
      return;
    }
  } else if (at - kAliasAt < Shadow::kAliasSize) {
    const uint32_t word = alias_word(at - kAliasAt);
    const BusPath::Page& pg = g_path->pages[word >> BusPath::kPageShift];
    if (pg.open) {
      pg.write_bit(pg.p, word - pg.base, alias_bit(at - kAliasAt), value);
      access_done();
      return;
    }
  } else if (at - kCoreAt < Shadow::kCoreSize) {
    const auto in_core = static_cast<uint32_t>(at - kCoreAt);
    const BusPath::Page& pg = g_path->core_pages[in_core >> BusPath::kCorePageShift];
    if (pg.open) {
      pg.write(pg.p, in_core - pg.base, value);
      access_done();
      return;
    }
  }
  register_write_slow(shadow, value);
}

// The same, out of line: the race build's firmware calls these, so that the
// blocks its hook spends time in are the firmware's own, not the path's.
uint32_t register_read_outline(const volatile void* shadow);
void register_write_outline(const volatile void* shadow, uint32_t value);

}  // namespace vmcu

class IoReg {
 public:
  IoReg() = default;
  IoReg(const IoReg&) = delete;

#if defined(ORVALIS_RACE)
  operator uint32_t() const { return vmcu::register_read_outline(this); }
  IoReg& operator=(uint32_t v) { vmcu::register_write_outline(this, v); return *this; }
#else
  operator uint32_t() const { return vmcu::register_read(this); }
  IoReg& operator=(uint32_t v) { vmcu::register_write(this, v); return *this; }
#endif
  IoReg& operator=(const IoReg& other) { return *this = static_cast<uint32_t>(other); }
  IoReg& operator|=(uint32_t v) { return *this = static_cast<uint32_t>(*this) | v; }
  IoReg& operator&=(uint32_t v) { return *this = static_cast<uint32_t>(*this) & v; }
  IoReg& operator^=(uint32_t v) { return *this = static_cast<uint32_t>(*this) ^ v; }

 private:
  uint32_t layout_word_;  // keeps one word per register, as on the chip
};
static_assert(sizeof(IoReg) == 4);

template <typename T>
inline T* periph_at(uint32_t address) { return static_cast<T*>(vmcu::shadow_of(address)); }

// Reads a register until the bits in `mask` read `want`; gives the last value.
// It takes the virtual time and makes the reads, as the loop does on the
// chip; a run of reads that cannot see a change is only counted.
inline uint32_t wait_for_bits(const IoReg& reg, uint32_t mask, uint32_t want) {
  for (;;) {
    const uint64_t runs = vmcu::g_path->slow_runs;
    const uint32_t v = reg;
    if ((v & mask) == want) return v;
    if (vmcu::g_path->slow_runs == runs) vmcu::skip_steady_reads(&reg);
  }
}

#endif
