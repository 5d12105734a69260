// The two CRC-8 routines against their published check values and the blocks
// the thermometers send.
#include <gtest/gtest.h>

#include <vector>

#include "CRC.h"

namespace {

TEST(Crc, CheckValuesOfBothParameterSets) {
  const unsigned char text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc8Dallas(sizeof text, text), 0xA1);
  EXPECT_EQ(Crc8(sizeof text, text), 0xF7);
}

TEST(Crc, DallasCrcOverWholeBlocks) {
  struct Case {
    const char* what;
    std::vector<unsigned char> block;
    unsigned char crc;
  } cases[] = {
      // The worked ROM code of the one-wire CRC application note: family 02, serial 00000001B81C.
      {"intact ROM code", {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2}, 0x00},
      // A thermometer's scratchpad at power-on: 85 °C, TH, TL, 12-bit configuration.
      {"intact scratchpad", {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}, 0x00},
      {"nine 0xFF: a device that stopped answering", std::vector<unsigned char>(9, 0xFF), 0x63},
      {"one zero", {0x00}, 0x00},
      {"nine zeros: a line held low", std::vector<unsigned char>(9, 0x00), 0x00},
      {"255 zeros", std::vector<unsigned char>(255, 0x00), 0x00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Crc8Dallas(static_cast<unsigned char>(c.block.size()), c.block.data()), c.crc) << c.what;
  const unsigned char flipped[] = {0x51, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
  EXPECT_NE(Crc8Dallas(sizeof flipped, flipped), 0x00) << "one bit flipped";
}

}  // namespace
