// CRC-8 checks of the blocks that cross the one-wire bus.
#pragma once

// Dallas/Maxim one-wire CRC (x^8 + x^5 + x^4 + 1, least significant bit
// first, start 0). Over a ROM code or a scratchpad including its trailing CRC
// an intact block gives 0.
unsigned char Crc8Dallas(unsigned char len, const unsigned char* pData);

// CRC-8 with polynomial 0x31, most significant bit first, start 0xFF.
unsigned char Crc8(unsigned int len, const unsigned char* pcBlock);
