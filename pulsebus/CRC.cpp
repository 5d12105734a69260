#include "CRC.h"

// Both are computed bit by bit: the blocks are at most nine bytes, so a
// table would cost more flash than it saves time.

unsigned char Crc8Dallas(unsigned char len, const unsigned char* pData) {
  unsigned char crc = 0;
  while (len--) {
    crc ^= *pData++;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x01u) ? static_cast<unsigned char>((crc >> 1) ^ 0x8Cu) : static_cast<unsigned char>(crc >> 1);
  }
  return crc;
}

unsigned char Crc8(unsigned int len, const unsigned char* pcBlock) {
  unsigned char crc = 0xFF;
  while (len--) {
    crc ^= *pcBlock++;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80u) ? static_cast<unsigned char>((crc << 1) ^ 0x31u) : static_cast<unsigned char>(crc << 1);
  }
  return crc;
}
