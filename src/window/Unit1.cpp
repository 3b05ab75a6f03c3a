// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "cellpainter.h"

#include "tones/toneplayer.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace
{

// The window was designed on a screen of 120 pixels per inch; Qt's logical pixels are 96 per
// inch and Qt scales them to the screen.
constexpr double DesignDpi = 120.0;
constexpr double LogicalDpi = 96.0;
constexpr double PointsPerInch = 72.0;

struct Box {
    int left, top, width, height;
};

struct FontDesign {
    const char* family;
    const char* metricTwin; // the same metrics under a free name
    int pixelHeight;
};

constexpr Box Form1Box{9, 118, 1203, 738}; // restored; outer size
constexpr Box Label1Box{41, 32, 381, 26};
constexpr Box Image1Box{41, 89, 376, 376};
constexpr Box Edit1Box{424, 144, 737, 46};
constexpr Box Button1Box{48, 585, 353, 24};
constexpr Box Button2Box{48, 649, 353, 24};
constexpr Box Button3Box{48, 617, 353, 24};
constexpr Box Button4Box{48, 552, 185, 25};
constexpr Box Button6Box{240, 552, 161, 25};

constexpr FontDesign WindowFont{"MS Sans Serif", "Liberation Sans", 13};
constexpr FontDesign Label1Font{"Arial", "Liberation Sans", 23};
constexpr FontDesign Edit1Font{"Courier New", "Liberation Mono", 38};

constexpr QRgb Gray = qRgb(128, 128, 128);
constexpr QRgb Silver = qRgb(192, 192, 192);
constexpr QRgb White = qRgb(255, 255, 255);

constexpr auto Form1Caption = "Form1";
constexpr auto Label1Caption = "        Die Morvend Botschaft von 1974  ";
constexpr auto Button1Caption = "SENDEN";
constexpr auto Button2Caption = "ENDE";
constexpr auto Button3Caption = "STOP";
constexpr auto Button4Caption = "Rechteck ( 23 x 73 = 1679 )";
constexpr auto Button6Caption = "Rechteck schnell";

constexpr auto Photograph = ":/telescope.png";
constexpr auto Icon = ":/icon-32.png";

constexpr int TimerInterval = 150; // ms

// Screens above this many device pixels per inch get the grid shifted by the offsets.
constexpr double OffsetDpiThreshold = 96.0;
constexpr QPoint GridOffsetAboveThreshold{48, 16};

QRect logicalRect(const Box& box)
{
    const auto scaled = [](int designPixels) {
        return qRound(designPixels * LogicalDpi / DesignDpi);
    };
    return {scaled(box.left), scaled(box.top), scaled(box.width), scaled(box.height)};
}

QFont fontOf(const FontDesign& design)
{
    QFont font;
    font.setFamilies({design.family, design.metricTwin});
    font.setPointSizeF(design.pixelHeight * PointsPerInch / DesignDpi);
    return font;
}

void setColour(QWidget* widget, QPalette::ColorRole role, QRgb colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

QPushButton* makeButton(QWidget* parent, const char* caption, const Box& box)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(logicalRect(box));
    return button;
}

QTimer* makeTimer(QObject* parent)
{
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TimerInterval);
    return timer;
}

} // namespace

TForm1::TForm1(TonePlayer& tones, QWidget* parent) : QWidget(parent), tones(tones)
{
    createControls();
    bindEvents();
    FormCreate();
}

void TForm1::createControls()
{
    setWindowTitle(Form1Caption);
    setWindowIcon(QIcon(Icon));
    const QRect restored = logicalRect(Form1Box);
    move(restored.topLeft());
    resize(restored.size());
    setAutoFillBackground(true);
    setColour(this, QPalette::Window, Gray);
    setFont(fontOf(WindowFont));
    // What a screen reader reads: the title, and a name for each control without a caption.
    setAccessibleName(QString(Label1Caption).trimmed());

    Label1 = new QLabel(Label1Caption, this);
    Label1->setGeometry(logicalRect(Label1Box));
    Label1->setFont(fontOf(Label1Font));
    Label1->setAutoFillBackground(true);
    setColour(Label1, QPalette::Window, Silver);
    Label1->setAccessibleName(QString(Label1Caption).trimmed());

    Image1 = new QLabel(this);
    Image1->setGeometry(logicalRect(Image1Box));
    Image1->setPixmap(QPixmap(Photograph));
    Image1->setScaledContents(true); // stretched, not keeping the photograph's aspect ratio
    Image1->setAccessibleName("Foto: Radioteleskop");

    cells = new CellPainter(this);
    cells->setAccessibleName("Botschaft als Rechteck");

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(logicalRect(Edit1Box));
    Edit1->setFrame(false);
    Edit1->setFont(fontOf(Edit1Font));
    setColour(Edit1, QPalette::Base, Gray);
    setColour(Edit1, QPalette::Text, White);
    Edit1->setAccessibleName("Gesendete Bits");

    Button1 = makeButton(this, Button1Caption, Button1Box);
    Button2 = makeButton(this, Button2Caption, Button2Box);
    Button3 = makeButton(this, Button3Caption, Button3Box);
    Button4 = makeButton(this, Button4Caption, Button4Box);
    Button6 = makeButton(this, Button6Caption, Button6Box);
    Button4->hide();
    Button6->hide();

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button6);

    Timer1 = makeTimer(this);
    Timer2 = makeTimer(this);
}

void TForm1::bindEvents()
{
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

void TForm1::FormCreate()
{
    // Device pixels per inch: Qt's logical resolution times the screen's scaling.
    const bool fineScreen = logicalDpiX() * devicePixelRatioF() > OffsetDpiThreshold;
    const QPoint offset = fineScreen ? GridOffsetAboveThreshold : QPoint();
    GridOffsetX = offset.x();
    GridOffsetY = offset.y();
    cells->setGridOffset(offset);
    Controller.FormCreate();
}

void TForm1::Button1Click()
{
    Controller.Button1Click();
}
void TForm1::Button2Click()
{
    Controller.Button2Click();
}
void TForm1::Button3Click()
{
    Controller.Button3Click();
}
void TForm1::Button4Click()
{
    Controller.Button4Click();
}
void TForm1::Button6Click()
{
    Controller.Button6Click();
}
void TForm1::Timer1Timer()
{
    Controller.Timer1Timer();
}
void TForm1::Timer2Timer()
{
    Controller.Timer2Timer();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The program ends with the window: no tick may follow.
    Timer1->stop();
    Timer2->stop();
    event->accept();
}

void TForm1::showControl(Control control, bool shown)
{
    QWidget* const widgets[] = {Button1, Button4, Button6, Edit1};
    widgets[static_cast<int>(control)]->setVisible(shown);
}

void TForm1::setEdit1Text(const std::string& text)
{
    Edit1->setText(QString::fromLatin1(text));
    Edit1->setCursorPosition(0); // the newest digit stands at the left edge
}

void TForm1::refresh()
{
    cells->clear();
    repaint();
    // The window's repaint leaves cells standing where the layer lies over the opaque title.
    cells->repaint();
}

void TForm1::setTimerEnabled(Timer timer, bool enabled)
{
    QTimer* const t = timer == Timer::Timer1 ? Timer1 : Timer2;
    if (!enabled)
        t->stop();
    else if (!t->isActive())
        t->start();
}

void TForm1::setTimer2Interval(int milliseconds)
{
    Timer2->setInterval(milliseconds);
}

void TForm1::playTone(std::string_view name)
{
    tones.play(name);
}

void TForm1::paintCell(int column, int row, bool bit)
{
    cells->PaintCell(column, row, bit);
}

void TForm1::closeWindow()
{
    close();
}
