// The frame every bus panel (I2C, EEPROM, SPI, UART, MIPI RFFE) is built on.
//
// A panel derives from BusPanelFrame, builds its working view, hands it to
// setWorkingView and calls startLoading() at the end of its constructor. The
// frame then:
// - loads the panel's option lists for the board's model from the feature
//   list (bus_options.h) without blocking: a centred busy indicator while it
//   runs; on success it stores the lists, calls optionsLoaded() (the panel
//   corrects its selections and fills its dropdowns) and shows the working
//   view; on failure it shows "加载配置失败: {0}" in the status line and,
//   while no lists were ever loaded, the failure view: an error icon, "配置加
//   载失败", "无法加载设备 {0} 的XX配置" (XX the bus name) and a "重新加载"
//   button that loads again;
// - lays the status line (status_line.h) over the foot of the working view;
// - re-translates its own texts on a language change and then calls the
//   panel's retranslate().
//
// Operations: a panel checks its inputs (data text through data_text.h, whose
// parse errors go to showErrorStatus), sets its busy state, starts one
// worker::runOneShot with a copy of its arguments (language = language()),
// and on the final reply clears its busy state and calls reportReply().
//
// Interface thread only.
#pragma once

#include "widgets/common/bus_options.h"
#include "widgets/common/data_text.h"
#include "widgets/common/panel_base.h"

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class StatusLine;

class BusPanelFrame : public PanelBase {
    Q_OBJECT
  public:
    enum class View { Loading, Failure, Working };

    struct Setup {
        QString featureKey;  // "iic", "spi", "uart", "eeprom", ...
        QString busName;     // "IIC", "SPI", "UART", "EEPROM": in the failure texts
        QStringList labels;  // the option lists to load, in order
        // Where the feature list is read from (tests pass a file of their own).
        QString featureListPath = bus::shippedFeatureListPath();
        // Also write every status message to the debug output, prefixed
        // "显示错误状态: " or "显示成功状态: " (the EEPROM panel).
        bool logStatus = false;
    };

    BusPanelFrame(int sn, const QString &model, Setup setup, QWidget *parent = nullptr);
    ~BusPanelFrame() override;

    int sn() const { return sn_; }
    // The model text exactly as the panel received it.
    const QString &model() const { return model_; }

    View view() const;
    bool isLoading() const { return loading_; }
    // The option lists of the last successful load (empty before one).
    const bus::OptionMap &options() const { return options_; }
    // One list by its label (source text); a missing label gives an empty list.
    QStringList optionList(const QString &label) const;
    // The feature's whole "args" object of the last successful load.
    const vkt::features::Json &args() const { return args_; }

    // The status line; its messages are plain text.
    void showErrorStatus(const QString &text);
    void showSuccessStatus(const QString &text);
    StatusLine *statusLine() const { return status_; }

    // Ends an operation with its worker's final reply: a map holding "error"
    // shows tr(failureSource, {error}) as an error; one holding "success"
    // shows tr(successSource) as a success (nothing when successSource is
    // empty). Returns true for a success reply.
    bool reportReply(const QVariantMap &reply, const QString &successSource,
                     const QString &failureSource);

    // The language a worker of this panel runs in ("en" or "zh").
    static QString language();

    // Failure view parts (tests, screen readers).
    QPushButton *reloadButton() const { return reload_; }
    QString failureLineText() const;

  signals:
    // After every load, once the view shows its outcome.
    void loadFinished(bool ok);

  protected:
    // The panel's working view; call once, in the panel's constructor.
    void setWorkingView(QWidget *content);
    // Starts the first load; call at the end of the panel's constructor.
    void startLoading();

    // Checks the feature's "args" before a load is accepted; a non-empty
    // reason fails the load as "读取设备配置文件失败: {reason}" (values of the
    // wrong kind, out-of-range sizes).
    virtual QString checkArgs(const vkt::features::Json &args) const;
    // After a successful load has stored the lists, before the working view
    // shows: correct selections, fill dropdowns.
    virtual void optionsLoaded() {}
    // A language change: the frame's own texts, then the panel's retranslate().
    void languageChanged() override;
    // The bytes of a data field read in `format`; a parse error, an empty
    // text or more than maxBytes bytes shows an error and gives nothing.
    std::optional<QByteArray> takeData(const QPlainTextEdit *field, bus::data_text::Format format,
                                       int maxBytes);
    // A read count (empty means 1) between 1 and maxBytes; anything else
    // shows an error and gives nothing.
    std::optional<int> takeCount(const QLineEdit *field, int maxBytes);

    // Replaces the stored lists (a panel that removes repeats or corrects).
    void setOptionList(const QString &label, const QStringList &options);

    void resizeEvent(QResizeEvent *event) override;

  private:
    void load();
    void applyLoad(const bus::OptionLoad &result);
    void retranslateFrame();
    void placeStatusLine();

    int sn_;
    QString model_;
    Setup setup_;
    bool loading_ = true;
    bool everLoaded_ = false;
    bus::OptionMap options_;
    vkt::features::Json args_ = vkt::features::Json::object();

    QStackedWidget *stack_ = nullptr;
    QWidget *loadingPage_ = nullptr;
    QProgressBar *spinner_ = nullptr;
    QWidget *failurePage_ = nullptr;
    QLabel *failureIcon_ = nullptr;
    QLabel *failureTitle_ = nullptr;
    QLabel *failureLine_ = nullptr;
    QPushButton *reload_ = nullptr;
    QWidget *workingPage_ = nullptr;
    StatusLine *status_ = nullptr;
};
