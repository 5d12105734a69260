#include "Tsens.h"

#include <cstdint>

#include "CRC.h"

unsigned char Search_Rom_SN[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE];

namespace {

// Each operation opens with a reset; anything but a presence ends it.
unsigned char reset_bus(GPIO_TypeDef* GPIOx, u16 pin) {
  return static_cast<unsigned char>(One_Wire_Reset(GPIOx, pin) & 0xFFu);
}

void select(GPIO_TypeDef* GPIOx, u16 pin, const unsigned char* Serial_Num) {
  One_Wire_Write_Byte(One_Wire_Match_ROM, GPIOx, pin);
  for (unsigned i = 0; i < Tsens_SERIAL_NUM_SIZE; ++i) One_Wire_Write_Byte(Serial_Num[i], GPIOx, pin);
}

// A block ending in the CRC of the bytes before it checks to 0. So does a
// block of zeros, and that is exactly what a line held low reads as; no
// sensor ever sends one (its family code and configuration register are never
// 0), so it is refused as well instead of becoming a reading of 0 °C.
bool block_intact(unsigned char len, const unsigned char* block) {
  if (Crc8Dallas(len, block) != 0) return false;
  for (unsigned i = 0; i < len; ++i)
    if (block[i] != 0) return true;
  return false;
}

}  // namespace

// Each pass walks one branch of the tree of codes, bit 0 of byte 0 first,
// taking at every discrepancy the branch `path` says; `next` remembers the
// last discrepancy where 0 was taken, to take 1 there on the next pass. So
// the codes come in ascending order of their bits in bus order.
//
// The search stops once the table is full. The caller takes the count as the
// number of codes in its table, so a count above the table's size would send
// it reading past the table; a third sensor, the last in search order, is
// left unseen, and the bus time of its pass is saved. Stopping also bounds a
// search that a corrupted bus keeps showing discrepancies to.
unsigned char Tsens_Search_Rom2(GPIO_TypeDef* GPIOx, unsigned long PINx, unsigned char* devices_found,
                                unsigned char SN_ROM[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE]) {
  const u16 pin = static_cast<u16>(PINx);
  uint32_t path = 0;
  unsigned char cnt_num = 0;
  do {
    const unsigned char reset = reset_bus(GPIOx, pin);
    if (reset != One_Wire_Success) return reset;
    One_Wire_Write_Byte(One_Wire_Search_ROM, GPIOx, pin);
    uint32_t next = 0, pos = 1;
    unsigned char* code = SN_ROM[cnt_num];
    for (unsigned byte = 0; byte < Tsens_SERIAL_NUM_SIZE; ++byte) {
      code[byte] = 0;
      for (unsigned i = 0; i < 8; ++i) {
        unsigned char bit = One_Wire_Read_Bit(GPIOx, pin);        // wired AND of the bits
        const unsigned char chk = One_Wire_Read_Bit(GPIOx, pin);  // and of their complements
        if (!bit && !chk) {                                       // the remaining devices differ here
          if (path & pos) {
            bit = 1;
          } else {
            next = (path & (pos - 1)) | pos;
          }
          pos <<= 1;
        }
        // 1 and 1 means nobody answered: the pass goes on writing 1s.
        One_Wire_Write_Bit(bit, GPIOx, pin);  // devices with the other bit drop out
        if (bit) code[byte] = static_cast<unsigned char>(code[byte] | (1u << i));
      }
    }
    path = next;
    ++cnt_num;
  } while (path != 0 && cnt_num < One_Wire_Device_Number_MAX);
  *devices_found = cnt_num;
  return One_Wire_Success;
}

unsigned char Tsens_Search_Rom(unsigned char* devices_found, GPIO_TypeDef* GPIOx, unsigned long PINx) {
  return Tsens_Search_Rom2(GPIOx, PINx, devices_found, Search_Rom_SN);
}

// With several devices this follows the 0 branch at every discrepancy.
unsigned char Tsens_Search_Rom_One_Device(GPIO_TypeDef* GPIOx, unsigned long PINx, unsigned char* Serial_Num) {
  const u16 pin = static_cast<u16>(PINx);
  const unsigned char reset = reset_bus(GPIOx, pin);
  if (reset != One_Wire_Success) return reset;
  One_Wire_Write_Byte(One_Wire_Search_ROM, GPIOx, pin);
  for (unsigned byte = 0; byte < Tsens_SERIAL_NUM_SIZE; ++byte) {
    Serial_Num[byte] = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned char bit = One_Wire_Read_Bit(GPIOx, pin);
      One_Wire_Read_Bit(GPIOx, pin);  // the complement tells nothing here
      One_Wire_Write_Bit(bit, GPIOx, pin);
      if (bit) Serial_Num[byte] = static_cast<unsigned char>(Serial_Num[byte] | (1u << i));
    }
  }
  return block_intact(Tsens_SERIAL_NUM_SIZE, Serial_Num) ? One_Wire_Success : One_Wire_CRC_Error;
}

// No strong pull-up and no wait: the caller's schedule gives the sensor its
// conversion time.
unsigned char Tsens_Start_Conversion_by_ROM(GPIO_TypeDef* GPIOx, unsigned long PINx, const unsigned char* Serial_Num) {
  const u16 pin = static_cast<u16>(PINx);
  const unsigned char reset = reset_bus(GPIOx, pin);
  if (reset != One_Wire_Success) return reset;
  select(GPIOx, pin, Serial_Num);
  One_Wire_Write_Byte(Tsens_CONVERT_T_CMD, GPIOx, pin);
  return One_Wire_Success;
}

// The register is delivered zero-extended: below 0 °C it arrives as
// 0x8000..0xFFFF, and the sign is the caller's.
unsigned char Tsens_Get_Conversion_Result_by_ROM_CRC(GPIO_TypeDef* GPIOx, unsigned long PINx,
                                                     const unsigned char* Serial_Num, unsigned int* temp_code) {
  const u16 pin = static_cast<u16>(PINx);
  const unsigned char reset = reset_bus(GPIOx, pin);
  if (reset != One_Wire_Success) return reset;
  select(GPIOx, pin, Serial_Num);
  One_Wire_Write_Byte(Tsens_READ_STRATCHPAD_CMD, GPIOx, pin);
  unsigned char inbuff[Tsens_STRATCHPAD_SIZE];
  for (unsigned i = 0; i < Tsens_STRATCHPAD_SIZE; ++i) inbuff[i] = One_Wire_Read_Byte(GPIOx, pin);
  if (!block_intact(Tsens_STRATCHPAD_SIZE, inbuff)) return One_Wire_CRC_Error;
  *temp_code = inbuff[0] | (static_cast<unsigned int>(inbuff[1]) << 8);
  return One_Wire_Success;
}

// A converting sensor answers read slots with 0.
unsigned char Tsens_Start_Conversion_Skip_Rom(GPIO_TypeDef* GPIOx, unsigned long PINx) {
  const u16 pin = static_cast<u16>(PINx);
  const unsigned char reset = reset_bus(GPIOx, pin);
  if (reset != One_Wire_Success) return reset;
  One_Wire_Write_Byte(One_Wire_Skip_ROM, GPIOx, pin);
  One_Wire_Write_Byte(Tsens_CONVERT_T_CMD, GPIOx, pin);
  return One_Wire_Read_Byte(GPIOx, pin) == 0 ? One_Wire_Success : One_Wire_Device_Busy;
}

// Only the two temperature bytes are read and nothing checks them; the next
// reset ends the transfer.
unsigned char Tsens_Read_Temp_NoCRC_Skip_Rom(unsigned int* temperatura, GPIO_TypeDef* GPIOx, unsigned long PINx) {
  const u16 pin = static_cast<u16>(PINx);
  const unsigned char reset = reset_bus(GPIOx, pin);
  if (reset != One_Wire_Success) return reset;
  One_Wire_Write_Byte(One_Wire_Skip_ROM, GPIOx, pin);
  One_Wire_Write_Byte(Tsens_READ_STRATCHPAD_CMD, GPIOx, pin);
  const unsigned char low = One_Wire_Read_Byte(GPIOx, pin);
  const unsigned char high = One_Wire_Read_Byte(GPIOx, pin);
  *temperatura = low | (static_cast<unsigned int>(high) << 8);
  return One_Wire_Success;
}

// A single place to break on a failed operation; the code passes unchanged.
unsigned char error_handle(unsigned char err) { return err; }
