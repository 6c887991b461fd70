#pragma once
#include <cstdint>
// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len);
