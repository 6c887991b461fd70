/*
 * Turns the stored settings into either a complete PackageKeys or a list of problem lines. The
 * three values are checked before anything is copied, so the user sees each complaint at once
 * instead of one per attempt.
 */
#include "widgets/firmware/firmware_keys.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"

namespace firmware {

namespace {

QString problem(const char *name, firmware_keys::KeyState state) {
    return state == firmware_keys::KeyState::Missing ? l10n::tr("{0}未设置", {l10n::tr(name)})
                                                     : l10n::tr("{0}格式不正确", {l10n::tr(name)});
}

}  // namespace

KeysForUpdate loadPackageKeys() {
    using firmware_keys::KeyState;
    KeysForUpdate out;
    firmware_keys::SecretValue key = firmware_keys::getFirmwareAesKey();
    firmware_keys::SecretValue nonce = firmware_keys::getFirmwareCtrNonce();
    const firmware_keys::SecretValue xorText = firmware_keys::getFirmwareXorTransform();
    std::optional<XorTransform> transform;
    if (xorText.state == KeyState::Set)
        transform = XorTransform::parse(QString::fromUtf8(xorText.bytes));

    if (key.state != KeyState::Set) out.problems << problem("AES 密钥", key.state);
    if (nonce.state != KeyState::Set) out.problems << problem("CTR 随机数", nonce.state);
    // A text can be stored as Set and still be refused by parse(); that counts as malformed.
    // Otherwise the setting's own state is reported.
    if (!transform)
        out.problems << problem(
            "XOR 变换", xorText.state == KeyState::Set ? KeyState::Malformed : xorText.state);
    if (out.problems.isEmpty()) {
        PackageKeys k;
        // The fixed counts rely on Set meaning at least 16 key bytes and 12 nonce bytes; a shorter
        // value would be read past its end.
        std::copy(key.bytes.cbegin(), key.bytes.cbegin() + 16, k.aesKey.begin());
        std::copy(nonce.bytes.cbegin(), nonce.bytes.cbegin() + 12, k.ctrNonce.begin());
        k.xorTransform = *transform;
        out.keys = k;
    }
    key.bytes.fill('\0');
    nonce.bytes.fill('\0');
    return out;
}

}  // namespace firmware
