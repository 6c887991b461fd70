// The USB frame body cipher. The 16-byte base key is a build setting.
#pragma once
#include <cstdint>

// Enciphers a frame body of L bytes in place (body[0], body[1] random, body[2]
// pad count, then class, sub-command, payload of N bytes and zero padding).
void encrypt(uint8_t *body, int n, uint32_t l, uint8_t key);
// Deciphers in place and writes the payload length.
void decrypt(uint8_t *body, int32_t *n, uint32_t l, uint8_t key);

// Test seam: when set, supplies r0 and r1 instead of the random generator.
using encrypt_random_fn = void (*)(uint8_t *r0, uint8_t *r1, void *user);
void encrypt_set_random_source(encrypt_random_fn fn, void *user);
