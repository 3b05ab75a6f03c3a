// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "cellpainter.h"

#include "tones/toneplayer.h"
#include "transmission/tick.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace
{

constexpr double DesignDpi = 120.0; // the screen the window was designed on

struct Box {
    int left, top, width, height;
};

struct FontDesign {
    const char* family;
    const char* metricTwin; // the same metrics under a free name
    int pixelHeight;
};

constexpr Box Form1Box{9, 118, 1203, 738}; // restored; the outer frame
constexpr Box Label1Box{41, 32, 381, 26};  // sized to its text; left and top hold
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
constexpr auto QtTexts = "qtbase_de";

// How often assistive technology hears at most where a run stands: often enough to follow it,
// seldom enough not to drown what the user does.
constexpr int ProgressInterval = 1000; // ms

// Screens above this many device pixels per inch get the grid shifted by the offsets.
constexpr double OffsetDpiThreshold = 96.0;
constexpr QPoint GridOffsetAboveThreshold{48, 16};

// How the definition meets the screen that a window is on. It grows with the screen up to the
// 120 pixels per inch it was made for and no further: above that every control and font keeps
// its 120-dpi size in device pixels, and the grid, which is never scaled, lies clear of them.
class ScreenScale
{
public:
    explicit ScreenScale(const QWidget& window)
        : ratio(window.devicePixelRatioF()), devicePixelsPerInch(window.logicalDpiX() * ratio)
    {
    }

    qreal pixelsPerInch() const { return devicePixelsPerInch; }

    // Logical pixels, which the platform multiplies by the ratio, for pixels of the design.
    qreal logical(qreal designPixels) const
    {
        return designPixels * std::min(devicePixelsPerInch, DesignDpi) / DesignDpi / ratio;
    }

    QRect logical(const Box& box) const
    {
        const auto scaled = [this](int designPixels) { return qRound(logical(designPixels)); };
        return {scaled(box.left), scaled(box.top), scaled(box.width), scaled(box.height)};
    }

    // By the same rule as the controls, whatever the logical resolution. Qt's fonts come in
    // whole logical pixels.
    QFont font(const FontDesign& design) const
    {
        QFont font;
        font.setFamilies({design.family, design.metricTwin});
        font.setPixelSize(std::max(1, qRound(logical(design.pixelHeight))));
        return font;
    }

private:
    qreal ratio;
    qreal devicePixelsPerInch;
};

void setColour(QWidget* widget, QPalette::ColorRole role, QRgb colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A hidden control is out of reach of every hand: mouse, keyboard and assistive technology.
void setShown(QWidget* control, bool shown)
{
    control->setEnabled(shown);
    control->setVisible(shown);
}

QPushButton* makeButton(QWidget* parent, const char* caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setAutoDefault(true); // Return and Enter press the focused button, as Space does
    return button;
}

QTimer* makeTimer(QObject* parent)
{
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(TickInterval);
    return timer;
}

constexpr auto NoticeName = "notice";

// What assistive technology knows them as: the window a frame, as every program's main window,
// the grid a picture, named and described like the photograph, and the notice a notification.
QAccessibleInterface* accessibleWithRole(const QString& className, QObject* object)
{
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(TForm1::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String(CellPainter::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (object->objectName() == QLatin1String(NoticeName))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

void installRoles()
{
    static const bool installed = (QAccessible::installFactory(accessibleWithRole), true);
    Q_UNUSED(installed);
}

// Qt sends an event for every description set, changed or not.
void describe(QWidget& control, const std::string& description)
{
    const QString text = QString::fromStdString(description);
    if (control.accessibleDescription() != text)
        control.setAccessibleDescription(text);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Read out once and politely, while the user goes on.
void readOut(QWidget& window, QWidget*, const QString& message)
{
    QAccessibleAnnouncementEvent announcement(&window, message);
    QAccessible::updateAccessibility(&announcement);
}
#else
// Before Qt 6.8 there is no announcement, and the bridge passes on a new name or description
// without its text, which leaves a screen reader nothing to read out. What it reads out is a
// notification that appears: the notice has no size, and no eye sees it.
void readOut(QWidget&, QWidget* notice, const QString& message)
{
    notice->hide();
    notice->setAccessibleName(message);
    notice->show();
}
#endif

// Qt's own texts, such as the echo field's context menu, in German like the rest of the window,
// whatever the locale. Without the translations Qt's English texts remain.
void installQtTexts(QObject* owner)
{
    auto* translator = new QTranslator(owner); // removes itself from the application when deleted
    if (translator->load(QtTexts, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

// The window's device pixel ratio changes on its screen too, with a compositor's fractional
// scale for the window (from Qt 6.6).
bool changesRatio(const QEvent& event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    return event.type() == QEvent::DevicePixelRatioChange;
#else
    static_cast<void>(event);
    return false;
#endif
}

} // namespace

TForm1::TForm1(TonePlayer& tones, QWidget* parent) : QWidget(parent), tones(tones)
{
    createControls();
    scaleToScreen();
    placeRestored();
    bindEvents();
    FormCreate();
}

void TForm1::createControls()
{
    installRoles();
    setWindowTitle(Form1Caption);
    setWindowIcon(QIcon(Icon));
    setAutoFillBackground(true);
    setColour(this, QPalette::Window, Gray);
    installQtTexts(this);
    // What a screen reader reads: the title, and a name for each control without a caption.
    setAccessibleName(QString(Label1Caption).trimmed());

    Label1 = new QLabel(Label1Caption, this);
    Label1->setAutoFillBackground(true);
    setColour(Label1, QPalette::Window, Silver);
    Label1->setAccessibleName(QString(Label1Caption).trimmed());

    Image1 = new QLabel(this);
    Image1->setPixmap(QPixmap(Photograph));
    Image1->setScaledContents(true); // stretched, not keeping the photograph's aspect ratio
    Image1->setAccessibleName("Foto: Radioteleskop");

    cells = new CellPainter(this);
    cells->setAccessibleName("Botschaft als Rechteck");

    Edit1 = new EchoField(this);
    Edit1->setFrame(false);
    setColour(Edit1, QPalette::Base, Gray);
    setColour(Edit1, QPalette::Text, White);
    Edit1->setAccessibleName("Gesendete Bits");

    Button1 = makeButton(this, Button1Caption);
    Button2 = makeButton(this, Button2Caption);
    Button3 = makeButton(this, Button3Caption);
    Button4 = makeButton(this, Button4Caption);
    Button6 = makeButton(this, Button6Caption);
    setShown(Button4, false);
    setShown(Button6, false);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button6);

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    notice = new QWidget(this);
    notice->setObjectName(NoticeName);
    notice->setFocusPolicy(Qt::NoFocus);
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice->setGeometry(0, 0, 0, 0);
    notice->hide();
#endif

    Timer1 = makeTimer(this);
    Timer2 = makeTimer(this);
    progressTimer = new QTimer(this);
    progressTimer->setSingleShot(true);
    progressTimer->setInterval(ProgressInterval);
}

void TForm1::scaleToScreen()
{
    const ScreenScale scale(*this);
    setFont(scale.font(WindowFont)); // the buttons' font
    Label1->setFont(scale.font(Label1Font));
    Edit1->setFont(scale.font(Edit1Font));

    const std::pair<QWidget*, Box> controls[] = {
        {Image1, Image1Box},   {Edit1, Edit1Box},     {Button1, Button1Box}, {Button2, Button2Box},
        {Button3, Button3Box}, {Button4, Button4Box}, {Button6, Button6Box}};
    for (const auto& [control, box] : controls)
        control->setGeometry(scale.logical(box));

    // The advance keeps the two trailing spaces, which a layout's width would drop.
    const QFontMetricsF metrics(Label1->font(), Label1);
    const QSize text(qCeil(metrics.horizontalAdvance(Label1Caption)), qCeil(metrics.height()));
    Label1->setGeometry(QRect(scale.logical(Label1Box).topLeft(), text));
}

void TForm1::placeGrid()
{
    // A fixed shift on any screen finer than 96 pixels per inch, not a proportional one.
    const bool fineScreen = ScreenScale(*this).pixelsPerInch() > OffsetDpiThreshold;
    const QPoint offset = fineScreen ? GridOffsetAboveThreshold : QPoint();
    GridOffsetX = offset.x();
    GridOffsetY = offset.y();
    cells->setGridOffset(offset);
}

// The outer frame, not the client area, at the definition's place and size on the window's
// screen. The frame is known once the window is shown; before that it counts as none.
void TForm1::placeRestored()
{
    const QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    const QRect frame = ScreenScale(*this).logical(Form1Box).translated(origin);
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    move(frame.topLeft()); // a window's position is its frame's
    resize(frame.size().shrunkBy(margins));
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
    connect(&tones, &TonePlayer::ended, this, &TForm1::ToneEnded);
    connect(progressTimer, &QTimer::timeout, this, &TForm1::describeProgress);
}

void TForm1::FormCreate()
{
    placeGrid();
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
void TForm1::ToneEnded(ToneTicket tone)
{
    Controller.ToneEnded(tone);
}

// On a screen of another resolution the window looks as if it had been made there; the cells
// keep their places in the message.
void TForm1::fitToScreen()
{
    scaleToScreen();
    placeGrid();
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ScreenChangeInternal || changesRatio(*event))
        fitToScreen();
    return handled;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitToScreen(); // it may be shown on another screen than the one it was made for
    placeRestoredOnce();
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        placeRestoredOnce();
}

// The first time the window stands restored, shown and framed; later restores keep the place
// that the user and the window system gave it.
void TForm1::placeRestoredOnce()
{
    if (restoredPlaced || !isVisible() || windowState() != Qt::WindowNoState)
        return;
    restoredPlaced = true;
    placeRestored();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The program ends with the window: no tick may follow.
    Timer1->stop();
    Timer2->stop();
    progressTimer->stop();
    event->accept();
}

void TForm1::showControl(Control control, bool shown)
{
    QWidget* const widgets[] = {Button1, Button4, Button6, Edit1};
    setShown(widgets[static_cast<int>(control)], shown);
}

void TForm1::setEdit1Text(const std::string& text)
{
    Edit1->showText(QString::fromLatin1(text));
    progressDue();
}

void TForm1::putInFrontOfEdit1(char digit)
{
    Edit1->putInFront(QLatin1Char(digit));
    progressDue();
}

void TForm1::refresh()
{
    cells->clear();
    repaint();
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

ToneTicket TForm1::playTone(std::string_view name)
{
    return tones.play(name);
}

ToneTicket TForm1::stopTones()
{
    return tones.stop();
}

void TForm1::paintCell(int column, int row, bool bit)
{
    cells->PaintCell(column, row, bit);
    progressDue();
}

void TForm1::closeWindow()
{
    close();
}

void TForm1::announce(std::string_view message)
{
    describeProgress(); // where the run stands when its mode changes, at once
    readOut(*this, notice, QString::fromUtf8(message.data(), qsizetype(message.size())));
}

void TForm1::progressDue()
{
    if (!progressTimer->isActive())
        progressTimer->start();
}

void TForm1::describeProgress()
{
    progressTimer->stop();
    describe(*Edit1, progressText(Controller.sentBits()));
    describe(*cells, progressText(Controller.paintedCells()));
}
