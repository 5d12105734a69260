// Digital thermometer driver: finds the sensors on a one-wire bus by Search
// ROM, starts their conversions and reads their scratchpads, addressing each
// one by its 64-bit ROM code, with skip-ROM variants for a single sensor.
// Every operation returns a result code of the link layer (pulsebus.h).
#pragma once

#include "pulsebus.h"

constexpr unsigned One_Wire_Device_Number_MAX = 2;  // entries of a ROM table
constexpr unsigned Tsens_SERIAL_NUM_SIZE = 8;       // family, 48-bit serial, CRC
constexpr unsigned Tsens_STRATCHPAD_SIZE = 9;       // 8 register bytes and their CRC

// Function commands; only the first two are sent.
constexpr unsigned char Tsens_CONVERT_T_CMD = 0x44;
constexpr unsigned char Tsens_READ_STRATCHPAD_CMD = 0xBE;
constexpr unsigned char Tsens_WRITE_STRATCHPAD_CMD = 0x4E;
constexpr unsigned char Tsens_COPY_STRATCHPAD_CMD = 0x48;
constexpr unsigned char Tsens_RECALL_E_CMD = 0xB8;
constexpr unsigned char Tsens_READ_POWER_SUPPLY_CMD = 0xB4;

// The driver's own ROM table, filled by Tsens_Search_Rom.
extern unsigned char Search_Rom_SN[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE];

// Finds the codes on the bus in search order into SN_ROM and their number
// into *devices_found; on a failed reset returns its code, the count unwritten.
unsigned char Tsens_Search_Rom2(GPIO_TypeDef* GPIOx, unsigned long PINx, unsigned char* devices_found,
                                unsigned char SN_ROM[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE]);
unsigned char Tsens_Search_Rom(unsigned char* devices_found, GPIO_TypeDef* GPIOx, unsigned long PINx);
// One search pass, for a bus with a single sensor.
unsigned char Tsens_Search_Rom_One_Device(GPIO_TypeDef* GPIOx, unsigned long PINx, unsigned char* Serial_Num);
// Starts one sensor's conversion and returns at once.
unsigned char Tsens_Start_Conversion_by_ROM(GPIO_TypeDef* GPIOx, unsigned long PINx, const unsigned char* Serial_Num);
// Reads one sensor's last completed conversion; *temp_code is written only
// when the scratchpad checks.
unsigned char Tsens_Get_Conversion_Result_by_ROM_CRC(GPIO_TypeDef* GPIOx, unsigned long PINx,
                                                     const unsigned char* Serial_Num, unsigned int* temp_code);
unsigned char Tsens_Start_Conversion_Skip_Rom(GPIO_TypeDef* GPIOx, unsigned long PINx);
unsigned char Tsens_Read_Temp_NoCRC_Skip_Rom(unsigned int* temperatura, GPIO_TypeDef* GPIOx, unsigned long PINx);
unsigned char error_handle(unsigned char err);
