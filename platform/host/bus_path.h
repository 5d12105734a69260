// The register path of the host: how a firmware register access reaches the
// virtual MCU. The firmware's IoReg (platform/periph/io_reg.h) reads and
// writes through io_read and io_write below and nothing else; the virtual MCU
// (mcu.h) keeps the path's tables and time, and answers what the inline path
// leaves to it (its slow path).
//
// An access is one step: the shadow word's offset gives the page, the page
// its peripheral's read or write, and the access's cost is added to the time.
// Only an access to a closed page (an unmapped address, a peripheral whose
// clock is off) or one that reaches the quiet time goes the slow way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "address_space.h"

namespace vmcu {

// Virtual time in nanoseconds since power-on.
using Time = uint64_t;
// A register access costs two core cycles at 72 MHz.
constexpr Time kRegisterAccess = 28;

class Peripheral;
class GpioPort;
class PinListener;

// How a port tells a listener that `changed` pins took `levels` at `t`.
using Tell = void (*)(PinListener*, uint16_t changed, uint16_t levels, Time t);
// How the inline path tells a listener that its strobe rose, the port's pins
// now at `levels`, at the time the access began.
using Strobe = void (*)(PinListener*, uint32_t levels);

// A GPIO port's output register and its pins' levels, kept where the inline
// path reaches them: the port (gpio_port.h) keeps its output state here.
// A plain pin (a push-pull output no device drives) is at the level of its
// output bit, so an output write changes such a pin by writing the register
// alone; the port hears of a write only when it must: a pin not plain
// changes, or one a device watches (on both edges, or on the rising edge).
// A strobe of the port's one listener (a plain pin whose rise alone it
// watches: the TFT controller's WR) is told to it by the inline path itself
// when a bit-band write raises it. (Words of 32 bits for 16 pins: the inline
// code then works on whole registers, with no widening between accesses.)
struct PortPath {
  uint32_t odr = 0;
  uint32_t plain = 0;
  // The levels of the pins that are not plain, as the port last resolved
  // them; 0 at the plain pins.
  uint32_t fixed = 0;
  // Pins whose fall, whose rise the port must hear of; all of them while its
  // clock is off, so that a bit written then takes the slow way.
  uint32_t heed_fall = 0xFFFF, heed_rise = 0xFFFF;
  // Of those, the strobe whose rise is told to `listener`, the port's only
  // listener, at `strobe`; none while the clock is off.
  uint32_t strobe_pin = 0;
  bool open = false;  // mapped and clocked, as its page
  PinListener* listener = nullptr;
  Strobe strobe = nullptr;
  GpioPort* port = nullptr;

  uint16_t levels() const { return static_cast<uint16_t>((odr & plain) | fixed); }
  // Whether writing `next` changes the register and nothing else. (A pin
  // heeded only on its rise is taken as heeded on its fall here too: a
  // strobe's fall in a whole-register write takes the port's way, which
  // tells nobody of it.)
  bool only_register(uint32_t next) const { return !((next ^ odr) & heed_rise); }
};

// An output write that the port must hear of (gpio_port.cpp): of a port's
// path, or of the path's port A, B or C.
void port_write_odr(PortPath& p, uint16_t next);
void port_write_odr(size_t port, uint32_t next);

[[gnu::always_inline]] inline void write_odr(PortPath& p, uint16_t next) {
  if (p.only_register(next))
    p.odr = next;
  else
    port_write_odr(p, next);
}

// The one-step path of an access, kept by the MCU the firmware reaches and
// followed inline by every register access of the firmware: tables of the
// peripheral region's 1 KiB pages and of the core's 4 KiB pages, each open
// (mapped, its clock on) or not, with the handlers of its peripheral; and the
// time, with the quiet time before which an access only adds its cost.
// Anything else (a closed page, an address outside both regions, an access
// that reaches the quiet time) takes the MCU's slow path.
//
// The time is kept as how far it is past the quiet time (negative before it),
// so that one add both spends an access and tells, by the result's sign,
// whether the quiet time is reached; the compiler keeps it in a register from
// one access to the next. Both words change together (set_now, set_quiet),
// in the firmware's own thread: a signal handler only raises the MCU's stop
// flag, which the slow path sees within a millisecond of virtual time.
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

  // The GPIO ports A, B and C: their output registers, one word each in
  // their 1 KiB pages.
  static constexpr uint32_t kGpioAt = 0x10800u, kGpioStride = 0x400u, kOdrAt = 0x0Cu;
  static constexpr size_t kPorts = 3;

  int64_t past_quiet = 0;
  Time quiet_until = 0;
  uint64_t slow_runs = 0;  // times the slow path ran events or looked at interrupts
  std::array<PortPath, kPorts> ports{};
  std::array<Page, kPages> pages{};
  std::array<Page, kCorePages> core_pages{};  // `base` an offset into the core's region

  Time now() const { return quiet_until + static_cast<Time>(past_quiet); }
  void set_now(Time t) { past_quiet = static_cast<int64_t>(t - quiet_until); }
  void set_quiet(Time quiet) {
    const Time t = now();
    quiet_until = quiet;
    set_now(t);
  }
  // A new event at `at`: nothing may be due before the quiet time.
  void lower_quiet(Time at) {
    if (at < quiet_until) set_quiet(at);
  }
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

[[gnu::always_inline]] inline void access_done() {
  BusPath& b = *g_path;
  const int64_t t = b.past_quiet + static_cast<int64_t>(kRegisterAccess);
  if (t < 0) [[likely]] {
    b.past_quiet = t;
    return;
  }
  advance_slow(kRegisterAccess);
}

// No instruction: the compiler reads the path's words afresh after it, so
// that the strobe's way changes the register in place (one instruction) and
// takes the listener's levels from it, rather than through copies.
[[gnu::always_inline]] inline void read_afresh() { asm volatile("" ::: "memory"); }

// The port whose output register is at this offset into the region, or -1.
constexpr int odr_port(uintptr_t at) {
  const uintptr_t from = at - (BusPath::kGpioAt + BusPath::kOdrAt);
  return from % BusPath::kGpioStride == 0 && from / BusPath::kGpioStride < BusPath::kPorts
             ? static_cast<int>(from / BusPath::kGpioStride)
             : -1;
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
[[gnu::always_inline]] inline uint32_t register_read(const volatile void* shadow) {
  const uintptr_t at = shadow_offset(shadow);
  // A port's output register named in the firmware's code (its address
  // known when it is compiled) is read from the port's state itself.
  if (__builtin_constant_p(at) && odr_port(at) >= 0) {
    BusPath& b = *g_path;
    const int64_t t = b.past_quiet + static_cast<int64_t>(kRegisterAccess);
    const PortPath& p = b.ports[static_cast<size_t>(odr_port(at))];
    if (t < 0) [[likely]] {
      if (p.open) [[likely]] {
        b.past_quiet = t;
        return p.odr;
      }
    }
    return bus_read(BusPath::kBase + static_cast<uint32_t>(at));
  }
  if (__builtin_constant_p(at) && at - kAliasAt < Shadow::kAliasSize && odr_port(alias_word(at - kAliasAt)) >= 0) {
    BusPath& b = *g_path;
    const int64_t t = b.past_quiet + static_cast<int64_t>(kRegisterAccess);
    const PortPath& p = b.ports[static_cast<size_t>(odr_port(alias_word(at - kAliasAt)))];
    if (t < 0) [[likely]] {
      if (p.open) [[likely]] {
        b.past_quiet = t;
        return (p.odr >> alias_bit(at - kAliasAt)) & 1u;
      }
    }
    return bus_read(Shadow::kAliasBase + static_cast<uint32_t>(at - kAliasAt));
  }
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

[[gnu::always_inline]] inline void register_write(const volatile void* shadow, uint32_t value) {
  const uintptr_t at = shadow_offset(shadow);
  // The same for writes: a port's output register, or a bit of it through
  // its bit-band alias (the strobes of a parallel bus), is written here, and
  // the port called only when it must hear of the write.
  if (__builtin_constant_p(at) && odr_port(at) >= 0) {
    BusPath& b = *g_path;
    const int64_t t = b.past_quiet + static_cast<int64_t>(kRegisterAccess);
    const auto port = static_cast<size_t>(odr_port(at));
    PortPath& p = b.ports[port];
    if (t < 0) [[likely]] {
      if (p.open) [[likely]] {
        const auto next = value & 0xFFFFu;
        if (p.only_register(next)) [[likely]] {
          p.odr = next;
          b.past_quiet = t;
          return;
        }
        port_write_odr(port, value);
        access_done();
        return;
      }
    }
    return bus_write(BusPath::kBase + static_cast<uint32_t>(at), value);
  }
  if (__builtin_constant_p(at) && at - kAliasAt < Shadow::kAliasSize && odr_port(alias_word(at - kAliasAt)) >= 0) {
    BusPath& b = *g_path;
    const int64_t t = b.past_quiet + static_cast<int64_t>(kRegisterAccess);
    const auto port = static_cast<size_t>(odr_port(alias_word(at - kAliasAt)));
    const uint32_t chip = Shadow::kAliasBase + static_cast<uint32_t>(at - kAliasAt);
    if (t < 0) [[likely]] {
      PortPath& p = b.ports[port];
      const auto pin = static_cast<uint16_t>(1u << alias_bit(at - kAliasAt));  // bits 16..31 hold nothing
      const bool high = value & 1u;
      if (high) {
        if (!(p.heed_rise & pin)) [[likely]] {
          p.odr |= pin;
          b.past_quiet = t;
          return;
        }
      } else if (!(p.heed_fall & pin)) [[likely]] {
        p.odr &= ~uint32_t{pin};
        b.past_quiet = t;
        return;
      }
      // The strobe of the port's one listener: told here, as the port would
      // tell it, when it rises.
      if (high && (p.strobe_pin & pin) && !(p.odr & pin)) [[likely]] {
        read_afresh();
        p.odr |= pin;
        read_afresh();
        p.strobe(p.listener, (p.odr & p.plain) | p.fixed);
      } else {
        if (!p.open) return bus_write(chip, value);
        port_write_odr(port, static_cast<uint16_t>(high ? (p.odr | pin) : (p.odr & ~pin)));
      }
      access_done();
      return;
    }
    return bus_write(chip, value);
  }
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

// The same, out of line.
uint32_t register_read_outline(const volatile void* shadow);
void register_write_outline(const volatile void* shadow, uint32_t value);

// What an IoReg's read and write are: the path inline, or, in the race build,
// out of line, so that the blocks its hook spends time in are the firmware's
// own, not the path's.
[[gnu::always_inline]] inline uint32_t io_read(const volatile void* shadow) {
#if defined(ORVALIS_RACE)
  return register_read_outline(shadow);
#else
  return register_read(shadow);
#endif
}
[[gnu::always_inline]] inline void io_write(const volatile void* shadow, uint32_t value) {
#if defined(ORVALIS_RACE)
  register_write_outline(shadow, value);
#else
  register_write(shadow, value);
#endif
}

// Reads a register until the bits in `mask` read `want`; gives the last value.
// It takes the virtual time and makes the reads, as the loop does on the
// chip; a run of reads that cannot see a change is only counted.
inline uint32_t io_wait_for_bits(const volatile void* shadow, uint32_t mask, uint32_t want) {
  for (;;) {
    const uint64_t runs = g_path->slow_runs;
    const uint32_t v = io_read(shadow);
    if ((v & mask) == want) return v;
    if (g_path->slow_runs == runs) skip_steady_reads(shadow);
  }
}

}  // namespace vmcu
