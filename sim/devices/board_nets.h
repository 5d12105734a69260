// The board's wiring: the MCU pin each device's line is on. The board hands
// every device its pins from this table in the device's constructor, and the
// watch of SPI1's chip selects takes them from it too, so moving a net is a
// change of one line here (or, for a test board, of BoardConfig::nets).
// docs/architecture.md draws it as the board's block diagram.
//
// SPI1's own lines (SCK PA5, MISO PA6, MOSI PA7) are the chip's and are not
// the board's to move; nor is the TFT's parallel bus, whose bus cycle is
// compiled for its pins (kTftBus below, which the panel model reads).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Pin {
  char port;  // 'A', 'B', 'C'
  unsigned pin;
  std::string name() const { return std::string("P") + port + std::to_string(pin); }
  constexpr uint16_t mask() const { return static_cast<uint16_t>(1u << pin); }
  constexpr bool operator==(const Pin&) const = default;
};

struct BoardNets {
  Pin onewire{'B', 1};    // DQ of the thermometers, with a pull-up resistor to 3.3 V
  Pin touch_cs{'A', 4};   // the touch converter's chip select on SPI1
  Pin flash_cs{'B', 6};   // the dataflash's chip select on SPI1
  Pin pen{'C', 13};       // the touch converter's pen output (open drain; no resistor)
  Pin backlight{'B', 7};  // TIM4 channel 2 to the backlight's transistor
  Pin motion{'A', 1};     // the PIR module's output, ADC channel 1
  Pin pressure{'A', 2};   // the pressure sensor, ADC channel 2
  Pin humidity{'A', 3};   // the humidity sensor, ADC channel 3
  Pin light{'B', 0};      // the photo sensor, ADC channel 8
};

// The TFT controller's 8080-style bus: D0..D7 on PC0..PC7, D8..D15 on
// PB8..PB15, and its control lines on port C.
struct TftBus {
  char data_low_port, data_high_port, control_port;
  unsigned cs, rs, wr, rd;  // pins of control_port
};
inline constexpr TftBus kTftBus{'C', 'B', 'C', 8, 9, 10, 11};

}  // namespace sim
