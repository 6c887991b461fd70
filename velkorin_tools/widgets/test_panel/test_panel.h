// The test panel of one board: a card for every function its model offers,
// in the order of the feature list shipped with the tool. A tap on a card
// opens that function's panel in a tab of its own (panel_openers.h).
//
// The panel reads the list when it is created and again on Retry. A model
// the list does not know, a list that cannot be read, and a model without
// functions each get a screen of their own. Power-on PWM needs firmware 3.6.0
// or newer: on older firmware its card explains that instead of opening.
#pragma once

#include "services/device_info.h"
#include "widgets/common/feature_list.h"
#include "widgets/common/panel_base.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QVariantList>
#include <QWidget>

#include <functional>

class FunctionCardButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

class TestPanel : public PanelBase {
    Q_OBJECT
  public:
    enum class View { Loading, Error, Empty, Cards };

    // The feature list shipped with the tool.
    static QString shippedFeatureListPath();

    explicit TestPanel(const DeviceInfo &device, QWidget *parent = nullptr);
    // Reads the feature list from `featureListPath` instead of the shipped one.
    TestPanel(const DeviceInfo &device, const QString &featureListPath, QWidget *parent = nullptr);
    ~TestPanel() override;

    const DeviceInfo &device() const { return device_; }
    // A newer record of the same board: when its model, type or firmware
    // changed, the cards and the firmware check follow it.
    void setDevice(const DeviceInfo &device);

    View view() const;
    bool isLoading() const { return loading_; }
    // The error as shown ("" without one).
    QString errorText() const;
    // The note of a model without functions as shown ("" unless that is the view).
    QString emptyText() const;
    // The cards in order, and the card of a feature key (nullptr when none).
    QList<FunctionCardButton *> cards() const { return cards_; }
    FunctionCardButton *card(const QString &key) const;
    QPushButton *retryButton() const { return retry_; }
    // The dialog of a refused firmware check while it is open.
    QMessageBox *notSupportedDialog() const { return notSupported_; }
    // What that dialog says for this board.
    QString versionNotSupportedMessage() const;

  public slots:
    // Reads the feature list again and rebuilds the cards.
    void reload();

  private:
    void init();
    void setError(const QString &source, const QVariantList &args);
    void buildCards(const vkt::features::Json &functions);
    void clearCards();
    void handleFunctionSelected(const FunctionCardButton *card);
    void checkFeatureSupport(const std::function<void()> &action);
    void retranslate() override;

    DeviceInfo device_;
    QString featureListPath_;
    bool loading_ = true;
    QString errorSource_;     // untranslated; empty without an error
    QVariantList errorArgs_;  // already fit for display
    QList<FunctionCardButton *> cards_;
    QPointer<QMessageBox> notSupported_;

    QStackedWidget *stack_ = nullptr;
    QWidget *loadingPage_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QWidget *errorPage_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QPushButton *retry_ = nullptr;
    QWidget *emptyPage_ = nullptr;
    QLabel *emptyLabel_ = nullptr;
    QScrollArea *cardsPage_ = nullptr;
    QWidget *grid_ = nullptr;
};
