// One peripheral register word.
//
// On the chip a register is a volatile word at its reference-manual address.
// On the host the peripheral structs live in a shadow block laid out like the
// chip's address space; an IoReg there holds no value of its own: reading or
// writing it reaches the virtual MCU's model of that peripheral at the
// register's chip address, so the same firmware line drives the model. The
// way there is the host's register path (bus_path.h): io_read, io_write,
// io_wait_for_bits and the shadow word of an address are all this header
// uses of it.
#pragma once

#include <cstdint>

#include "address_space.h"

#if defined(ORVALIS_TARGET)

using IoReg = volatile uint32_t;

// Peripheral structs sit at their chip addresses.
template <typename T>
inline T* periph_at(uint32_t address) {
  return reinterpret_cast<T*>(address);
}

// Reads a register until the bits in `mask` read `want`; gives the last value.
inline uint32_t wait_for_bits(const IoReg& reg, uint32_t mask, uint32_t want) {
  uint32_t v;
  while (((v = reg) & mask) != want) {
  }
  return v;
}

#else

#include "bus_path.h"

class IoReg {
 public:
  IoReg() = default;
  IoReg(const IoReg&) = delete;

  // Inline, so that a register the code names is known where it is accessed.
  [[gnu::always_inline]] operator uint32_t() const { return vmcu::io_read(this); }
  [[gnu::always_inline]] IoReg& operator=(uint32_t v) {
    vmcu::io_write(this, v);
    return *this;
  }
  IoReg& operator=(const IoReg& other) { return *this = static_cast<uint32_t>(other); }
  IoReg& operator|=(uint32_t v) { return *this = static_cast<uint32_t>(*this) | v; }
  IoReg& operator&=(uint32_t v) { return *this = static_cast<uint32_t>(*this) & v; }
  IoReg& operator^=(uint32_t v) { return *this = static_cast<uint32_t>(*this) ^ v; }

 private:
  uint32_t layout_word_;  // keeps one word per register, as on the chip
};
static_assert(sizeof(IoReg) == 4);

template <typename T>
inline T* periph_at(uint32_t address) {
  return static_cast<T*>(vmcu::shadow_of(address));
}

// Reads a register until the bits in `mask` read `want`; gives the last value.
// It takes the virtual time and makes the reads, as the loop does on the
// chip; a run of reads that cannot see a change is only counted.
inline uint32_t wait_for_bits(const IoReg& reg, uint32_t mask, uint32_t want) {
  return vmcu::io_wait_for_bits(&reg, mask, want);
}

#endif
