#pragma once
#include <cstdint>
// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len);
// Continues a CRC-16/MODBUS over more bytes; start from 0xFFFF. Lets a parser
// check a frame it never holds whole.
uint16_t CRC16MODBUS_Update(uint16_t crc, const uint8_t *data, uint32_t len);
