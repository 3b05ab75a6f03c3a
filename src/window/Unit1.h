// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "echofield.h"
#include "transmission/controller.h"
#include "transmission/windowoperations.h"

#include <QWidget>

class CellPainter;
class QLabel;
class QPushButton;
class QTimer;
class TonePlayer;

// The program's one window: title, photograph, echo field, five buttons and two timers.
class TForm1 : public QWidget, private WindowOperations
{
    Q_OBJECT

public:
    explicit TForm1(TonePlayer& tones, QWidget* parent = nullptr);

    const TransmissionController& controller() const { return Controller; }

    std::int32_t GridOffsetX = 0;
    std::int32_t GridOffsetY = 0;

    QLabel* Label1 = nullptr;
    QLabel* Image1 = nullptr;
    EchoField* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button6 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void Timer1Timer();
    void Timer2Timer();
    void ToneEnded(ToneTicket tone);

private:
    void createControls();
    void bindEvents();
    void FormCreate();
    // The definition scaled to the screen that the window is on.
    void scaleToScreen();
    // The grid offsets for that screen: the window's part of FormCreate.
    void placeGrid();
    void fitToScreen();
    // The restored window's outer frame as designed.
    void placeRestored();
    void placeRestoredOnce();

    void showControl(Control control, bool shown) override;
    void setEdit1Text(const std::string& text) override;
    void putInFrontOfEdit1(char digit) override;
    void refresh() override;
    void setTimerEnabled(Timer timer, bool enabled) override;
    void setTimer2Interval(int milliseconds) override;
    ToneTicket playTone(std::string_view name) override;
    ToneTicket stopTones() override;
    void paintCell(int column, int row, bool bit) override;
    void closeWindow() override;
    void announce(std::string_view message) override;

    // Where the runs stand, described to assistive technology at most once a progress interval.
    void progressDue();
    void describeProgress();

    TonePlayer& tones;
    TransmissionController Controller{*this};
    CellPainter* cells = nullptr;
    QTimer* progressTimer = nullptr;
    QWidget* notice = nullptr;   // before Qt 6.8: what screen readers read out of a change of mode
    bool restoredPlaced = false; // later restores keep where the user and the window system put it
};
