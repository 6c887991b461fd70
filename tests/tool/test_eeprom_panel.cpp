// The EEPROM panel and its workers: types and models from the feature list,
// the page editor, image files, and read, write, verify and scan of both
// simulated EEPROMs (8 KiB with two-byte word addresses at 0x50, 256 bytes
// with one-byte word addresses at 0x51) on all three transports.
#include "ffi/device.h"
#include "ffi/iic.h"
#include "l10n/l10n.h"
#include "support/other_transports.h"
#include "support/spoken_fields.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/status_line.h"
#include "widgets/eeprom/eeprom_data_model.h"
#include "widgets/eeprom/eeprom_header_view.h"
#include "widgets/eeprom/eeprom_image_file.h"
#include "widgets/eeprom/eeprom_logic.h"
#include "widgets/eeprom/eeprom_options.h"
#include "widgets/eeprom/eeprom_save_format_dialog.h"
#include "widgets/eeprom/eeprom_ui.h"

#include "support/log_capture.h"
#include "support/save_dialog.h"
#include "test_iic_boards.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace iic_test;
using vkt::features::Json;

namespace {

// Gives an empty string while the line is hidden, so a message that has already gone is not taken
// for a current one.
QString status(const EepromPanel &p) {
    return p.statusLine()->isShown() ? p.statusLine()->message() : QString();
}

// qWait keeps the event loop turning, which the panel needs to receive its worker's messages. An
// idle panel returns true at once. The result is read again after the loop, so a job that ends
// just at the deadline still counts as finished.
bool waitIdle(const EepromPanel &p, int ms = 180000) {
    QDeadlineTimer deadline(ms);
    while (p.isBusy() && !deadline.hasExpired()) QTest::qWait(10);
    return !p.isBusy();
}

// New content on each call, so an image left over from an earlier step has practically no chance
// of matching.
QByteArray randomBytes(int n) {
    QByteArray out(n, '\0');
    for (char &b : out) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return out;
}

// The caller owns the panel; the tests put it straight into a unique_ptr. Without a path the panel
// uses the shipped list, otherwise a file from writeList(). A refused configuration also counts as
// loaded, with the Failure view showing. qFatal ends the run on a timeout because there is no
// usable panel to return.
EepromPanel *loadedPanel(int sn, const QString &model = QStringLiteral("VK2410"),
                         const QString &path = QString()) {
    auto *p = new EepromPanel(sn, model, path);
    p->resize(1280, 800);
    p->show();
    if (!waitLoaded(*p)) qFatal("the panel did not load");
    return p;
}

// Answers the file choosers with `path` until it goes.
class FileAnswers {
  public:
    // The hooks are global and one lambda holds this, so the object must stay in place and must
    // not overlap with a second one. An empty path stands for a chooser that was cancelled.
    explicit FileAnswers(QString open, QString save = QString()) {
        dialogs::TestHooks hooks;
        hooks.openFile = [open](const QString &, const QString &) { return open; };
        hooks.saveFile = [this, save](const QString &, const QString &suggested,
                                      const QString &filter) {
            suggestedName = suggested;
            this->filter = filter;
            return save;
        };
        dialogs::setTestHooks(hooks);
    }
    // Clears the hooks altogether rather than putting back earlier ones; an outer FileAnswers
    // would lose its answers here.
    ~FileAnswers() { dialogs::setTestHooks({}); }
    // What the panel offered when it asked for a save path. Both fields stay empty until that
    // happens.
    QString suggestedName;
    QString filter;
};

// Through the panel's own save question.
void saveAs(EepromPanel &p, const QString &format) {
    // The click returns with the format question still open, so the dialog can be worked from
    // here. A failed check returns from this helper alone and the calling test goes on.
    QTest::mouseClick(p.saveButton(), Qt::LeftButton);
    EepromSaveFormatDialog *d = p.saveFormatDialog();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    // The question starts at binary each time it is asked. The wanted format is then found by the
    // item's data and not by its visible text, which changes with the language.
    QCOMPARE(d->formatList()->currentData().toString(), QStringLiteral("bin"));
    d->formatList()->setCurrentIndex(d->formatList()->findData(format));
    // The file chooser comes next. The caller must have set a FileAnswers beforehand, unless it
    // means to answer the real dialog.
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
}

// One chip through the panel: an image from a text file, written, read back
// into an emptied image, verified, one byte changed and verified again, and
// saved as binary: the file holds the same bytes.
void chipRoundTrip(EepromPanel &p, const QString &model, int address, const QString &dir) {
    // Sets the capacity and page size that the rest of the trip uses, so it has to come before
    // anything is loaded or transferred.
    QVERIFY(p.choose(QStringLiteral("EEPROM型号"), model));
    const int capacity = p.capacity();
    // Before a scan the address is typed into the field. Once a scan has found slaves a list
    // stands in the field's place, and the choice has to be made there.
    if (p.scannedAddresses().isEmpty()) {
        p.addressField()->setText(QStringLiteral("0x%1").arg(address, 0, 16));
    } else {
        const int index = p.scannedList()->findData(address);
        QVERIFY(index >= 0);
        p.scannedList()->setCurrentIndex(index);
        // setCurrentIndex() alone does not emit activated, the signal for a choice by the user, so
        // it is sent by hand.
        emit p.scannedList()->activated(index);
        // The panel writes a small x and capital digits. toUpper() also turns the x into X, which
        // the replace undoes: 0x51 becomes 0X51 and then 0x51 again.
        QCOMPARE(p.addressField()->text(),
                 QStringLiteral("0x%1").arg(address, 0, 16).toUpper().replace("0X", "0x"));
    }
    QCOMPARE(p.slaveAddress(), std::optional<int>(address));
    const QByteArray image = randomBytes(capacity);
    const QString hexPath = dir + QStringLiteral("/%1.hex").arg(model);
    // The file is made with the file functions directly, so the panel's own loading is what gets
    // tested.
    QCOMPARE(eeprom_file::save(hexPath, eeprom_file::Kind::Hex, image), QString());
    {
        // The answer is needed for this one click; the inner block takes the hooks away before the
        // next step.
        FileAnswers answers(hexPath);
        QTest::mouseClick(p.openButton(), Qt::LeftButton);
    }
    QCOMPARE(status(p), QStringLiteral("文件加载成功: %1.hex (%2 字节)").arg(model).arg(capacity));
    QCOMPARE(p.image(), image);

    QTest::mouseClick(p.writeButton(), Qt::LeftButton);
    // These checks run before the event loop turns, so the job has just begun and cannot have
    // ended yet. Controls that could start a second transfer or swap the image under the running
    // one have to be off.
    QCOMPARE(p.writeButton()->text(), QStringLiteral("写入中..."));
    QVERIFY(!p.readButton()->isEnabled());
    QVERIFY(!p.openButton()->isEnabled());
    QVERIFY(!p.dropdown(QStringLiteral("EEPROM型号"))->isEnabled());
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("写入成功，写入 %1 字节").arg(capacity));
    // A message's timer is never cancelled: let every timer started so far
    // run out, so none hides the read's message while the read is checked.
    QTest::qWait(StatusLine::kSuccessMsecs + 200);
    QVERIFY(!p.statusLine()->isShown());

    QVERIFY(p.choose(QStringLiteral("EEPROM型号"), model));  // empties the image
    // Zeros first. If the written image were still in the panel, a read that brought nothing would
    // pass the comparison below.
    QCOMPARE(p.image(), QByteArray(capacity, '\0'));
    QTest::mouseClick(p.readButton(), Qt::LeftButton);
    // The table is locked while the read runs, as an edit made now would be lost when the reply
    // replaces the image. It is unlocked again at the end.
    QVERIFY(p.dataModel()->isReadOnly());
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("读取成功，读取 %1 字节").arg(capacity));
    QCOMPARE(p.image(), image);
    QVERIFY(!p.dataModel()->isReadOnly());

    // Verify compares the chip with the panel's image, which the read has just filled from that
    // chip.
    QTest::mouseClick(p.verifyButton(), Qt::LeftButton);
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("校验成功，数据完全一致"));

    // One byte edited in the table: one difference.
    const QModelIndex cell = p.dataModel()->index(0, 3);
    // char may be signed. Without the cast a byte such as F0 would be negative, and its hex text
    // would not fit a cell.
    const int old = static_cast<unsigned char>(image.at(3));
    // XOR with a mask that is not zero changes the byte whatever it was, and keeps it within 0 to
    // 255: 00 becomes 5A and FF becomes A5. Exactly one byte is then different from the chip.
    QVERIFY(p.dataModel()->setData(cell, QString::number(old ^ 0x5A, 16), Qt::EditRole));
    QTest::mouseClick(p.verifyButton(), Qt::LeftButton);
    QVERIFY(waitIdle(p));
    QCOMPARE(status(p), QStringLiteral("校验失败，有 1 个字节数据和写入数据不同！"));
    QVERIFY(p.statusLine()->isError());

    const QString binPath = dir + QStringLiteral("/%1_saved.bin").arg(model);
    {
        // The open answer is left empty, as just the save chooser is used here.
        FileAnswers answers(QString(), binPath);
        saveAs(p, QStringLiteral("bin"));
        QCOMPARE(answers.suggestedName, QStringLiteral("eeprom_data.bin"));
    }
    QFile saved(binPath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved file has to follow the edited image in the panel and not the chip, which still
    // holds the old byte.
    QByteArray expected = image;
    expected[3] = static_cast<char>(old ^ 0x5A);
    QCOMPARE(saved.readAll(), expected);
}

}  // namespace

// Goes from small parts to whole boards: the pure functions and the panel without a board, then
// the workers called directly on a simulated board, then the panel on the network and in child
// runs for the other transports. Tests build their own panel but share global state, namely the
// language, the dialog hooks and the ffi context, which is why cleanup() resets these after each
// test. Tests that need the private network skip themselves, and the others still run.
class TestEepromPanel : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Found once at the start and read by the tests that start a network board. A skip in
    // initTestCase would have taken the tests without a board with it.
    bool inTestNetwork_ = false;

    // The counter outlives the call, so each list gets a file of its own: features_1.json,
    // features_2.json and so on. The argument goes in as it stands and must be a complete JSON
    // object.
    QString writeList(const QByteArray &eepromArgs) {
        static int n = 0;
        const QString path = dir_.filePath(QStringLiteral("features_%1.json").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write");
        // The closing text ends the eeprom entry, the functions, the model and the list. The model
        // is named VK1, so the panel has to be opened with that name to find it.
        f.write(R"([{"model":"VK1","functions":{"eeprom":{"args":)" + eepromArgs + "}}}]");
        return path;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Sends the log to the temporary folder, which goes when the program ends.
        AppLog::setDirectoryForTesting(dir_.path());
        QVERIFY(placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
    }
    // Runs after a failed test as well, where a check has left the test early with English or a
    // hook still in force. The ffi context goes too: blockPauses() loads the fake library, while
    // the board tests load the real one.
    void cleanup() {
        dialogs::setTestHooks({});
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        ffi::resetContext();
    }

    // --- Pieces -------------------------------------------------------------

    void capacityText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 Bytes";
        QTest::newRow("256") << qint64(256) << "256 Bytes";
        QTest::newRow("1023") << qint64(1023) << "1023 Bytes";
        QTest::newRow("2048") << qint64(2048) << "2 KBytes";
        // 1536 / 1024 is 1.5 and shows as 2, so kilobytes are rounded to whole numbers. 1023 stays
        // in bytes because it is below the step.
        QTest::newRow("1536 rounds") << qint64(1536) << "2 KBytes";
        QTest::newRow("65536") << qint64(65536) << "64 KBytes";
        // From 1048576 on, one decimal is kept.
        QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MBytes";
    }
    void capacityText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatCapacity(bytes), text);
    }

    void transferShapes() {
        // The pause is an eighth of the page size, held between 10 and 100 ms: 64 / 8 = 8 is
        // raised to 10, 128 / 8 gives 16, 800 / 8 gives 100, and 4096 / 8 = 512 is cut to 100.
        for (auto [page, ms] :
             {std::pair{8, 10}, {16, 10}, {64, 10}, {128, 16}, {256, 32}, {800, 100}, {4096, 100}})
            QCOMPARE(eeprom::writePauseMs(page), ms);
        // Up to 256 bytes one address byte is enough and the upper part is dropped: 0x1234 becomes
        // 34. One byte more and two are sent, the high one first: 0x0180 becomes 01 80.
        QCOMPARE(eeprom::wordAddress(0x1234, 256), QList<int>({0x34}));
        QCOMPARE(eeprom::wordAddress(0x0180, 257), QList<int>({0x01, 0x80}));
        QCOMPARE(eeprom::clockOf("400KHz"), 400000);
        QCOMPARE(eeprom::clockOf("1MHz"), 1000000);
        // A clock text that cannot be read falls back to 100000.
        QCOMPARE(eeprom::clockOf("x"), 100000);
    }

    void options_data() {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("why");  // "" when accepted
        // Model A is an empty object and B is null. Both are accepted and listed, and a model
        // without values gets a capacity of 0 and a page size of 8.
        QTest::newRow("defaults") << QByteArray(R"({"EEPROM类型":{"T":{"A":{},"B":null}}})") << "";
        // A list without EEPROM types is valid and simply empty; the checks on model A are passed
        // over for it.
        QTest::newRow("no types") << QByteArray(R"({})") << "";
        QTest::newRow("page size 0")
            << QByteArray(R"({"EEPROM类型":{"T":{"A":{"容量":256,"页大小":0}}}})")
            << "EEPROM model A has a page size of 0 bytes";
        QTest::newRow("negative page size")
            << QByteArray(R"({"EEPROM类型":{"T":{"A":{"容量":256,"页大小":-8}}}})")
            << "EEPROM model A has a page size of -8 bytes";
        QTest::newRow("negative capacity")
            << QByteArray(R"({"EEPROM类型":{"T":{"A":{"容量":-1}}}})")
            << "EEPROM model A has a capacity of -1 bytes (0 to 65536 are possible)";
        // Two address bytes reach 65536 places, so twice that cannot be addressed. 65536 itself is
        // still allowed.
        QTest::newRow("beyond two-byte addresses")
            << QByteArray(R"({"EEPROM类型":{"T":{"A":{"容量":131072}}}})")
            << "EEPROM model A has a capacity of 131072 bytes (0 to 65536 are possible)";
        // A number in quotes is not converted.
        QTest::newRow("capacity as text")
            << QByteArray(R"({"EEPROM类型":{"T":{"A":{"容量":"256"}}}})")
            << "\"容量\" of EEPROM model A is not an integer";
        QTest::newRow("type not an object")
            << QByteArray(R"({"EEPROM类型":{"T":[1]}})") << "EEPROM type T is not an object";
    }
    void options() {
        QFETCH(QByteArray, args);
        QFETCH(QString, why);
        QString got;
        // On refusal the result is empty and the reason goes into got. On success got has to stay
        // empty, as it is compared with the row's empty reason.
        const auto o = EepromOptions::fromArgs(Json::parse(args.toStdString()), &got);
        QCOMPARE(got, why);
        QCOMPARE(o.has_value(), why.isEmpty());
        if (o && !o->types.isEmpty()) {
            QCOMPARE(o->modelsOf("T"), QStringList({"A", "B"}));
            // Capacity and page size are read for A alone, the model that is an empty object.
            QCOMPARE(o->model("A")->capacity, 0);
            QCOMPARE(o->model("A")->pageSize, 8);
        }
    }

    // A model whose page size is 0 is refused when the options load.
    void refusedModelFailsTheLoad() {
        // One unusable model refuses the whole configuration. The panel shows its Failure view
        // instead of leaving model X out.
        std::unique_ptr<EepromPanel> p(loadedPanel(
            1, "VK1",
            writeList(R"({"通道索引":"0","EEPROM类型":{"24":{"X":{"容量":256,"页大小":0}}}})")));
        QCOMPARE(p->view(), BusPanelFrame::View::Failure);
        // The message is built in layers: the panel's opening, then that of reading the file, then
        // the untranslated reason from the options.
        QCOMPARE(
            p->statusLine()->message(),
            QStringLiteral(
                "加载配置失败: 读取设备配置文件失败: EEPROM model X has a page size of 0 bytes"));
        QCOMPARE(p->failureLineText(), QStringLiteral("无法加载设备 VK1 的EEPROM配置"));
    }

    // The shipped list: the first type and its first model, their capacity.
    void shippedOptions() {
        // Serial number 1 belongs to no board here. Loading the options needs none, which lets the
        // tests of the panel alone run anywhere.
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QCOMPARE(p->view(), BusPanelFrame::View::Working);
        QCOMPARE(p->eepromType(), QStringLiteral("24 EEPROM"));
        QCOMPARE(p->eepromModel(), QStringLiteral("24C64"));
        QCOMPARE(p->capacity(), 8192);
        QCOMPARE(p->pageSize(), 32);
        QCOMPARE(p->capacityBox()->text(), QStringLiteral("8 KBytes"));
        QCOMPARE(p->image(), QByteArray(8192, '\0'));
        // The table shows 1024 bytes at a time: 8192 / 1024 gives eight pages.
        QCOMPARE(p->pageCount(), 8);
        QVERIFY(p->pageRow()->isVisible());
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        QCOMPARE(p->capacity(), 256);
        QCOMPARE(p->pageSize(), 8);
        // 256 bytes fit on one page, so there is nothing to turn and the row is hidden. At 16
        // bytes to a row they fill the 16 rows checked next.
        QVERIFY(!p->pageRow()->isVisible());
        QCOMPARE(p->dataModel()->rowCount(), 16);
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(p->readButton()->text(), QStringLiteral("Read data"));
        // The language changes what is shown, while the value behind the dropdown stays as the
        // list has it.
        QCOMPARE(p->dropdown("EEPROM型号")->currentSource(), QStringLiteral("24C02"));
    }

    // Slave addresses run from 0 to 127, in decimal or with 0x or 0X in front, and spaces around
    // them are ignored. 127 and 128 test the upper edge, and 0x80 tests the same edge in hex.
    void slaveAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("address");  // -1: refused with the address message
        QTest::newRow("0x50") << "0x50" << 80;
        QTest::newRow("0X50") << "0X50" << 80;
        QTest::newRow("80") << " 80 " << 80;
        QTest::newRow("127") << "127" << 127;
        QTest::newRow("128") << "128" << -1;
        QTest::newRow("0x80") << "0x80" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("bare prefix") << "0x" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void slaveAddress() {
        QFETCH(QString, text);
        QFETCH(int, address);
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        p->addressField()->setText(text);
        QCOMPARE(p->slaveAddress().value_or(-1), address);
        // The rest is for refused addresses; pressing the buttons with a valid one would start
        // real transfers.
        if (address >= 0) return;
        // The ones button comes last in the list because the check after the loop expects the
        // image it leaves.
        for (QPushButton *b :
             {p->readButton(), p->writeButton(), p->verifyButton(), p->onesButton()}) {
            // Clears the message of the button before, so the text found next was put there by
            // this one.
            p->statusLine()->dismiss();
            QTest::mouseClick(b, Qt::LeftButton);
            // The address is checked before a worker starts, so the panel does not become busy
            // even for a moment.
            QVERIFY(!p->isBusy());
            QCOMPARE(status(*p), QStringLiteral("请输入有效的EEPROM地址"));
        }
        // A fill replaces the image even when the write cannot start.
        QCOMPARE(p->image(), QByteArray(p->capacity(), char(0xFF)));
    }

    // Pages: 1025 bytes make two pages, the second holding one byte.
    void pages() {
        // One byte past a full page of 1024 is the smallest capacity that needs a second page.
        std::unique_ptr<EepromPanel> p(loadedPanel(
            1, "VK1", writeList(R"({"EEPROM类型":{"T":{"M":{"容量":1025,"页大小":16}}}})")));
        QCOMPARE(p->capacity(), 1025);
        QVERIFY(p->pageRow()->isVisible());
        QCOMPARE(p->pageLabel()->text(), QStringLiteral("页面: 1/2"));
        QVERIFY(!p->previousButton()->isEnabled());
        // Refused entries leave the page alone and stay in the field for correction. "3" is a
        // proper number but lies past the last page; "0" fails because pages are counted from 1
        // for the user.
        for (const char *text : {"0", "-1", "2.5", "abc", "3", ""}) {
            p->pageField()->setText(QString::fromLatin1(text));
            QTest::keyClick(p->pageField(), Qt::Key_Return);
            QCOMPARE(p->page(), 0);
            QCOMPARE(p->pageField()->text(), QString::fromLatin1(text));
        }
        p->pageField()->setText(QStringLiteral(" 2 "));
        QTest::keyClick(p->pageField(), Qt::Key_Return);
        // The user's page 2 is index 1 in the code. A page that is accepted also empties the
        // field.
        QCOMPARE(p->page(), 1);
        QCOMPARE(p->pageField()->text(), QString());
        QCOMPARE(p->pageLabel()->text(), QStringLiteral("页面: 2/2"));
        QCOMPARE(p->dataModel()->rowCount(), 1);
        // Row headers give the address in the chip and not on the page: the second page starts at
        // 1024, which is 400 in hex.
        QCOMPARE(p->dataModel()->headerData(0, Qt::Vertical, Qt::DisplayRole).toString(),
                 QStringLiteral("00000400"));
        // The row holds one byte, so cell 0 can be edited while cell 1 lies past the end of the
        // image and cannot even be selected.
        QVERIFY(p->dataModel()->flags(p->dataModel()->index(0, 0)) & Qt::ItemIsEditable);
        QCOMPARE(p->dataModel()->flags(p->dataModel()->index(0, 1)), Qt::NoItemFlags);
        QVERIFY(!p->nextButton()->isEnabled());
        QTest::mouseClick(p->previousButton(), Qt::LeftButton);
        QCOMPARE(p->page(), 0);
        // Back on the full first page: 1024 / 16 = 64 rows.
        QCOMPARE(p->dataModel()->rowCount(), 64);
    }

    // Editing cells: a hex cell takes 0..FF, a character cell codes 0..255.
    void editing() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        EepromDataModel *m = p->dataModel();
        // Each row has 16 hex columns, one gap column and then the characters, so byte 5 stands in
        // column 5 and again in column 5 + 17 = 22.
        const QModelIndex hex5 = m->index(0, 5), char5 = m->index(0, 5 + 17);
        QVERIFY(m->setData(hex5, "a", Qt::EditRole));
        // One digit is enough: "a" is stored as 0A and shown with two digits. The character cell
        // shows a dot, as 0A has no printable form.
        QCOMPARE(p->image().at(5), char(0x0A));
        QCOMPARE(m->data(hex5, Qt::DisplayRole).toString(), QStringLiteral("0A"));
        QCOMPARE(m->data(char5, Qt::DisplayRole).toString(), QStringLiteral("."));
        // An empty text, a value above FF and a character with a code above 255 are refused by
        // setData(), and the byte keeps its last value.
        QVERIFY(!m->setData(hex5, "", Qt::EditRole));
        QVERIFY(!m->setData(hex5, "1FF", Qt::EditRole));
        QVERIFY(!m->setData(char5, QString::fromUtf8("中"), Qt::EditRole));
        QCOMPARE(p->image().at(5), char(0x0A));
        // The two halves show the same byte, so a character typed on the right changes the hex
        // cell on the left: "A" is 41.
        QVERIFY(m->setData(char5, "A", Qt::EditRole));
        QCOMPARE(m->data(hex5, Qt::DisplayRole).toString(), QStringLiteral("41"));
        QVERIFY(m->setData(char5, QString(QChar(0xFF)), Qt::EditRole));
        QCOMPARE(p->image().at(5), char(0xFF));
        // From the keyboard: type into the table.
        p->activateWindow();
        // Focus and keys go to the active window, so typing before the window is active could miss
        // the table.
        QVERIFY(QTest::qWaitForWindowActive(p.get()));
        p->table()->setFocus();
        p->table()->setCurrentIndex(m->index(1, 0));
        // The first key opens the cell's editor and is already in it, which the check on "7"
        // confirms. The second key goes to the editor itself.
        QTest::keyClick(p->table(), Qt::Key_7);
        auto *editor = p->table()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("7"));
        QTest::keyClick(editor, Qt::Key_E);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(p->image().at(16), char(0x7E));  // committed once the view handles it
        // Row 1 starts at byte 16, and its first character column is 17. 7E is the tilde.
        QCOMPARE(m->data(m->index(1, 17), Qt::DisplayRole).toString(), QStringLiteral("~"));
    }

    // Files without a board: a bad token, an image too large, a saved text
    // image that reloads as itself (".hex" suggested).
    void files() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        const QByteArray image = randomBytes(256);
        // Set straight in the model, so the test needs neither a board nor a file to begin with.
        p->dataModel()->setImage(image);

        const QString base = dir_.filePath(QStringLiteral("saved_text"));
        {
            FileAnswers answers(QString(), base + QStringLiteral(".hex"));
            saveAs(*p, QStringLiteral("hex"));
            QCOMPARE(answers.suggestedName, QStringLiteral("eeprom_data.hex"));
            QVERIFY(answers.filter.contains(QStringLiteral("*.hex")));
        }
        QCOMPARE(status(*p), QStringLiteral("数据保存成功: %1.hex (256 字节)").arg(base));
        QCOMPARE(QFileInfo(base + QStringLiteral(".hex")).size(), qint64(768));

        // Emptied first, so that the equal image below can have come from the file alone.
        p->dataModel()->setImage(QByteArray(256, '\0'));
        {
            FileAnswers answers(base + QStringLiteral(".hex"));
            QTest::mouseClick(p->openButton(), Qt::LeftButton);
        }
        QCOMPARE(p->image(), image);

        // A bad token: refused with its line, the image untouched.
        const QString bad = dir_.filePath(QStringLiteral("bad.hex"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "\xEF\xBB\xBF"
            "00 01\n02 GG 03\n");
        // Closed so that the bytes are on disk before the panel opens the file.
        f.close();
        {
            FileAnswers answers(bad);
            QTest::mouseClick(p->openButton(), Qt::LeftButton);
        }
        QCOMPARE(status(*p), QStringLiteral("解析文件数据失败: 第 2 行有无效的十六进制值: GG"));
        QCOMPARE(p->image(), image);

        // A shorter binary file: the rest of the image is zeros.
        const QString shortBin = dir_.filePath(QStringLiteral("short.BIN"));
        // The capital ending also has to be taken as binary. The kind is passed to save(), which
        // does not need to work it out from the name.
        QCOMPARE(eeprom_file::save(shortBin, eeprom_file::Kind::Binary, "\x01\x02"), QString());
        {
            FileAnswers answers(shortBin);
            QTest::mouseClick(p->openButton(), Qt::LeftButton);
        }
        // After loading, the message gives the file name without its folder and the size of the
        // file, not the chip's capacity. After saving, the whole path is named.
        QCOMPARE(status(*p), QStringLiteral("文件加载成功: short.BIN (2 字节)"));
        QCOMPARE(p->image(), QByteArray("\x01\x02", 2) + QByteArray(254, '\0'));

        // Cancelled choosers change nothing.
        {
            // Braces are needed here: with parentheses the line would declare a function that
            // takes two functions, and no object would exist.
            FileAnswers answers{QString(), QString()};
            p->statusLine()->dismiss();
            // With no message on show beforehand, the last check proves that neither cancelled
            // chooser reported success or failure.
            QTest::mouseClick(p->openButton(), Qt::LeftButton);
            saveAs(*p, QStringLiteral("bin"));
            QVERIFY(!p->statusLine()->isShown());
        }
    }

    // A file is replaced only when the user was asked about that very file.
    // The real save dialog, given a name without an ending, asks about the
    // name with the format's ending, and the panel writes what the dialog
    // confirmed; declined, the file there keeps its bytes.
    void saveDialogAsksAboutTheFileWritten_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("replace");
        // Both formats with both answers make four rows.
        for (const QString format : {"bin", "hex"})
            for (bool replace : {false, true})
                QTest::addRow("%s, %s", qPrintable(format), replace ? "replaced" : "kept")
                    << format << replace;
    }
    void saveDialogAsksAboutTheFileWritten() {
        QFETCH(QString, format);
        QFETCH(bool, replace);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString existing = folder.filePath("image." + format);
        // 200 bytes is neither the 256 of a binary image nor the 768 of a text one, so the old
        // file cannot be mistaken for a new one.
        const QByteArray old(200, 'x');
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        const QByteArray image = randomBytes(256);
        p->dataModel()->setImage(image);
        p->statusLine()->dismiss();

        // No FileAnswers is in force here, so the panel opens the real dialog, which the helper
        // then fills in and answers.
        saveAs(*p, format);
        const vkt_test::SaveDialogAnswer answer =
            vkt_test::answerSaveDialog(p.get(), folder.path(), "image", replace);
        QVERIFY(answer.shown);
        // The name typed was "image". The question has to be about the name with its ending,
        // because that is the file which would be lost.
        QVERIFY2(answer.question.contains("image." + format),
                 qPrintable("asked: \"" + answer.question + "\""));
        QCOMPARE(answer.accepted, replace);
        // No second file may appear under the bare name, whatever the answer was.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"image." + format});
        QFile f(existing);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Declined means that nothing was written and nothing was reported.
        if (!replace) {
            QCOMPARE(f.readAll(), old);
            QVERIFY(!p->statusLine()->isShown());
            return;
        }
        // Binary content is compared byte for byte. Text is compared by the bytes it stands for,
        // which leaves its layout to the tests of the file functions.
        const QByteArray written = f.readAll();
        if (format == "bin")
            QCOMPARE(written, image);
        else
            QCOMPARE(eeprom_file::parseHex(written).bytes, image);
        QCOMPARE(status(*p), QStringLiteral("数据保存成功: %1 (256 字节)").arg(existing));
    }

    // The path the dialog returned is written as it is: no ending is added
    // after the dialog, so an "image.bin" beside it keeps its bytes.
    void writesThePathAsChosen() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        const QByteArray image = randomBytes(256);
        p->dataModel()->setImage(image);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const QString format : {"bin", "hex"}) {
            // This is the file that would be overwritten if the panel put its own ending on a
            // name.
            const QString beside = folder.filePath("image." + format);
            {
                QFile f(beside);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("kept");
            }
            // The name has an underscore and no dot, so it carries no ending that could choose the
            // format.
            const QString chosen = folder.filePath("image_" + format);
            {
                FileAnswers answers(QString(), chosen);
                saveAs(*p, format);
            }
            QCOMPARE(status(*p), QStringLiteral("数据保存成功: %1 (256 字节)").arg(chosen));
            // The format comes from the user's choice and not from the name: image_hex still gets
            // 768 bytes of text.
            QCOMPARE(QFileInfo(chosen).size(), qint64(format == "bin" ? 256 : 768));
            QFile f(beside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("kept"));
        }
    }

    void nothingToSave() {
        // A model without a capacity gets 0, which is valid but leaves the panel with an empty
        // image.
        std::unique_ptr<EepromPanel> p(
            loadedPanel(1, "VK1", writeList(R"({"EEPROM类型":{"T":{"Empty":{"页大小":8}}}})")));
        QCOMPARE(p->capacity(), 0);
        QCOMPARE(p->capacityBox()->text(), QStringLiteral("0 Bytes"));
        QTest::mouseClick(p->saveButton(), Qt::LeftButton);
        QCOMPARE(status(*p), QStringLiteral("没有数据可保存"));
        // The check for data comes before the question about the format, so no dialog is created.
        QVERIFY(!p->saveFormatDialog());
    }

    // The data view's header row: "地址" 80 wide over the row addresses,
    // "十六进制数据" 512 over the hex cells, a gap of 20, "ASCII数据" 352.
    void headerRow() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        EepromHeaderView *h = p->header();
        QVERIFY(h);
        QVERIFY(h->isVisible());
        QCOMPARE(p->table()->horizontalHeader(), h);
        QCOMPARE(p->table()->verticalHeader()->width(), 80);
        QVERIFY(p->addressCaption());
        QVERIFY(p->addressCaption()->isVisible());
        // The groups are the hex cells, the gap and the characters. The address caption stands
        // over the vertical header and is no part of them, so it is asked for separately.
        QCOMPARE(h->groups().size(), 3);
        const QList<int> widths{512, 20, 352};
        for (int i = 0; i < 3; ++i) QCOMPARE(h->groupWidth(i), widths.at(i));
        QCOMPARE(p->addressCaption()->text(), QStringLiteral("地址"));
        QCOMPARE(h->caption(0), QStringLiteral("十六进制数据"));
        QCOMPARE(h->caption(1), QString());
        QCOMPARE(h->caption(2), QStringLiteral("ASCII数据"));
        // Captions follow the language on the open panel, without a rebuild by the test.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QCOMPARE(p->addressCaption()->text(), QStringLiteral("Address"));
        QCOMPARE(h->caption(0), QStringLiteral("Hex data"));
        QCOMPARE(h->caption(2), QStringLiteral("ASCII data"));
    }

    // Each rebuild of the data view and each read that replaces the image
    // leave their debug lines.
    void debugLines() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        // Begins after the panel has loaded, so the lines found come from the steps below and not
        // from the first build.
        LogCapture log;
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        QVERIFY(log.contains(
            QStringLiteral("构建数据显示: displayData.length=256, eepromCapacity=256")));
        // The reply is handed over directly in the shape a read worker gives it, so no board is
        // needed.
        QVERIFY(p->acceptReadReply({{"success", "x"}, {"data", QByteArray(256, 'x')}}, 256));
        QVERIFY(log.contains(QStringLiteral("读取到数据: 256 字节")));
    }

    // A fill keeps the page shown.
    void fillKeepsThePage() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QCOMPARE(p->capacity(), 8192);
        // Leaves the first page before filling. On page 0 a fill that jumped back to the start
        // would go unnoticed.
        QTest::mouseClick(p->nextButton(), Qt::LeftButton);
        QTest::mouseClick(p->nextButton(), Qt::LeftButton);
        QCOMPARE(p->page(), 2);
        p->addressField()->clear();  // the write stops at the address
        QTest::mouseClick(p->zerosButton(), Qt::LeftButton);
        QCOMPARE(p->page(), 2);
        QTest::mouseClick(p->onesButton(), Qt::LeftButton);
        QCOMPARE(p->page(), 2);
        QCOMPARE(p->image(), QByteArray(8192, char(0xFF)));
        // The table must show the new bytes at once on the page that stayed open.
        QCOMPARE(p->dataModel()->data(p->dataModel()->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("FF"));
    }

    // Channel and clock items stand as written; a stored value that is not
    // among a dropdown's items shows no selection and stays in force.
    void itemsAsWrittenAndValuesOutsideThem() {
        std::unique_ptr<EepromPanel> p(
            loadedPanel(1, "VK1",
                        writeList(R"({"通道索引":" 1,2 ,","时钟频率":"400KHz,1MHz",)"
                                  R"("EEPROM类型":{"T":{"M":{"容量":256,"页大小":8}}}})")));
        OptionDropdown *channel = p->dropdown("通道索引");
        OptionDropdown *clock = p->dropdown("时钟频率");
        // The text is split at the commas and nothing is trimmed or dropped: " 1,2 ," gives three
        // items, the last one empty.
        QCOMPARE(channel->options(), QStringList({" 1", "2 ", ""}));
        // Index -1 means that nothing is selected. The panel's default channel "0" is not among
        // the items, yet it remains the value used until the user chooses; the clock behaves the
        // same with 100KHz.
        QCOMPARE(channel->currentIndex(), -1);
        QCOMPARE(p->channel(), QStringLiteral("0"));
        QCOMPARE(clock->options(), QStringList({"400KHz", "1MHz"}));
        QCOMPARE(clock->currentIndex(), -1);
        QCOMPARE(p->clock(), QStringLiteral("100KHz"));
        // A choice among the items is stored as it stands.
        QVERIFY(p->choose("通道索引", " 1"));
        QCOMPARE(p->channel(), QStringLiteral(" 1"));
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);  // a rebuild
        // The rebuild has to find the item again by its exact text, space included.
        QCOMPARE(channel->currentSource(), QStringLiteral(" 1"));
        QVERIFY(p->choose("时钟频率", "1MHz"));
        QCOMPARE(p->clock(), QStringLiteral("1MHz"));
    }

    // Reads and verifies give the board 5 ms after each 128-byte block.
    void blockPauses() {
        // The fake library answers the transfers itself, so the time measured is the worker's own
        // pauses and no network is involved.
        QVERIFY(vkt_test::loadLibrary(QStringLiteral(VKT_FAKE_LIBRARY)));
        // Functions fetched by name are cast to the type they have in the library, which the
        // compiler cannot check. The reset comes before the transfers so that the count taken
        // below belongs to this test.
        reinterpret_cast<void (*)()>(ffi::loadedLibrary()->resolve("fake_reset"))();
        auto calls =
            reinterpret_cast<int (*)(const char *)>(ffi::loadedLibrary()->resolve("fake_calls"));
        eeprom::Args args;
        args.sn = 7;
        // A hundred full blocks at 5 ms each make at least 500 ms, far above the error of the
        // timer.
        args.count = 100 * eeprom::kBlockSize;
        // verifyImage() compares against this image, and the test needs it to match what the fake
        // library returns.
        args.image = QByteArray(args.count, '\0');
        QElapsedTimer t;
        t.start();
        // The workers also accept an empty callback, in which case progress goes nowhere.
        const QVariantMap read = eeprom::readImage(args, {});
        // restart() returns the time so far and starts again from zero, so the verify is timed by
        // itself.
        const qint64 readMs = t.restart();
        QCOMPARE(read.value("readCount").toInt(), args.count);
        const QVariantMap verify = eeprom::verifyImage(args, {});
        const qint64 verifyMs = t.elapsed();
        QVERIFY2(verify.value("verified").toBool(), qPrintable(verify.value("error").toString()));
        // One transfer per block, 100 for the read and 100 for the verify.
        QCOMPARE(calls("IIC_WriteReadBytes"), 200);
        // Only a lower limit is checked. A busy machine makes the pass slower and not faster, so
        // the test does not depend on load.
        QVERIFY2(readMs >= 100 * eeprom::kBlockPauseMs, qPrintable(QString::number(readMs)));
        QVERIFY2(verifyMs >= 100 * eeprom::kBlockPauseMs, qPrintable(QString::number(verifyMs)));
    }

    // A read reply that is not exactly the chip is refused.
    void readReplyLength() {
        std::unique_ptr<EepromPanel> p(loadedPanel(1));
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        const QByteArray before = p->image();
        // One byte short is refused as a whole; the image is not partly replaced.
        QVERIFY(!p->acceptReadReply({{"success", "x"}, {"data", QByteArray(255, 'x')}}, 256));
        QCOMPARE(status(*p), QStringLiteral("读取数据失败: 读取到 255 字节，与容量 256 字节不符"));
        QCOMPARE(p->image(), before);
        // Here the reply agrees with the size asked for, 8192, but not with the chip now selected,
        // which has 256 bytes. Both have to fit.
        QVERIFY(!p->acceptReadReply({{"success", "x"}, {"data", QByteArray(8192, 'x')}}, 8192));
        QCOMPARE(p->image(), before);
        QVERIFY(p->acceptReadReply({{"success", "x"}, {"data", QByteArray(256, 'x')}}, 256));
        QCOMPARE(p->image(), QByteArray(256, 'x'));
    }

    // --- The workers on a board ------------------------------------------------

    void workers() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // Made from the process id, so that runs side by side are unlikely to meet. The other
        // board tests start from other millions, which keeps their ranges apart.
        const int sn = 45000000 + getpid() % 100000;
        // Declared before the transfers and destroyed at the end of the test, so the simulated
        // board lives as long as it is needed, even when a check fails early.
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--model", "VK2410", "--net",
                            ownSubnet() + ".1"}),
                 sim.said().constData());
        QVERIFY(loadRealLibrary());
        // Limits the search for boards to the subnet on which the simulator was just started.
        ffi::netDeviceSetScanSubnet(ownSubnet());

        // The small chip: one-byte word addresses, as for any image up to 256 bytes.
        eeprom::Args args;
        args.sn = sn;
        args.address = 0x51;
        QList<QVariantMap> progress;
        const worker::Post post = [&progress](const QVariantMap &m) { progress << m; };

        // Page size 0: refused before any transfer.
        args.pageSize = 0;
        args.image = QByteArray(100, 'x');
        QVariantMap r = eeprom::writeImage(args, post);
        QCOMPARE(r.value("error").toString(), QStringLiteral("EEPROM写入失败: 页大小无效: 0"));
        QVERIFY(progress.isEmpty());
        // Negative sizes are refused in the same way; there is no number of pages that would make
        // sense.
        args.pageSize = -4;
        QVERIFY(eeprom::writeImage(args, post).contains("error"));
        args.count = -1;
        // The count is checked in the worker as well, and the message names the range it allows.
        QCOMPARE(eeprom::readImage(args, post).value("error").toString(),
                 QStringLiteral("EEPROM读取失败: 数据大小 -1 字节超出范围 (0-65536)"));

        // 100 bytes in pages of 8: thirteen pages, the last of four bytes.
        args.pageSize = 8;
        args.image = randomBytes(100);
        // The callback still collects into the empty list, so what is found there below belongs to
        // this write.
        r = eeprom::writeImage(args, post);
        QCOMPARE(r.value("writtenBytes").toInt(), 100);
        // Progress at most every 50 ms (each page pauses 10 ms), the last always.
        QVERIFY(!progress.isEmpty());
        // Thirteen pauses of 10 ms take about 130 ms, in which a message at most every 50 ms
        // leaves far fewer than thirteen.
        QVERIFY2(progress.size() < 13, qPrintable(QString::number(progress.size())));
        // The thirteenth page follows twelve full ones: 12 × 8 = 96, which is 60 in hex.
        QCOMPARE(progress.last().value("message").toString(),
                 QStringLiteral("正在写入第 13 页，地址: 0x60"));
        QCOMPARE(progress.last().value("current").toInt(), 13);
        QCOMPARE(progress.last().value("total").toInt(), 13);

        // Verify against a changed copy: the differences, in order.
        progress.clear();
        // The chip keeps the image just written; the copy differs in its first and last byte, so
        // both ends of the comparison are tested.
        QByteArray other = args.image;
        other[0] = static_cast<char>(other.at(0) ^ 1);
        other[99] = static_cast<char>(other.at(99) ^ 1);
        args.image = other;
        r = eeprom::verifyImage(args, post);
        // Different bytes are a result and not an error: the reply says that it is not verified
        // and where.
        QCOMPARE(r.value("verified").toBool(), false);
        QCOMPARE(r.value("diffCount").toInt(), 2);
        QCOMPARE(r.value("diffPositions").toList(), (QVariantList{0, 99}));
        // 100 bytes fit into one block of 128, so there is one message.
        QCOMPARE(progress.size(), 1);

        // An empty chip: nothing moves.
        args.image.clear();
        args.count = 0;
        // A count of 0 is within the range and succeeds without transferring anything. Verify
        // calls two empty images equal.
        QCOMPARE(eeprom::writeImage(args, post).value("writtenBytes").toInt(), 0);
        QCOMPARE(eeprom::readImage(args, post).value("readCount").toInt(), 0);
        QCOMPARE(eeprom::verifyImage(args, post).value("verified").toBool(), true);

        // A missing slave: the failure text around the library's.
        args.address = 0x33;
        // The count has to be set again: the 0 from the empty chip would let the read succeed
        // without asking the slave.
        args.count = 4;
        r = eeprom::readImage(args, post);
        QVERIFY2(r.value("error").toString().startsWith(QStringLiteral("EEPROM读取失败: ")),
                 qPrintable(r.value("error").toString()));
        r = eeprom::scanSlaveAddresses(args);
        // The scan does not use the address in args, which still names the missing slave. It finds
        // both chips, lowest address first.
        QCOMPARE(r.value("slaveAddresses").toList(), (QVariantList{0x50, 0x51}));
        // After the successes, the refusals and the failed read, no worker may still hold the
        // board open.
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // --- The panel on a network board ------------------------------------------

    void networkBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        const int sn = 46000000 + getpid() % 100000;
        Sim sim;
        QVERIFY2(sim.start({"--sn", QString::number(sn), "--model", "VK2410", "--net",
                            ownSubnet() + ".1"}),
                 sim.said().constData());
        QVERIFY(loadRealLibrary());
        ffi::netDeviceSetScanSubnet(ownSubnet());
        std::unique_ptr<EepromPanel> p(loadedPanel(sn));

        QTest::mouseClick(p->scanButton(), Qt::LeftButton);
        // Read before the event loop turns, while the scan is still running. The other transfers
        // are locked meanwhile, as one job runs at a time.
        QCOMPARE(p->scanButton()->text(), QStringLiteral("扫描中..."));
        QVERIFY(!p->readButton()->isEnabled());
        QVERIFY(waitIdle(*p));
        QCOMPARE(p->scannedAddresses(), QList<int>({0x50, 0x51}));
        // The first address found is taken over without a choice by the user, in the field and in
        // the list alike.
        QCOMPARE(p->addressField()->text(), QStringLiteral("0x50"));
        QCOMPARE(p->scannedList()->currentText(), QStringLiteral("0x50"));
        // A reader calls the list that took the field's place by the label.
        QCOMPARE(vkt_test::spokenFor(p->scannedList()), QStringLiteral("EEPROM地址:"));

        // The scan has filled the list, so both trips choose their address there. Each model goes
        // with the chip of its size: 256 bytes at 0x51 and 8192 at 0x50.
        chipRoundTrip(*p, QStringLiteral("24C02"), 0x51, dir_.path());
        chipRoundTrip(*p, QStringLiteral("24C64"), 0x50, dir_.path());
        QCOMPARE(ffi::deviceUsers(sn), 0);

        // All ones, then read back in English.
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        // Entry 1 is the second address found, 0x51. The previous trip left 0x50 selected, which
        // would send the small chip's data to the large one.
        p->scannedList()->setCurrentIndex(1);
        emit p->scannedList()->activated(1);
        QCOMPARE(p->slaveAddress(), std::optional<int>(0x51));
        // A fill changes the image and then writes it, so one click is enough to put ones on the
        // chip.
        QTest::mouseClick(p->onesButton(), Qt::LeftButton);
        QVERIFY(waitIdle(*p));
        // Choosing the model again sets the image to zeros, so the ones expected at the end must
        // have been read from the chip.
        QVERIFY(p->choose("EEPROM型号", "24C02"));
        // Switched before the click so that both the busy text and the final message come out in
        // English.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QTest::mouseClick(p->readButton(), Qt::LeftButton);
        QCOMPARE(p->readButton()->text(), QStringLiteral("Reading..."));
        QVERIFY(waitIdle(*p));
        QCOMPARE(status(*p), QStringLiteral("Read succeeded, 256 bytes"));
        // Shows at the same time that the fill did reach the chip.
        QCOMPARE(p->image(), QByteArray(256, char(0xFF)));
    }

    // --- The other transports, in fresh runs of this program --------------------

    void otherTransports_data() {
        // The option named here must be the one that main() registers, as it tells the new run of
        // this program to act as a board child. The two serial numbers come from ranges that no
        // other test in this class uses.
        vkt_test::addTransportRows({47000000 + getpid() % 100000}, {48000000 + getpid() % 100000},
                                   QStringLiteral("--board-child"));
    }

    void otherTransports() { vkt_test::verifyTransportRow(); }
};

// One program has two roles: started normally it runs the test class, and with --board-child it
// runs the function below on the board whose serial number it is given.
int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return vkt_test::runTestProgram<TestEepromPanel>(
        argc, argv,
        {vkt_test::boardChild(QStringLiteral("--board-child"), [](int sn, const QString &dir) {
            std::unique_ptr<EepromPanel> p(loadedPanel(sn));
            // As on the network, the scan comes first and the trip then uses the list. The small
            // chip alone is written here, which keeps the child run short.
            QTest::mouseClick(p->scanButton(), Qt::LeftButton);
            QVERIFY(waitIdle(*p));
            QCOMPARE(p->scannedAddresses(), QList<int>({0x50, 0x51}));
            chipRoundTrip(*p, QStringLiteral("24C02"), 0x51, dir);
            // Checked inside the child, because the count of users belongs to the process that
            // opened the board.
            QCOMPARE(ffi::deviceUsers(sn), 0);
        })});
}

#include "test_eeprom_panel.moc"
