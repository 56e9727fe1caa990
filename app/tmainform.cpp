// SPDX-License-Identifier: MIT
#include "tmainform.h"

#include "clearquestion.h"
#include "ledround.h"
#include "linkedcontrols.h"
#include "messageboxes.h"
#include "storagetip.h"
#include "trendhistory.h"
#include "windowtray.h"

#include <datetimetext.h>
#include <linktexts.h>

#include <pirolan/controltext.h>
#include <pirolan/pirolanerror.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int kClientWidth = 317;
constexpr int kClientHeight = 432;
constexpr int kFontPixels = 13;
constexpr int kValueFontPixels = 26;
constexpr int kDefaultBaudIndex = 6;

template <typename W> W *place(W *widget, const char *name, QRect bounds)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(bounds);
    return widget;
}

} // namespace

// The icon lives in this static library: register its resource before first use.
static void initResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pirolan);
        return true;
    }();
    Q_UNUSED(done);
}

TMainForm::TMainForm(const StartOptions &options, PortLister listPorts, QWidget *parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_link(std::make_unique<LinkController>())
    , m_trendRing(std::make_unique<TrendRing>())
    , m_trendHistory(new TrendHistory(*m_link, *m_trendRing, this))
{
    initResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Pirolan"));
    setWindowIcon(QIcon(QStringLiteral(":/pirolan/pirolan.svg")));
    setFixedSize(kClientWidth, kClientHeight);
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(kFontPixels);
    setFont(formFont);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    buildControls();
    m_clearQuestion = new ClearQuestion(*m_link, this, [this] { clearTable(); });
    m_linkedControls = new LinkedControls(
        { Edit1, Edit2, MaskEdit1, CheckBox1, cbPort }, { cbPort, cbBaudRate }, this);
    m_storageTip
        = new StorageTip(*m_link, m_statusPanels.value(0), [this] { return Check1->isChecked(); });
    m_tray = new WindowTray(this);
    connect(m_tray, &WindowTray::logRequested, this, &TMainForm::LogLine);
    showLink();
    FormCreate(options, listPorts);
}

// Commands go to the link; its signals come back here, on this thread, in order.
void TMainForm::showLink()
{
    connect(btnConnect, &QPushButton::clicked, this, &TMainForm::btnConnectClick);
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(btnClear, &QPushButton::clicked, this, &TMainForm::btnClearClick);
    connect(cbBaudRate, &QComboBox::activated, this, &TMainForm::cbBaudRateChange);
    connect(Check1, &QCheckBox::toggled, m_link.get(), &LinkController::setSaveEnabled);
    connect(CheckDel, &QCheckBox::toggled, m_link.get(), &LinkController::setDeleteEnabled);

    connect(m_link.get(), &LinkController::stateChanged, this, &TMainForm::showState);
    connect(m_link.get(), &LinkController::logLine, this, &TMainForm::appendLogLine);
    connect(m_link.get(), &LinkController::failureNotice, this, &TMainForm::showFailureNotice);
    connect(m_link.get(), &LinkController::valuesShown, this, &TMainForm::showValues);
    connect(m_link.get(), &LinkController::clockTicked, this, &TMainForm::Timer1Timer);
    connect(m_link.get(), &LinkController::stalenessChanged, this, [this] {
        colourValues();
        if (m_link->state() == LinkController::State::Linked)
            setStatusPanelText(0, linkStatusText());
    });
    connect(m_link.get(), &LinkController::portOpenChanged, this, [this](bool open) {
        LedConnect->setActive(open && m_link->state() == LinkController::State::Linked);
    });
    // The backlog shows at once, not only at the next tick of the clock.
    connect(m_link.get(), &LinkController::backlogChanged, this, [this] {
        if (m_link->state() == LinkController::State::Linked)
            setStatusPanelText(0, linkStatusText());
    });
    connect(m_link.get(), &LinkController::connectFailed, this,
        [this](const QString &, const QString &text) { MessageBoxes::showFailure(this, text); });
    connect(m_link.get(), &LinkController::commandFailed, this,
        [this](const QString &kind, const QString &message) {
            MessageBoxes::showStandardError(this, kind, message);
        });
    connect(m_link.get(), &LinkController::historyRead, this,
        [this](const QList<QPair<qint64, double>> &points) {
            m_trendRing->addT1History(points);
            if (m_trendWindow)
                m_trendWindow->dataChanged();
        });
    connect(m_trendHistory, &TrendHistory::ringFilled, this, [this] {
        if (m_trendWindow)
            m_trendWindow->dataChanged();
    });
    connect(m_link.get(), &LinkController::tableCleared, this, [this](qint64 removed) {
        Check1->setChecked(true);
        LogLine(LinkTexts::tableCleared(removed));
        m_trendRing->markTableCleared(QDateTime::currentMSecsSinceEpoch());
    });
}

TMainForm::~TMainForm()
{
    delete m_trendWindow.data();
    // The link ends here at the latest: the line in hand and the queued statements finish.
    m_link.reset();
}

void TMainForm::buildControls()
{
    Edit1 = place(
        new QLineEdit(QStringLiteral("localhost\\SQLEXPRESS"), this), "Edit1", { 0, 10, 178, 21 });
    Edit2 = place(new QLineEdit(QStringLiteral("sa"), this), "Edit2", { 0, 39, 178, 21 });
    MaskEdit1 = place(new QLineEdit(this), "MaskEdit1", { 0, 69, 178, 26 });
    MaskEdit1->setEchoMode(QLineEdit::Password);
    CheckBox1 = place(new QCheckBox(QStringLiteral("Windows authentication"), this), "CheckBox1",
        { 0, 98, 178, 21 });
    cbPort = place(new QComboBox(this), "cbPort", { 1, 128, 79, 24 });
    cbBaudRate = place(new QComboBox(this), "cbBaudRate", { 103, 128, 75, 24 });
    cbBaudRate->addItems(standardBaudRates());
    Check1 = place(new QCheckBox(QStringLiteral("Save SQL"), this), "Check1", { 1, 158, 90, 20 });
    CheckDel
        = place(new QCheckBox(QStringLiteral("Delete Cir"), this), "CheckDel", { 96, 158, 90, 20 });
    btnConnect
        = place(new QPushButton(QStringLiteral("Связь"), this), "btnConnect", { 2, 187, 72, 27 });
    LedConnect = place(new LedRound(this), "LedConnect", { 60, 196, 10, 10 });
    LedConnect->raise();
    Button1 = place(new QPushButton(QStringLiteral("Stop"), this), "Button1", { 106, 190, 72, 24 });
    btnClear = place(
        new QPushButton(QStringLiteral("Clear table"), this), "btnClear", { 3, 226, 174, 31 });
    Memo1 = place(new QPlainTextEdit(this), "Memo1", { 0, 276, 313, 131 });
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window keeps the latest lines; the event log file keeps them all.
    Memo1->setMaximumBlockCount(kLogLinesShown);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    StatusBar1 = place(new QStatusBar(this), "StatusBar1", { 0, 413, 317, 19 });
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setContentsMargins(0, 0, 0, 0);
    // Date and time are at least 63 and 60 pixels wide and grow to fit their text; the first
    // panel gives way, so the clock is never cut off at the window's edge.
    const QList<std::pair<QString, int>> panels = { { QStringLiteral("Others"), 0 },
        { QStringLiteral("Date"), 63 }, { QStringLiteral("Time"), 60 } };
    for (const auto &[text, width] : panels) {
        auto *panel = new QLabel(text, StatusBar1);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setMinimumWidth(width);
        if (width > 0)
            panel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        else
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        StatusBar1->addWidget(panel, width > 0 ? 0 : 1);
        m_statusPanels.append(panel);
    }

    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::NoFrame);
    Panel1 = place(panel, "Panel1", { 186, 0, 135, 276 });
    Panel1->setToolTip(QStringLiteral("Двойной щелчок — график (Ctrl+G)"));
    Panel1->installEventFilter(this);
    auto *trendShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+G")), this);
    connect(trendShortcut, &QShortcut::activated, this, &TMainForm::openTrend);
    GroupBox1 = addReadingGroup(QStringLiteral("GroupBox1"), QStringLiteral("T1"), 5, 50,
        QStringLiteral("Label2"), &Label2);
    GroupBox2 = addReadingGroup(QStringLiteral("GroupBox2"), QStringLiteral("T2"), 57, 50,
        QStringLiteral("Label4"), &Label4);
    GroupBox3 = addReadingGroup(QStringLiteral("GroupBox3"), QStringLiteral("T3"), 110, 50,
        QStringLiteral("Label5"), &Label5);
    GroupBox4 = addReadingGroup(QStringLiteral("GroupBox4"), QStringLiteral("T4"), 162, 51,
        QStringLiteral("Label6"), &Label6);
    GroupBox5 = addReadingGroup(QStringLiteral("GroupBox5"), QStringLiteral("T5"), 217, 49,
        QStringLiteral("Label7"), &Label7);
    LedPech = place(new LedRound(GroupBox5), "LedPech", { 98, 28, 9, 9 });
    m_valueLabels = { Label2, Label4, Label5, Label6, Label7 };
}

QGroupBox *TMainForm::addReadingGroup(const QString &name, const QString &caption, int top,
    int height, const QString &labelName, QLabel **label)
{
    auto *group = new QGroupBox(caption, Panel1);
    group->setObjectName(name);
    group->setGeometry(10, top, 119, height);
    QFont valueFont(QStringLiteral("Times New Roman"));
    valueFont.setPixelSize(kValueFontPixels);
    valueFont.setBold(true);
    *label = new QLabel(QStringLiteral("00.0"), group);
    (*label)->setObjectName(labelName);
    (*label)->setFont(valueFont);
    (*label)->setGeometry(27, 17, 46, 30);
    QPalette black = (*label)->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    (*label)->setPalette(black);
    return group;
}

void TMainForm::FormCreate(const StartOptions &options, const PortLister &listPorts)
{
    m_tray->ChildrenShown = false;
    m_tray->AddTrayIcon();
    if (options.server)
        Edit1->setText(*options.server);
    if (options.stateDirectory) {
        m_link->setStateDirectory(*options.stateDirectory, options.outboxLimitBytes);
        m_trendHistory->load();
        m_eventLog = std::make_unique<EventLogFile>(
            *options.stateDirectory + QStringLiteral("/events.log"));
    }
    try {
        QStringList ports = options.ports;
        ports.append(listPorts());
        addPorts(ports);
        cbPort->setCurrentIndex(cbPort->count() > 0 ? 0 : -1);
        cbBaudRate->setCurrentIndex(kDefaultBaudIndex);
    } catch (const PirolanError &error) {
        // The window still opens; only the two lists stay without a selection.
        addPorts(options.ports);
        cbPort->setCurrentIndex(-1);
        cbBaudRate->setCurrentIndex(-1);
        MessageBoxes::showStandardError(this, error.kind(), error.message());
    }
    applyStartOptions(options);
}

// What the command line gives replaces the fields' initial values; --connect then presses
// "Связь" once the window is up, waiting for a database or meter that is not there yet, as an
// autostart after a power cut needs.
void TMainForm::applyStartOptions(const StartOptions &options)
{
    if (options.login)
        Edit2->setText(*options.login);
    if (options.password)
        MaskEdit1->setText(*options.password);
    if (options.integrated)
        CheckBox1->setChecked(true);
    if (options.save)
        Check1->setChecked(true);
    if (options.deleteOldest)
        CheckDel->setChecked(true);
    if (options.baudRate) {
        cbBaudRate->setCurrentIndex(
            int(standardBaudRates().indexOf(QString::number(*options.baudRate))));
        m_link->setBaudRate(*options.baudRate);
    }
    if (options.connect) {
        QTimer::singleShot(
            0, this, [this] { m_link->connectLink(loginFromFields(), selectedPort(), true); });
    }
}

LoginInput TMainForm::loginFromFields() const
{
    return { Edit1->text(), Edit2->text(), MaskEdit1->text(), CheckBox1->isChecked() };
}

void TMainForm::FormClose()
{
    if (m_trendWindow)
        m_trendWindow->close();
    m_link->stop();
    m_tray->RemoveTrayIcon();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
    emit closed();
}

void TMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        m_tray->windowMinimized();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

void TMainForm::btnConnectClick()
{
    OpenLink();
}

// Each item shows a short name; it holds the port to open and tells the rest as a tooltip.
void TMainForm::addPorts(const QStringList &ports)
{
    for (const QString &port : ports) {
        cbPort->addItem(portDisplayName(port), port);
        cbPort->setItemData(cbPort->count() - 1, portToolTip(port), Qt::ToolTipRole);
    }
}

QString TMainForm::selectedPort() const
{
    return cbPort->currentIndex() < 0 ? QString() : cbPort->currentData().toString();
}

void TMainForm::OpenLink()
{
    m_link->connectLink(loginFromFields(), selectedPort());
}

void TMainForm::Button1Click()
{
    m_link->stop();
}

void TMainForm::cbBaudRateChange(int index)
{
    m_link->setBaudRate(cbBaudRate->itemText(index).toInt());
}

void TMainForm::btnClearClick()
{
    m_clearQuestion->ask();
}

void TMainForm::clearTable()
{
    // Storing stays off while the table is emptied, and after a failed clear.
    Check1->setChecked(false);
    m_link->clearTable();
}

void TMainForm::showState(LinkController::State state)
{
    using State = LinkController::State;
    const QString connecting = QStringLiteral("Соединение…");
    if (state == State::Connecting) {
        m_panelBeforeConnecting = statusPanelText(0);
        setStatusPanelText(0, connecting);
    } else if (statusPanelText(0) == connecting) {
        setStatusPanelText(0, m_panelBeforeConnecting);
    } else if (state == State::Idle) {
        // After Stop the clock's last words would say the link is fine.
        setStatusPanelText(0, QStringLiteral("Нет связи"));
    }
    LedConnect->setActive(state == State::Linked && m_link->portOpen());
    btnConnect->setEnabled(state == State::Idle);
    m_linkedControls->showState(state);
    if (state != State::Linked)
        m_valuesOfThisLink = false;
    colourValues();
    if (state == State::Idle)
        m_trendHistoryAsked = false; // the next link may reach another table
    else if (state == State::Linked && m_trendWindow)
        askTrendHistory();
}

// Reaches the readings panel from any of its labels and group boxes.
bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel1 && event->type() == QEvent::MouseButtonDblClick) {
        openTrend();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::openTrend()
{
    if (!m_trendWindow) {
        m_trendWindow = new TrendWindow(*m_trendRing);
        m_trendWindow->setWindowIcon(windowIcon());
        m_trendHistory->serve(m_trendWindow);
        if (m_link->state() == LinkController::State::Linked)
            askTrendHistory();
    }
    m_trendWindow->show();
    m_trendWindow->raise();
    m_trendWindow->activateWindow();
}

// T1 of the day before this run, from the table, once per link: the storage thread reads it
// and the ring takes it in when it comes.
void TMainForm::askTrendHistory()
{
    if (m_trendHistoryAsked)
        return;
    m_trendHistoryAsked = true;
    const QDateTime now = QDateTime::currentDateTime();
    m_link->readHistory(now.addSecs(-TrendRing::kSeconds), now, kTrendHistoryRows);
}

// "Связь ОК!" while the outbox is empty, the number of readings waiting for the database
// while it is not.
QString TMainForm::linkStatusText() const
{
    if (m_link->readingsStale())
        return QStringLiteral("Нет данных %1 с").arg(m_link->silentSeconds());
    const qint64 waiting = m_link->backlog();
    return waiting > 0 ? QStringLiteral("В очереди: %1").arg(waiting) : QStringLiteral("Связь ОК!");
}

void TMainForm::Timer1Timer(const QDateTime &now)
{
    setStatusPanelText(0, linkStatusText());
    setStatusPanelText(1, shortDateText(now.date()));
    setStatusPanelText(2, longTimeText(now.time()));
}

// Stale readings are grey, and so are values the link running did not bring (after Stop, the
// last the meter sent); a value that is not a number is shown as it came, in red.
void TMainForm::colourValues()
{
    const bool live = m_valuesOfThisLink && !m_link->readingsStale();
    for (QLabel *label : std::as_const(m_valueLabels)) {
        bool number = false;
        label->text().trimmed().toDouble(&number);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
            !live                                   ? QColor(Qt::gray)
                : number || label->text().isEmpty() ? this->palette().color(QPalette::WindowText)
                                                    : QColor(Qt::red));
        label->setPalette(palette);
    }
}

void TMainForm::showValues(const QStringList &values)
{
    m_valuesOfThisLink = true;
    m_trendRing->append(QDateTime::currentMSecsSinceEpoch(), values);
    if (m_trendWindow)
        m_trendWindow->dataChanged();
    for (qsizetype i = 0; i < m_valueLabels.size() && i < values.size(); ++i) {
        QLabel *label = m_valueLabels[i];
        // The fields are the meter's bytes as they came; a control character among them is
        // shown written out (\x1b), not passed to the label.
        label->setText(escapedControls(values[i]));
        // Wide readings ("-12.75") grow the label to the right instead of being cut.
        label->resize(std::max(46, label->sizeHint().width()), label->height());
    }
    colourValues();
}

void TMainForm::LogLine(const QString &suffix)
{
    appendLogLine(logLineText(suffix));
}

void TMainForm::appendLogLine(const QString &line)
{
    // The link's lines come written out already; the window's own are made safe the same way.
    const QString shown = escapedControls(line);
    if (m_eventLog)
        m_eventLog->append(shown);
    Memo1->appendPlainText(shown);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TMainForm::ShowFailure(const QString &suffix)
{
    showFailureNotice(logLineText(suffix));
}

void TMainForm::showFailureNotice(const QString &line)
{
    appendLogLine(line);
    m_tray->RestoreFromTray();
    m_tray->RemoveTrayIcon();
}

QString TMainForm::statusPanelText(int panel) const
{
    return m_statusPanels.value(panel) ? m_statusPanels[panel]->text() : QString();
}

void TMainForm::setStatusPanelText(int panel, const QString &text)
{
    if (QLabel *label = m_statusPanels.value(panel))
        label->setText(text);
}
