// The USB frame body cipher. body[0] and body[1] are fresh random bytes per
// frame (r0, r1); body[2..L-1] are enciphered with TEA under the base key XORed
// with the device's key byte and r0, then every byte from 2 to L-3 except one
// (chosen by r1) is XORed with that one byte and the key byte.
#include "encrypt.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <random>

#include "tea.h"
#include "vk_build_config.h"

namespace {

constexpr uint8_t kBaseKey[16] = VK_CIPHER_KEY_INIT;

// Private generator, seeded once; never the C library's rand(), which the
// host application may seed or draw from itself.
struct RandomSource {
    std::mutex mu;
    std::mt19937 gen;
    bool seeded = false;
    encrypt_random_fn seam = nullptr;
    void *seam_user = nullptr;
};

RandomSource &random_source() {
    static RandomSource rs;
    return rs;
}

// Seeds from the system's entropy source and both clocks. Enciphering runs
// inside the exports, so nothing here may throw: without an entropy source
// (std::random_device may throw) the clocks alone seed the generator.
void seed_once(std::mt19937 &gen) {
    const auto steady =
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wall =
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    uint32_t entropy = 0;
    try {
        entropy = static_cast<uint32_t>(std::random_device{}());
    } catch (...) {
    }
    try {
        std::seed_seq seq{entropy, steady, wall};
        gen.seed(seq);
    } catch (...) {  // seed_seq allocates
        gen.seed(entropy ^ steady ^ (wall * 0x9E3779B9u));
    }
}

void draw_r0_r1(uint8_t *r0, uint8_t *r1) {
    RandomSource &rs = random_source();
    std::lock_guard<std::mutex> lk(rs.mu);
    if (rs.seam != nullptr) {
        rs.seam(r0, r1, rs.seam_user);
        return;
    }
    if (!rs.seeded) {
        seed_once(rs.gen);
        rs.seeded = true;
    }
    *r0 = static_cast<uint8_t>(rs.gen() >> 8);
    *r1 = static_cast<uint8_t>(rs.gen());
}

void working_key(uint8_t out[16], uint8_t key, uint8_t r0) {
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(kBaseKey[i] ^ key ^ r0);
}

// XOR layer over body[2..L-3], skipping the byte at x (which may be r0 or r1,
// or one of the two last bytes that only TEA covers).
void xor_layer(uint8_t *body, uint32_t l, uint8_t key) {
    uint32_t x = body[1] % (l % 256u);
    uint8_t m = body[x];
    for (uint32_t i = 2; i + 2 < l; ++i) {
        if (i == x) continue;
        body[i] = static_cast<uint8_t>(body[i] ^ m ^ key);
    }
}

bool body_shape_ok(uint32_t l) { return l >= 4 && (l - 2) % 8 == 0; }

}  // namespace

void encrypt_set_random_source(encrypt_random_fn fn, void *user) {
    RandomSource &rs = random_source();
    std::lock_guard<std::mutex> lk(rs.mu);
    rs.seam = fn;
    rs.seam_user = user;
}

void encrypt(uint8_t *body, int n, uint32_t l, uint8_t key) {
    // A body must hold r0, r1, the pad count, class, sub-command and the
    // payload; anything shorter would give a pad count the receiver cannot use.
    if (body == nullptr || n < 0 || !body_shape_ok(l)) return;
    if (static_cast<uint64_t>(l) < static_cast<uint64_t>(n) + 5) return;
    uint8_t r0 = 0, r1 = 0;
    draw_r0_r1(&r0, &r1);
    body[0] = r0;
    body[1] = r1;
    body[2] = static_cast<uint8_t>(l - static_cast<uint32_t>(n) - 3);
    uint8_t k[16];
    working_key(k, key, r0);
    for (uint32_t off = 2; off < l; off += 8) tea_encrypt(body + off, k);
    xor_layer(body, l, key);
}

void decrypt(uint8_t *body, int32_t *n, uint32_t l, uint8_t key) {
    if (body == nullptr || n == nullptr || !body_shape_ok(l)) return;
    xor_layer(body, l, key);
    uint8_t k[16];
    working_key(k, key, body[0]);
    for (uint32_t off = 2; off < l; off += 8) tea_decrypt(body + off, k);
    *n = static_cast<int32_t>(l) - body[2] - 3;
}
