// Checks of a firmware package before it is written to a boot loader.
//
// A package is an application image in one of two enciphered forms: an AES
// package ("*_enc.bin", AES-128 in counter mode) or an XOR package
// ("*_enc_xor.bin", every byte passed through a fixed byte transform). The
// tool writes a package's bytes unchanged; it deciphers a copy only to tell
// whether the package suits the boot loader, and to compute the CRC-32 with
// which newer boot loaders verify the written image.
//
// The key, the nonce and the byte transform belong with the boot loaders and
// the package-making tools; the tool has no built-in value for them (see
// firmware_keys.h). Nothing here puts a key byte into a text.
//
// AES through OpenSSL, CRC-32 through zlib.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace firmware {

// Largest package a boot loader takes (1 MiB); the smallest is one byte.
constexpr qint64 kMaxPackageBytes = 1024 * 1024;

// The XOR-package byte transform: an XOR with one fixed byte and two swaps of
// bit pairs, applied in the order given.
class XorTransform {
  public:
    struct Step {
        enum class Kind { Xor, Swap } kind = Kind::Xor;
        std::uint8_t value = 0;  // Xor: the byte
        int bitA = 0, bitB = 0;  // Swap: the two bit positions 0..7
    };

    // "xor:5A swap:0-7 swap:2-5": exactly one xor step and two swap steps of
    // two different bits, separated by blanks, in the order they apply.
    // Nothing for any other text.
    static std::optional<XorTransform> parse(const QString &text);

    std::uint8_t apply(std::uint8_t byte) const { return forward_[byte]; }
    // The inverse transform (each step undone, last step first).
    std::uint8_t invert(std::uint8_t byte) const { return inverse_[byte]; }
    QByteArray apply(const QByteArray &bytes) const;

  private:
    std::array<Step, 3> steps_{};
    std::array<std::uint8_t, 256> forward_{};
    std::array<std::uint8_t, 256> inverse_{};
};

// What deciphering a package needs. Copies live only as long as an update.
struct PackageKeys {
    std::array<std::uint8_t, 16> aesKey{};
    std::array<std::uint8_t, 12> ctrNonce{};
    XorTransform xorTransform;
};

// CRC-32/ISO-HDLC (IEEE 802.3, zlib).
std::uint32_t crc32Ieee(const QByteArray &bytes);

// One AES-128 block (FIPS-197).
std::array<std::uint8_t, 16> aes128EncryptBlock(const std::array<std::uint8_t, 16> &key,
                                                const std::array<std::uint8_t, 16> &block);

// AES-128 in counter mode: block k (16 bytes from byte 16k) is XORed with the
// cipher of the nonce followed by k as a 32-bit big-endian number. Enciphering
// and deciphering are the same operation.
QByteArray aes128Ctr(const QByteArray &bytes, const PackageKeys &keys);

// bytes[offset..offset+3] little-endian; the caller keeps offset + 4 within bytes.
std::uint32_t readLe32(const QByteArray &bytes, qsizetype offset);

// Whether the first two words look like an ARM Cortex-M vector table (initial
// stack pointer, reset vector) of the board family's memory layout.
bool looksLikeCortexApp(const QByteArray &bytes, bool isVK2490);

bool is2490(const QString &model);
bool is2760(const QString &model);
// The models whose boot loaders take AES or XOR packages by their version.
bool isAesTarget(const QString &model);

// The number after the first "v" or "V" that is followed by digits and a
// point ("V4.1.0" gives 4); nothing when the text has none.
std::optional<int> firmwareMajor(const QString &versionText);

// The first "VK" followed by four digits in the text, or nothing.
std::optional<QString> modelNumber(const QString &text);

// Each raises the translated refusal as an error; passes silently otherwise.
void rejectIfHex(const QString &path);
void rejectIfModelMismatch(const QString &path, const QString &model);
// The package-type test of the AES-target models: a boot loader below major
// version 4 takes XOR packages, 4 and above AES packages. Other models, and a
// version without a major number, pass untested.
void rejectIfWrongCipher(std::optional<int> major, const QByteArray &package, const QString &model,
                         const PackageKeys &keys);

}  // namespace firmware
