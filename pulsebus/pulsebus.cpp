#include "pulsebus.h"

#include "cortex_m3.h"
#include "delays.h"
#include "stm32_GPIO.h"

namespace {

// The timed part of a slot runs with interrupts held off: a tick, a task
// switch or the clock's second interrupt inside it would stretch a low phase
// past what the thermometers accept, or move a sample past the device's
// answer. The longest such part is a write-0's 60 us low, so an interrupt
// waits at most that long; the waits after it may be stretched harmlessly.
class SlotTiming {
 public:
  SlotTiming() : saved_(__get_PRIMASK()) { __disable_irq(); }
  ~SlotTiming() { __set_PRIMASK(saved_); }
  SlotTiming(const SlotTiming&) = delete;
  SlotTiming& operator=(const SlotTiming&) = delete;

 private:
  uint32_t saved_;
};

// Every part on the bus, the master too, only ever pulls the line low; the
// resistor raises it. The pin is open-drain whenever it is an output, and its
// output bit is cleared while it is still an input, so it never drives high,
// even for an instant, against a device that holds the line low (a part
// stuck low, or a short that appears in the middle of a slot).
void drive_low(GPIO_TypeDef* GPIOx, u16 PINx) {
  PIN_OFF(GPIOx, PINx);
  PIN_OUT_OD(GPIOx, PINx);
}

// Ends a low phase at once: the open-drain output lets go and the pull-up
// raises the line, unless a device holds it low.
void let_go(GPIO_TypeDef* GPIOx, u16 PINx) { PIN_ON(GPIOx, PINx); }

// A floating input: the pull-up, or a device holding the line low, sets the level.
void release(GPIO_TypeDef* GPIOx, u16 PINx) { PIN_IN(GPIOx, PINx); }

}  // namespace

unsigned int One_Wire_Reset(GPIO_TypeDef* GPIOx, u16 PINx) {
  release(GPIOx, PINx);
  if (!PIN_SYG(GPIOx, PINx)) return One_Wire_Bus_Low_Error;  // shorted, or a device still holds it
  drive_low(GPIOx, PINx);
  delay_us(Time_Reset_Low);
  unsigned int result;
  {
    const SlotTiming timed;
    let_go(GPIOx, PINx);
    release(GPIOx, PINx);
    delay_us(Time_Pulse_Delay_High);
    result = PIN_SYG(GPIOx, PINx) ? One_Wire_Error_No_Echo : One_Wire_Success;
  }
  delay_us(Time_After_Reset);  // lets the presence pulses end before the first slot
  return result;
}

// A short low phase is a 1, a long one a 0: the device samples in between.
void One_Wire_Write_Bit(unsigned char Bit, GPIO_TypeDef* GPIOx, u16 PINx) {
  {
    const SlotTiming timed;
    drive_low(GPIOx, PINx);
    delay_us(Bit ? Time_Pulse_Delay_Low : Time_Pulse_Delay_High);
    let_go(GPIOx, PINx);
  }
  delay_us(Bit ? Time_Pulse_Delay_High : Time_Pulse_Delay_Low);
  release(GPIOx, PINx);
}

void One_Wire_Write_Byte(unsigned char Byte, GPIO_TypeDef* GPIOx, u16 PINx) {
  for (int i = 0; i < 8; ++i) One_Wire_Write_Bit(static_cast<unsigned char>(Byte & (1u << i)), GPIOx, PINx);
}

// The line is released straight from low, so a device sending 0 can keep it
// low; a sample later than the device's hold misses that 0. The sample is
// timed from the slot's start on the cycle counter, 12 us after it: the
// switch to input is a whole pin reconfiguration, about 2 us of code on the
// chip, and added to the two waits it would put the sample past the 15 us a
// thermometer holds its 0.
unsigned char One_Wire_Read_Bit(GPIO_TypeDef* GPIOx, u16 PINx) {
  unsigned char bit;
  {
    const SlotTiming timed;
    drive_low(GPIOx, PINx);
    const uint32_t slot_start = cycle_count();
    delay_us(Time_Hold_Down);
    release(GPIOx, PINx);
    busy_wait_cycles_since(slot_start, (Time_Hold_Down + Time_Pulse_Delay_Low) * (SystemCoreClock / 1000000u));
    bit = PIN_SYG(GPIOx, PINx);
  }
  delay_us(Time_Pulse_Delay_High);
  return bit;
}

unsigned char One_Wire_Read_Byte(GPIO_TypeDef* GPIOx, u16 PINx) {
  unsigned char byte = 0;
  for (int i = 0; i < 8; ++i)
    if (One_Wire_Read_Bit(GPIOx, PINx)) byte = static_cast<unsigned char>(byte | (1u << i));
  delay_us(Time_Pulse_Delay_High);
  return byte;
}
