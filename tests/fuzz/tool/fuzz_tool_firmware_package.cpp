// The checks a firmware package passes before it is written to a boot loader
// (widgets/firmware/firmware_package), run in the order of the update: the
// file's ending, the model in its name against the board's, the boot loader's
// version text, the cipher test on the package's first bytes, and the CRC-32
// of the deciphered image the boot loader verifies.
//
// The AES key and CTR nonce are fixed test values; the XOR transform is read
// from the input (a fixed test transform when that text is no transform).
//
// Input: four lines (the file's name, the board's model text, the boot
// loader's version text, the XOR transform's text), then the package's bytes.
#include "fuzz_tool_common.h"

#include "widgets/firmware/firmware_package.h"

#include <exception>

namespace {

firmware::PackageKeys testKeys(const QString &transformText) {
    firmware::PackageKeys keys;
    for (std::size_t i = 0; i < keys.aesKey.size(); ++i)
        keys.aesKey[i] = std::uint8_t(0x10 + i * 7);
    for (std::size_t i = 0; i < keys.ctrNonce.size(); ++i)
        keys.ctrNonce[i] = std::uint8_t(0xA0 ^ i);
    std::optional<firmware::XorTransform> t = firmware::XorTransform::parse(transformText);
    if (!t) t = firmware::XorTransform::parse(QStringLiteral("xor:5A swap:0-7 swap:2-5"));
    FUZZ_CHECK(t.has_value());
    keys.xorTransform = *t;
    return keys;
}

// Whether `check` refuses, with a message.
template <typename F>
bool refuses(F &&check) {
    try {
        check();
        return false;
    } catch (const std::exception &e) {
        FUZZ_CHECK(e.what() != nullptr);
        return true;
    }
}

}  // namespace

static int testOne(fuzz::Input &in) {
    const QString path = QStringLiteral("/packages/") + QString::fromUtf8(in.line());
    const QString model = QString::fromUtf8(in.line());
    const QString bootVersion = QString::fromUtf8(in.line());
    const QString transformText = QString::fromUtf8(in.line());
    const QByteArray package = in.rest();
    const firmware::PackageKeys keys = testKeys(transformText);

    // The transform undoes itself exactly.
    for (int v = 0; v < 256; ++v)
        FUZZ_CHECK(keys.xorTransform.invert(keys.xorTransform.apply(std::uint8_t(v))) == v);

    const bool hex =
        QFileInfo(path).suffix().compare(QStringLiteral("hex"), Qt::CaseInsensitive) == 0;
    FUZZ_CHECK(refuses([&] { firmware::rejectIfHex(path); }) == hex);

    const bool mismatch = refuses([&] { firmware::rejectIfModelMismatch(path, model); });
    if (mismatch) {
        const auto fileModel = firmware::modelNumber(QFileInfo(path).fileName());
        const auto boardModel = firmware::modelNumber(model);
        FUZZ_CHECK(fileModel && boardModel && *fileModel != *boardModel);
    }

    const std::optional<int> major = firmware::firmwareMajor(bootVersion);
    if (major) FUZZ_CHECK(*major >= 0);
    const bool tested = firmware::isAesTarget(model) && major.has_value();
    const bool refused =
        refuses([&] { firmware::rejectIfWrongCipher(major, package, model, keys); });
    if (!tested) FUZZ_CHECK(!refused);
    if (refused || !tested || *major < 4) return 0;

    // What the boot loader verifies: the CRC-32 of the deciphered image.
    const QByteArray plain = firmware::aes128Ctr(package, keys);
    FUZZ_CHECK(plain.size() == package.size());
    FUZZ_CHECK(firmware::aes128Ctr(plain, keys) == package);
    (void)firmware::crc32Ieee(plain);
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
