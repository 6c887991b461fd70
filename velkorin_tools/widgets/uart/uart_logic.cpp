/*
 * Turns the panel's text selections into the numbers uartInit takes, and turns exceptions into
 * reply maps. buildInitParams() parses the selections, toMap() packs the result, and
 * initParamsFromMap() checks the map again before uartInitWithParams() calls the library. On
 * failure, errorReply() joins the shown text with the code found by resultCodeOf(), and
 * isLostBoardCode() sets the flag by which the port client decides to stop its worker.
 */
#include "widgets/uart/uart_logic.h"

#include "ffi/device.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "l10n/l10n.h"

#include <QRegularExpression>

#include <climits>

namespace uart {

namespace {

const QString kChannel = QStringLiteral("channel");
const QString kBaudRate = QStringLiteral("baudRate");
const QString kWordLength = QStringLiteral("wordLength");
const QString kStopBits = QStringLiteral("stopBits");
const QString kParity = QStringLiteral("parity");
const QString kFlow = QStringLiteral("hardwareFlowCtrl");

// A whole decimal integer, surrounding blanks allowed.
std::optional<int> decimal(const QString &text) {
    // Stricter than toInt() alone, which would also take "+5".
    static const QRegularExpression re(QStringLiteral("^\\s*-?[0-9]+\\s*$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    // Digits can match and still not fit an int: "3000000000" passes the pattern but fails here.
    if (!ok) return std::nullopt;
    return v;
}

int requireInt(const QVariantMap &map, const QString &key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) throw ToolError::argument(QStringLiteral("missing \"%1\"").arg(key));
    // The type is checked first because toLongLong() would also convert a string such as "8", a
    // bool or a double.
    const int type = it->typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt &&
        type != QMetaType::Short && type != QMetaType::UShort)
        throw ToolError::argument(QStringLiteral("\"%1\" is not an integer").arg(key));
    bool ok = false;
    // Going through 64 bits lets an unsigned 3000000000 be refused instead of wrapping into a
    // negative int.
    const qlonglong v = it->toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX)
        throw ToolError::argument(QStringLiteral("\"%1\" is not an integer").arg(key));
    return static_cast<int>(v);
}

}  // namespace

QVariantMap UartInitParams::toMap() const {
    return QVariantMap{{kChannel, channel},   {kBaudRate, baudRate}, {kWordLength, wordLength},
                       {kStopBits, stopBits}, {kParity, parity},     {kFlow, hardwareFlowCtrl}};
}

std::optional<UartInitParams> buildInitParams(const UartSelections &s, QString *error) {
    UartInitParams p;
    // Each text is paired with the field it fills. The first bad one ends the loop, so *error
    // names that one alone.
    for (const auto &[text, out] : {std::pair<const QString &, int *>{s.channel, &p.channel},
                                    std::pair<const QString &, int *>{s.baudRate, &p.baudRate},
                                    std::pair<const QString &, int *>{s.dataBits, &p.wordLength}}) {
        const auto v = decimal(text);
        if (!v) {
            if (error) *error = l10n::tr("无效的十进制数值: {0}", {text});
            return std::nullopt;
        }
        *out = *v;
    }
    // An unknown text raises no error here: it gets code 0, the same as "1". Parity and flow
    // control below fall back to 0 likewise.
    if (s.stopBits == QStringLiteral("1.5"))
        p.stopBits = 3;
    else if (s.stopBits == QStringLiteral("2"))
        p.stopBits = 2;
    else
        p.stopBits = 0;
    if (s.parity == QStringLiteral("偶校验"))
        p.parity = 1;
    else if (s.parity == QStringLiteral("奇校验"))
        p.parity = 2;
    else
        p.parity = 0;
    p.hardwareFlowCtrl = s.flowControl == QStringLiteral("使能") ? 1 : 0;
    return p;
}

UartInitParams initParamsFromMap(const QVariantMap &map) {
    UartInitParams p;
    p.channel = requireInt(map, kChannel);
    p.baudRate = requireInt(map, kBaudRate);
    p.wordLength = requireInt(map, kWordLength);
    p.stopBits = requireInt(map, kStopBits);
    p.parity = requireInt(map, kParity);
    p.hardwareFlowCtrl = requireInt(map, kFlow);
    return p;
}

void uartInitWithParams(int sn, const QVariantMap &initMap) {
    // The whole map is checked before the library is called, so a bad map throws without touching
    // the board.
    const UartInitParams p = initParamsFromMap(initMap);
    ffi::uartInit(sn, p.channel, p.baudRate, p.wordLength, p.stopBits, p.parity,
                  p.hardwareFlowCtrl);
}

std::optional<int> resultCodeOf(const std::exception &e) {
    // Bindings raise a negative result as its decimal code, after their
    // untranslated prefixes ("Exception: UART_Read error: Exception: -1004").
    static const QRegularExpression re(QStringLiteral("Exception: (-[0-9]{1,9})$"));
    // The pattern is tied to the end of the text, so a number in the middle is not taken for the
    // code. At most nine digits always fit an int.
    const QRegularExpressionMatch m = re.match(errorText(e));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt();
}

bool isLostBoardCode(int code) {
    switch (code) {
        case -3:      // the library no longer knows the board
        case -1004:   // USB: the board was unplugged (no device, no handle)
        case -13107:  // network: no connection
        case -13108:  // network: sending failed and the connection is closed
        case -14004:  // serial link: the port cannot be opened
        case -14007:  // serial link: the port refuses writes (adapter gone)
        case -14008:  // serial link: the port is not open
            return true;
        default:
            return false;
    }
}

QVariantMap errorReply(const std::exception &e) {
    QVariantMap reply{{kError(), ffi::formatDeviceError(e)}};
    const std::optional<int> code = resultCodeOf(e);
    if (code) reply.insert(kCode(), *code);
    // Without a code the flag is false. A text ending in "Exception: -1004" gives code -1004 and
    // lost true.
    reply.insert(kLost(), code && isLostBoardCode(*code));
    return reply;
}

}  // namespace uart
