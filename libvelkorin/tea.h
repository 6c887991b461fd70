#pragma once
#include <cstdint>

void tea_encrypt(uint8_t block[8], const uint8_t key[16]);
void tea_decrypt(uint8_t block[8], const uint8_t key[16]);
// Zero-pads to the next multiple of 8 (caller provides room), enciphers every
// block, returns the padded length.
int _encrypt(uint8_t *buf, int len, const uint8_t key[16]);
// Deciphers every block when len is a multiple of 8 and returns len; else 0.
uint32_t _decrypt(uint8_t *buf, uint32_t len, const uint8_t key[16]);
