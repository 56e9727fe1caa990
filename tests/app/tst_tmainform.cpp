// SPDX-License-Identifier: MIT
#include <clearquestion.h>
#include <datetimetext.h>
#include <historyfile.h>
#include <ledround.h>
#include <messageboxes.h>
#include <ptypair.h>
#include <startoptions.h>
#include <storagetip.h>
#include <testdatabase.h>
#include <tmainform.h>
#include <trendring.h>
#include <trendwindow.h>
#include <whenshown.h>
#include <windowtray.h>

#include <pirolan/pirolanerror.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace {

struct ShownBox
{
    MessageBoxes::Kind kind;
    QString text;
};

// Collects the message boxes a test would have raised.
class BoxRecorder
{
public:
    // Installs a presenter that records each box instead of showing it, so a test can count the
    // boxes and read their text; the recorder must live while the form can raise boxes, since the
    // presenter keeps `this`.
    BoxRecorder()
    {
        // The parent widget is ignored: only the kind and the text are kept, in the order the
        // boxes were raised.
        MessageBoxes::setPresenter([this](QWidget *, MessageBoxes::Kind kind, const QString &text) {
            boxes.append({ kind, text });
        });
    }
    // Puts an empty presenter back, so no box raised after the test reaches a recorder that no
    // longer exists.
    ~BoxRecorder() { MessageBoxes::setPresenter({}); }
    QList<ShownBox> boxes;
};

// NaN marks a channel with no value in a history row; tests check it with std::isnan, because NaN
// never compares equal, not even to itself.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The port lister handed to the window: it lists nothing, so the port list holds only the ports
// given in the start options.
QStringList noPorts()
{
    return {};
}

// The text a control shows, chosen by its type; QAbstractButton comes first and covers both
// QPushButton and QCheckBox; any other widget (combo box, frame, LED) gives an empty string, which
// the control table expects as "".
QString captionOf(const QWidget *w)
{
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    return {};
}

} // namespace

// The meter's first line once the link is up, sent as a meter between two lines sends it: the
// link drops everything up to the first line end after the port opens.
bool sendFirstLine(const PtyPair &pty, const QByteArray &line)
{
    // The leading "\r" ends whatever line the link drops after opening, so `line` is read whole;
    // "1.5\r2.5\r" thus gives two readings, 1.5 and 2.5.
    return pty.send("\r" + line);
}

// The window's start options for a meter on the pseudo-terminal and a new SQLite file.
StartOptions meterAndFile(const PtyPair &pty, const QTemporaryDir &dir)
{
    // With the slave as the only port in the options and an empty system list, it is the first
    // entry and the one selected, so "Связь" opens the pseudo-terminal without any choice being
    // made.
    StartOptions options;
    options.ports = { pty.slave() };
    options.server = TestDatabase::createSqliteFile(dir);
    return options;
}

// Each private slot is a test case; a slot ending in _data fills the rows for the test of the same
// name, which reads them with QFETCH.
class tst_TMainForm : public QObject
{
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void windowAndLists();
    void startUp_data();
    void startUp();
    void trayStates();
    void trayClicks();
    void noTrayMeansNoHiding();
    void linkShownInTheWindow();
    void controlCharactersShownWrittenOut();
    void connectingDoesNotFreeze();
    void failedLinkIsLogged();
    void clearTable_data();
    void clearTable();
    void clearAskedWhenTheCountDoesNotCome();
    void controlsLockedWhileLinked();
    void storageTipTellsStorage();
    void startCommand_data();
    void startCommand();
    void connectAtStart_data();
    void connectAtStart();
    void logKeptOnDiskAndBounded();
    void trendOfTheRunAndTheTable();
    void trendFilledFromTheHistoryFile();
    void staleReadingsTellThemselves();
};

// Each row names one child of the window and gives its exact class, its geometry in its parent's
// coordinates and the caption that captionOf should return.
void tst_TMainForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Edit1") << "Edit1" << QByteArray("QLineEdit") << QRect(0, 10, 178, 21)
                           << "localhost\\SQLEXPRESS";
    QTest::newRow("Edit2") << "Edit2" << QByteArray("QLineEdit") << QRect(0, 39, 178, 21) << "sa";
    QTest::newRow("MaskEdit1") << "MaskEdit1" << QByteArray("QLineEdit") << QRect(0, 69, 178, 26)
                               << "";
    QTest::newRow("CheckBox1") << "CheckBox1" << QByteArray("QCheckBox") << QRect(0, 98, 178, 21)
                               << "Windows authentication";
    QTest::newRow("cbPort") << "cbPort" << QByteArray("QComboBox") << QRect(1, 128, 79, 24) << "";
    QTest::newRow("cbBaudRate") << "cbBaudRate" << QByteArray("QComboBox")
                                << QRect(103, 128, 75, 24) << "";
    QTest::newRow("Check1") << "Check1" << QByteArray("QCheckBox") << QRect(1, 158, 90, 20)
                            << "Save SQL";
    QTest::newRow("CheckDel") << "CheckDel" << QByteArray("QCheckBox") << QRect(96, 158, 90, 20)
                              << "Delete Cir";
    QTest::newRow("btnConnect") << "btnConnect" << QByteArray("QPushButton")
                                << QRect(2, 187, 72, 27) << "Связь";
    QTest::newRow("LedConnect") << "LedConnect" << QByteArray("LedRound") << QRect(60, 196, 10, 10)
                                << "";
    QTest::newRow("Button1") << "Button1" << QByteArray("QPushButton") << QRect(106, 190, 72, 24)
                             << "Stop";
    QTest::newRow("btnClear") << "btnClear" << QByteArray("QPushButton") << QRect(3, 226, 174, 31)
                              << "Clear table";
    QTest::newRow("Memo1") << "Memo1" << QByteArray("QPlainTextEdit") << QRect(0, 276, 313, 131)
                           << "";
    QTest::newRow("StatusBar1") << "StatusBar1" << QByteArray("QStatusBar")
                                << QRect(0, 413, 317, 19) << "";
    QTest::newRow("Panel1") << "Panel1" << QByteArray("QFrame") << QRect(186, 0, 135, 276) << "";
    QTest::newRow("GroupBox1") << "GroupBox1" << QByteArray("QGroupBox") << QRect(10, 5, 119, 50)
                               << "T1";
    QTest::newRow("GroupBox2") << "GroupBox2" << QByteArray("QGroupBox") << QRect(10, 57, 119, 50)
                               << "T2";
    QTest::newRow("GroupBox3") << "GroupBox3" << QByteArray("QGroupBox") << QRect(10, 110, 119, 50)
                               << "T3";
    QTest::newRow("GroupBox4") << "GroupBox4" << QByteArray("QGroupBox") << QRect(10, 162, 119, 51)
                               << "T4";
    QTest::newRow("GroupBox5") << "GroupBox5" << QByteArray("QGroupBox") << QRect(10, 217, 119, 49)
                               << "T5";
    // The five reading labels have the same bounds because each sits in its own group box and
    // geometry is relative to that parent; all five start at "00.0".
    for (const char *label : { "Label2", "Label4", "Label5", "Label6", "Label7" })
        QTest::newRow(label) << label << QByteArray("QLabel") << QRect(27, 17, 46, 30) << "00.0";
    QTest::newRow("LedPech") << "LedPech" << QByteArray("LedRound") << QRect(98, 28, 9, 9) << "";
}

void tst_TMainForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);

    // A window with default options and no ports: every control is checked in its state before any
    // link.
    TMainForm form({}, noPorts);
    auto *widget = form.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // The class name is compared exactly, so a subclass of the expected class would fail this
    // check.
    QCOMPARE(QByteArray(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), bounds);
    QCOMPARE(captionOf(widget), caption);
    QVERIFY(widget->isEnabled());
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pixelSize(), 26);
        QCOMPARE(label->font().family(), QStringLiteral("Times New Roman"));
    }
    // Only checkable buttons are checked for their start state; push buttons are skipped by the
    // isCheckable test.
    if (auto *box = qobject_cast<QAbstractButton *>(widget); box && box->isCheckable())
        QVERIFY(!box->isChecked());
    if (auto *led = qobject_cast<LedRound *>(widget))
        QVERIFY(!led->Active());
}

void tst_TMainForm::windowAndLists()
{
    TMainForm form({}, noPorts);
    QCOMPARE(form.windowTitle(), QStringLiteral("Pirolan"));
    QCOMPARE(form.size(), QSize(317, 432));
    // Equal minimum and maximum sizes mean the window cannot be resized; together with no maximize
    // hint it stays at 317 by 432.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form.MaskEdit1->echoMode(), QLineEdit::Password);
    QVERIFY(form.Memo1->toPlainText().isEmpty());
    QVERIFY(!form.Memo1->isReadOnly());

    QStringList rates;
    for (int i = 0; i < form.cbBaudRate->count(); ++i)
        rates << form.cbBaudRate->itemText(i);
    // The rate list in its order; 9600 is at index 6, the rateIndex that startUp expects whenever
    // the port list could be read.
    QCOMPARE(rates,
        (QStringList { "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
            "38400", "56000", "57600", "115200", "128000", "256000" }));
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("9600"));
    // Placeholder texts of the three status panels before any link.
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Others"));
    QCOMPARE(form.statusPanelText(1), QStringLiteral("Date"));
    QCOMPARE(form.statusPanelText(2), QStringLiteral("Time"));

    // The tray menu holds exactly three actions: restore, put away, exit.
    const auto actions = form.tray().PopupMenu1->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), QStringLiteral("Восстановить"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Убрать"));
    QCOMPARE(actions[2]->text(), QStringLiteral("Выход"));
}

void tst_TMainForm::startUp_data()
{
    // systemPorts is what the lister returns, listFails makes it throw, extraPorts comes from the
    // start options, and the rest is what the window must show: the ports in order, both selected
    // indices and the number of error boxes.
    QTest::addColumn<QStringList>("systemPorts");
    QTest::addColumn<bool>("listFails");
    QTest::addColumn<QStringList>("extraPorts");
    QTest::addColumn<QStringList>("expectedPorts");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<int>("errorBoxes");

    QTest::newRow("ports listed, first selected")
        << QStringList { "ttyS0", "ttyUSB0" } << false << QStringList {}
        << QStringList { "ttyS0", "ttyUSB0" } << 0 << 6 << 0;
    QTest::newRow("no ports: empty list, no selection")
        << QStringList {} << false << QStringList {} << QStringList {} << -1 << 6 << 0;
    // Ports from the options come before the system's, in their own order, and the first of them
    // is selected.
    QTest::newRow("--port devices come first and the first is selected")
        << QStringList { "ttyS0" } << false << QStringList { "/dev/pts/7", "/tmp/dev" }
        << QStringList { "/dev/pts/7", "/tmp/dev", "ttyS0" } << 0 << 6 << 0;
    QTest::newRow("stable names of plugged devices")
        << QStringList { "ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" } << false
        << QStringList {}
        << QStringList { "ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" } << 0 << 6 << 0;
    // When the lister throws, the window shows one error box and selects nothing, not even a rate:
    // both indices are -1.
    QTest::newRow("list unreadable: one error box, nothing selected")
        << QStringList {} << true << QStringList {} << QStringList {} << -1 << -1 << 1;
}

void tst_TMainForm::startUp()
{
    QFETCH(QStringList, systemPorts);
    QFETCH(bool, listFails);
    QFETCH(QStringList, extraPorts);
    QFETCH(QStringList, expectedPorts);
    QFETCH(int, portIndex);
    QFETCH(int, rateIndex);
    QFETCH(int, errorBoxes);

    BoxRecorder recorder;
    StartOptions options;
    options.ports = extraPorts;
    options.server = QStringLiteral("/var/lib/pirolan/demo.sqlite");
    // The lister is called by the window during construction; throwing EComPort here stands for a
    // port list that cannot be read, and the box text must name that exception class.
    TMainForm form(options, [&]() -> QStringList {
        if (listFails)
            throw EComPort(QStringLiteral("Ошибка обращения к системному реестру"));
        return systemPorts;
    });
    // Each item holds the port to open, shows its last component, and tells the whole path.
    QStringList ports;
    // Each item's data is the full port string, its text the last path component ("ttyUSB0" stays
    // "ttyUSB0", "/dev/pts/7" shows "7"), and its tooltip starts with the absolute path, a bare
    // name getting "/dev/" in front.
    for (int i = 0; i < form.cbPort->count(); ++i) {
        const QString port = form.cbPort->itemData(i).toString();
        ports << port;
        QCOMPARE(form.cbPort->itemText(i), port.section('/', -1));
        QVERIFY(form.cbPort->itemData(i, Qt::ToolTipRole)
                    .toString()
                    .startsWith(port.startsWith('/') ? port : "/dev/" + port));
    }
    QCOMPARE(ports, expectedPorts);
    QCOMPARE(form.cbPort->currentIndex(), portIndex);
    QCOMPARE(form.cbBaudRate->currentIndex(), rateIndex);
    // The server field shows the server from the options; the optional was set above, so
    // dereferencing it is sound.
    QCOMPARE(form.Edit1->text(), *options.server);
    QCOMPARE(recorder.boxes.size(), errorBoxes);
    if (errorBoxes) {
        QCOMPARE(recorder.boxes[0].kind, MessageBoxes::Kind::StandardError);
        QVERIFY(recorder.boxes[0].text.contains(QStringLiteral("EComPort")));
    }
    // The tray icon is present from the start even though the window has not been shown.
    QVERIFY(form.tray().iconShown());
    QVERIFY(form.Memo1->toPlainText().isEmpty());
}

void tst_TMainForm::trayStates()
{
    TMainForm form({}, noPorts);
    WindowTray &tray = form.tray();
    // The probe makes the window act as if a system tray exists, whatever the desktop running the
    // test offers.
    tray.setAvailableProbe([] { return true; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(tray.iconShown());

    // Put away: window hidden, icon present.
    tray.N2Click();
    QVERIFY(!form.isVisible());
    QVERIFY(tray.iconShown());

    // Restore: window shown, icon gone, the one-time walk over the controls done.
    QVERIFY(!tray.ChildrenShown);
    tray.N1Click();
    QVERIFY(form.isVisible());
    QVERIFY(!tray.iconShown());
    QVERIFY(tray.ChildrenShown);
    QVERIFY(form.Edit1->isVisible());
    QVERIFY(form.Label2->isVisible());

    // Minimizing puts the window away.
    form.showMinimized();
    // QTRY is needed: the window is put away only after the minimize has been handled by the event
    // loop.
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(tray.iconShown());

    // A failure notice brings it back and removes the icon.
    form.ShowFailure(QStringLiteral(" : Ошибка ParseString!!!"));
    QVERIFY(form.isVisible());
    QVERIFY(!(form.windowState() & Qt::WindowMinimized));
    QVERIFY(!tray.iconShown());
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : Ошибка ParseString!!!")));

    // A failure notice while visible still removes the icon.
    tray.AddTrayIcon();
    form.ShowFailure(QStringLiteral(" : DelMySQL!!!"));
    QVERIFY(form.isVisible());
    QVERIFY(!tray.iconShown());
    QCOMPARE(form.Memo1->blockCount(), 2);
}

// The icon reports the first click of a double click as a click of its own: the menu may
// open only once the double-click interval has passed without a second click.
void tst_TMainForm::trayClicks()
{
    TMainForm form({}, noPorts);
    WindowTray &tray = form.tray();
    tray.setAvailableProbe([] { return true; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Putting the window away first makes the icon present, as the clicks below need it.
    tray.N2Click();
    // A Trigger followed by a DoubleClick is one double click: it restores the window at once, and
    // the pending single click must not open the menu once the interval has passed.
    tray.WMTrayIcon(QSystemTrayIcon::Trigger);
    tray.WMTrayIcon(QSystemTrayIcon::DoubleClick);
    QVERIFY(form.isVisible());
    QVERIFY(!tray.iconShown());
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(!tray.PopupMenu1->isVisible());

    // A context click on its own does not open this menu either, not even after the interval.
    tray.WMTrayIcon(QSystemTrayIcon::Context);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(!tray.PopupMenu1->isVisible());

    // A lone Trigger opens the menu only after the double-click interval, not at once; QTRY waits
    // for it within its default timeout.
    tray.WMTrayIcon(QSystemTrayIcon::Trigger);
    QVERIFY(!tray.PopupMenu1->isVisible());
    QTRY_VERIFY(tray.PopupMenu1->isVisible());
    // Hidden again so the open menu does not remain on screen after the test.
    tray.PopupMenu1->hide();
}

void tst_TMainForm::noTrayMeansNoHiding()
{
    TMainForm form({}, noPorts);
    // With no tray available, putting the window away would leave no way back, so the window stays
    // and the log says it was not put away.
    form.tray().setAvailableProbe([] { return false; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.tray().N2Click();
    QVERIFY(form.isVisible());
    QCOMPARE(form.Memo1->blockCount(), 1);
    QVERIFY(form.Memo1->toPlainText().contains(QStringLiteral("окно не убрано")));

    form.showMinimized();
    // A short wait lets the minimize be handled; the window must still not be hidden afterwards.
    QTest::qWait(50);
    QVERIFY(!form.isHidden());
}

// What the link reports reaches the controls: LED, button, clock, readings, log, and the
// failure notice brings the window out of the tray.
void tst_TMainForm::linkShownInTheWindow()
{
    QTemporaryDir dir;
    PtyPair pty;
    TMainForm form(meterAndFile(pty, dir), noPorts);
    form.tray().setAvailableProbe([] { return true; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The button is disabled as soon as it is clicked, before the LED shows that the link is up.
    form.btnConnect->click();
    QVERIFY(!form.btnConnect->isEnabled());
    QTRY_VERIFY(form.LedConnect->Active());
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Связь ОК!"));
    // The date panel uses the same short date text as shortDateText gives for today.
    QCOMPARE(form.statusPanelText(1), shortDateText(QDate::currentDate()));
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : Соединение MSSQL ОК!")));

    // The window is put away before the reading so the test can show that a reading does not bring
    // it back; only the failure below does.
    form.tray().N2Click();
    QVERIFY(sendFirstLine(pty, "1.5 2.5 3.5 4.5 5.5\r"));
    QTRY_COMPARE(form.Label7->text(), QStringLiteral("5.5"));
    QCOMPARE(form.Label2->text(), QStringLiteral("1.5"));
    QVERIFY(!form.isVisible());
    // Closing the master side stands for a device being unplugged.
    pty.closeMaster();
    QTRY_VERIFY(form.isVisible());
    QVERIFY(!form.tray().iconShown());
    // Said once, with why; the lamp shows the port is closed while the link waits for it.
    QTRY_VERIFY(form.Memo1->toPlainText().contains(QStringLiteral(" : Прибор отключён (")));
    QVERIFY(form.Memo1->toPlainText().contains(QStringLiteral(" : Ошибка BComPort1RxChar!!!")));
    QTRY_VERIFY(!form.LedConnect->Active());
    // The button stays disabled: the link still runs, waiting for the device to come back.
    QVERIFY(!form.btnConnect->isEnabled());

    // Stop ends the link for good, which enables the button again and logs the disconnect from the
    // database.
    form.Button1->click();
    QTRY_VERIFY(form.btnConnect->isEnabled());
    QVERIFY(!form.LedConnect->Active());
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : Отключение от базы!")));
    // Not what the clock last wrote: the link is gone.
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Нет связи"));
}

// The meter's bytes show as they came, except control characters: a label or the log given
// an escape sequence or a NUL shows it written out, and events.log holds no raw one either.
void tst_TMainForm::controlCharactersShownWrittenOut()
{
    QTemporaryDir dir;
    PtyPair pty;
    StartOptions options = meterAndFile(pty, dir);
    // A state folder inside the temporary directory, so events.log is written where the test can
    // read it.
    options.stateDirectory = dir.filePath(QStringLiteral("state"));
    TMainForm form(options, noPorts);
    form.btnConnect->click();
    QTRY_VERIFY(form.LedConnect->Active());
    // The length is given so the bytes after the embedded NUL are kept; from a bare literal
    // QByteArray would stop at the NUL.
    QVERIFY(sendFirstLine(pty, QByteArray("\x1b[31m21.5 2\0.5 3.5\t 4.5 \x1b[2J\r", 31)));
    // Fields are split on spaces only: the tab stays part of "3.5" and shows as \x09, the trailing
    // space gives no field, and the escape sequence becomes the fifth reading.
    QTRY_COMPARE(form.Label2->text(), QStringLiteral("\\x1b[31m21.5"));
    QCOMPARE(form.Label4->text(), QStringLiteral("2\\x00.5"));
    QCOMPARE(form.Label5->text(), QStringLiteral("3.5\\x09"));
    QCOMPARE(form.Label6->text(), QStringLiteral("4.5"));
    QCOMPARE(form.Label7->text(), QStringLiteral("\\x1b[2J"));

    // The window's own log lines are made safe the same way.
    form.LogLine(QStringLiteral(" : \x1b]0;title\x07"));
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : \\x1b]0;title\\x07")));
    QFile log(dir.filePath(QStringLiteral("state/events.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray kept = log.readAll();
    QVERIFY(kept.contains(" : \\x1b]0;title\\x07\n"));
    // Each byte of the file is a newline or at least 0x20; the cast to uchar keeps UTF-8 bytes,
    // negative as char, from failing this test.
    for (const char c : kept)
        QVERIFY2(c == '\n' || uchar(c) >= 0x20, kept.constData());
    form.Button1->click();
    QTRY_VERIFY(form.btnConnect->isEnabled());
}

// Against a server that never answers the login the window says it is connecting, keeps
// taking input, and Stop ends the attempt without a message box.
void tst_TMainForm::connectingDoesNotFreeze()
{
    BoxRecorder recorder;
    // The server accepts on the port but never answers, so the login hangs until it is stopped.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TMainForm form({}, noPorts);
    // The server field takes "host,port"; the port is the one the listener was given.
    form.Edit1->setText(QStringLiteral("127.0.0.1,%1").arg(server.serverPort()));
    form.btnConnect->click();
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Соединение…"));
    QVERIFY(!form.btnConnect->isEnabled());
    // The checkbox still takes a click while connecting: the event loop is not blocked by the
    // login.
    form.Check1->click();
    QVERIFY(form.Check1->isChecked());
    // Stop returns at once with the button enabled, the first panel back to its placeholder, a
    // disconnect line logged and no box raised.
    form.Button1->click();
    QVERIFY(form.btnConnect->isEnabled());
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Others"));
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : Отключение от базы!")));
    QVERIFY(recorder.boxes.isEmpty());
}

// A failed "Связь" shows its box with the error icon, and the event log and events.log keep why
// after the box is closed: the database that opened first, the port's failure, the database
// closed again.
void tst_TMainForm::failedLinkIsLogged()
{
    BoxRecorder recorder;
    QTemporaryDir dir;
    PtyPair pty;
    StartOptions options = meterAndFile(pty, dir);
    // The pseudo-terminal is replaced by a device that does not exist, while the SQLite server
    // stays valid, so the database opens before the port fails.
    options.ports = { QStringLiteral("/dev/ttyPIROLAN_NONE") };
    options.stateDirectory = dir.path();
    TMainForm form(options, noPorts);
    form.btnConnect->click();
    // The box comes after work done off the main path, hence the wait for it.
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes[0].kind, MessageBoxes::Kind::Failure);
    // Only the start of the reason is checked; it must appear in the box and in the log's failure
    // line.
    const QString why = QStringLiteral(
        "EComPort - Попытка открыть несуществующий COM-порт: /dev/ttyPIROLAN_NONE — ");
    const QString failure = QStringLiteral(" : Связь не установлена: ") + why;
    QVERIFY(recorder.boxes[0].text.contains(why));
    const QStringList shown = form.Memo1->toPlainText().split('\n');
    // Exactly three lines: the database opened, the link failed with its reason, the database
    // closed again because the port did not open.
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown[0].endsWith(QStringLiteral(" : Соединение MSSQL ОК!")));
    QVERIFY2(shown[1].contains(failure), qPrintable(shown[1]));
    QVERIFY(shown[2].endsWith(QStringLiteral(" : Соединение с базой закрыто: порт не открылся")));
    QFile log(dir.filePath(QStringLiteral("events.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // events.log holds the very same lines; SkipEmptyParts drops the empty part after its last
    // newline.
    QCOMPARE(QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts), shown);
    QVERIFY(form.btnConnect->isEnabled());
}

void tst_TMainForm::clearTable_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("saveChecked");
    QTest::addColumn<bool>("yes");
    // connected chooses whether a link with two stored rows exists, saveChecked the Save SQL state
    // while asking, yes the button pressed.
    QTest::newRow("Да: cleared, Save SQL off turned on") << true << false << true;
    QTest::newRow("Да with Save SQL on") << true << true << true;
    QTest::newRow("Нет changes nothing") << true << true << false;
    // Without a link the question has no count, and the clear that follows fails.
    QTest::newRow("no link: asked without a count, clear fails") << false << true << true;
}

// The question comes before anything changes, names the rows counted, and stays open while the
// readings go on; the log line says how many rows the delete removed.
void tst_TMainForm::clearTable()
{
    QFETCH(bool, connected);
    QFETCH(bool, saveChecked);
    QFETCH(bool, yes);
    QTemporaryDir dir;
    PtyPair pty;
    const StartOptions options = meterAndFile(pty, dir);
    TMainForm form(options, noPorts);
    form.tray().setAvailableProbe([] { return true; });
    // Counts the rows in the SQLite file directly, not through the window.
    const auto stored
        = [&] { return TestDatabase::storedValues("sqlite", *options.server).size(); };
    if (connected) {
        form.btnConnect->click();
        QTRY_VERIFY(form.LedConnect->Active());
        // Save SQL is turned on only to store the two readings; the row's own state is set after
        // them.
        form.Check1->setChecked(true);
        QVERIFY(sendFirstLine(pty, "1.5\r2.5\r"));
        QTRY_COMPARE(stored(), 2);
    }
    form.Check1->setChecked(saveChecked);
    form.btnClear->click();
    // The question appears after the count is asked for, so the test waits for the box.
    QTRY_VERIFY(form.clearQuestion().box());
    QMessageBox *box = form.clearQuestion().box();
    // With a link the count of the rows, 2 here, is named; without one the question goes without a
    // number.
    QCOMPARE(box->text(),
        connected ? QStringLiteral("Удалить все 2 строк из таблицы Темп?")
                  : QStringLiteral("Удалить все строки из таблицы Темп?"));
    // No is the default button, so pressing Enter deletes nothing.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("Нет"));
    QCOMPARE(form.Check1->isChecked(), saveChecked);
    const QString logBefore = form.Memo1->toPlainText();
    // A reading that arrives while the question is open is still shown and stored, making three
    // rows.
    if (connected && saveChecked) {
        QVERIFY(pty.send("3.5\r"));
        QTRY_COMPARE(form.Label2->text(), QStringLiteral("3.5"));
        QTRY_COMPARE(stored(), 3);
    }

    // For the No row Save SQL was on, so three rows stay and the log is unchanged.
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    QTRY_VERIFY(!form.clearQuestion().box());
    if (!yes) {
        QCOMPARE(form.Check1->isChecked(), saveChecked);
        QTest::qWait(100);
        QCOMPARE(stored(), 3);
        QCOMPARE(form.Memo1->toPlainText(), logBefore);
    } else if (connected) {
        // After Yes, Save SQL is on whatever it was before, the table is empty and the log names
        // the rows removed: three if the reading during the question was stored, otherwise two.
        QTRY_VERIFY(form.Check1->isChecked());
        QCOMPARE(stored(), 0);
        QVERIFY(form.Memo1->toPlainText().endsWith(
            QStringLiteral(" : Таблица очищена!!! (удалено %1 строк)").arg(saveChecked ? 3 : 2)));
        QVERIFY(form.tray().iconShown());
    } else {
        // The routine's name, then why in plain words.
        QTRY_VERIFY(form.Memo1->toPlainText().endsWith(
            QStringLiteral(" : Таблица Темп не очищена (Нет соединения с базой данных)")));
        // section with -2, -2 takes the line before the last one.
        QVERIFY(form.Memo1->toPlainText().section('\n', -2, -2).endsWith(" : DelTableError!!!"));
        QVERIFY(!form.Check1->isChecked());
        QVERIFY(!form.tray().iconShown());
        QVERIFY(form.isVisible());
    }
}

// A storage thread stuck in a driver never answers the count: the question comes without it.
void tst_TMainForm::clearAskedWhenTheCountDoesNotCome()
{
    QTemporaryDir dir;
    PtyPair pty;
    TMainForm form(meterAndFile(pty, dir), noPorts);
    form.btnConnect->click();
    QTRY_VERIFY(form.LedConnect->Active());
    // The queued lambda runs on the storage thread and blocks in acquire, so whatever is queued to
    // that thread after it waits until release.
    QSemaphore release;
    QMetaObject::invokeMethod(
        form.link().storageThread().eventDispatcher(), [&release] { release.acquire(); },
        Qt::QueuedConnection);
    bool cleared = false;
    // A question of its own on the running link, built with 100 as its last argument; its callback
    // records that the clear went ahead.
    ClearQuestion question(
        form.link(), &form, [&cleared] { cleared = true; }, 100);
    question.ask();
    // The box appears although the blocked thread cannot answer the count, and its text has no
    // number.
    QTRY_VERIFY(question.box());
    QCOMPARE(question.box()->text(), QStringLiteral("Удалить все строки из таблицы Темп?"));
    // The thread is released before Yes is clicked; the callback runs within the click, so cleared
    // is checked right after.
    release.release();
    question.box()->button(QMessageBox::Yes)->click();
    QVERIFY(cleared);
}

// While linked the login and the port cannot change; the wheel never changes the rate or the
// port list, a key on the rate list does, and the running link logs the new rate.
void tst_TMainForm::controlsLockedWhileLinked()
{
    QTemporaryDir dir;
    PtyPair pty;
    TMainForm form(meterAndFile(pty, dir), noPorts);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QWidget *> locked
        = { form.Edit1, form.Edit2, form.MaskEdit1, form.CheckBox1, form.cbPort };
    // Sends one notch of the wheel downwards (angle delta -120) straight to the list's centre,
    // with no buttons or modifiers held.
    const auto turnWheel = [](QComboBox *list) {
        const QPointF inside = QPointF(list->rect().center());
        QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, -120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    };
    // The wheel changes nothing even before linking.
    turnWheel(form.cbBaudRate);
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("9600"));

    form.btnConnect->click();
    // The login fields and the port list are disabled right after the click, before the link is
    // up.
    for (QWidget *control : locked)
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QTRY_VERIFY(form.LedConnect->Active());
    QCOMPARE(form.cbPort->currentData().toString(), pty.slave());
    turnWheel(form.cbBaudRate);
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("9600"));
    QCOMPARE(form.link().baudRate(), 9600);

    // A key does change the rate: Down moves from 9600 to the next item, 14400, and the running
    // link logs the new rate.
    QTest::keyClick(form.cbBaudRate, Qt::Key_Down);
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("14400"));
    QTRY_VERIFY(form.Memo1->toPlainText().endsWith(
        QStringLiteral(" : Скорость порта изменена: 14400 бод")));

    form.Button1->click();
    QTRY_VERIFY(form.btnConnect->isEnabled());
    for (QWidget *control : locked)
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    // Not linked, a rate is taken for the next link without a line.
    QTest::keyClick(form.cbBaudRate, Qt::Key_Down);
    QCOMPARE(form.link().baudRate(), 19200);
    QTest::qWait(50);
    QVERIFY(!form.Memo1->toPlainText().contains(QStringLiteral("19200")));
}

// The link panel's tooltip says what storage does; never the password.
void tst_TMainForm::storageTipTellsStorage()
{
    QTemporaryDir dir;
    PtyPair pty;
    const StartOptions options = meterAndFile(pty, dir);
    TMainForm form(options, noPorts);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A password is typed so the test can show it never reaches the tooltip.
    form.MaskEdit1->setText(QStringLiteral("secret-word"));
    const auto tip = [&] { return form.storageTip().text().split(QLatin1Char('\n')); };
    QCOMPARE(tip().value(0), QStringLiteral("Нет связи"));
    QCOMPARE(tip().value(1), QStringLiteral("База: не выбрана"));

    form.btnConnect->click();
    QTRY_VERIFY(form.LedConnect->Active());
    // Group 1 is today's count; the start time is HH:MM; group 2, the last-stored part, is present
    // only once something has been stored.
    const QRegularExpression storedToday(
        QStringLiteral("^Сохранено сегодня: (\\d+) \\(с \\d\\d:\\d\\d\\)(, последнее: .+)?$"));
    QStringList lines = tip();
    // Linked, the tip has six lines: link, database, saving, stored today, queue, last T1.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("Связь есть"));
    QCOMPARE(
        lines[1], QStringLiteral("База: sqlite:") + QFileInfo(*options.server).canonicalFilePath());
    QCOMPARE(lines[2], QStringLiteral("Сохранение выключено"));
    QVERIFY2(storedToday.match(lines[3]).captured(1) == QStringLiteral("0"), qPrintable(lines[3]));
    QVERIFY(!lines[3].contains(QStringLiteral("последнее")));
    QCOMPARE(lines[4], QStringLiteral("В очереди: 0"));
    QCOMPARE(lines[5], QStringLiteral("T1: нет показаний"));
    // Status panel 0 keeps its own text.
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Связь ОК!"));

    form.Check1->setChecked(true);
    QVERIFY(sendFirstLine(pty, "1.5 0 0 0 0\r-2.5 0 0 0 0\r"));
    QTRY_COMPARE(TestDatabase::storedValues("sqlite", *options.server).size(), 2);
    // The count is updated after the store completes, so the test waits for it to reach 2.
    QTRY_VERIFY(storedToday.match(tip().value(3)).captured(1) == QStringLiteral("2"));
    lines = tip();
    QCOMPARE(lines[2], QStringLiteral("Сохранение включено (Save SQL)"));
    QVERIFY2(storedToday.match(lines[3]).hasCaptured(2), qPrintable(lines[3]));
    QCOMPARE(lines[5], QStringLiteral("T1: -2.5"));
    QVERIFY(!form.storageTip().text().contains(QStringLiteral("secret-word")));

    // Shown where the operator points.
    QLabel *panel = form.StatusBar1->findChildren<QLabel *>().value(0);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), panel->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(panel, &help);
    QTRY_COMPARE(QToolTip::text(), form.storageTip().text());
    form.Button1->click();
    QTRY_VERIFY(form.btnConnect->isEnabled());
}

void tst_TMainForm::startCommand_data()
{
    // exitCode -1 means the command line does not end the program; ports and qtArguments are then
    // what it yields.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("qtArguments");

    QTest::newRow("nothing") << QStringList {} << -1 << QStringList {} << QStringList {};
    QTest::newRow("ports in order, server")
        << QStringList { "--port", "/dev/pts/3", "--server", "db,1433", "--port=/tmp/b" } << -1
        << QStringList { "/dev/pts/3", "/tmp/b" } << QStringList {};
    // Options that are Qt's own are passed on in their order, and only --port is taken out.
    QTest::newRow("Qt's own options pass through")
        << QStringList { "-platform", "offscreen", "--port", "/dev/x", "-reverse",
               "--style=fusion" }
        << -1 << QStringList { "/dev/x" }
        << QStringList { "-platform", "offscreen", "-reverse", "--style=fusion" };
    QTest::newRow("--help") << QStringList { "--help" } << 0 << QStringList {} << QStringList {};
    QTest::newRow("--version") << QStringList { "--version" } << 0 << QStringList {}
                               << QStringList {};
    // Exit code 2 is for a bad command line and 0 for --help and --version.
    QTest::newRow("unknown option")
        << QStringList { "--frobnicate" } << 2 << QStringList {} << QStringList {};
    QTest::newRow("option without its value")
        << QStringList { "--port" } << 2 << QStringList {} << QStringList {};
    QTest::newRow("stray argument")
        << QStringList { "ttyS0" } << 2 << QStringList {} << QStringList {};
}

void tst_TMainForm::startCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, qtArguments);

    // The program name is put first, as argv[0] would be, and qtArguments must keep it in front.
    const StartCommand command = readStartCommand(QStringList { "pirolan" } + arguments);
    // value_or(-1) maps "no exit" to -1, to match the table.
    QCOMPARE(command.exitCode.value_or(-1), exitCode);
    if (exitCode >= 0) {
        // When the program exits, its text (help, version or the error) must not be empty.
        QVERIFY(!command.text.isEmpty());
        return;
    }
    QCOMPARE(command.options.ports, ports);
    QCOMPARE(command.qtArguments, QStringList { "pirolan" } + qtArguments);
    // The server is set only when --server was given.
    QCOMPARE(command.options.server.has_value(), arguments.contains("--server"));
}

void tst_TMainForm::connectAtStart_data()
{
    QTest::addColumn<bool>("databaseLater");
    QTest::newRow("database there") << false;
    QTest::newRow("database not there yet") << true;
}

// An autostart entry resumes logging: the command line fills the fields and presses "Связь";
// a database that is not there yet is waited for without a message box, the readings kept.
void tst_TMainForm::connectAtStart()
{
    QFETCH(bool, databaseLater);
    QTemporaryDir dir;
    PtyPair pty;
    QFile password(dir.filePath("password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    // The trailing newline must be dropped while the semicolon stays part of the password.
    password.write("s;cret\n");
    password.close();
    const QString file = dir.filePath("t.sqlite");
    if (!databaseLater)
        TestDatabase::createSqliteFile(dir);
    const StartCommand command = readStartCommand({ "pirolan", "--port", pty.slave(), "--server",
        file, "--login", "operator", "--password-file", password.fileName(), "--baud", "115200",
        "--save", "--connect", "--state-dir", dir.filePath("state") });
    // An empty exit code means the command line was accepted and the window should start.
    QVERIFY(!command.exitCode);
    // The command line fills the fields; --connect presses "Связь" once the window is shown.
    TMainForm form(command.options, noPorts);
    QCOMPARE(form.Edit2->text(), QStringLiteral("operator"));
    QCOMPARE(form.MaskEdit1->text(), QStringLiteral("s;cret"));
    QCOMPARE(form.cbBaudRate->currentText(), QStringLiteral("115200"));
    QVERIFY(form.Check1->isChecked() && !form.CheckDel->isChecked());
    form.show();
    QTRY_COMPARE(form.link().state(), LinkController::State::Linked);
    QCOMPARE(form.link().baudRate(), 115200);
    // Lines sent before the port opens would be dropped, so the test waits a moment after linking
    // before the meter speaks.
    QTest::qWait(200); // the port is open once linked; lines before that are no readings
    QVERIFY(sendFirstLine(pty, "21.5 1 2 3 4\r"));
    // With no database yet, the window logs that it has none, raises no modal box, and the reading
    // waits; the file is made after a second, and the row must arrive within 15 s.
    if (databaseLater) {
        QTRY_VERIFY(form.Memo1->toPlainText().contains(" : Нет связи с базой"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QTest::qWait(1000);
        TestDatabase::createSqliteFile(dir);
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        TestDatabase::storedValues("sqlite", file), QList<double> { 21.5 }, 15000);
    // The row is in the table a moment before the window hears that it was committed.
    QTRY_VERIFY(form.Memo1->toPlainText().contains(
        databaseLater ? " : Связь с базой восстановлена" : " : Соединение MSSQL ОК!"));
    QFile log(dir.filePath("state/events.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The password read from the file is never written to events.log.
    QVERIFY(!log.readAll().contains("s;cret"));
}

// Every line of the window's log is also kept in the state folder's event log; the window
// itself keeps only the latest lines, so a failure repeated for hours cannot grow it without end.
void tst_TMainForm::logKeptOnDiskAndBounded()
{
    QTemporaryDir state;
    StartOptions options;
    options.stateDirectory = state.path();
    TMainForm form(options, noPorts);
    const int lines = TMainForm::kLogLinesShown + 50;
    for (int i = 0; i < lines; ++i)
        form.LogLine(QStringLiteral(" : строка %1").arg(i));
    QCOMPARE(form.Memo1->blockCount(), TMainForm::kLogLinesShown);
    QVERIFY(form.Memo1->toPlainText().endsWith(QStringLiteral(" : строка %1").arg(lines - 1)));
    // The newline keeps "строка 49" from matching the start of "строка 490" or any longer number.
    QVERIFY(!form.Memo1->toPlainText().contains(QStringLiteral(" : строка 49\n")));

    QFile file(state.filePath("events.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList kept = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(kept.size(), lines);
    QVERIFY(kept.first().endsWith(QStringLiteral(" : строка 0")));
}

// The trend opens from the readings panel or Ctrl+G and shows the run's readings with T1 of
// the hours before it, read from the table, until the table is emptied.
void tst_TMainForm::trendOfTheRunAndTheTable()
{
    QTemporaryDir dir;
    PtyPair pty;
    const StartOptions options = meterAndFile(pty, dir);
    const QDateTime now = QDateTime::currentDateTime();
    TestDatabase::withTestConnection("sqlite", *options.server, [&now](QSqlDatabase &db) {
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO Темп (Время, Темп_Улица) VALUES (?, ?)");
        // Three rows written into the table before the window starts: 30, 2 and 1 hours ago, with
        // T1 of 5.0, -7.5 and 12.0.
        for (const auto &[hoursAgo, t1] : { std::pair { 30, 5.0 }, { 2, -7.5 }, { 1, 12.0 } }) {
            insert.addBindValue(now.addSecs(-3600 * hoursAgo).toString(Qt::ISODateWithMs));
            insert.addBindValue(t1);
            QVERIFY(insert.exec());
        }
    });
    TMainForm form(options, noPorts);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Panel1->toolTip().contains("Ctrl+G"));
    form.btnConnect->click();
    QTRY_COMPARE(form.link().state(), LinkController::State::Linked);
    QTest::qWait(200);
    // The "x" in the fourth field does not stop T1, 23.5, from being shown.
    QVERIFY(sendFirstLine(pty, "23.5 1 2 x 4\r"));
    QTRY_COMPARE(form.Label2->text(), QStringLiteral("23.5"));

    QTest::mouseDClick(form.Label4, Qt::LeftButton); // any label of the panel will do
    QVERIFY(form.trendWindow() && form.trendWindow()->isVisible());
    // Summary of channel 0 over the trend's last kSeconds seconds, cut into 200 slices.
    const auto t1 = [&form] {
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        return form.trendRing().slice(end - TrendRing::kSeconds * 1000, end, 200).summary[0];
    };
    // The row of 30 hours ago is older than the trend's day.
    QTRY_COMPARE(t1().min, -7.5);
    QCOMPARE(t1().max, 23.5);
    QCOMPARE(t1().last, 23.5);

    // Once the table is emptied its rows leave the trend; the run's reading stays.
    emit form.link().tableCleared(2);
    QCOMPARE(t1().min, 23.5);
    QCOMPARE(t1().last, 23.5);

    form.trendWindow()->close();
    // The shortcut reaches the window only while it is active, so the test waits for that before
    // pressing Ctrl+G.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_G, Qt::ControlModifier);
    QTRY_VERIFY(form.trendWindow()->isVisible());
}

// Started again with no database anywhere, the window's trend shows all five channels of the
// hours before, from the history file in the state folder, without being asked to link; its
// CSV is written from that file.
void tst_TMainForm::trendFilledFromTheHistoryFile()
{
    QTemporaryDir state;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    {
        HistoryFile file(LinkController::historyPath(state.path()));
        QVERIFY(file.open());
        std::vector<HistoryRow> rows;
        for (const qint64 hoursAgo : { 30, 5, 1 }) {
            HistoryRow row;
            row.timeMs = nowMs - hoursAgo * 3600 * 1000;
            // T1 carries the hours ago, T3 has no value, and T5's minimum, -6, is below its last
            // value, -5.5.
            row.last = { double(hoursAgo), 2, kNone, 4, -5.5 };
            row.min = { double(hoursAgo), 1.5, kNone, 4, -6 };
            row.max = row.last;
            rows.push_back(row);
        }
        QVERIFY(file.write(rows));
    }
    StartOptions options;
    options.stateDirectory = state.path();
    TMainForm form(options, noPorts);
    const auto summary = [&form](int channel) {
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        return form.trendRing().slice(end - TrendRing::kSeconds * 1000, end, 100).summary[channel];
    };
    // The newest row gives last 1.0; the maximum is the 5-hour row's 5.0, as the 30-hour row is
    // outside the day.
    QTRY_COMPARE(summary(0).last, 1.0);
    QCOMPARE(summary(0).max, 5.0); // the row of 30 hours ago is older than the trend's day
    QCOMPARE(summary(1).min, 1.5);
    // Channel 2 is NaN in every row, so its maximum is NaN too.
    QVERIFY(std::isnan(summary(2).max));
    QCOMPARE(summary(3).last, 4.0);
    QCOMPARE(summary(4).min, -6.0);
    // The ring was filled from the file alone; the link was never started.
    QCOMPARE(form.link().state(), LinkController::State::Idle);

    // "Сохранить CSV" reaches past the trend's day: the period is read from the file.
    form.openTrend();
    const QString csv = state.filePath(QStringLiteral("period.csv"));
    // Handlers for the dialogs that the CSV button will open: the period starts 31 hours back, the
    // nested file dialog gets the path and is accepted, then the period dialog is accepted.
    whenShown<QDialog>([&](QDialog *period) {
        period->findChild<QDateTimeEdit *>(QStringLiteral("dtFrom"))
            ->setDateTime(QDateTime::fromMSecsSinceEpoch(nowMs).addSecs(-31 * 3600));
        whenShown<QFileDialog>([&](QFileDialog *files) {
            files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(csv);
            static_cast<QDialog *>(files)->accept();
        });
        period->accept();
    });
    form.trendWindow()->findChild<QPushButton *>(QStringLiteral("btnSaveCsv"))->click();
    QTRY_VERIFY(QFile::exists(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A header and three rows: the period reaches 31 hours back, so the 30-hour row is in the file
    // too.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    // Fields are separated by semicolons and use a decimal comma; T3's NaN leaves an empty field,
    // and rows run oldest first, 30 hours before 1.
    QVERIFY2(lines[1].endsWith(";30;2;;4;-5,5"), lines[1].constData());
    QVERIFY2(lines[3].endsWith(";1;2;;4;-5,5"), lines[3].constData());
}

// A meter that falls silent: after 5 s the readings turn grey and the status bar counts the
// silence; the next line brings them back. A value that is not a number shows in red.
void tst_TMainForm::staleReadingsTellThemselves()
{
    QTemporaryDir dir;
    PtyPair pty;
    TMainForm form(meterAndFile(pty, dir), noPorts);
    LinkTimings timings;
    // Silence counts after 1.5 s here instead of 5 s, keeping the test short.
    timings.staleAfterMs = 1500; // the station's 5 s, shortened
    form.link().setTimings(timings);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.btnConnect->click();
    QTRY_VERIFY(form.LedConnect->Active());
    // The "x" in the third field is no number, so Label5 turns red while the numbers keep the
    // normal colour.
    QVERIFY(sendFirstLine(pty, "1.5 2.5 x 4.5 5.5\r"));
    QTRY_COMPARE(form.Label7->text(), QStringLiteral("5.5"));
    const auto colour = [](QLabel *label) { return label->palette().color(QPalette::WindowText); };
    const QColor normal = colour(form.Label2);
    QCOMPARE(colour(form.Label5), QColor(Qt::red));

    // The first panel counts the silence in seconds, and every reading turns grey, the red one
    // included.
    QTRY_VERIFY_WITH_TIMEOUT(
        form.statusPanelText(0).startsWith(QStringLiteral("Нет данных ")), 4000);
    QVERIFY(form.statusPanelText(0).endsWith(QStringLiteral(" с")));
    QCOMPARE(colour(form.Label2), QColor(Qt::gray));
    QCOMPARE(colour(form.Label5), QColor(Qt::gray));
    // More than a second later the silence is still logged only once, not once per second.
    QTest::qWait(1100);
    const auto count
        = [&](const QString &suffix) { return form.Memo1->toPlainText().count(suffix); };
    QCOMPARE(count(QStringLiteral(" : Нет данных от прибора")), 1);

    // The next line logs once that data is coming again, brings back the normal colours and
    // restores the link text.
    QVERIFY(pty.send("2 2 2 2 2\r"));
    QTRY_COMPARE(count(QStringLiteral(" : Данные снова поступают")), 1);
    QCOMPARE(colour(form.Label2), normal);
    QCOMPARE(colour(form.Label5), normal);
    QTRY_COMPARE(form.statusPanelText(0), QStringLiteral("Связь ОК!"));
    form.Button1->click();
    QTRY_VERIFY(form.btnConnect->isEnabled());
    // The last values stay, grey: nothing vouches for them any more.
    QCOMPARE(form.Label2->text(), QStringLiteral("2"));
    QCOMPARE(colour(form.Label2), QColor(Qt::gray));
}

QTEST_MAIN(tst_TMainForm)
#include "tst_tmainform.moc"
