// SPDX-License-Identifier: MIT
#pragma once

#include "portlist.h"
#include "startoptions.h"
#include "trendring.h"
#include "trendwindow.h"

#include <eventlogfile.h>
#include <linkcontroller.h>

#include <QPointer>
#include <QWidget>

#include <memory>

class ClearQuestion;
class LedRound;
class LinkedControls;
class StorageTip;
class TrendHistory;
class WindowTray;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

// The one window of Pirolan: login fields, link controls, the five readings, the event log.
// It shows what its LinkController reports and forwards the operator's commands to it; it
// never waits for either worker thread.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    // The lines the window's log keeps; older ones are in the event log file.
    static constexpr int kLogLinesShown = 10000;
    // The most rows of the table the trend reads: the newest of the 24 hours before the run.
    static constexpr int kTrendHistoryRows = 100000;

    explicit TMainForm(const StartOptions &options = {}, PortLister listPorts = systemSerialPorts,
        QWidget *parent = nullptr);
    ~TMainForm() override;

    // One event-log line: the date-time text of now followed by the suffix.
    void LogLine(const QString &suffix);
    // The failure notice: log line, window back from the tray, tray icon removed.
    void ShowFailure(const QString &suffix);

    // The operator's commands.
    void btnConnectClick();
    void OpenLink();
    void Button1Click();
    void cbBaudRateChange(int index);
    // Asks first (ClearQuestion); the clear itself runs on "Да".
    void btnClearClick();

    // Opens the trend window "График" (a double click on the readings, or Ctrl+G), asking the
    // database for T1 of the hours before this run while a link is open.
    void openTrend();
    TrendWindow *trendWindow() const { return m_trendWindow.data(); }
    const TrendRing &trendRing() const { return *m_trendRing; }

    LinkController &link() { return *m_link; }
    ClearQuestion &clearQuestion() { return *m_clearQuestion; }
    StorageTip &storageTip() { return *m_storageTip; }
    WindowTray &tray() { return *m_tray; }

    // The text of a status bar panel (0 link state, 1 date, 2 time).
    QString statusPanelText(int panel) const;

    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *MaskEdit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QComboBox *cbPort = nullptr;
    QComboBox *cbBaudRate = nullptr;
    QCheckBox *Check1 = nullptr;
    QCheckBox *CheckDel = nullptr;
    QPushButton *btnConnect = nullptr;
    LedRound *LedConnect = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *btnClear = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QWidget *Panel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    LedRound *LedPech = nullptr;

signals:
    // The window has closed; the process ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    QGroupBox *addReadingGroup(const QString &name, const QString &caption, int top, int height,
        const QString &labelName, QLabel **label);
    void showLink();
    void FormCreate(const StartOptions &options, const PortLister &listPorts);
    void applyStartOptions(const StartOptions &options);
    LoginInput loginFromFields() const;
    void FormClose();
    void Timer1Timer(const QDateTime &now);
    QString linkStatusText() const;
    void colourValues();
    void addPorts(const QStringList &ports);
    QString selectedPort() const;
    void showValues(const QStringList &values);
    void showState(LinkController::State state);
    void appendLogLine(const QString &line);
    void showFailureNotice(const QString &line);
    void setStatusPanelText(int panel, const QString &text);
    void askTrendHistory();
    void clearTable();

    std::unique_ptr<LinkController> m_link;
    WindowTray *m_tray = nullptr;
    QList<QLabel *> m_statusPanels;
    QList<QLabel *> m_valueLabels;
    QString m_panelBeforeConnecting;
    std::unique_ptr<EventLogFile> m_eventLog;
    bool m_centred = false;
    std::unique_ptr<TrendRing> m_trendRing;
    TrendHistory *m_trendHistory = nullptr;
    QPointer<TrendWindow> m_trendWindow;
    bool m_trendHistoryAsked = false;
    ClearQuestion *m_clearQuestion = nullptr;
    LinkedControls *m_linkedControls = nullptr;
    StorageTip *m_storageTip = nullptr;
    bool m_valuesOfThisLink = false; // the values shown came while this link runs
};
