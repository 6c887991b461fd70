// Checksums, byte-order helpers, TEA and the USB body cipher, pinned by golden
// vectors and by a reference cipher written here straight from the algorithm.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "crc.h"
#include "crc8.h"
#include "encrypt.h"
#include "libvelkorin.h"
#include "tea.h"
#include "utils.h"
#include "vk_build_config.h"
#include "vk_ref_cipher.h"

namespace {

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

using vkref::crc16;
using vkref::crc8;
using vkref::le32;

void ref_tea_block(uint8_t *blk, const uint8_t key[16]) { vkref::tea_block(blk, key); }
uint16_t ref_crc16(const uint8_t *p, size_t n) { return crc16(p, n); }
uint8_t ref_crc8(const uint8_t *p, size_t n) { return crc8(p, n); }

// The body cipher as written in the algorithm text.
std::vector<uint8_t> ref_encrypt_body(uint8_t cls, uint8_t sub, const std::vector<uint8_t> &payload,
                                      uint8_t k, uint8_t r0, uint8_t r1) {
    std::vector<uint8_t> body = vkref::plain_body(cls, sub, payload, r0, r1);
    vkref::encipher_body(body, k);
    return body;
}

struct FixedRandom {
    uint8_t r0, r1;
};
void fixed_source(uint8_t *r0, uint8_t *r1, void *user) {
    auto *f = static_cast<FixedRandom *>(user);
    *r0 = f->r0;
    *r1 = f->r1;
}

class FixedRandomTest : public ::testing::Test {
  protected:
    void use(uint8_t r0, uint8_t r1) {
        fixed_ = {r0, r1};
        encrypt_set_random_source(fixed_source, &fixed_);
    }
    void TearDown() override { encrypt_set_random_source(nullptr, nullptr); }
    FixedRandom fixed_{0, 0};
};

}  // namespace

// ---------------------------------------------------------------------------

TEST(Crc, CheckValuesAndEmptyRanges) {
    EXPECT_EQ(CRC16MODBUS_Calc(kDigits, 9), 0x4B37);
    EXPECT_EQ(kx_CRC8_Calc(kDigits, 9), 0xF4);
    EXPECT_EQ(CRC16MODBUS_Calc(kDigits, 0), 0xFFFF);
    EXPECT_EQ(kx_CRC8_Calc(kDigits, 0), 0);
}

TEST(Crc, TablesAgreeWithBitwiseDefinitionAndUpdateChains) {
    // Long runs take the folding paths (whichever the processor offers): lengths
    // around their block sizes and a whole 64 KiB reply, from unaligned starts.
    std::vector<uint8_t> data(65541 + 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + 11 + (i >> 9));
    for (size_t n : {size_t(1), size_t(7), size_t(256), size_t(300)}) {
        EXPECT_EQ(CRC16MODBUS_Calc(data.data(), uint32_t(n)), ref_crc16(data.data(), n)) << n;
        EXPECT_EQ(kx_CRC8_Calc(data.data(), uint32_t(n)), ref_crc8(data.data(), n)) << n;
    }
    for (size_t n : {size_t(383), size_t(384), size_t(385), size_t(1000), size_t(65541)}) {
        for (size_t at : {size_t(0), size_t(3)}) {
            EXPECT_EQ(CRC16MODBUS_Calc(data.data() + at, uint32_t(n)),
                      ref_crc16(data.data() + at, n))
                << n << " at " << at;
        }
    }
    uint16_t split = CRC16MODBUS_Update(0xFFFF, data.data(), 100);
    split = CRC16MODBUS_Update(split, data.data() + 100, 200);
    EXPECT_EQ(split, CRC16MODBUS_Calc(data.data(), 300));
    uint16_t long_split = CRC16MODBUS_Update(0xFFFF, data.data(), 1000);
    long_split = CRC16MODBUS_Update(long_split, data.data() + 1000, 64541);
    EXPECT_EQ(long_split, CRC16MODBUS_Calc(data.data(), 65541));
}

// Every fold the processor has, each on its own (the library itself runs only
// the widest), against the table over random lengths, start offsets and start
// values. A fold the processor lacks is reported as not run.
struct CrcFold {
    Crc16Form form;
    const char *name;
    const char *needs;
};
void PrintTo(const CrcFold &fold, std::ostream *os) { *os << fold.name << " fold"; }

class CrcFoldTest : public ::testing::TestWithParam<CrcFold> {};

TEST_P(CrcFoldTest, AgreesWithTheTableOverRandomLengthsAndOffsets) {
    const CrcFold &fold = GetParam();
    if (!crc16_form_available(fold.form))
        GTEST_SKIP() << "the " << fold.name << " fold was not run: this processor lacks "
                     << fold.needs;
    std::mt19937 rng(20250311);
    std::vector<uint8_t> data(65543 + 64);
    for (uint8_t &b : data) b = uint8_t(rng());
    // The edges of the folds' rounds (64 or 128 bytes) and of their 16-byte
    // tail blocks, an 8 KiB reply and the longest; then random lengths.
    std::vector<uint32_t> lengths = {256, 257, 271, 272, 319,  320,  383,   384,
                                     385, 511, 512, 513, 1000, 8201, 65536, 65543};
    std::uniform_int_distribution<uint32_t> any_length(256, 65543);
    while (lengths.size() < 300) lengths.push_back(any_length(rng));
    std::uniform_int_distribution<size_t> any_offset(0, 63);
    std::uniform_int_distribution<uint32_t> any_start(0, 0xFFFF);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const uint32_t n = lengths[i];
        const size_t at = any_offset(rng);
        const uint16_t start = i % 2 == 0 ? uint16_t(0xFFFF) : uint16_t(any_start(rng));
        ASSERT_EQ(crc16_update_with(fold.form, start, data.data() + at, n),
                  crc16_update_with(Crc16Form::table, start, data.data() + at, n))
            << fold.name << " fold, " << n << " bytes at offset " << at << ", start 0x" << std::hex
            << start;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachWidth, CrcFoldTest,
    ::testing::Values(CrcFold{Crc16Form::fold128, "128-bit", "PCLMULQDQ"},
                      CrcFold{Crc16Form::fold256, "256-bit", "AVX2 with VPCLMULQDQ"},
                      CrcFold{Crc16Form::fold512, "512-bit", "AVX-512F with VPCLMULQDQ"}),
    [](const ::testing::TestParamInfo<CrcFold> &info) {
        return std::string("Fold") + std::string(info.param.name).substr(0, 3);
    });

TEST(Crc, PlainFrameExamples) {
    struct Case {
        std::vector<uint8_t> head;
        bool low_first;
        uint8_t c0, c1;
    };
    const Case cases[] = {
        {{0xFA, 0x00, 0x0A, 0x00, 0x00, 0x00}, false, 0x99, 0x17},        // heartbeat
        {{0xFA, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00}, false, 0x9E, 0xD8},  // its reply
        {{0xFA, 0x02, 0x00, 0x01, 0x00, 0x00}, true, 0x3C, 0x41},         // model query
        {{0xFA, 0x02, 0x00, 0x05, 0x00, 0x00}, true, 0x7D, 0x80},         // serial query
    };
    for (const auto &c : cases) {
        uint16_t crc = CRC16MODBUS_Calc(c.head.data(), uint32_t(c.head.size()));
        uint8_t out[2];
        if (c.low_first)
            kx_Convert_U16ToLSBBytes(crc, out);
        else
            kx_Convert_U16ToMSBBytes(crc, out);
        EXPECT_EQ(out[0], c.c0);
        EXPECT_EQ(out[1], c.c1);
    }
}

TEST(Convert, FixedWidthsBothOrders) {
    uint8_t b4[4];
    kx_Convert_U32ToMSBBytes(0x01020304u, b4);
    EXPECT_EQ(std::vector<uint8_t>(b4, b4 + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    kx_Convert_U32ToLSBBytes(0x01020304u, b4);
    EXPECT_EQ(std::vector<uint8_t>(b4, b4 + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(kx_Convert_LSBBytesToU32(b4), 0x01020304u);
    EXPECT_EQ(kx_Convert_MSBBytesToU32(b4), 0x04030201u);

    uint8_t b2[2];
    kx_Convert_U16ToMSBBytes(0xA1B2, b2);
    EXPECT_EQ(b2[0], 0xA1);
    EXPECT_EQ(kx_Convert_MSBBytesToU16(b2), 0xA1B2);
    kx_Convert_U16ToLSBBytes(0xA1B2, b2);
    EXPECT_EQ(b2[0], 0xB2);
    EXPECT_EQ(kx_Convert_LSBBytesToU16(b2), 0xA1B2);

    const uint8_t seq[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t b8[8];
    kx_Convert_U64ToMSBBytes(0x0102030405060708ull, b8);
    EXPECT_EQ(0, std::memcmp(b8, seq, 8));
    EXPECT_EQ(kx_Convert_LSBBytesToU64(seq), 0x0807060504030201ull);
    EXPECT_EQ(kx_Convert_MSBBytesToU64(seq), 0x0102030405060708ull);
    kx_Convert_U64ToLSBBytes(0x0102030405060708ull, b8);
    EXPECT_EQ(b8[0], 8);
    EXPECT_EQ(b8[7], 1);
}

// Bytes widened into 32-bit elements: every element is its byte, zero-extended,
// whatever the length and wherever the output starts, and nothing beyond the
// last element is written.
TEST(Convert, BytesWidenedToElements) {
    std::vector<uint8_t> in(1000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 151 + 7);
    for (size_t n :
         {size_t(0), size_t(1), size_t(31), size_t(32), size_t(39), size_t(100), size_t(999)}) {
        for (size_t at : {size_t(0), size_t(1), size_t(5)}) {
            std::vector<int32_t> out(n + at + 1, -1);
            kx_Convert_BytesToI32(in.data() + 1, n, out.data() + at);
            for (size_t i = 0; i < at; ++i) ASSERT_EQ(out[i], -1) << n << " at " << at;
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[at + i], in[1 + i]) << n << " at " << at;
            EXPECT_EQ(out[at + n], -1) << n << " at " << at;
        }
    }
}

TEST(Convert, EndianExchangeWidths) {
    uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kx_EndianExchange(v, 3);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    kx_EndianExchange(v, 2);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 8), (std::vector<uint8_t>{2, 1, 3, 4, 5, 6, 7, 8}));
    kx_EndianExchange(v, 4);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 8), (std::vector<uint8_t>{4, 3, 1, 2, 5, 6, 7, 8}));
    kx_EndianExchange(v, 8);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 8), (std::vector<uint8_t>{8, 7, 6, 5, 2, 1, 3, 4}));
    kx_EndianExchange(nullptr, 4);  // no crash
}

TEST(Utils, SortAndWrapSafeDeadlines) {
    int32_t sns[] = {5, -2000000001, 3, -2000000000};
    utils_sort_serial_numbers(sns, 4);
    EXPECT_EQ(std::vector<int32_t>(sns, sns + 4),
              (std::vector<int32_t>{-2000000001, -2000000000, 3, 5}));
    utils_sort_serial_numbers(nullptr, 4);

    // A deadline just past the wrap of the 32-bit clock.
    const uint32_t now = 0xFFFFFFF0u;
    const uint32_t deadline = now + 100;  // wraps to 0x54
    EXPECT_FALSE(utils_deadline_passed(now, deadline));
    EXPECT_EQ(utils_ms_left(now, deadline), 100);
    EXPECT_EQ(utils_ms_left(now + 60, deadline), 40);
    EXPECT_TRUE(utils_deadline_passed(deadline, deadline));
    EXPECT_TRUE(utils_deadline_passed(deadline + 1, deadline));
    EXPECT_EQ(utils_ms_left(deadline + 5, deadline), 0);
}

TEST(Tea, PublishedVectorAndReference) {
    // Key and block of zeros: 41EA3A0A 94BAA940 as two words.
    uint8_t key[16] = {};
    uint8_t blk[8] = {};
    tea_encrypt(blk, key);
    EXPECT_EQ(le32(blk), 0x41EA3A0Au);
    EXPECT_EQ(le32(blk + 4), 0x94BAA940u);
    tea_decrypt(blk, key);
    EXPECT_EQ(std::vector<uint8_t>(blk, blk + 8), std::vector<uint8_t>(8, 0));

    uint8_t k2[16], b2[8], r2[8];
    for (int i = 0; i < 16; ++i) k2[i] = uint8_t(0x10 * i + 3);
    for (int i = 0; i < 8; ++i) b2[i] = r2[i] = uint8_t(0xF0 - 9 * i);
    tea_encrypt(b2, k2);
    ref_tea_block(r2, k2);
    EXPECT_EQ(0, std::memcmp(b2, r2, 8));
}

TEST(Tea, PaddedBufferHelpers) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(i);
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    for (int i = 0; i < 5; ++i) buf[i] = uint8_t(i + 1);
    EXPECT_EQ(_encrypt(buf, 5, key), 8);
    EXPECT_EQ(buf[8], 0xEE);  // nothing past the padded length
    EXPECT_EQ(_decrypt(buf, 7, key), 0u);
    EXPECT_EQ(_decrypt(buf, 8, key), 8u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

    // Lengths whose padded size does not fit an int are refused before any
    // arithmetic overflows (the sanitizer build stops on signed overflow) and
    // before anything is written.
    std::memset(buf, 0xEE, sizeof buf);
    for (int len : {INT_MAX, INT_MAX - 3, INT_MAX - 6, -1}) {
        EXPECT_EQ(_encrypt(buf, len, key), 0) << len;
        EXPECT_EQ(buf[0], 0xEE) << len;
    }
}

TEST_F(FixedRandomTest, BodyMatchesReferenceForEveryXorPosition) {
    // L = 10: r1 of 0 and 1 pick r0/r1 as the XOR byte; 8 and 9 pick one of the
    // last two bytes (nothing skipped); 5 skips an inner byte. L = 18 and 26 for
    // longer payloads.
    struct Case {
        size_t n;
        uint8_t r0, r1;
    };
    const Case cases[] = {{5, 0x3C, 0},   {5, 0x3C, 1},  {5, 0xA7, 8},
                          {5, 0xA7, 9},   {5, 0x00, 5},  {0, 0x55, 7},
                          {13, 0x9D, 16}, {13, 0x9D, 4}, {20, 0xFF, 0xFF}};
    const uint8_t k = ref_crc8(reinterpret_cast<const uint8_t *>("\x39\x30\x00\x00"), 4);
    for (const auto &c : cases) {
        std::vector<uint8_t> payload(c.n);
        for (size_t i = 0; i < c.n; ++i) payload[i] = uint8_t(0x40 + i);
        std::vector<uint8_t> want = ref_encrypt_body(6, 3, payload, k, c.r0, c.r1);
        std::vector<uint8_t> body(want.size(), 0);
        body[3] = 6;
        body[4] = 3;
        std::copy(payload.begin(), payload.end(), body.begin() + 5);
        use(c.r0, c.r1);
        encrypt(body.data(), int(c.n), uint32_t(body.size()), k);
        EXPECT_EQ(body, want) << "n=" << c.n << " r1=" << int(c.r1);

        int32_t n = -1;
        decrypt(body.data(), &n, uint32_t(body.size()), k);
        EXPECT_EQ(n, int32_t(c.n));
        EXPECT_EQ(body[2], uint8_t(body.size() - c.n - 3));
        EXPECT_EQ(body[3], 6);
        EXPECT_EQ(body[4], 3);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), body.begin() + 5));
    }
}

TEST_F(FixedRandomTest, ShapeEdgeCases) {
    use(1, 2);
    // L = 10 and N = 5 give a pad count of 2.
    uint8_t body[10] = {0, 0, 0, 9, 9, 1, 2, 3, 4, 5};
    encrypt(body, 5, 10, 0x77);
    int32_t n = -1;
    decrypt(body, &n, 10, 0x77);
    EXPECT_EQ(body[2], 2);
    EXPECT_EQ(n, 5);

    // Bodies whose L - 2 is not a multiple of 8, or too short for the payload,
    // are left alone.
    uint8_t odd[11];
    for (int i = 0; i < 11; ++i) odd[i] = uint8_t(i);
    uint8_t before[11];
    std::memcpy(before, odd, 11);
    n = 1234;
    decrypt(odd, &n, 11, 0x77);
    EXPECT_EQ(n, 1234);
    EXPECT_EQ(0, std::memcmp(odd, before, 11));
    encrypt(odd, 1, 11, 0x77);
    EXPECT_EQ(0, std::memcmp(odd, before, 11));
    encrypt(odd, 6, 10, 0x77);  // 6 payload bytes do not fit a 10-byte body
    EXPECT_EQ(0, std::memcmp(odd, before, 10));
    encrypt(odd, -1, 10, 0x77);
    EXPECT_EQ(0, std::memcmp(odd, before, 10));
    decrypt(odd, nullptr, 10, 0x77);
    EXPECT_EQ(0, std::memcmp(odd, before, 10));
}

TEST(Cipher, RandomBytesVaryAndLeaveTheCLibraryGeneratorAlone) {
    // The host's rand() sequence must not be disturbed by enciphering.
    std::srand(4242);
    int a = std::rand();
    std::srand(4242);
    std::set<std::pair<uint8_t, uint8_t>> seen;
    for (int i = 0; i < 64; ++i) {
        uint8_t body[10] = {0, 0, 0, 1, 2};
        encrypt(body, 0, 10, 0x11);
        seen.insert({body[0], body[1]});
    }
    EXPECT_EQ(std::rand(), a);
    EXPECT_GT(seen.size(), 32u);
}
