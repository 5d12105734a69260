// One peripheral register word.
//
// On the chip a register is a volatile word at its reference-manual address.
// On the host the peripheral structs live in a shadow block laid out like the
// chip's address space; an IoReg there holds no value of its own: reading or
// writing it calls the virtual MCU with the register's chip address, so the
// same firmware line drives the model of that peripheral.
#pragma once

#include <cstdint>

#if defined(ORVALIS_TARGET)

using IoReg = volatile uint32_t;

// Peripheral structs sit at their chip addresses.
template <typename T>
inline T* periph_at(uint32_t address) { return reinterpret_cast<T*>(address); }

#else

namespace vmcu {
uint32_t bus_read(uint32_t address);
void bus_write(uint32_t address, uint32_t value);
uint32_t chip_address(const volatile void* shadow);
void* shadow_of(uint32_t address);
// bus_read/bus_write of the register whose shadow word this is.
uint32_t register_read(const volatile void* shadow);
void register_write(const volatile void* shadow, uint32_t value);
}  // namespace vmcu

class IoReg {
 public:
  IoReg() = default;
  IoReg(const IoReg&) = delete;

  operator uint32_t() const { return vmcu::register_read(this); }
  IoReg& operator=(uint32_t v) { vmcu::register_write(this, v); return *this; }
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

#endif
