#pragma once
#include <cstdint>
// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len);
// Continues a CRC-16/MODBUS over more bytes; start from 0xFFFF. Lets a parser
// check a frame it never holds whole.
uint16_t CRC16MODBUS_Update(uint16_t crc, const uint8_t *data, uint32_t len);

// The forms the CRC is computed in: the table, and the folds with carry-less
// multiplies on 128-, 256- and 512-bit registers. CRC16MODBUS_Update takes
// the widest fold the processor has for a long run; these two let the
// library's own tests run each form on its own (the shared object does not
// export them).
enum class Crc16Form { table, fold128, fold256, fold512 };
// Whether this build, on this processor, can run `form`.
bool crc16_form_available(Crc16Form form);
// CRC16MODBUS_Update with `form` in place of the widest fold: a run shorter
// than the folds' minimum, and a form that is not available, go through the
// table as they do there.
uint16_t crc16_update_with(Crc16Form form, uint16_t crc, const uint8_t *data, uint32_t len);
