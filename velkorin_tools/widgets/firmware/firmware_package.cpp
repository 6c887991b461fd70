/*
 * Decides whether a chosen package fits a board, and supplies the cipher and checksum routines for
 * that. The name checks look only at the file name and the model text. The content check,
 * rejectIfWrongCipher(), deciphers the first bytes both as AES and as XOR, and asks
 * looksLikeCortexApp() which result resembles the start of an application image. Refusals and
 * cipher failures leave as ToolError exceptions, so a normal return means no objection was raised.
 * An XorTransform has to come from parse(), which fills the lookup tables that its other methods
 * read.
 */
#include "widgets/firmware/firmware_package.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "services/device_info.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace firmware {

namespace {

// A swap changes something only when the two bits differ, and then flipping both is the same as
// exchanging them. Swapping bits 0 and 7 of 0x01 gives 0x01 ^ 0x81 = 0x80.
std::uint8_t runStep(const XorTransform::Step &s, std::uint8_t b) {
    if (s.kind == XorTransform::Step::Kind::Xor) return static_cast<std::uint8_t>(b ^ s.value);
    const int a = (b >> s.bitA) & 1;
    const int c = (b >> s.bitB) & 1;
    if (a == c) return b;
    return static_cast<std::uint8_t>(b ^ ((1u << s.bitA) | (1u << s.bitB)));
}

// Frees the context on each way out of runCipher(), including the throws. Keep it a plain local: a
// copy would free the same context twice.
struct CipherCtx {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// The failure of the cipher library; it carries nothing of the key.
[[noreturn]] void cipherFailure() {
    throw ToolError::exception(QStringLiteral("AES-128 is not available in this OpenSSL build"));
}

// Runs `cipher` over `in` into `out` (same length) with `key` and `iv`.
void runCipher(const EVP_CIPHER *cipher, const std::uint8_t *key, const std::uint8_t *iv,
               const std::uint8_t *in, int length, std::uint8_t *out) {
    CipherCtx c;
    if (c.ctx == nullptr || cipher == nullptr) cipherFailure();
    // Encryption serves both directions, because counter mode deciphers by the same operation.
    // `iv` may be null for ECB, which uses none.
    if (EVP_EncryptInit_ex(c.ctx, cipher, nullptr, key, iv) != 1) cipherFailure();
    // With padding on, a full 16-byte ECB block would make the final call write another 16 bytes,
    // past the end of a 16-byte `out`.
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    int n = 0;
    if (length > 0 && EVP_EncryptUpdate(c.ctx, out, &n, in, length) != 1) cipherFailure();
    int tail = 0;
    if (EVP_EncryptFinal_ex(c.ctx, out + n, &tail) != 1) cipherFailure();
}

QString shownModel(const QString &model) { return boardDisplayText(model); }

}  // namespace

// Builds both 256-entry tables once, so converting a byte later is a single lookup. With "xor:5A
// swap:0-7 swap:2-5", byte 0x01 becomes 0x5B, then 0xDA, and the last swap finds bits 2 and 5
// equal, so forward_[0x01] is 0xDA and inverse_[0xDA] is 0x01.
std::optional<XorTransform> XorTransform::parse(const QString &text) {
    static const QRegularExpression xorRe(QStringLiteral("^xor:([0-9A-Fa-f]{2})$"));
    static const QRegularExpression swapRe(QStringLiteral("^swap:([0-7])-([0-7])$"));
    const QStringList tokens =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (tokens.size() != 3) return std::nullopt;
    XorTransform t;
    int xors = 0;
    for (int i = 0; i < 3; ++i) {
        Step s;
        if (const auto m = xorRe.match(tokens[i]); m.hasMatch()) {
            s.kind = Step::Kind::Xor;
            s.value = static_cast<std::uint8_t>(m.captured(1).toUInt(nullptr, 16));
            ++xors;
        } else if (const auto w = swapRe.match(tokens[i]); w.hasMatch()) {
            s.kind = Step::Kind::Swap;
            s.bitA = w.captured(1).toInt();
            s.bitB = w.captured(2).toInt();
            if (s.bitA == s.bitB) return std::nullopt;
        } else {
            return std::nullopt;
        }
        t.steps_[static_cast<std::size_t>(i)] = s;
    }
    // Three tokens have matched by now, so one xor also means two swaps.
    if (xors != 1) return std::nullopt;
    for (int v = 0; v < 256; ++v) {
        std::uint8_t b = static_cast<std::uint8_t>(v);
        for (const Step &s : t.steps_) b = runStep(s, b);
        t.forward_[static_cast<std::size_t>(v)] = b;
    }
    // Every step undoes itself, so the inverse runs them last to first.
    for (int v = 0; v < 256; ++v) {
        std::uint8_t b = static_cast<std::uint8_t>(v);
        for (auto it = t.steps_.rbegin(); it != t.steps_.rend(); ++it) b = runStep(*it, b);
        t.inverse_[static_cast<std::size_t>(v)] = b;
    }
    return t;
}

// The cast to an unsigned byte matters: where char is signed, bytes from 0x80 up would index the
// table with a negative number.
QByteArray XorTransform::apply(const QByteArray &bytes) const {
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<char>(forward_[static_cast<std::uint8_t>(bytes[i])]);
    return out;
}

std::uint32_t crc32Ieee(const QByteArray &bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto *p = reinterpret_cast<const Bytef *>(bytes.constData());
    qsizetype left = bytes.size();
    while (left > 0) {
        // zlib takes the length as a uInt, which can be narrower than qsizetype, so long input
        // goes through in pieces of at most 1 GiB with the running value carried on. Empty input
        // gives 0.
        const uInt n = static_cast<uInt>(std::min<qsizetype>(left, 1 << 30));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::array<std::uint8_t, 16> aes128EncryptBlock(const std::array<std::uint8_t, 16> &key,
                                                const std::array<std::uint8_t, 16> &block) {
    std::array<std::uint8_t, 16> out{};
    runCipher(EVP_aes_128_ecb(), key.data(), nullptr, block.data(), 16, out.data());
    return out;
}

QByteArray aes128Ctr(const QByteArray &bytes, const PackageKeys &keys) {
    // OpenSSL counts the whole 16-byte block as one big-endian number; with the
    // block index in the last four bytes starting at 0 that is the same counter
    // for every package up to 2^32 blocks, far beyond the 65,536 of 1 MiB.
    if (bytes.size() > kMaxPackageBytes * 64)
        throw ToolError::range(
            QStringLiteral("a package of %1 bytes is too large").arg(bytes.size()));
    // The nonce fills bytes 0 to 11 and the zeros left in bytes 12 to 15 are the starting counter.
    // Bytes 16 to 31 of the package thus use counter 1.
    std::array<std::uint8_t, 16> iv{};
    std::copy(keys.ctrNonce.begin(), keys.ctrNonce.end(), iv.begin());
    QByteArray out(bytes.size(), Qt::Uninitialized);
    // The size check above caps the length at 67,108,864 bytes, which fits the int that
    // runCipher() takes.
    runCipher(EVP_aes_128_ctr(), keys.aesKey.data(), iv.data(),
              reinterpret_cast<const std::uint8_t *>(bytes.constData()),
              static_cast<int>(bytes.size()), reinterpret_cast<std::uint8_t *>(out.data()));
    // An ordinary fill just before the array goes out of scope could be optimised away;
    // OPENSSL_cleanse is not.
    OPENSSL_cleanse(iv.data(), iv.size());
    return out;
}

// Each byte is made unsigned before widening, or a byte from 0x80 up could spread its sign over
// the higher bits. The bytes 00 40 00 20 give 0x20004000.
std::uint32_t readLe32(const QByteArray &b, qsizetype o) {
    const auto u = [&](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[o + i]));
    };
    return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}

bool looksLikeCortexApp(const QByteArray &bytes, bool isVK2490) {
    if (bytes.size() < 8) return false;
    const std::uint32_t sp = readLe32(bytes, 0);
    const std::uint32_t reset = readLe32(bytes, 4);
    // A stack pointer of 0x20004000 with reset vector 0x00008101 passes here. The other family
    // needs a reset vector from 0x08008000 to 0x08FFFFFF, such as 0x08008101.
    if (isVK2490)
        return sp >= 0x20000000u && sp < 0x20008000u && (reset & 0x8000u) != 0 && reset < 0x40000u;
    return (sp & 0x2FFE0000u) == 0x20000000u && (reset & 0xFF000000u) == 0x08000000u &&
           reset > 0x08007FFFu;
}

bool is2490(const QString &model) { return model.contains(QStringLiteral("VK2490")); }
bool is2760(const QString &model) { return model.contains(QStringLiteral("VK2760")); }
bool isAesTarget(const QString &model) { return is2490(model) || is2760(model); }

std::optional<int> firmwareMajor(const QString &versionText) {
    static const QRegularExpression re(QStringLiteral("[vV](\\d+)\\."));
    const auto m = re.match(versionText);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int major = m.captured(1).toInt(&ok);
    // A number too long for an int is no version the boot loaders know.
    if (!ok) return std::nullopt;
    return major;
}

// The match is case-sensitive and not bounded on the right: "VK24901" gives "VK2490", while
// "vk2490" gives nothing.
std::optional<QString> modelNumber(const QString &text) {
    static const QRegularExpression re(QStringLiteral("VK[0-9]{4}"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(0);
}

void rejectIfHex(const QString &path) {
    if (QFileInfo(path).suffix().compare(QStringLiteral("hex"), Qt::CaseInsensitive) == 0)
        throw ToolError::exception(
            l10n::tr("请选择加密后的 .bin（*_enc.bin / *_enc_xor.bin），不要发 HEX"));
}

void rejectIfModelMismatch(const QString &path, const QString &model) {
    const auto fileModel = modelNumber(QFileInfo(path).fileName());
    const auto deviceModel = modelNumber(model);
    // Objects only when both numbers are known and differ. A renamed file without a model number
    // passes.
    if (!fileModel || !deviceModel || *fileModel == *deviceModel) return;
    throw ToolError::exception(
        l10n::tr("文件是 {0}，设备是 {1}，型号不一致", {*fileModel, *deviceModel}));
}

void rejectIfWrongCipher(std::optional<int> major, const QByteArray &package, const QString &model,
                         const PackageKeys &keys) {
    if (!isAesTarget(model) || !major) return;
    const bool vk2490 = is2490(model);
    // One cipher block is enough, since only the first eight image bytes are examined and counter
    // mode can decipher the front of a package by itself.
    const bool aesOk = looksLikeCortexApp(aes128Ctr(package.left(16), keys), vk2490);
    // The XOR package carries 16 bytes of its own after the image.
    const QByteArray xorBody = package.size() > 16 ? package.left(package.size() - 16) : package;
    // apply(), not invert(), is what turns package bytes into image bytes here, so the configured
    // transform has to describe the deciphering direction.
    const bool xorOk = looksLikeCortexApp(keys.xorTransform.apply(xorBody.left(8)), vk2490);
    // The form this boot loader needs is tested first and passes even if the other test succeeded
    // too. The other result only selects the message: a recognisable package of the wrong form, or
    // a file that resembles neither.
    if (*major < 4) {
        if (xorOk) return;
        if (aesOk)
            throw ToolError::exception(
                l10n::tr("当前 Boot 是 v{0}，需要 XOR 包（*_enc_xor.bin），这是 AES 包", {*major}));
        throw ToolError::exception(
            l10n::tr("文件不像 {0} 的 XOR App 包，请确认选了 *_enc_xor.bin", {shownModel(model)}));
    }
    if (aesOk) return;
    if (xorOk)
        throw ToolError::exception(
            l10n::tr("当前 Boot 是 v{0}，需要 AES 包（*_enc.bin），这是 XOR 包", {*major}));
    throw ToolError::exception(l10n::tr(
        "文件不像 {0} 的 AES App 包，请确认选了对应型号的 *_enc.bin", {shownModel(model)}));
}

}  // namespace firmware
