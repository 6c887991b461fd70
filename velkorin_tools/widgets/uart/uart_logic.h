// The board side of the UART panel: the commands its worker serves, the init
// map built from the panel's selections, and how a failure is told apart as a
// lost board.
//
// A lost board is recognised by the library's result code carried by the
// failure (never by the translated text shown to the user): the board left
// the library's registry, a USB board was unplugged, a network board's
// connection is gone, or a serial-link port cannot be (or is no longer) open.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>

namespace uart {

enum class UartCommand { init = 0, write = 1, read = 2, clear = 3, exit = 4 };

// The selections of the panel, as the feature list spells them.
struct UartSelections {
    QString channel = QStringLiteral("0");
    QString baudRate = QStringLiteral("115200");
    QString dataBits = QStringLiteral("8");
    QString stopBits = QStringLiteral("1");
    QString parity = QStringLiteral("无");
    QString flowControl = QStringLiteral("禁止");
};

// The codes UART_Init takes.
struct UartInitParams {
    int channel = 0;
    int baudRate = 115200;
    int wordLength = 8;
    int stopBits = 0;          // "1" 0, "1.5" 3, "2" 2
    int parity = 0;            // "无" 0, "偶校验" 1, "奇校验" 2
    int hardwareFlowCtrl = 0;  // "使能" 1, otherwise 0

    QVariantMap toMap() const;
    friend bool operator==(const UartInitParams &, const UartInitParams &) = default;
};

// The init map of the selections. Channel, baud rate and data bits must be
// decimal integers; otherwise nullopt and *error gets the message (in the
// calling context's language).
std::optional<UartInitParams> buildInitParams(const UartSelections &s, QString *error = nullptr);

// Reads the init map back; raises ToolError naming a key that is missing or
// is no integer.
UartInitParams initParamsFromMap(const QVariantMap &map);

// Configures the channel: uartInit with the map's six values.
void uartInitWithParams(int sn, const QVariantMap &initMap);

// The library's result code a failure carries at the end of its text form
// ("... error: Exception: -1004"), when it carries one.
std::optional<int> resultCodeOf(const std::exception &e);
// Whether a result code says the board is gone for this session.
bool isLostBoardCode(int code);

// The most bytes one read of the board hands over; a read that returns this
// many leaves more waiting on the board.
constexpr int kReadCapacity = 256;

// Reply keys.
inline QString kSuccess() { return QStringLiteral("success"); }
inline QString kError() { return QStringLiteral("error"); }
inline QString kLost() { return QStringLiteral("lost"); }
inline QString kCode() { return QStringLiteral("code"); }

// The error reply of a failure: {"error": formatDeviceError text, "code": the
// result code when there is one, "lost": whether that code says the board is
// gone}.
QVariantMap errorReply(const std::exception &e);

}  // namespace uart
