// How the bindings fail: the text of every binding's error for a failing
// library call, a board's refusal, a library without the export and a context
// without a library, plus the argument checks, batching, decoding and output
// reading that only a scripted library can drive (the fake of fakelib/).
#include "ffi/adc.h"
#include "ffi/context.h"
#include "ffi/dac.h"
#include "ffi/device.h"
#include "ffi/iap.h"
#include "ffi/idebug.h"
#include "ffi/iic.h"
#include "ffi/io.h"
#include "ffi/libvelkorin.h"
#include "ffi/link_uart.h"
#include "ffi/mipi_rffe.h"
#include "ffi/misc.h"
#include "ffi/mqtt.h"
#include "ffi/poweron.h"
#include "ffi/pwm.h"
#include "ffi/scoped_board_session.h"
#include "ffi/spi.h"
#include "ffi/tool_error.h"
#include "ffi/uart.h"
#include "l10n/l10n.h"
#include "utils/poweron_pwm_params.h"

#include <QFileInfo>
#include <QLibrary>
#include <QList>
#include <QString>
#include <QTest>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace ffi;

namespace {

// Serial number handed to most bindings in the table. Tests that inspect a recorded call compare
// it with argument 0, and scopedBoardSession uses kSn - 1 (4241) as the neighbouring board in a
// scan list.
constexpr int kSn = 4242;
constexpr int kCode = -5123;  // a library code no binding treats specially

// --- The scripted library ----------------------------------------------------

// Loads a library file into this thread's context, as a worker does.
bool loadLibrary(const char *path) {
    // The reset must come before the open. Besides the library handle, the context keeps looked-up
    // state such as pwrOnPwm and poweronPwmProbe, and a pointer or answer from the previous
    // library must not outlive it.
    resetContext();
    // openLibvelkorinFile takes candidate file names and candidate directories separately, so the
    // one path is split in two. With a single entry in each list there is only this one file to
    // try.
    const QFileInfo file(QString::fromUtf8(path));
    return openLibvelkorinFile({file.fileName()}, {file.absolutePath()});
}

// The scripting exports of the fake loaded in this context.
class Fake {
  public:
    // Drops what earlier steps scripted. textOutputsFillTheirBuffer relies on this: after a reset
    // the same call finds nothing written and reads an empty text. The fixtures also call it after
    // loading, because a library's static data can survive while the process keeps it mapped.
    void reset() { fn<void (*)()>("fake_reset")(); }
    void result(const char *name, int r) {
        // Scripts the return value of one export by name. It holds for further calls until it is
        // changed: ensureDeviceScanned sets Device_Scan to 2 once and then scans twice.
        fn<void (*)(const char *, int)>("fake_set_result")(name, r);
    }
    void results(const char *name, const std::vector<int> &rs) {
        // Scripts one return value per call, in turn. With {-3, 0} the first Device_Open fails
        // with -3 and the second succeeds. `rs` may be a temporary, so its pointer is valid only
        // while this call runs.
        fn<void (*)(const char *, const int *, int)>("fake_set_results")(name, rs.data(),
                                                                         int(rs.size()));
    }
    void output(const char *name, int index, const QByteArray &bytes) {
        // `index` counts the export's outputs, not its arguments: UART_Read has its data as output
        // 0 and the reported length as output 1. The length is passed along, so zero bytes may
        // stand inside, and no terminator is added; a caller that wants one appends it.
        fn<void (*)(const char *, int, const void *, int)>("fake_set_output")(
            name, index, bytes.constData(), int(bytes.size()));
    }
    void outputInts(const char *name, int index, const QList<int32_t> &values) {
        // Passes the integers as their raw memory in host byte order, which is how an int32_t
        // output is read back. Two values make 8 bytes.
        output(name, index,
               QByteArray(reinterpret_cast<const char *>(values.constData()),
                          values.size() * qsizetype(sizeof(int32_t))));
    }
    // How often the export itself was reached. A count of 0 after an error shows that the binding
    // refused the value before calling the library.
    int calls(const char *name) { return fn<int (*)(const char *)>("fake_calls")(name); }
    // `call` and `index` both start at 0, and for board exports argument 0 is the serial number.
    // The wide return type lets an unsigned 32-bit argument keep its value, as with 4294967294 in
    // numericOutputs. For the path pointer of idebug_set_log_file the recorded value is 0 for null
    // and 1 otherwise.
    long long arg(const char *name, int call, int index) {
        return fn<long long (*)(const char *, int, int)>("fake_call_arg")(name, call, index);
    }
    // The input buffer recorded for one call, copied out so that it stays valid after the next
    // call or a reset.
    QByteArray bytes(const char *name, int call) {
        auto get = fn<int (*)(const char *, int, void *, int)>("fake_call_bytes");
        // The first call passes no buffer and only asks for the length; the second fills a buffer
        // of exactly that size. Calls without recorded bytes and calls with an empty buffer both
        // come out as an empty array.
        const int n = get(name, call, nullptr, 0);
        if (n <= 0) return {};
        QByteArray out(n, '\0');
        get(name, call, out.data(), n);
        return out;
    }

  private:
    // Resolves the export anew each time from the library of the current context, so no pointer is
    // left over when a test swaps libraries midway. F must match the export's C signature exactly:
    // the cast below checks nothing.
    template <class F>
    F fn(const char *name) {
        QLibrary *lib = loadedLibrary();
        QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
        // Stops the whole run instead of calling a null pointer. It is reached when no library is
        // loaded, so tests must not query the fake after resetContext().
        if (p == nullptr) qFatal("the fake library is not loaded (%s)", name);
        return reinterpret_cast<F>(p);
    }
};

// --- Expected texts ------------------------------------------------------------

QString notInitialized() {
    // Translated when called, so the result follows the language bound to the thread at that
    // moment.
    return l10n::tr("libvelkorin 库未初始化，请确认 native 库文件已随应用一起发布");
}

// The text form of an error raised inside `prefix` (bare when there is none).
QString wrapped(const QString &prefix, const QString &inner) {
    // With the prefix "pwmStop error: " and the inner text "Exception: -5123" this gives
    // "Exception: pwmStop error: Exception: -5123". An empty prefix adds nothing at all, not even
    // the outer "Exception: ".
    return prefix.isEmpty() ? inner : QStringLiteral("Exception: ") + prefix + inner;
}

// What a call gives: the text form of its error, or its result printed.
struct Outcome {
    // Kept apart from the text because a result may print the same characters as an error;
    // matches() checks both.
    bool raised = false;
    QString text;
};

// Turns a throwing call into a value that can be compared. The callable must return a QString.
// Whatever derives from std::exception becomes its text form through errorText; any other
// exception type passes through to the test framework.
template <class F>
Outcome run(F &&f) {
    try {
        return {false, f()};
    } catch (const std::exception &e) {
        return {true, errorText(e)};
    }
}

// For calls whose result does not matter. The callable is wrapped to return an empty text so that
// run() accepts it, and success gives the marker "<no error>", which tests compare directly and
// which cannot be mistaken for an error starting with "Exception: ".
template <class F>
QString errorOf(F &&f) {
    const Outcome o = run([&] {
        f();
        return QString();
    });
    return o.raised ? o.text : QStringLiteral("<no error>");
}

// The exact overloads print a value the table can compare. Overload resolution prefers them over
// the template below for QString, int and bool.
QString show(const QString &v) { return v; }
QString show(int v) { return QString::number(v); }
QString show(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
// Catches the remaining types, such as lists and structs. The table only checks that those calls
// succeed; their contents are checked by the tests further down. An integer type other than int,
// such as qsizetype, also lands here, since the template is the exact match.
template <class T>
QString show(const T &) {
    return QStringLiteral("<value>");
}

// --- The table of every binding ------------------------------------------------

// What one scenario must give: an error with this text form (or starting with
// it), a result printed as `text`, or any result at all.
struct Expect {
    // The default accepts any result but still rejects an error, so a row that leaves an
    // expectation unset demands success. `text` is ignored for ReturnsAnything.
    enum Kind { Raises, RaisesStartingWith, Returns, ReturnsAnything } kind = ReturnsAnything;
    QString text;
};

Expect raises(const QString &t) { return {Expect::Raises, t}; }
Expect raisesStartingWith(const QString &t) { return {Expect::RaisesStartingWith, t}; }
Expect returns(const QString &t) { return {Expect::Returns, t}; }
Expect returnsAnything() { return {Expect::ReturnsAnything, {}}; }

// One binding with a ready-made call and the outcome expected in each failure scenario. The call
// must be repeatable and must not depend on objects that are gone by then: it runs in several test
// functions, and noLibrary runs it twice.
struct Row {
    QString binding;
    const char *exportName;  // the export a failure is scripted on
    QString prefix;
    std::function<QString()> call;
    bool newer = false;    // not offered by older library builds
    Expect negative;       // the export returns kCode
    Expect refusal;        // the export returns 1
    Expect missingExport;  // an older library (only for `newer` rows)
    Expect missingHandle;  // no library loaded in the context
};

// A binding that raises prefix + "Exception: " + code for a negative result.
Row row(const char *binding, const char *exportName, const char *prefix,
        std::function<QString()> call) {
    // Fills in the expectations shared by most bindings; the callers below override fields where a
    // binding differs. A deviation is therefore visible in buildRows as an assignment after row().
    Row r;
    r.binding = QString::fromLatin1(binding);
    r.exportName = exportName;
    r.prefix = QString::fromUtf8(prefix);
    r.call = std::move(call);
    // The scripted code appears at the end of the text. For deviceGetType that is "Exception:
    // Device_GetType error: Exception: -5123", and for an empty prefix just "Exception: -5123".
    r.negative = raises(wrapped(r.prefix, QStringLiteral("Exception: %1").arg(kCode)));
    // By default a positive result is not a failure; for several exports it is a count or an
    // answer. Rows where 1 does mean a refusal go through refusing().
    r.refusal = returnsAnything();
    // Only the beginning is compared, up to and including the quoted symbol name, so whatever
    // follows it in the look-up error does not affect the row.
    r.missingExport = raisesStartingWith(
        wrapped(r.prefix, QStringLiteral("Invalid argument(s): Failed to lookup symbol '%1'")
                              .arg(QLatin1String(exportName))));
    r.missingHandle = raises(wrapped(r.prefix, QStringLiteral("Bad state: ") + notInitialized()));
    return r;
}

// A board's positive refusal fails as well.
Row refusing(Row r) {
    // Works on a copy and changes only the refusal expectation. The 1 in the text is the value
    // that the refusal() test scripts; both must change together.
    r.refusal = raises(wrapped(r.prefix, QStringLiteral("Exception: 1")));
    return r;
}

// Sets the flag that makes olderLibrary() use `missingExport`. Without it, that test expects the
// call to succeed with the older library.
Row newer(Row r) {
    r.newer = true;
    return r;
}

// The lambda captures nothing, so the expression may use only constants and names at namespace
// scope. It is evaluated each time the row runs, not while the table is built. Commas inside
// braces are fine as long as the call's own parentheses enclose them.
#define RET(expr) [] { return show(expr); }
// Like RET for bindings without a result: success prints as the empty text, which is why such rows
// expect returns(QString()).
#define RUN(expr)         \
    [] {                  \
        expr;             \
        return QString(); \
    }

// At namespace scope so that the captureless RUN lambdas can name it, with sizeof still giving the
// array's 4 bytes.
const uint8_t kBlock[4] = {1, 2, 3, 4};

// Builds the table in the order of the binding headers' topics. To add a binding, choose row(),
// wrap it in refusing() if a positive code must raise, wrap it in newer() if the older library
// lacks the export, and override the expectations that still differ.
QList<Row> buildRows() {
    QList<Row> rows;
    const QList<int> data{1, 2, 3};

    // Device level.
    rows << row("deviceOpen", "Device_Open", "Device_Open error: ", RUN(deviceOpen(7001)));
    rows << row("deviceClose", "Device_Close", "Device_Close error: ", RUN(deviceClose(7002)));
    rows << row("deviceGetType", "Device_GetType",
                "Device_GetType error: ", RET(deviceGetType(kSn)));
    rows << row("deviceGetModel", "MISC_GetModel",
                "Device_GetModel error: ", RET(deviceGetModel(kSn)));
    rows << row("deviceGetIp", "Device_GetIP", "Device_GetIp error: ", RET(deviceGetIp(kSn)));
    rows << row("deviceScan", "Device_Scan", "Device_Scan error: ", RET(deviceScan()));
    {
        // The empty prefix means that errors come through bare: a missing export gives "Invalid
        // argument(s): ..." without a leading "Exception: " and binding name.
        Row r = newer(row("netDeviceSetScanSubnet", "NetDevice_SetScanSubnet", "",
                          RUN(netDeviceSetScanSubnet(QStringLiteral("10.213.7")))));
        r.negative = returns(QString());  // no result to fail
        rows << r;
    }
    rows << newer(row("netDeviceGetBroadcastInfo", "NetDevice_GetBroadcastInfo", "",
                      RET(netDeviceGetBroadcastInfo(kSn))));
    {
        Row r = newer(row("usbDeviceModel", "UsbDevice_GetModel", "", RET(usbDeviceModel(kSn))));
        // The same empty text stands for a failing call, a missing export and a missing library,
        // so callers cannot tell these cases apart by the result.
        r.negative = r.missingExport = r.missingHandle = returns(QString());  // never raises
        rows << r;
    }
    {
        Row r = newer(row("usbDeviceIsBusy", "UsbDevice_IsBusy", "", RET(usbDeviceIsBusy(kSn))));
        // Here 1 is the answer "busy" and not a refusal. A negative code still raises, as row()
        // set it up.
        r.refusal = returns(QStringLiteral("true"));
        rows << r;
    }

    // Library log.
    {
        Row r = row("idebugSetLogFile", "idebug_set_log_file", "",
                    RUN(idebugSetLogFile(QStringLiteral("/tmp/vk.log"))));
        // The binding ignores a negative code. RUN prints success as the empty text, so this says
        // only that nothing is raised; a missing library still raises.
        r.negative = returns(QString());
        rows << r;
    }
    {
        Row r = row("idebugEnable", "idebug_enable", "idebug_enable error: ", RUN(idebugEnable(1)));
        r.negative = returns(QString());
        rows << r;
    }
    {
        Row r = newer(row("idebugSetLogMaxBytes", "idebug_set_log_max_bytes", "",
                          RUN(idebugSetLogMaxBytes(1 << 20))));
        r.negative = returns(QString());
        rows << r;
    }

    // Device settings.
    rows << row("miscGetLibraryVersion", "MISC_GetLibraryVersion",
                "MISC_GetLibraryVersion error: ", RET(miscGetLibraryVersion()));
    rows << row("miscGetFwVersion", "MISC_GetFwVersion",
                "MISC_GetFwVersion error: ", RET(miscGetFwVersion(kSn)));
    rows << newer(row("miscGetHwVersion", "MISC_GetHwVersion",
                      "MISC_GetHwVersion error: ", RET(miscGetHwVersion(kSn))));
    rows << newer(row("miscSetHwVersion", "MISC_SetHwVersion",
                      "MISC_SetHwVersion error: ", RUN(miscSetHwVersion(kSn, 2, 1))));
    rows << refusing(
        row("miscSetSn", "MISC_SetSn", "MISC_SetSn error: ", RUN(miscSetSn(kSn, 30500009))));
    // A getter that treats any non-zero code as a failure. deviceGetIp, which reads a similar
    // text, does not raise on a positive result.
    rows << refusing(row("miscGetIp", "MISC_GetIP", "MISC_GetIp error: ", RET(miscGetIp(kSn))));
    rows << row("miscSetIp", "MISC_SetIP",
                "MISC_SetIp error: ", RUN(miscSetIp(kSn, QStringLiteral("10.213.7.20"))));
    rows << newer(row("miscGetNetmask", "MISC_GetNetmask",
                      "MISC_GetNetmask error: ", RET(miscGetNetmask(kSn))));
    rows << newer(row("miscSetNetmask", "MISC_SetNetmask", "MISC_SetNetmask error: ",
                      RUN(miscSetNetmask(kSn, QStringLiteral("255.255.255.0")))));
    rows << newer(row("miscGetGateway", "MISC_GetGateway",
                      "MISC_GetGateway error: ", RET(miscGetGateway(kSn))));
    rows << newer(row("miscSetGateway", "MISC_SetGateway", "MISC_SetGateway error: ",
                      RUN(miscSetGateway(kSn, QStringLiteral("10.213.7.1")))));
    rows << newer(row("miscGetDhcpEnable", "MISC_GetDhcpEnable",
                      "MISC_GetDhcpEnable error: ", RET(miscGetDhcpEnable(kSn))));
    rows << newer(row("miscSetDhcpEnable", "MISC_SetDhcpEnable",
                      "MISC_SetDhcpEnable error: ", RUN(miscSetDhcpEnable(kSn, 2))));

    // Serial-link settings: the bare code, the look-up's own error.
    rows << newer(row("miscGetLinkUart", "MISC_GetLinkUart", "", RET(miscGetLinkUart(kSn))));
    rows << newer(row("miscSetLinkUart", "MISC_SetLinkUart", "",
                      RUN(miscSetLinkUart(kSn, LinkUartConfig{115200, 0, 1, 0}))));

    // MQTT.
    rows << row("mqttGetEnable", "MQTT_Get_Enable", "mqttGetEnable: ", RET(mqttGetEnable(kSn)));
    rows << refusing(
        row("mqttSetEnable", "MQTT_Set_Enable", "mqttSetEnable: ", RUN(mqttSetEnable(kSn, true))));
    rows << row("mqttGetServerUrl", "MQTT_Get_ServerUrl",
                "mqttGetServerUrl: ", RET(mqttGetServerUrl(kSn)));
    rows << refusing(row("mqttSetServerUrl", "MQTT_Set_ServerUrl", "mqttSetServerUrl: ",
                         RUN(mqttSetServerUrl(kSn, QStringLiteral("mqtt.lan")))));
    rows << row("mqttGetServerIp", "MQTT_Get_ServerIP",
                "mqttGetServerIp: ", RET(mqttGetServerIp(kSn)));
    rows << refusing(row("mqttSetServerIp", "MQTT_Set_ServerIP", "mqttSetServerIp: ",
                         RUN(mqttSetServerIp(kSn, QStringLiteral("10.213.7.5")))));
    rows << row("mqttGetServerPort", "MQTT_Get_ServerPort",
                "mqttGetServerPort: ", RET(mqttGetServerPort(kSn)));
    rows << refusing(row("mqttSetServerPort", "MQTT_Set_ServerPort",
                         "mqttSetServerPort: ", RUN(mqttSetServerPort(kSn, 1883))));
    rows << row("mqttGetClientId", "MQTT_Get_ClientID",
                "mqttGetClientId: ", RET(mqttGetClientId(kSn)));
    rows << refusing(row("mqttSetClientId", "MQTT_Set_ClientID",
                         "mqttSetClientId: ", RUN(mqttSetClientId(kSn, QStringLiteral("vk-1")))));
    rows << row("mqttGetUsername", "MQTT_Get_Username",
                "mqttGetUsername: ", RET(mqttGetUsername(kSn)));
    rows << refusing(row("mqttSetUsername", "MQTT_Set_Username",
                         "mqttSetUsername: ", RUN(mqttSetUsername(kSn, QStringLiteral("user")))));
    rows << row("mqttGetPassword", "MQTT_Get_Passwd",
                "mqttGetPassword: ", RET(mqttGetPassword(kSn)));
    rows << refusing(row("mqttSetPassword", "MQTT_Set_Passwd",
                         "mqttSetPassword: ", RUN(mqttSetPassword(kSn, QStringLiteral("pw")))));
    rows << row("mqttGetPubTopic", "MQTT_Get_PubTopic",
                "mqttGetPubTopic: ", RET(mqttGetPubTopic(kSn)));
    rows << refusing(row("mqttSetPubTopic", "MQTT_Set_PubTopic",
                         "mqttSetPubTopic: ", RUN(mqttSetPubTopic(kSn, QStringLiteral("a/b")))));
    rows << row("mqttGetSubTopic", "MQTT_Get_SubTopic",
                "mqttGetSubTopic: ", RET(mqttGetSubTopic(kSn)));
    rows << refusing(row("mqttSetSubTopic", "MQTT_Set_SubTopic",
                         "mqttSetSubTopic: ", RUN(mqttSetSubTopic(kSn, QStringLiteral("c/d")))));
    rows << row("mqttGetPubQos", "MQTT_Get_PubQoS", "mqttGetPubQoS: ", RET(mqttGetPubQos(kSn)));
    rows << refusing(
        row("mqttSetPubQos", "MQTT_Set_PubQoS", "mqttSetPubQoS: ", RUN(mqttSetPubQos(kSn, 1))));
    rows << row("mqttGetSubQos", "MQTT_Get_SubQoS", "mqttGetSubQoS: ", RET(mqttGetSubQos(kSn)));
    rows << refusing(
        row("mqttSetSubQos", "MQTT_Set_SubQoS", "mqttSetSubQoS: ", RUN(mqttSetSubQos(kSn, 2))));

    // Firmware update: every one fails on any result but 0.
    rows << refusing(
        row("iap_jump_boot", "iap_jump_boot", "iap_jump_boot error: ", RUN(iap_jump_boot(kSn))));
    rows << refusing(row("iap_write_app", "iap_write_app", "iap_write_app error: ",
                         RUN(iap_write_app(kSn, 0, kBlock, sizeof kBlock))));
    rows << refusing(row("iap_verify_app", "iap_verify_app",
                         "iap_verify_app error: ", RUN(iap_verify_app(kSn, 4, 0xCAFEF00Du))));
    rows << refusing(
        row("iap_jump_app", "iap_jump_app", "iap_jump_app error: ", RUN(iap_jump_app(kSn))));

    // Buses.
    rows << row("iicInit", "IIC_Init",
                "IIC_Init error: ", RUN(iicInit(kSn, 0, 0, 7, 0, 100000, 1)));
    rows << row("iicWriteBytes", "IIC_WriteBytes", "IIC_WriteBytes error: ",
                RUN(iicWriteBytes(kSn, 0, 0x50, QList<int>{0, 0, 9}, 1000)));
    rows << row("iicReadBytes", "IIC_ReadBytes",
                "IIC_ReadBytes error: ", RET(iicReadBytes(kSn, 0, 0x50, 4, 1000)));
    rows << row("iicWriteReadBytes", "IIC_WriteReadBytes", "IIC_WriteReadBytes error: ",
                RET(iicWriteReadBytes(kSn, 0, 0x50, QList<int>{0, 0}, 4, 1000)));
    rows << row("iicGetSlaveAddress", "IIC_GetSlaveAddress",
                "IIC_GetSlaveAddress error: ", RET(iicGetSlaveAddress(kSn, 0, 7)));
    rows << row("spiInit", "SPI_Init",
                "SPI_Init error: ", RUN(spiInit(kSn, 0, 0, 1000000, 0, 0, 0)));
    rows << row("spiWriteBytes", "SPI_WriteBytes",
                "SPI_WriteBytes error: ", RUN(spiWriteBytes(kSn, 0, QList<int>{1, 2, 3}, 3)));
    rows << row("spiReadBytes", "SPI_ReadBytes",
                "SPI_ReadBytes error: ", RET(spiReadBytes(kSn, 0, 3)));
    rows << row("spiWriteReadBytes", "SPI_WriteReadBytes",
                "SPI_WriteReadBytes error: ", RET(spiWriteReadBytes(kSn, 0, QList<int>{1, 2}, 2)));
    rows << row("uartInit", "UART_Init",
                "UART_Init error: ", RUN(uartInit(kSn, 1, 115200, 8, 1, 0, 0)));
    rows << row("uartWrite", "UART_Write",
                "UART_Write error: ", RUN(uartWrite(kSn, 1, QList<int>{0x41, 0x42})));
    rows << row("uartRead", "UART_Read", "UART_Read error: ", RET(uartRead(kSn, 1)));
    rows << row("uartClear", "UART_Clear", "UART_Clear error: ", RUN(uartClear(kSn, 1)));
    rows << row("mipiRffeInit", "RFFE_Init",
                "RFFE_Init error: ", RUN(mipiRffeInit(kSn, 0, 26000000)));
    rows << row("mipiRffeReg0Write", "RFFE_Reg0_Write",
                "RFFE_Reg0_Write error: ", RUN(mipiRffeReg0Write(kSn, 0, 3, 0x12)));
    rows << row("mipiRffeRegWrite", "RFFE_Reg_Write",
                "RFFE_Reg_Write error: ", RUN(mipiRffeRegWrite(kSn, 0, 3, 0x1C, 0x38)));
    rows << row("mipiRffeRegRead", "RFFE_Reg_Read",
                "RFFE_Reg_Read error: ", RET(mipiRffeRegRead(kSn, 0, 3, 0x1D)));
    rows << row("mipiRffeExtRegWrite", "RFFE_Ext_Reg_Write", "RFFE_Ext_Reg_Write error: ",
                RUN(mipiRffeExtRegWrite(kSn, 0, 3, 0x40, QList<int>{1, 2, 3})));
    rows << row("mipiRffeExtRegRead", "RFFE_Ext_Reg_Read",
                "RFFE_Ext_Reg_Read error: ", RET(mipiRffeExtRegRead(kSn, 0, 3, 0x40, 3)));

    // PWM, ADC, DAC: the tool-side names are the prefixes of the PWM bindings.
    rows << row("pwmInit", "PWM_Init",
                "pwmInit error: ", RUN(pwmInit(kSn, PwmInitStruct{1, 1000, 500, 0, 0})));
    rows << row("pwmStart", "PWM_Start",
                "pwmStart error: ", RUN(pwmStart(kSn, PwmStartStruct{1, 10})));
    rows << row("pwmStop", "PWM_Stop", "pwmStop error: ", RUN(pwmStop(kSn, PwmStopStruct{1})));
    rows << row("pwmSetDuty", "PWM_SetDuty",
                "pwmSetDuty error: ", RUN(pwmSetDuty(kSn, PwmSetDutyStruct{1, 250})));
    rows << row("pwmSetFrequency", "PWM_SetFrequency", "pwmSetFrequency error: ",
                RUN(pwmSetFrequency(kSn, PwmSetFrequencyStruct{1, 2000})));
    rows << row("adcInit", "ADC_Init", "ADC_Init error: ", RUN(adcInit(kSn, 2)));
    rows << row("adcReadBuffer", "ADC_ReadBuffer",
                "ADC_ReadBuffer error: ", RET(adcReadBuffer(kSn, 2)));
    rows << row("dacInit", "DAC_Init",
                "DAC_Init error: ", RUN(dacInit(kSn, 0, 1000, QList<int>{0, 2048, 4095}, 3)));
    rows << row("dacStart", "DAC_Start", "DAC_Start error: ", RUN(dacStart(kSn, 0)));
    rows << row("dacStop", "DAC_Stop", "DAC_Stop error: ", RUN(dacStop(kSn, 0)));

    // Pins.
    rows << row("initMultiPin", "IO_InitMultiPin", "IO_InitMultiPin error: ",
                RUN(initMultiPin(kSn, {{3, IoMode::output, IoPull::noPull}})));
    rows << row("readMultiPin", "IO_ReadMultiPin",
                "IO_ReadMultiPin error: ", RET(readMultiPin(kSn, {{3}, {4}})));
    rows << row("writeMultiPin", "IO_WriteMultiPin",
                "IO_WriteMultiPin error: ", RUN(writeMultiPin(kSn, {{3, IoState::high}})));
    // Both performance tests share one set of expectations. The third character of the name, 'R'
    // in "ioRead..." and 'W' in "ioWrite...", selects the export, the prefix and the call.
    for (const char *name : {"ioReadPerformanceTest", "ioWritePerformanceTest"}) {
        const bool read = name[2] == 'R';
        // Each RET makes a lambda of its own type, and the conditional operator needs a common
        // one, hence the explicit std::function on both branches.
        Row r = row(name, read ? "IO_ReadPerformanceTest" : "IO_WritePerformanceTest",
                    read ? "IO_ReadPerformanceTest error: " : "IO_WritePerformanceTest error: ",
                    read ? std::function<QString()>(RET(ioReadPerformanceTest(kSn, 100)))
                         : std::function<QString()>(RET(ioWritePerformanceTest(kSn, 100))));
        // These bindings do not raise on any code from the library: -5123 and 1 come back as plain
        // numbers, so a caller has to check the sign itself. A missing library still raises.
        r.negative = returns(QString::number(kCode));  // the code comes back as the result
        r.refusal = returns(QStringLiteral("1"));
        rows << r;
    }

    // Power-on and IO voltage.
    rows << row("setPortLevel", "MISC_SetPortLevel",
                "setPortLevel error: ", RUN(setPortLevel(kSn, 1800)));
    // The level arrives through an output parameter, as numericOutputs scripts it, so the return
    // value is purely a status and 1 counts as a failure.
    rows << refusing(
        row("getPortLevel", "MISC_GetPortLevel", "getPortLevel error: ", RET(getPortLevel(kSn))));
    rows << row("poweronGetIO", "PwrOn_GetIO_Multi",
                "poweronGetIO error: ", RET(poweronGetIO(kSn, {{1}, {2}, {3}})));
    // The underscore variants call the same export and raise under the same prefix as their
    // counterparts, without an underscore in the text.
    rows << row("_poweronGetIO", "PwrOn_GetIO_Multi",
                "poweronGetIO error: ", RET(_poweronGetIO(kSn, {{1}})));
    // Captured by value in the four lambdas below. They are kept in the table and run long after
    // buildRows has returned, when a reference to this local would dangle.
    const QList<SetIoStruct> settings{{5, IoMode::output, IoPull::pullUp, IoState::high}};
    rows << row("poweronSetIO", "PwrOn_SetIO_Multi", "poweronSetIO error: ", [settings] {
        poweronSetIO(kSn, settings);
        return QString();
    });
    rows << row("_poweronSetIO", "PwrOn_SetIO_Multi", "poweronSetIO error: ", [settings] {
        _poweronSetIO(kSn, settings);
        return QString();
    });
    rows << row("poweronLegacySetIO", "PwrOn_IO_Multi", "poweronLegacySetIO error: ", [settings] {
        poweronLegacySetIO(kSn, settings);
        return QString();
    });
    rows << row("_poweronLegacySetIO", "PwrOn_IO_Multi", "poweronLegacySetIO error: ", [settings] {
        _poweronLegacySetIO(kSn, settings);
        return QString();
    });
    rows << row("poweronDefaultIO", "PwrOn_DefaultIO",
                "poweronDefaultIO error: ", RUN(poweronDefaultIO(kSn)));
    {
        // These two bindings ask hasPoweronPwmFullApi-style support first, so a missing export and
        // a missing library give one and the same "Bad state" text, without the binding's prefix.
        // A negative code from the export still gets the prefix.
        Row r = newer(row("poweronGetPwmMulti", "PwrOn_GetPWM_Multi",
                          "poweronGetPwmMulti error: ", RET(poweronGetPwmMulti(kSn, {0, 1}))));
        // Without the interface (or without any library) the probe says no.
        r.missingExport = r.missingHandle =
            raises(QStringLiteral("Bad state: ") +
                   l10n::tr("当前 libvelkorin 版本不支持读取上电 PWM，请更新 libvelkorin.dll"));
        rows << r;
    }
    {
        Row r = newer(row("poweronDefaultPwm", "PwrOn_DefaultPWM",
                          "poweronDefaultPwm error: ", RUN(poweronDefaultPwm(kSn))));
        r.missingExport = r.missingHandle = raises(
            QStringLiteral("Bad state: ") +
            l10n::tr("当前 libvelkorin 版本不支持恢复上电 PWM 默认，请更新 libvelkorin.dll"));
        rows << r;
    }
    // The bare code is raised here, without a prefix. One record means one call of PwrOn_PWM, so
    // the scripted result meets exactly that channel.
    rows << row("poweronSetPwmMulti", "PwrOn_PWM", "",
                RUN(poweronSetPwmMulti(kSn, {PoweronPwmStruct{0, 1, 1000, 500, 0, 0}})));
    {
        Row r = newer(
            row("hasPoweronPwmFullApi", "PwrOn_GetPWM_Multi", "", RET(hasPoweronPwmFullApi())));
        // The export's scripted result has no influence, since the function only looks the export
        // up and never calls it. That is why -5123 and 1 both give "true".
        r.negative = r.refusal = returns(QStringLiteral("true"));  // a look-up, no call
        r.missingExport = r.missingHandle = returns(QStringLiteral("false"));
        rows << r;
    }
    return rows;
}

const QList<Row> &rows() {
    // Built once, on first use, and then unchanged, so the indexes stored in the data rows and the
    // references taken by the tests stay valid. The translated texts in it are fixed in the
    // language bound at that moment.
    static const QList<Row> all = buildRows();
    return all;
}

// Each data row carries an index into rows() and not the Row itself. The binding's name becomes
// the tag, so a failure names the binding and one binding can be run alone; names should therefore
// stay distinct.
void addRowsAsData(bool onlyNewer = false) {
    QTest::addColumn<int>("index");
    for (int i = 0; i < rows().size(); ++i)
        if (!onlyNewer || rows()[i].newer) QTest::newRow(qPrintable(rows()[i].binding)) << i;
}

// Compares an outcome with an expectation. `why` is written only on a mismatch, with what was
// expected and what came back, marked as error or result.
bool matches(const Expect &e, const Outcome &o, QString *why) {
    auto fail = [&](const QString &w) {
        *why = w + QStringLiteral("\n   got: ") +
               (o.raised ? QStringLiteral("error ") : QStringLiteral("result ")) + o.text;
        return false;
    };
    switch (e.kind) {
        case Expect::Raises:
            // Both parts count: a call that returns a text equal to the expected error is still a
            // mismatch.
            if (!o.raised || o.text != e.text)
                return fail(QStringLiteral("expected error ") + e.text);
            return true;
        case Expect::RaisesStartingWith:
            if (!o.raised || !o.text.startsWith(e.text))
                return fail(QStringLiteral("expected an error starting with ") + e.text);
            return true;
        case Expect::Returns:
            if (o.raised || o.text != e.text)
                return fail(QStringLiteral("expected result ") + e.text);
            return true;
        case Expect::ReturnsAnything:
            if (o.raised) return fail(QStringLiteral("expected no error"));
            return true;
    }
    // Not reached for the four enumerators, which all return above; it gives the function a value
    // on every path the compiler sees.
    return false;
}

// A macro because QFAIL must record the caller's line and return from the test function itself.
// The do/while makes it one statement, usable after an `if` without braces, and the trailing
// underscore keeps why_ from hiding a name used in the arguments.
#define CHECK_OUTCOME(expect, outcome)                                     \
    do {                                                                   \
        QString why_;                                                      \
        if (!matches((expect), (outcome), &why_)) QFAIL(qPrintable(why_)); \
    } while (0)

// Each value keeps its low 8 bits, so 0xFF and 0x80 can be written as plain integers. Zeros are
// ordinary bytes and do not end the array.
QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, with init() and cleanup() around every data row; a
// slot named with the suffix _data supplies the rows. Several slots bear the name of the binding
// they test, which hides it inside the class, so those calls are written with ffi:: in front.
class TestBindingsErrors : public QObject {
    Q_OBJECT

  private:
    // Holds no state of its own; each use goes to the library loaded in the current context.
    // Calling useFake() or useOldFake() midway redirects it.
    Fake fake;
    void useFake() {
        // QVERIFY leaves only this helper when loading fails. The context is then empty, and the
        // test's next use of `fake` ends the run with a clear message.
        QVERIFY(loadLibrary(VKT_FAKE_LIBRARY));
        fake.reset();
    }
    // The build that lacks the newer exports but keeps the scripting exports, so results can still
    // be set on it.
    void useOldFake() {
        QVERIFY(loadLibrary(VKT_FAKE_OLD_LIBRARY));
        fake.reset();
    }

  private slots:
    // Bound again for each data row, because several tests switch the thread to English and leave
    // it so. Expected texts made with l10n::tr inside a test then match what the binding raises.
    void init() { l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh")); }
    // Drops the library and what was cached from it after each row, so user counts, probes and
    // kept pointers do not reach the next one.
    void cleanup() { resetContext(); }

    // The table: each binding in each failure scenario.
    void negativeResult_data() { addRowsAsData(); }
    void negativeResult();
    void refusal_data() { addRowsAsData(); }
    void refusal();
    void olderLibrary_data() { addRowsAsData(); }
    void olderLibrary();
    void noLibrary_data() { addRowsAsData(); }
    void noLibrary();

    // Device bindings and the user messages.
    void deviceOpenBusy_data();
    void deviceOpenBusy();
    void usbDeviceIsBusy_data();
    void usbDeviceIsBusy();
    void formatDeviceError_data();
    void formatDeviceError();
    void ensureDeviceScanned();
    void libraryCodeThroughWrapping_data();
    void libraryCodeThroughWrapping();
    void scopedBoardSession_data();
    void scopedBoardSession();

    // Values refused before the library is called.
    void outOfRangeArgument_data();
    void outOfRangeArgument();
    void countsBeyondTheList();
    void pwmStartPulseCount();
    void mqttPasswordStaysOutOfErrors();

    // Bus bindings.
    void uartWriteEmpty_data();
    void uartWriteEmpty();
    void uartWriteSendsLowBytes();
    void uartReadClamps_data();
    void uartReadClamps();
    void busReads();

    // Outputs read within their size.
    void textOutputsFillTheirBuffer_data();
    void textOutputsFillTheirBuffer();
    void numericOutputs();

    // Pins and power-on.
    void readMultiPinLevels();
    void poweronBatches_data();
    void poweronBatches();
    void poweronFailingBatch_data();
    void poweronFailingBatch();
    void poweronGetIODecode_data();
    void poweronGetIODecode();
    void poweronSetPwmMulti();
    void poweronGetPwmMulti();
    void poweronPwmProbe();
    void buildPoweronPwmConfig_data();
    void buildPoweronPwmConfig();
    void idebugSetLogFilePath();
};

void TestBindingsErrors::negativeResult() {
    QFETCH(int, index);
    const Row &r = rows()[index];
    useFake();
    // Must follow useFake(), whose reset would wipe it. Only this export fails; others that the
    // binding may call keep their default results.
    fake.result(r.exportName, kCode);
    CHECK_OUTCOME(r.negative, run(r.call));
}

void TestBindingsErrors::refusal() {
    QFETCH(int, index);
    const Row &r = rows()[index];
    useFake();
    // A positive 1 is what tells the two families apart: rows made with refusing() raise it as an
    // error, while usbDeviceIsBusy reads it as an answer.
    fake.result(r.exportName, 1);
    CHECK_OUTCOME(r.refusal, run(r.call));
}

void TestBindingsErrors::olderLibrary() {
    QFETCH(int, index);
    const Row &r = rows()[index];
    // No result is scripted, so the fake's defaults must let the rows not marked as newer succeed.
    useOldFake();
    // Older builds lack the newer exports; every other binding works as before.
    CHECK_OUTCOME(r.newer ? r.missingExport : returnsAnything(), run(r.call));
}

void TestBindingsErrors::noLibrary() {
    QFETCH(int, index);
    const Row &r = rows()[index];
    resetContext();
    // Checks the precondition: if a library were still loaded, the rows would succeed for the
    // wrong reason.
    QVERIFY(loadedLibrary() == nullptr);
    // Here every row uses its own expectation, since the missing library concerns old and new
    // bindings alike.
    CHECK_OUTCOME(r.missingHandle, run(r.call));
    // The same in English: the state error is translated inside the prefix.
    l10n::AppLocalization::bindWorkerLocale(QStringLiteral("en"));
    const Outcome en = run(r.call);
    if (r.missingHandle.kind == Expect::Raises && r.missingHandle.text.contains(notInitialized()))
        QVERIFY2(en.text.contains(QLatin1String("libvelkorin is not initialized.")),
                 qPrintable(en.text));
}

// --- Device bindings -----------------------------------------------------------

void TestBindingsErrors::deviceOpenBusy_data() {
    // Five situations in two languages, ten rows. The owner of a busy TCP port comes from a second
    // library call, and the rows cover that call giving a name, giving none, failing, and not
    // existing.
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("oldLibrary");
    // The return value of NetDevice_GetBroadcastInfo, the second call made to learn who holds the
    // port.
    QTest::addColumn<int>("infoResult");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("expected");  // source text, translated at run time
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        const QByteArray l = lang.toLatin1();
        // For a busy USB board the message has no owner part.
        QTest::newRow((l + " usb busy").constData())
            << lang << -1006 << false << 0 << QString()
            << QStringLiteral("这台 USB 设备正被其它程序使用，暂时不能使用功能。");
        QTest::newRow((l + " tcp busy with owner").constData())
            << lang << -13117 << false << 0 << QStringLiteral("10.213.7.9")
            << QStringLiteral("TCP 端口已被占用，占用者 {0}");
        QTest::newRow((l + " tcp busy, no owner text").constData())
            << lang << -13117 << false << 0 << QString() << QStringLiteral("TCP 端口已被占用");
        // An owner is scripted but the information call returns -3, so the name must be ignored
        // and the short message used. A failure of this extra call must not replace the error
        // about the open.
        QTest::newRow((l + " tcp busy, info fails").constData())
            << lang << -13117 << false << -3 << QStringLiteral("10.213.7.9")
            << QStringLiteral("TCP 端口已被占用");
        // The older library has no NetDevice_GetBroadcastInfo at all. The missing export must not
        // surface as a look-up error; the message only loses the owner.
        QTest::newRow((l + " tcp busy, older library").constData())
            << lang << -13117 << true << 0 << QString() << QStringLiteral("TCP 端口已被占用");
    }
}

void TestBindingsErrors::deviceOpenBusy() {
    QFETCH(QString, language);
    QFETCH(int, code);
    QFETCH(bool, oldLibrary);
    QFETCH(int, infoResult);
    QFETCH(QString, owner);
    QFETCH(QString, expected);
    oldLibrary ? useOldFake() : useFake();
    l10n::AppLocalization::bindWorkerLocale(language);
    fake.result("Device_Open", code);
    fake.result("NetDevice_GetBroadcastInfo", infoResult);
    // Output 2 is an int32_t written as its four little-endian bytes, giving 1. Output 3 is the
    // text that netDeviceGetBroadcastInfo returns as busyOwner.
    fake.output("NetDevice_GetBroadcastInfo", 2, bytesOf({1, 0, 0, 0}));
    // The terminator is added by hand because output() sends only the bytes it is given. An empty
    // owner thus writes one zero byte.
    fake.output("NetDevice_GetBroadcastInfo", 3, owner.toUtf8().append('\0'));
    // Fills {0} with the owner; in the texts without a placeholder the argument has no effect. It
    // has to run after the language is bound above.
    const QString message = l10n::tr(expected, {owner});
    // The busy messages stand directly after "Exception: ", without the "Device_Open error: "
    // prefix that other codes get.
    QCOMPARE(errorOf([] { deviceOpen(7003); }), QStringLiteral("Exception: ") + message);
    // Chinese characters and the full-width punctuation used in these messages, such as U+3002 and
    // U+FF0C, lie at or above 0x3000. One such character left in the English text shows a missing
    // translation.
    if (language == QLatin1String("en"))  // translated: no Chinese left in it
        for (QChar c : message) QVERIFY2(c.unicode() < 0x3000, qPrintable(message));
    // A failed open must not count as a user, or a later close would be out of step with the
    // library.
    QCOMPARE(deviceUsers(7003), 0);
}

void TestBindingsErrors::usbDeviceIsBusy_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1 busy") << 1 << QStringLiteral("true");
    QTest::newRow("0 free") << 0 << QStringLiteral("false");
    // Only exactly 1 means busy. A positive 2 is neither busy nor an error.
    QTest::newRow("2 not busy") << 2 << QStringLiteral("false");
    // A serial number the library does not hold is an error, not a busy board.
    QTest::newRow("-3 error") << -3 << QStringLiteral("Exception: -3");
}

void TestBindingsErrors::usbDeviceIsBusy() {
    QFETCH(int, result);
    QFETCH(QString, expected);
    useFake();
    fake.result("UsbDevice_IsBusy", result);
    // Compares the text alone, which works for results and errors because "Exception: -3" cannot
    // be a printed bool. The error has no prefix, as in the table.
    QCOMPARE(run(RET(ffi::usbDeviceIsBusy(kSn))).text, expected);
    QCOMPARE(fake.arg("UsbDevice_IsBusy", 0, 0), kSn);
}

void TestBindingsErrors::formatDeviceError_data() {
    using l10n::tr;
    QTest::addColumn<QString>("textForm");
    QTest::addColumn<QString>("expected");
    // The expected messages are built once and shared, so that rows differ only in the text that
    // is searched. The rows below fix which code wins when a text holds several.
    const QString notConnected = tr("USB 设备未连接或通信中断（-1004）。") + QLatin1Char('\n') +
                                 tr("请先重新扫描设备后再试；若刚执行过 IAP "
                                    "跳转，请关闭本面板并用扫描列表中的 SN 重新打开。");
    const QString timeout = tr("USB 通信超时（-1007），请检查设备连接后重新扫描再试。");
    const QString notFound =
        tr("设备未找到（-3）。请先点击「扫描设备」，并用列表中的序列号打开面板。");
    const QString uart = tr("UART 通信失败（-11000），请确认已初始化串口且固件支持 UART。");
    const QString pwron =
        tr("上电 PWM 协议失败（-12000），请确认已烧录支持读取/恢复默认的新 App 固件。");
    // {0} receives the whole original text and not just the code, so the binding's name stays
    // visible to the user.
    auto portBusy = [](const QString &t) {
        return tr("USB 串口未打开或被占用（{0}）。请关闭其它占用 COM 口的程序后重新扫描。", {t});
    };
    auto serial = [](const QString &t) {
        return tr(
            "USB 串口（CH343）通信失败（{0}）。请确认已安装 CH343 驱动，设备已连接，且 COM "
            "口未被占用。",
            {t});
    };
    const QString open3 = QStringLiteral("Exception: Device_Open error: Exception: -3");
    QTest::newRow("-1004") << QStringLiteral("Exception: pwmInit error: Exception: -1004")
                           << notConnected;
    // The order of the checks decides, not the order in the text; the next row has -1007 standing
    // after -3 and it still wins.
    QTest::newRow("-1004 before -1007") << QStringLiteral("Exception: -1004 -1007") << notConnected;
    QTest::newRow("-1007 before -3") << QStringLiteral("Exception: -3 then -1007") << timeout;
    QTest::newRow("-3 of Device_Open") << open3 << notFound;
    // Codes are found as parts of the text: "-3001" contains "-3" and therefore gets the not-found
    // message.
    QTest::newRow("-3001 holds -3")
        << QStringLiteral("Exception: IO_InitMultiPin error: Exception: -3001") << notFound;
    // "-1001" contains "-100", which switches the -3 rule off. No other rule fits, so the text
    // comes back unchanged.
    const QString with100 = QStringLiteral("Exception: -3 -1001");
    QTest::newRow("-3 with -100") << with100 << with100;
    // A -12000 in the text also switches the -3 rule off, and then its own rule applies. The
    // -13000 row below shows the switch-off without a rule of its own, so that text stays as it
    // is.
    QTest::newRow("-3 with -12000") << QStringLiteral("Exception: -3 -12000") << pwron;
    const QString with13000 = QStringLiteral("Exception: -3 -13000");
    QTest::newRow("-3 with -13000") << with13000 << with13000;
    QTest::newRow("-11000") << QStringLiteral("Exception: UART_Read error: Exception: -11000")
                            << uart;
    QTest::newRow("-11000 before -12000") << QStringLiteral("Exception: -11000 -12000") << uart;
    QTest::newRow("-12000") << QStringLiteral(
                                   "Exception: poweronGetPwmMulti error: Exception: -12000")
                            << pwron;
    const QString c14004 = QStringLiteral("Exception: Device_Open error: Exception: -14004");
    QTest::newRow("-14004") << c14004 << portBusy(c14004);
    QTest::newRow("-14008") << QStringLiteral("Exception: -14008")
                            << portBusy(QStringLiteral("Exception: -14008"));
    // Together with -14004 and -14008 above these are the codes from -14000 to -14008 that have a
    // message; -14005 is the gap and passes through untouched.
    for (const char *c : {"-14000", "-14001", "-14002", "-14003", "-14006", "-14007"}) {
        const QString t = QStringLiteral("Exception: ") + QLatin1String(c);
        QTest::newRow(c) << t << serial(t);
    }
    QTest::newRow("-14005 unchanged")
        << QStringLiteral("Exception: -14005") << QStringLiteral("Exception: -14005");
    QTest::newRow("other unchanged")
        << QStringLiteral("Exception: -7001") << QStringLiteral("Exception: -7001");
}

void TestBindingsErrors::formatDeviceError() {
    QFETCH(QString, textForm);
    QFETCH(QString, expected);
    QCOMPARE(ffi::formatDeviceError(textForm), expected);
    // The error overload uses the text form.
    const QString message = textForm.mid(int(qstrlen("Exception: ")));
    QCOMPARE(ffi::formatDeviceError(ToolError::exception(message)), expected);
}

void TestBindingsErrors::ensureDeviceScanned() {
    useFake();
    const QString notFound =
        QStringLiteral("Exception: ") +
        l10n::tr("设备 SN {0} 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板",
                 {30500009});
    // No devices: an empty scan, then the SN-not-found text with the number.
    QCOMPARE(deviceScan(), QList<int>());
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(30500009); }), notFound);
    // Guards the expectation itself: if the placeholder were not filled, the comparison above
    // could pass on two equally incomplete texts.
    QVERIFY(notFound.contains(QLatin1String("30500009")));
    // Found among the scanned ones.
    fake.outputInts("Device_Scan", 0, {30500001, 30500009});
    fake.result("Device_Scan", 2);
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(30500009); }), QStringLiteral("<no error>"));
    // The list is filled but lacks this number, so the error depends on the board and not on an
    // empty scan.
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(30500002); }),
             QStringLiteral("Exception: ") +
                 l10n::tr("设备 SN {0} 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板",
                          {30500002}));
    // A failing scan passes up as the scan's error.
    fake.result("Device_Scan", kCode);
    // The two devices are still scripted in the output, yet the negative result wins, and the
    // error keeps the Device_Scan prefix instead of turning into "not found".
    QCOMPARE(errorOf([] { ffi::ensureDeviceScanned(30500009); }),
             QStringLiteral("Exception: Device_Scan error: Exception: %1").arg(kCode));
}

void TestBindingsErrors::libraryCodeThroughWrapping_data() {
    QTest::addColumn<bool>("oldLibrary");
    QTest::addColumn<QByteArray>("exportName");
    QTest::addColumn<int>("result");
    QTest::addColumn<std::function<void()>>("call");
    QTest::addColumn<qlonglong>("code");  // 0: the error carries none
    // Shared by three rows that differ only in the scripted code. -1006 and -13117 replace the
    // text by a friendly message, so these rows show that the code survives even when the text no
    // longer contains it.
    const std::function<void()> open = [] { deviceOpen(kSn); };
    QTest::newRow("open of an unknown board")
        << false << QByteArray("Device_Open") << -3 << open << qlonglong(-3);
    QTest::newRow("open of a busy USB board")
        << false << QByteArray("Device_Open") << -1006 << open << qlonglong(-1006);
    QTest::newRow("open of a held TCP port")
        << false << QByteArray("Device_Open") << -13117 << open << qlonglong(-13117);
    QTest::newRow("close") << false << QByteArray("Device_Close") << -3
                           << std::function<void()>([] { deviceClose(kSn); }) << qlonglong(-3);
    QTest::newRow("a binding's prefix")
        << false << QByteArray("PWM_Stop") << kCode
        << std::function<void()>([] { pwmStop(kSn, PwmStopStruct{1}); }) << qlonglong(kCode);
    // A refusal keeps its positive code too, so callers must not assume that library codes are
    // negative.
    QTest::newRow("a board's positive refusal")
        << false << QByteArray("iap_verify_app") << 1
        << std::function<void()>([] { iap_verify_app(kSn, 16, 0); }) << qlonglong(1);
    // The look-up fails before any library call, so there is no code to carry and 0 stands for its
    // absence. The last row is similar: the scan itself succeeds, and the error is the tool's own.
    QTest::newRow("missing export")
        << true << QByteArray("MISC_GetNetmask") << 0
        << std::function<void()>([] { miscGetNetmask(kSn); }) << qlonglong(0);
    QTest::newRow("scan that misses the board")
        << false << QByteArray("Device_Scan") << 0
        << std::function<void()>([] { ffi::ensureDeviceScanned(kSn); }) << qlonglong(0);
}

// The library's code reaches the caller through every prefix, so callers
// decide on the code, never on the text.
void TestBindingsErrors::libraryCodeThroughWrapping() {
    QFETCH(bool, oldLibrary);
    QFETCH(QByteArray, exportName);
    QFETCH(int, result);
    QFETCH(std::function<void()>, call);
    QFETCH(qlonglong, code);
    oldLibrary ? useOldFake() : useFake();
    fake.result(exportName.constData(), result);
    try {
        call();
        // Without this a binding that stops raising would pass unnoticed.
        QFAIL("no error");
    } catch (const ToolError &e) {
        // Looks only at the code and not at the text. An error without a code becomes 0, matching
        // the convention of the data column.
        QCOMPARE(e.libraryCode().value_or(0), code);
    }
}

void TestBindingsErrors::scopedBoardSession_data() {
    // One entry for each open that is expected, so the vector's size serves later as the expected
    // number of Device_Open calls.
    QTest::addColumn<std::vector<int>>("opens");  // Device_Open's results, in turn
    QTest::addColumn<QList<int32_t>>("scanned");  // what a scan lists
    QTest::addColumn<bool>("workFails");          // the work between open and close
    QTest::addColumn<int>("closeResult");         // Device_Close's result
    QTest::addColumn<QString>("error");           // source text of the error; "" none
    QTest::addColumn<int>("scans");
    QTest::addColumn<int>("closes");
    const QList<int32_t> none;
    // The wanted board is listed second, after 4241, so the session has to search the whole list
    // and not just take the first entry.
    const QList<int32_t> withBoard{kSn - 1, kSn};
    const QString notFound =
        QStringLiteral("设备 SN {0} 未找到，请先重新扫描设备，并用扫描列表中的序列号打开本面板");
    QTest::newRow("known board") << std::vector<int>{0} << none << false << 0 << QString() << 0
                                 << 1;
    // The full detour: -3 on the first open, one scan that lists the board, 0 on the second open.
    // Two opens and one scan, but only one close, because only one open succeeded.
    QTest::newRow("unknown board found by the scan")
        << std::vector<int>{-3, 0} << withBoard << false << 0 << QString() << 1 << 1;
    // The scan finds nothing, so no second open is tried and nothing is closed. The error is the
    // not-found text with the serial number and not the -3 of the open.
    QTest::newRow("unknown board the scan misses")
        << std::vector<int>{-3} << none << false << 0 << notFound << 1 << 0;
    // The scan would list the board, but it must not be asked: only -3 means that the library does
    // not know the board yet.
    QTest::newRow("other open failure: no scan")
        << std::vector<int>{-1007} << withBoard << false << 0
        << QStringLiteral("Device_Open error: Exception: -1007") << 0 << 0;
    QTest::newRow("failed work: closed anyway")
        << std::vector<int>{0} << none << true << 0 << QStringLiteral("work failed") << 0 << 1;
    // board.close() raises, and afterwards the destructor runs while that error unwinds. One
    // recorded close shows that the session does not try a second time.
    QTest::newRow("failing close is raised once")
        << std::vector<int>{0} << none << false << kCode
        << QStringLiteral("Device_Close error: Exception: %1").arg(kCode) << 0 << 1;
    // The close now fails inside the destructor during unwinding. An exception leaving it there
    // would end the program, so the close failure is swallowed and the caller sees the work's own
    // error.
    QTest::newRow("failing close after failed work stays quiet")
        << std::vector<int>{0} << none << true << kCode << QStringLiteral("work failed") << 0 << 1;
}

// Open, scan only for an unknown board, close on every path.
void TestBindingsErrors::scopedBoardSession() {
    QFETCH(std::vector<int>, opens);
    QFETCH(QList<int32_t>, scanned);
    QFETCH(bool, workFails);
    QFETCH(int, closeResult);
    QFETCH(QString, error);
    QFETCH(int, scans);
    QFETCH(int, closes);
    useFake();
    fake.results("Device_Open", opens);
    fake.outputInts("Device_Scan", 0, scanned);
    fake.result("Device_Scan", int(scanned.size()));
    fake.result("Device_Close", closeResult);
    int beforeScan = 0;
    const QString got = errorOf([&] {
        // The callback runs just before a scan; its counter is compared with the number of
        // Device_Scan calls below. The constructor does the open, so its errors leave the lambda
        // before any work begins.
        ScopedBoardSession board(kSn, [&] { ++beforeScan; });
        QVERIFY(board.isOpen());
        // Holds in the rows where the open took two attempts as well: the failed first one adds no
        // user.
        QCOMPARE(deviceUsers(kSn), 1);
        // Leaves without an explicit close, which puts the closing on the destructor of `board`.
        if (workFails) throw ToolError::exception(QStringLiteral("work failed"));
        board.close();
        QVERIFY(!board.isOpen());
    });
    // tr fills {0} with the serial number in the not-found text. Texts without a placeholder come
    // out as written under the zh locale that init() binds.
    const QString expected = error.isEmpty()
                                 ? QStringLiteral("<no error>")
                                 : QStringLiteral("Exception: ") + l10n::tr(error, {kSn});
    QCOMPARE(got, expected);
    QCOMPARE(fake.calls("Device_Scan"), scans);
    QCOMPARE(beforeScan, scans);
    QCOMPARE(fake.calls("Device_Open"), int(opens.size()));
    QCOMPARE(fake.calls("Device_Close"), closes);
    // Checked on every path, failed opens and failing closes included: a count left above 0 would
    // make the board look in use from then on.
    QCOMPARE(deviceUsers(kSn), 0);
}

// --- Values refused before the call ----------------------------------------------

void TestBindingsErrors::outOfRangeArgument_data() {
    QTest::addColumn<QString>("exportName");
    QTest::addColumn<QString>("prefix");
    // The offending value, which must appear in the message exactly as the caller gave it and not
    // cut to a byte.
    QTest::addColumn<int>("value");
    QTest::addColumn<std::function<void()>>("call");
    auto add = [](const char *name, const char *exp, const char *prefix, int value,
                  std::function<void()> f) {
        QTest::newRow(name) << QString::fromLatin1(exp) << QString::fromLatin1(prefix) << value
                            << f;
    };
    // 256 is the first value that does not fit a byte. Cut to 8 bits it would become 0 and address
    // a real channel, hence a refusal.
    add("iicInit channel 256", "IIC_Init", "IIC_Init error: ", 256,
        [] { iicInit(kSn, 256, 0, 7, 0, 100000, 1); });
    add("iicReadBytes channel -1", "IIC_ReadBytes", "IIC_ReadBytes error: ", -1,
        [] { iicReadBytes(kSn, -1, 0x50, 1, 1000); });
    add("spiWriteBytes channel 257", "SPI_WriteBytes", "SPI_WriteBytes error: ", 257,
        [] { spiWriteBytes(kSn, 257, {1}, 1); });
    add("uartWrite channel 256", "UART_Write", "UART_Write error: ", 256,
        [] { uartWrite(kSn, 256, {1}); });
    add("uartRead channel 300", "UART_Read", "UART_Read error: ", 300, [] { uartRead(kSn, 300); });
    add("rffe usid 256", "RFFE_Reg_Read", "RFFE_Reg_Read error: ", 256,
        [] { mipiRffeRegRead(kSn, 0, 256, 0); });
    // Cut to a byte, 0x11D would be register 0x1D. The expected message shows the number in
    // decimal, 285.
    add("rffe register 0x11D", "RFFE_Reg_Write", "RFFE_Reg_Write error: ", 0x11D,
        [] { mipiRffeRegWrite(kSn, 0, 3, 0x11D, 1); });
    add("pwmInit channel 256", "PWM_Init", "pwmInit error: ", 256, [] {
        pwmInit(kSn, PwmInitStruct{256, 1000, 500, 0, 0});
    });
    add("pwmStop channel -2", "PWM_Stop", "pwmStop error: ", -2, [] { pwmStop(kSn, {-2}); });
    add("adcInit channel 259", "ADC_Init", "ADC_Init error: ", 259, [] { adcInit(kSn, 259); });
    add("dacStart channel 256", "DAC_Start", "DAC_Start error: ", 256, [] { dacStart(kSn, 256); });
    add("initMultiPin pin 256", "IO_InitMultiPin", "IO_InitMultiPin error: ", 256, [] {
        // The first pin is valid. No call may happen even so, because the list is checked as a
        // whole before it is sent.
        initMultiPin(kSn,
                     {{0, IoMode::input, IoPull::noPull}, {256, IoMode::input, IoPull::noPull}});
    });
    add("readMultiPin pin -1", "IO_ReadMultiPin", "IO_ReadMultiPin error: ", -1,
        [] { readMultiPin(kSn, {{-1}}); });
    add("writeMultiPin pin 300", "IO_WriteMultiPin", "IO_WriteMultiPin error: ", 300, [] {
        writeMultiPin(kSn, {{300, IoState::high}});
    });
    // A bad pin late in a long power-on list stops the list before any batch.
    add("poweronSetIO pin 256 in the second batch", "PwrOn_SetIO_Multi",
        "poweronSetIO error: ", 256, [] {
            QList<SetIoStruct> pins;
            // Pins 0 to 38 are valid and pin 256 is the 40th entry. With batches of 32 it falls in
            // the second one, so a check made batch by batch would already have sent the first 32
            // settings.
            for (int i = 0; i < 39; ++i)
                pins.append({i, IoMode::output, IoPull::noPull, IoState::high});
            pins.append({256, IoMode::output, IoPull::noPull, IoState::high});
            poweronSetIO(kSn, pins);
        });
    add("poweronGetIO pin 1000", "PwrOn_GetIO_Multi", "poweronGetIO error: ", 1000, [] {
        poweronGetIO(kSn, {{1}, {1000}});
    });
    add("poweronGetPwmMulti channel 256", "PwrOn_GetPWM_Multi", "poweronGetPwmMulti error: ", 256,
        [] {
            ffi::poweronGetPwmMulti(kSn, {0, 256});
        });
    add("poweronSetPwmMulti channel 256", "PwrOn_PWM", "", 256, [] {
        // The first channel is valid and must not be written either. This differs from a refusal
        // by the board, after which the channels already sent stay written.
        ffi::poweronSetPwmMulti(kSn, {PoweronPwmStruct{0, 1, 1000, 500, 0, 0},
                                      PoweronPwmStruct{256, 1, 1000, 500, 0, 0}});
    });
}

void TestBindingsErrors::outOfRangeArgument() {
    QFETCH(QString, exportName);
    QFETCH(QString, prefix);
    QFETCH(int, value);
    QFETCH(std::function<void()>, call);
    useFake();
    // For the first row this is "Exception: IIC_Init error: RangeError: 256 is not in the range
    // 0..255". The poweronSetPwmMulti row has no prefix, so its text starts at "RangeError".
    QCOMPARE(
        errorOf(call),
        wrapped(prefix, QStringLiteral("RangeError: %1 is not in the range 0..255").arg(value)));
    // The decisive check: the library must not have been called at all, not even for the valid
    // items before the bad one.
    QCOMPARE(fake.calls(exportName.toLatin1().constData()), 0);
}

void TestBindingsErrors::countsBeyondTheList() {
    useFake();
    // The count is separate from the list, so 4 with three values would read past the end of the
    // array. The allowed range runs from 0 to the list's size.
    QCOMPARE(errorOf([] {
                 spiWriteBytes(kSn, 0, {1, 2, 3}, 4);
             }),
             QStringLiteral(
                 "Exception: SPI_WriteBytes error: RangeError: count 4 is not in the range 0..3"));
    QCOMPARE(
        errorOf([] {
            dacInit(kSn, 0, 1000, {1, 2, 3}, 5);
        }),
        QStringLiteral("Exception: DAC_Init error: RangeError: count 5 is not in the range 0..3"));
    QCOMPARE(
        errorOf([] {
            dacInit(kSn, 0, 1000, {1, 2, 3}, -1);
        }),
        QStringLiteral("Exception: DAC_Init error: RangeError: count -1 is not in the range 0..3"));
    // Only the beginning is compared, because for a read there is no list whose size would give
    // the upper bound.
    QVERIFY(errorOf([] {
                spiReadBytes(kSn, 0, -1);
            }).startsWith(QStringLiteral("Exception: SPI_ReadBytes error: RangeError: count -1")));
    QCOMPARE(fake.calls("SPI_WriteBytes") + fake.calls("DAC_Init") + fake.calls("SPI_ReadBytes"),
             0);

    // Within the list: the first `count` items, nothing more.
    spiWriteBytes(kSn, 0, {0x11, 0x22, 0x33}, 2);
    // Arguments are serial number, channel, then the bytes at index... the count at index 2. The
    // list's third value must not be sent.
    QCOMPARE(fake.arg("SPI_WriteBytes", 0, 2), 2);
    // Two items give 8 bytes: the values travel as 32-bit integers and not as bytes.
    QCOMPARE(fake.bytes("SPI_WriteBytes", 0).size(), 8);
    // A count of 0 still reaches the library, with count 0.
    dacInit(kSn, 1, 250, {1, 2, 3}, 0);
    QCOMPARE(fake.calls("DAC_Init"), 1);
    QCOMPARE(fake.arg("DAC_Init", 0, 1), 1);
    QCOMPARE(fake.arg("DAC_Init", 0, 2), 250);
    // Also shows the argument order of DAC_Init: serial number, channel, 250 as given, count.
    QCOMPARE(fake.arg("DAC_Init", 0, 3), 0);
    dacInit(kSn, 1, 250, {7, 8, 9}, 3);
    // Call index 1, because the call with count 0 above was the first. Three values make 12 bytes,
    // and the third integer is read back to show that the order and the width are right.
    const QByteArray sent = fake.bytes("DAC_Init", 1);
    QCOMPARE(sent.size(), 12);
    QCOMPARE(reinterpret_cast<const int32_t *>(sent.constData())[2], 9);
}

void TestBindingsErrors::pwmStartPulseCount() {
    useFake();
    // The full 32-bit range reaches the library as its bit pattern.
    pwmStart(kSn, PwmStartStruct{2, 4294967295LL});
    // 4294967295 has all 32 bits set. The export may record it as a negative int, so only the low
    // 32 bits are compared.
    QCOMPARE(static_cast<uint32_t>(fake.arg("PWM_Start", 0, 2)), 0xFFFFFFFFu);
    QCOMPARE(fake.arg("PWM_Start", 0, 1), 2);
    pwmStart(kSn, PwmStartStruct{2, 0});
    QCOMPARE(fake.arg("PWM_Start", 1, 2), 0);
    // Beyond it: refused, never cut (4294967296 would become 0, "run until stopped").
    QCOMPARE(
        errorOf([] {
            // One above the maximum; its low 32 bits are all zero, so a silent cut would change
            // the meaning entirely.
            pwmStart(kSn, PwmStartStruct{2, 4294967296LL});
        }),
        QStringLiteral("Exception: pwmStart error: RangeError: pulse count 4294967296 is not in "
                       "the range 0..4294967295"));
    QCOMPARE(errorOf([] {
                 pwmStart(kSn, PwmStartStruct{2, -1});
             }),
             QStringLiteral("Exception: pwmStart error: RangeError: pulse count -1 is not in the "
                            "range 0..4294967295"));
    // The two accepted calls from above; neither of the refused ones reached the library.
    QCOMPARE(fake.calls("PWM_Start"), 2);
    // PWM_Init gets the record's values in the export's order.
    pwmInit(kSn, PwmInitStruct{3, 20000, 250, 0, 0});
    // Six arguments: the serial number followed by the record's five fields. Distinct values for
    // channel, frequency and duty reveal a swap among them.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(fake.arg("PWM_Init", 0, i), (QList<long long>{kSn, 3, 20000, 250, 0, 0}[i]));
}

void TestBindingsErrors::mqttPasswordStaysOutOfErrors() {
    // Long and unusual enough not to occur in a message by accident, so contains() below is
    // conclusive.
    const QString password = QStringLiteral("Zq9-s3cret-PW");
    const auto set = [&] { mqttSetPassword(kSn, password); };
    QStringList texts;
    useFake();
    set();  // reaches the library as typed
    // The recorded bytes include the terminating zero, so the library receives a complete C
    // string.
    QCOMPARE(fake.bytes("MQTT_Set_Passwd", 0), password.toUtf8().append('\0'));
    // A negative code, the refusal 1 and another positive code; mqttSetPassword raises for each of
    // them.
    for (int result : {kCode, 1, 255}) {
        fake.result("MQTT_Set_Passwd", result);
        texts << errorOf(set);
    }
    // A fourth text comes from the missing library, an error raised on a different path that must
    // keep the password out as well.
    resetContext();
    texts << errorOf(set);
    for (const QString &t : texts) {
        // Also proves that each call failed: "<no error>" would not start with this prefix, and
        // the search for the password would then mean nothing.
        QVERIFY2(t.startsWith(QLatin1String("Exception: mqttSetPassword: ")), qPrintable(t));
        QVERIFY2(!t.contains(password), qPrintable(t));
    }
    // The getter gives the password back, and only there.
    useFake();
    // The context was reset above, so the fake had to be loaded again. No terminator is scripted;
    // the text ends at the zeros in the binding's buffer.
    fake.output("MQTT_Get_Passwd", 0, password.toUtf8());
    QCOMPARE(mqttGetPassword(kSn), password);
}

// --- Bus bindings --------------------------------------------------------------

void TestBindingsErrors::uartWriteEmpty_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("withLibrary");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zh") << QStringLiteral("zh") << true
                        << QStringLiteral("Exception: 写入数据不能为空");
    QTest::newRow("en") << QStringLiteral("en") << true
                        << QStringLiteral("Exception: Write data cannot be empty");
    // The same message without a library shows that the empty list is refused before the library
    // is looked up.
    QTest::newRow("zh, no library")
        << QStringLiteral("zh") << false << QStringLiteral("Exception: 写入数据不能为空");
}

void TestBindingsErrors::uartWriteEmpty() {
    QFETCH(QString, language);
    QFETCH(bool, withLibrary);
    QFETCH(QString, expected);
    useFake();
    if (!withLibrary) resetContext();
    l10n::AppLocalization::bindWorkerLocale(language);
    // The text has no "UART_Write error: " prefix, unlike the channel check of the same binding.
    QCOMPARE(errorOf([] { uartWrite(kSn, 1, {}); }), expected);
    // Asked only while the fake is loaded; without a library the query itself would end the run.
    if (withLibrary) QCOMPARE(fake.calls("UART_Write"), 0);
}

void TestBindingsErrors::uartWriteSendsLowBytes() {
    useFake();
    uartWrite(kSn, 2, {0x1FF, -1, 0x41, 0});
    QCOMPARE(fake.arg("UART_Write", 0, 1), 2);
    QCOMPARE(fake.arg("UART_Write", 0, 2), 4);
    // One byte per value, unlike the I2C, SPI and DAC writes: 0x1FF and -1 both keep the low byte
    // 0xFF, and the final 0 is sent as data and does not end the transfer.
    QCOMPARE(fake.bytes("UART_Write", 0), bytesOf({0xFF, 0xFF, 0x41, 0x00}));
}

void TestBindingsErrors::uartReadClamps_data() {
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("expected");
    // The library claims more than the buffer holds. Trusting it would read past the 256 entries,
    // so the count is cut; a negative count likewise becomes 0.
    QTest::newRow("300 -> 256") << 300 << 256;
    QTest::newRow("256") << 256 << 256;
    QTest::newRow("5") << 5 << 5;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-4 -> 0") << -4 << 0;
}

void TestBindingsErrors::uartReadClamps() {
    QFETCH(int, reported);
    QFETCH(int, expected);
    useFake();
    QByteArray pattern;
    // 300 bytes, more than the capacity. As 7 and 256 have no common factor, the first 256 bytes
    // are all different, so a shifted or repeated byte shows.
    for (int i = 0; i < 300; ++i) pattern.append(char(i * 7));
    fake.output("UART_Read", 0, pattern);
    fake.outputInts("UART_Read", 1, {reported});
    const QList<int> got = uartRead(kSn, 3);
    QCOMPARE(got.size(), expected);
    // Bytes must come back as 0 to 255. Entry 20 is 140, which would appear as -116 if it were
    // read as a signed char.
    for (int i = 0; i < got.size(); ++i) QCOMPARE(got[i], int(uint8_t(pattern[i])));
    QCOMPARE(fake.arg("UART_Read", 0, 2), 256);  // the capacity the library is given
}

void TestBindingsErrors::busReads() {
    useFake();
    // No device on the bus: an empty list.
    QCOMPARE(iicGetSlaveAddress(kSn, 0, 7), QList<int>());
    fake.outputInts("IIC_GetSlaveAddress", 0, {0x50, 0x51});
    // The return value is the number of addresses found; the list itself is output 0.
    fake.result("IIC_GetSlaveAddress", 2);
    QCOMPARE(iicGetSlaveAddress(kSn, 1, 7), (QList<int>{0x50, 0x51}));
    // The 10-bit probe fills all 1024 entries.
    QList<int32_t> all;
    // The largest answer a 10-bit address space can give. Each entry equals its index, so the last
    // one must be 1023, and a smaller buffer would lose entries.
    for (int i = 0; i < 1024; ++i) all.append(i);
    fake.outputInts("IIC_GetSlaveAddress", 0, all);
    fake.result("IIC_GetSlaveAddress", 1024);
    const QList<int> found = iicGetSlaveAddress(kSn, 1, 10);
    QCOMPARE(found.size(), 1024);
    QCOMPARE(found.last(), 1023);
    // The third call, index 2, after the two 7-bit probes; argument 2 is the address width.
    QCOMPARE(fake.arg("IIC_GetSlaveAddress", 2, 2), 10);

    // RFFE extended reads: one 32-bit entry per register.
    QList<int32_t> regs;
    // Varied values within a byte: entry 19 is 703 & 0xFF = 191. If the binding read the output as
    // bytes, three of every four entries would be wrong.
    for (int i = 0; i < 20; ++i) regs.append((i * 37) & 0xFF);
    fake.outputInts("RFFE_Ext_Reg_Read", 0, regs);
    const QList<int> values = mipiRffeExtRegRead(kSn, 1, 5, 0x40, 20);
    QCOMPARE(values.size(), 20);
    for (int i = 0; i < 20; ++i) QCOMPARE(values[i], regs[i]);
    QCOMPARE(fake.arg("RFFE_Ext_Reg_Read", 0, 4), 20);

    // I2C and SPI reads give back `count` entries.
    fake.outputInts("IIC_WriteReadBytes", 0, {0xDE, 0xAD});
    QCOMPARE(iicWriteReadBytes(kSn, 0, 0x50, {0, 0x10}, 2, 1000), (QList<int>{0xDE, 0xAD}));
    // Two written values as 32-bit integers, 8 bytes. The following arguments are the write count,
    // the read count and the timeout.
    QCOMPARE(fake.bytes("IIC_WriteReadBytes", 0).size(), 8);
    QCOMPARE(fake.arg("IIC_WriteReadBytes", 0, 3), 2);
    QCOMPARE(fake.arg("IIC_WriteReadBytes", 0, 4), 2);
    QCOMPARE(fake.arg("IIC_WriteReadBytes", 0, 5), 1000);
    fake.outputInts("SPI_WriteReadBytes", 0, {5, 6, 7});
    QCOMPARE(spiWriteReadBytes(kSn, 1, {1}, 3), (QList<int>{5, 6, 7}));
    // Writing one value and reading three gives the two counts different values, so exchanging
    // them would be noticed here.
    QCOMPARE(fake.arg("SPI_WriteReadBytes", 0, 2), 1);
    QCOMPARE(fake.arg("SPI_WriteReadBytes", 0, 3), 3);

    // ADC: as many samples as reported, never more than the 512 given.
    QList<int32_t> samples;
    for (int i = 0; i < 600; ++i) samples.append(i);
    fake.outputInts("ADC_ReadBuffer", 0, samples);
    // Pairs of reported and expected counts: up to 512 the report is believed, 600 is cut to 512
    // and -2 becomes 0.
    for (auto [reported, expected] : std::initializer_list<std::pair<int, int>>{
             {0, 0}, {3, 3}, {512, 512}, {600, 512}, {-2, 0}}) {
        fake.outputInts("ADC_ReadBuffer", 1, {reported});
        const QList<int> got = adcReadBuffer(kSn, 4);
        QCOMPARE(got.size(), expected);
        // Each sample equals its index, so 512 samples must end with 511.
        if (expected > 0) QCOMPARE(got.last(), expected - 1);
    }
    QCOMPARE(fake.arg("ADC_ReadBuffer", 0, 2), 512);
    adcInit(kSn, 4);
    // The caller gives only the board and the channel; the binding adds this third argument
    // itself.
    QCOMPARE(fake.arg("ADC_Init", 0, 2), 1000);
}

// --- Outputs ---------------------------------------------------------------------

void TestBindingsErrors::textOutputsFillTheirBuffer_data() {
    // One row for each text output, with the number of bytes the library may write there. Adding a
    // text getter means adding its row with that size.
    QTest::addColumn<QString>("exportName");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("size");  // what the library writes at most
    QTest::addColumn<std::function<QString()>>("call");
    auto add = [](const char *exp, int output, int size, std::function<QString()> f) {
        QTest::newRow(exp) << QString::fromLatin1(exp) << output << size << f;
    };
    add("MISC_GetLibraryVersion", 0, 32, [] { return miscGetLibraryVersion(); });
    add("MISC_GetFwVersion", 0, 16, [] { return miscGetFwVersion(kSn); });
    add("MISC_GetModel", 0, 16, [] { return deviceGetModel(kSn); });
    add("Device_GetIP", 0, 16, [] { return deviceGetIp(kSn); });
    add("MISC_GetIP", 0, 16, [] { return miscGetIp(kSn); });
    add("MISC_GetNetmask", 0, 16, [] { return miscGetNetmask(kSn); });
    add("MISC_GetGateway", 0, 16, [] { return miscGetGateway(kSn); });
    add("UsbDevice_GetModel", 0, 16, [] { return usbDeviceModel(kSn); });
    add("MQTT_Get_ServerUrl", 0, 201, [] { return mqttGetServerUrl(kSn); });
    add("MQTT_Get_ServerIP", 0, 16, [] { return mqttGetServerIp(kSn); });
    add("MQTT_Get_ClientID", 0, 201, [] { return mqttGetClientId(kSn); });
    add("MQTT_Get_Username", 0, 201, [] { return mqttGetUsername(kSn); });
    add("MQTT_Get_Passwd", 0, 201, [] { return mqttGetPassword(kSn); });
    add("MQTT_Get_PubTopic", 0, 201, [] { return mqttGetPubTopic(kSn); });
    add("MQTT_Get_SubTopic", 0, 201, [] { return mqttGetSubTopic(kSn); });
    // Written out because one export has three text outputs: add() uses the export's name as the
    // tag, and these need distinct ones.
    QTest::newRow("NetDevice_GetBroadcastInfo model")
        << QStringLiteral("NetDevice_GetBroadcastInfo") << 0 << 16
        << std::function<QString()>([] { return netDeviceGetBroadcastInfo(kSn).model; });
    QTest::newRow("NetDevice_GetBroadcastInfo version")
        << QStringLiteral("NetDevice_GetBroadcastInfo") << 1 << 16
        << std::function<QString()>([] { return netDeviceGetBroadcastInfo(kSn).firmwareVersion; });
    QTest::newRow("NetDevice_GetBroadcastInfo owner")
        << QStringLiteral("NetDevice_GetBroadcastInfo") << 3 << 32
        << std::function<QString()>([] { return netDeviceGetBroadcastInfo(kSn).busyOwner; });
}

// The library may fill a text output to its last byte without a terminator:
// the binding's buffer holds all of it and the text ends there.
void TestBindingsErrors::textOutputsFillTheirBuffer() {
    QFETCH(QString, exportName);
    QFETCH(int, output);
    QFETCH(int, size);
    QFETCH(std::function<QString()>, call);
    useFake();
    const QByteArray name = exportName.toLatin1();
    QByteArray full;
    // 40 letters more than fit. A limit of 16 gives "ABCDEFGHIJKLMNOP", and a binding that dropped
    // the last byte to make room for a terminator would lose the P.
    for (int i = 0; i < size + 40; ++i) full.append(char('A' + i % 26));
    fake.output(name.constData(), output, full);  // the fake writes `size` of them
    QCOMPARE(call(), QString::fromLatin1(full.left(size)));
    // Nothing written: the zero-filled buffer reads as the empty text.
    fake.reset();
    QCOMPARE(call(), QString());
}

void TestBindingsErrors::numericOutputs() {
    useFake();
    fake.outputInts("MISC_GetHwVersion", 0, {2});
    fake.outputInts("MISC_GetHwVersion", 1, {7});
    // The third output becomes a bool: 5 gives true, so any non-zero value counts, and 0 below
    // gives false.
    fake.outputInts("MISC_GetHwVersion", 2, {5});
    QCOMPARE(miscGetHwVersion(kSn), (HwVersion{2, 7, true}));
    fake.outputInts("MISC_GetHwVersion", 2, {0});
    QCOMPARE(miscGetHwVersion(kSn), (HwVersion{2, 7, false}));
    miscSetHwVersion(kSn, 3, 4);
    QCOMPARE(fake.arg("MISC_SetHwVersion", 0, 1), 3);
    QCOMPARE(fake.arg("MISC_SetHwVersion", 0, 2), 4);

    // Stricter than the flag above: only exactly 1 is true, and both 2 and -1 read as off.
    for (auto [stored, expected] : std::initializer_list<std::pair<int, bool>>{
             {1, true}, {2, false}, {0, false}, {-1, false}}) {
        fake.outputInts("MQTT_Get_Enable", 0, {stored});
        QCOMPARE(mqttGetEnable(kSn), expected);
    }
    mqttSetEnable(kSn, false);
    mqttSetEnable(kSn, true);
    QCOMPARE(fake.arg("MQTT_Set_Enable", 0, 1), 0);
    QCOMPARE(fake.arg("MQTT_Set_Enable", 1, 1), 1);

    fake.outputInts("MISC_GetLinkUart", 0, {2000000});
    fake.outputInts("MISC_GetLinkUart", 1, {2});
    fake.outputInts("MISC_GetLinkUart", 2, {1});
    fake.outputInts("MISC_GetLinkUart", 3, {1});
    QCOMPARE(miscGetLinkUart(kSn), (LinkUartConfig{2000000, 2, 1, 1}));
    // 3000000000 is above 2147483647, the largest signed 32-bit value. It has to arrive as a
    // positive number, so the baud rate must stay unsigned all the way.
    miscSetLinkUart(kSn, LinkUartConfig{3000000000u, 1, 2, 0});
    QCOMPARE(fake.arg("MISC_SetLinkUart", 0, 1), 3000000000LL);
    QCOMPARE(fake.arg("MISC_SetLinkUart", 0, 2), 1);
    QCOMPARE(fake.arg("MISC_SetLinkUart", 0, 3), 2);

    fake.outputInts("MISC_GetPortLevel", 0, {1800});
    QCOMPARE(getPortLevel(kSn), 1800);
    // Returned as the number the library stored, not reduced to a bool, so 2 stays distinguishable
    // from 1.
    fake.outputInts("MISC_GetDhcpEnable", 0, {2});
    QCOMPARE(miscGetDhcpEnable(kSn), 2);
    fake.outputInts("Device_GetType", 0, {4});
    QCOMPARE(deviceGetType(kSn), 4);

    // A new serial number travels as its 32 bits.
    miscSetSn(kSn, -2);
    // -2 has the bit pattern 0xFFFFFFFE, which is 4294967296 - 2 = 4294967294 when read as
    // unsigned.
    QCOMPARE(fake.arg("MISC_SetSn", 0, 1), 4294967294LL);
    iap_write_app(kSn, 0x800, kBlock, sizeof kBlock);
    QCOMPARE(fake.arg("iap_write_app", 0, 1), 0x800);
    QCOMPARE(fake.bytes("iap_write_app", 0), bytesOf({1, 2, 3, 4}));
}

// --- Pins and power-on -----------------------------------------------------------

void TestBindingsErrors::readMultiPinLevels() {
    useFake();
    // Two bytes for each of the three pins. The first pair {0, 0x80} is non-zero only in its
    // second byte, so looking at the first byte alone would wrongly give low.
    fake.output("IO_ReadMultiPin", 0, bytesOf({0, 0x80, 0, 0, 0xFF, 1}));
    const QList<IoReadResult> got = readMultiPin(kSn, {{5}, {6}, {7}});
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].state, IoState::high);  // any non-zero level
    QCOMPARE(got[1].state, IoState::low);
    QCOMPARE(got[2].state, IoState::high);
    // The pins are sent as one byte each, in the order of the request; the results are matched to
    // them by position.
    QCOMPARE(fake.bytes("IO_ReadMultiPin", 0), bytesOf({5, 6, 7}));

    initMultiPin(kSn,
                 {{1, IoMode::openDrain, IoPull::pullDown}, {2, IoMode::output, IoPull::pullUp}});
    // Three bytes per pin: number, mode, pull. Open drain and pull down are both 2, output and
    // pull up both 1; these numbers are what the library receives, so reordering the enums would
    // change the protocol.
    QCOMPARE(fake.bytes("IO_InitMultiPin", 0), bytesOf({1, 2, 2, 2, 1, 1}));
    writeMultiPin(kSn, {{9, IoState::high}, {10, IoState::low}});
    // Two bytes per pin: number and state, with high as 1 and low as 0.
    QCOMPARE(fake.bytes("IO_WriteMultiPin", 0), bytesOf({9, 1, 10, 0}));
    QCOMPARE(toText(IoMode::openDrain), QStringLiteral("IoMode.openDrain"));
    QCOMPARE(toText(IoPull::noPull), QStringLiteral("IoPull.noPull"));
    QCOMPARE(toText(IoState::high), QStringLiteral("IoState.high"));
}

void TestBindingsErrors::poweronBatches_data() {
    QTest::addColumn<QString>("binding");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("batches");
    // The same six sizes for each of the three bindings, chosen around the batch limit of 32: an
    // empty list makes no call, 33 leaves one item for a second call, and 80 splits into 32 + 32 +
    // 16.
    for (const QString &b : {QStringLiteral("poweronSetIO"), QStringLiteral("poweronLegacySetIO"),
                             QStringLiteral("poweronGetIO")}) {
        const QByteArray n = b.toLatin1();
        QTest::newRow((n + " 0").constData()) << b << 0 << QList<int>{};
        QTest::newRow((n + " 1").constData()) << b << 1 << QList<int>{1};
        QTest::newRow((n + " 32").constData()) << b << 32 << QList<int>{32};
        QTest::newRow((n + " 33").constData()) << b << 33 << QList<int>{32, 1};
        QTest::newRow((n + " 64").constData()) << b << 64 << QList<int>{32, 32};
        QTest::newRow((n + " 80").constData()) << b << 80 << QList<int>{32, 32, 16};
    }
}

void TestBindingsErrors::poweronBatches() {
    QFETCH(QString, binding);
    QFETCH(int, count);
    QFETCH(QList<int>, batches);
    useFake();
    const char *exportName = binding == QLatin1String("poweronSetIO")         ? "PwrOn_SetIO_Multi"
                             : binding == QLatin1String("poweronLegacySetIO") ? "PwrOn_IO_Multi"
                                                                              : "PwrOn_GetIO_Multi";
    QList<SetIoStruct> settings;
    QList<GetIoStruct> reads;
    for (int i = 0; i < count; ++i) {
        // Mode, pull and state follow different cycles so that mixed-up fields show. Setting 4,
        // for example, is mode 1, pull 2, state 0.
        settings.append({i, IoMode(i % 3), IoPull((i + 1) % 3), IoState(i % 2)});
        reads.append(GetIoStruct{i});
    }
    QList<GetIoResult> results;
    if (binding == QLatin1String("poweronSetIO"))
        poweronSetIO(kSn, settings);
    else if (binding == QLatin1String("poweronLegacySetIO"))
        poweronLegacySetIO(kSn, settings);
    else
        results = poweronGetIO(kSn, reads);

    QCOMPARE(fake.calls(exportName), int(batches.size()));
    // Index of the first item of the current batch. It is also that item's pin number, because pin
    // i stands at position i.
    int first = 0;
    for (int b = 0; b < batches.size(); ++b) {
        QCOMPARE(fake.arg(exportName, b, 1), batches[b]);
        const QByteArray sent = fake.bytes(exportName, b);
        if (binding == QLatin1String("poweronGetIO")) {
            QCOMPARE(sent.size(), batches[b]);
            // The second batch must start with pin 32 and the third with pin 64; a repeated or
            // skipped item would shift this number.
            QCOMPARE(int(uint8_t(sent[0])), first);
        } else {
            QCOMPARE(sent.size(), 4 * batches[b]);
            const SetIoStruct &s = settings[first];
            // A record is pin, mode, pull and state, four bytes. In the row with 33 settings the
            // second batch is one record, {32, 2, 0, 0}.
            QCOMPARE(sent.left(4), bytesOf({s.pin, int(s.mode), int(s.pull), int(s.state)}));
        }
        first += batches[b];
    }
    if (binding == QLatin1String("poweronGetIO")) {
        // The fake answers pin p with mode p % 3, pull (p / 3) % 3, state p % 2.
        QCOMPARE(results.size(), count);
        // Results of all batches are joined in request order. Pin 4 comes back with mode 1, pull 1
        // and state 0, which differs from the written settings and so must come from the reply.
        for (int i = 0; i < count; ++i)
            QCOMPARE(results[i],
                     (GetIoResult{i, IoMode(i % 3), IoPull((i / 3) % 3), IoState(i % 2)}));
    }
}

void TestBindingsErrors::poweronFailingBatch_data() {
    QTest::addColumn<QString>("binding");
    // One result per expected call. The 40 items below need two batches, 32 and 8, so a failure in
    // the first one must leave a single call and one in the second gives two.
    QTest::addColumn<std::vector<int>>("results");
    QTest::addColumn<int>("expectedCalls");
    QTest::newRow("read, second batch fails")
        << QStringLiteral("poweronGetIO") << std::vector<int>{0, -12000} << 2;
    QTest::newRow("read, first batch fails")
        << QStringLiteral("poweronGetIO") << std::vector<int>{-12000} << 1;
    QTest::newRow("write, second batch fails")
        << QStringLiteral("poweronSetIO") << std::vector<int>{0, -12000} << 2;
    QTest::newRow("write, first batch fails")
        << QStringLiteral("poweronSetIO") << std::vector<int>{-12000} << 1;
    QTest::newRow("legacy, first batch fails")
        << QStringLiteral("poweronLegacySetIO") << std::vector<int>{-12000} << 1;
}

void TestBindingsErrors::poweronFailingBatch() {
    QFETCH(QString, binding);
    QFETCH(std::vector<int>, results);
    QFETCH(int, expectedCalls);
    useFake();
    const char *exportName = binding == QLatin1String("poweronSetIO")         ? "PwrOn_SetIO_Multi"
                             : binding == QLatin1String("poweronLegacySetIO") ? "PwrOn_IO_Multi"
                                                                              : "PwrOn_GetIO_Multi";
    fake.results(exportName, results);
    QList<SetIoStruct> settings;
    QList<GetIoStruct> reads;
    for (int i = 0; i < 40; ++i) {
        // The numbers wrap at 32, which keeps every pin valid, so the scripted result is the only
        // cause of failure.
        settings.append({i % 32, IoMode::output, IoPull::noPull, IoState::high});
        reads.append(GetIoStruct{i % 32});
    }
    const Outcome o = run([&] {
        if (binding == QLatin1String("poweronGetIO")) return show(poweronGetIO(kSn, reads).size());
        if (binding == QLatin1String("poweronSetIO"))
            poweronSetIO(kSn, settings);
        else
            poweronLegacySetIO(kSn, settings);
        return QString();
    });
    QVERIFY(o.raised);  // a read returns nothing of the batches already read
    // For these three bindings the prefix is the binding's own name, so one pattern serves all
    // rows.
    QCOMPARE(o.text, QStringLiteral("Exception: %1 error: Exception: -12000").arg(binding));
    QCOMPARE(fake.calls(exportName), expectedCalls);
}

void TestBindingsErrors::poweronGetIODecode_data() {
    QTest::addColumn<QByteArray>("reply");
    // A reply holds five bytes per pin: status, pin, mode, pull, state. The bytes after the pin
    // are checked against the enum ranges before they are used.
    QTest::addColumn<QString>("expected");
    auto ok = [](int pin, IoMode m, IoPull p, IoState s) {
        return QStringLiteral("%1 %2 %3 %4").arg(pin).arg(toText(m), toText(p), toText(s));
    };
    const QString prefix = QStringLiteral("Exception: poweronGetIO error: RangeError: ");
    QTest::newRow("state 1 is high")
        << bytesOf({0, 5, 1, 1, 1}) << ok(5, IoMode::output, IoPull::pullUp, IoState::high);
    QTest::newRow("open drain, pull down")
        << bytesOf({0, 5, 2, 2, 0}) << ok(5, IoMode::openDrain, IoPull::pullDown, IoState::low);
    // The status byte is 0xFF and is ignored, and the pin in the result is the 9 from the reply
    // although pin 5 was asked for.
    QTest::newRow("pin as reported, status not read")
        << bytesOf({0xFF, 9, 0, 0, 0}) << ok(9, IoMode::input, IoPull::noPull, IoState::low);
    // The smallest invalid value for each field. Converting it unchecked would create an enum
    // value without a name, so the binding raises and names the field and the byte.
    QTest::newRow("mode 3") << bytesOf({0, 5, 3, 0, 0})
                            << prefix + QStringLiteral("mode byte 3 is not in the range 0..2");
    QTest::newRow("pull 3") << bytesOf({0, 5, 0, 3, 0})
                            << prefix + QStringLiteral("pull byte 3 is not in the range 0..2");
    QTest::newRow("state 2") << bytesOf({0, 5, 0, 0, 2})
                             << prefix + QStringLiteral("state byte 2 is not in the range 0..1");
}

void TestBindingsErrors::poweronGetIODecode() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    useFake();
    fake.output("PwrOn_GetIO_Multi", 0, reply);
    const Outcome o = run([] {
        const QList<GetIoResult> r = poweronGetIO(kSn, {{5}});
        // Checked before the element access below; a wrong size becomes a text that cannot match,
        // instead of an out-of-bounds read.
        if (r.size() != 1) return QStringLiteral("%1 results").arg(r.size());
        return QStringLiteral("%1 %2 %3 %4")
            .arg(r[0].pin)
            .arg(toText(r[0].mode), toText(r[0].pull), toText(r[0].state));
    });
    QCOMPARE(o.text, expected);
}

void TestBindingsErrors::poweronSetPwmMulti() {
    useFake();
    QCOMPARE(errorOf([] { ffi::poweronSetPwmMulti(kSn, {}); }),
             QStringLiteral("Invalid argument(s): ") + l10n::tr("至少需要一个通道配置"));
    QCOMPARE(fake.calls("PwrOn_PWM"), 0);

    // The second of three is refused: the first stays written, the third is never sent.
    fake.results("PwrOn_PWM", {0, -12000, 0});
    // The third record has 0 as enable and zeros elsewhere; it must not go out after the second
    // was refused. There is no rollback of the first.
    const QList<PoweronPwmStruct> settings{
        {0, 1, 1000, 500, 100, 1}, {1, 1, 2000, 250, 0, 0}, {2, 0, 0, 0, 0, 0}};
    QCOMPARE(errorOf([&] { ffi::poweronSetPwmMulti(kSn, settings); }),
             QStringLiteral("Exception: -12000"));
    QCOMPARE(fake.calls("PwrOn_PWM"), 2);
    // The argument order of PwrOn_PWM: serial number, then channel, enable, frequency, duty, phase
    // and polarity. The values differ enough to expose most swaps.
    const QList<long long> first{kSn, 0, 1, 1000, 500, 100, 1};
    for (int i = 0; i < first.size(); ++i) QCOMPARE(fake.arg("PwrOn_PWM", 0, i), first[i]);
    QCOMPARE(fake.arg("PwrOn_PWM", 1, 1), 1);

    // PwrOn_PWM is looked up once per context and kept.
    const QFunctionPointer kept = context().pwrOnPwm;
    QVERIFY(kept != nullptr);
    QVERIFY(kept == loadedLibrary()->resolve("PwrOn_PWM"));
    ffi::poweronSetPwmMulti(kSn, {settings[2]});
    // The same pointer before and after a further write. It belongs to the loaded library, so it
    // is only good until the context is reset.
    QVERIFY(context().pwrOnPwm == kept);
    QCOMPARE(fake.calls("PwrOn_PWM"), 3);
}

void TestBindingsErrors::poweronGetPwmMulti() {
    useFake();
    QCOMPARE(errorOf([] { ffi::poweronGetPwmMulti(kSn, {}); }),
             QStringLiteral("Invalid argument(s): ") + l10n::tr("至少需要一个通道"));
    QCOMPARE(fake.calls("PwrOn_GetPWM_Multi"), 0);
    // The fake answers channel c with enable 1, frequency 1000 (c + 1), duty
    // 100 c, phase 10 c, polarity c % 2: the 16-byte records read in order.
    const QList<PoweronPwmGetResult> got = ffi::poweronGetPwmMulti(kSn, {2, 0, 1});
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0], (PoweronPwmGetResult{2, 1, 3000, 200, 20, 0}));
    QCOMPARE(got[1], (PoweronPwmGetResult{0, 1, 1000, 0, 0, 0}));
    QCOMPARE(got[2], (PoweronPwmGetResult{1, 1, 2000, 100, 10, 1}));
    // Channels are sent one byte each, all in a single call, with the count as argument 1.
    QCOMPARE(fake.bytes("PwrOn_GetPWM_Multi", 0), bytesOf({2, 0, 1}));
    QCOMPARE(fake.arg("PwrOn_GetPWM_Multi", 0, 1), 3);
    // The empty list is refused before the probe, also with an older library.
    useOldFake();
    QCOMPARE(errorOf([] { ffi::poweronGetPwmMulti(kSn, {}); }),
             QStringLiteral("Invalid argument(s): ") + l10n::tr("至少需要一个通道"));
    l10n::AppLocalization::bindWorkerLocale(QStringLiteral("en"));
    // With a valid channel the probe now decides, and the message arrives in English because the
    // language was switched just above.
    QCOMPARE(errorOf([] { ffi::poweronGetPwmMulti(kSn, {0}); }),
             QStringLiteral(
                 "Bad state: This libvelkorin cannot read power-on PWM. Update libvelkorin.dll"));
    QCOMPARE(
        errorOf([] { ffi::poweronDefaultPwm(kSn); }),
        QStringLiteral("Bad state: This libvelkorin cannot restore power-on PWM defaults. Update "
                       "libvelkorin.dll"));
}

void TestBindingsErrors::poweronPwmProbe() {
    // Asked before any library is loaded: no, and asked again next time.
    resetContext();
    QCOMPARE(hasPoweronPwmFullApi(), false);
    // -1 means not decided yet. Without a library the "no" is not stored; otherwise a library
    // loaded later would be taken for an old one.
    QCOMPARE(context().poweronPwmProbe, -1);
    // Opens the library directly and not through loadLibrary(), which would reset the context
    // first. The point is that the same context asks again.
    QVERIFY(openLibvelkorinFile({QFileInfo(QStringLiteral(VKT_FAKE_LIBRARY)).fileName()},
                                {QFileInfo(QStringLiteral(VKT_FAKE_LIBRARY)).absolutePath()}));
    QCOMPARE(hasPoweronPwmFullApi(), true);
    QCOMPARE(context().poweronPwmProbe, 1);

    // The answer is kept for the context until it is reset.
    useOldFake();
    QCOMPARE(hasPoweronPwmFullApi(), false);
    // 0 is a stored "no" and 1 a stored "yes"; useOldFake() reset the context, so the earlier
    // "yes" is gone.
    QCOMPARE(context().poweronPwmProbe, 0);
    // Plants an answer that the loaded library contradicts. Getting true shows that the stored
    // value is used without another look-up; after resetPoweronPwmProbe() the library is asked
    // again.
    context().poweronPwmProbe = 1;
    QCOMPARE(hasPoweronPwmFullApi(), true);
    resetPoweronPwmProbe();
    QCOMPARE(hasPoweronPwmFullApi(), false);
}

void TestBindingsErrors::buildPoweronPwmConfig_data() {
    QTest::addColumn<QList<int>>("args");  // channel, enable, frequency, duty, phase, polarity
    QTest::addColumn<QString>("error");    // source text; empty: built
    // With enable 0 a duty of 5000, a phase of -1 and a polarity of 5 are all accepted and passed
    // on as given. Channel and enable are checked even then, as the row with channel -1 shows.
    QTest::newRow("disabled: other values not checked")
        << QList<int>{0, 0, 0, 5000, -1, 5} << QString();
    // These two rows sit on the limits, which belong to the range: frequency 1 to 1000000, duty
    // and phase 0 to 1000.
    QTest::newRow("enabled, upper bounds") << QList<int>{2, 1, 1000000, 1000, 0, 1} << QString();
    QTest::newRow("enabled, lower bounds") << QList<int>{0, 1, 1, 0, 1000, 0} << QString();
    QTest::newRow("channel 3") << QList<int>{3, 1, 1000, 500, 0, 0}
                               << QStringLiteral("通道必须在 0~2 之间");
    QTest::newRow("channel -1") << QList<int>{-1, 0, 0, 0, 0, 0}
                                << QStringLiteral("通道必须在 0~2 之间");
    // Both the channel and the enable value are wrong, and the channel is reported: the first
    // failing check decides the message.
    QTest::newRow("channel before enable")
        << QList<int>{5, 2, 0, 0, 0, 0} << QStringLiteral("通道必须在 0~2 之间");
    QTest::newRow("enable 2") << QList<int>{0, 2, 1000, 500, 0, 0}
                              << QStringLiteral("使能必须为 0 或 1");
    QTest::newRow("frequency 0") << QList<int>{0, 1, 0, 500, 0, 0}
                                 << QStringLiteral("频率必须在 1~1000000 Hz 之间");
    QTest::newRow("frequency 1000001")
        << QList<int>{0, 1, 1000001, 500, 0, 0} << QStringLiteral("频率必须在 1~1000000 Hz 之间");
    QTest::newRow("duty 1001") << QList<int>{0, 1, 1000, 1001, 0, 0}
                               << QStringLiteral("占空比必须在 0~1000 千分比之间");
    // Again two bad values, duty and phase; the message must be about the duty.
    QTest::newRow("duty -1 before phase")
        << QList<int>{0, 1, 1000, -1, 2000, 0} << QStringLiteral("占空比必须在 0~1000 千分比之间");
    QTest::newRow("phase 1001") << QList<int>{0, 1, 1000, 500, 1001, 0}
                                << QStringLiteral("相位必须在 0~1000 千分比之间");
    QTest::newRow("polarity 2") << QList<int>{0, 1, 1000, 500, 0, 2}
                                << QStringLiteral("极性必须为 0 或 1");
}

void TestBindingsErrors::buildPoweronPwmConfig() {
    QFETCH(QList<int>, args);
    QFETCH(QString, error);
    // Each row runs in both languages. The expected text is translated inside the loop, after the
    // language is bound, so it follows the switch.
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        l10n::AppLocalization::bindWorkerLocale(lang);
        const Outcome o = run([&] {
            const PoweronPwmStruct s =
                ffi::buildPoweronPwmConfig(args[0], args[1], args[2], args[3], args[4], args[5]);
            return QStringLiteral("%1 %2 %3 %4 %5 %6")
                .arg(s.channel)
                .arg(s.enable)
                .arg(s.frequency)
                .arg(s.duty)
                .arg(s.phase)
                .arg(s.polarity);
        });
        if (error.isEmpty()) {
            QVERIFY2(!o.raised, qPrintable(o.text));
            // The record must hold the six arguments unchanged; nothing is clamped or replaced,
            // also not for a disabled channel.
            QCOMPARE(o.text, QStringLiteral("%1 %2 %3 %4 %5 %6")
                                 .arg(args[0])
                                 .arg(args[1])
                                 .arg(args[2])
                                 .arg(args[3])
                                 .arg(args[4])
                                 .arg(args[5]));
        } else {
            QCOMPARE(o.text, QStringLiteral("Invalid argument(s): ") + l10n::tr(error));
        }
    }
}

void TestBindingsErrors::idebugSetLogFilePath() {
    useFake();
    // A null QString and an empty one are different objects in Qt, and the binding must treat them
    // alike.
    idebugSetLogFile(QString());
    idebugSetLogFile(QStringLiteral(""));
    idebugSetLogFile(QStringLiteral("/tmp/日志.log"));
    QCOMPARE(fake.calls("idebug_set_log_file"), 3);
    // An absent or empty path closes the library's log file: a null pointer.
    QCOMPARE(fake.arg("idebug_set_log_file", 0, 0), 0);
    QCOMPARE(fake.arg("idebug_set_log_file", 1, 0), 0);
    QCOMPARE(fake.arg("idebug_set_log_file", 2, 0), 1);
    // The path is sent as UTF-8 with its terminator. The Chinese characters would be lost in a
    // Latin-1 conversion.
    QCOMPARE(fake.bytes("idebug_set_log_file", 2),
             QStringLiteral("/tmp/日志.log").toUtf8().append('\0'));
    // 5 * 2^32 = 21474836480 needs more than 32 bits, and its low 32 bits are zero, so a cut
    // anywhere on the way would arrive as 0.
    idebugSetLogMaxBytes(5LL << 32);
    QCOMPARE(fake.arg("idebug_set_log_max_bytes", 0, 0), 5LL << 32);
}

// Supplies main(), which runs the slots of this class. The moc output is included below because a
// class with Q_OBJECT is defined in this source file and its generated code needs that definition.
QTEST_MAIN(TestBindingsErrors)
#include "test_bindings_errors.moc"
