// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on real display servers, driven as a user would: on Wayland under Weston,
// GNOME's mutter and KDE's KWin, each nested in Xvfb, and on X11 under Xvfb alone, with xdotool;
// under sway and labwc, of the wlroots family that Raspberry Pi OS's desktop belongs to, on
// wlroots' headless backend, with wtype. What the screen shows the test reads from the file in
// which Xvfb keeps its screen, or from grim, so it needs no display of its own.

#include "screenreader.h"

#include "application/application.h"
#include "support/heardtones.h"
#include "support/monitorrecorder.h"
#include "transmission/message.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <csignal>

#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{

// X11, or Wayland under one of five compositors.
enum class Platform { X11, Weston, Mutter, KWin, Sway, Labwc };
enum class Run { None, Sending, Drawing };

// On wlroots' headless backend: no X server, and the keyboard is wtype's.
bool onWlroots(Platform platform)
{
    return platform == Platform::Sway || platform == Platform::Labwc;
}

// Those of the wlroots family that are installed; sway on Debian 12, labwc on Debian 13.
QList<std::pair<const char*, Platform>> wlrootsCompositors()
{
    QList<std::pair<const char*, Platform>> installed;
    for (const auto& [name, platform] :
         {std::pair{"sway", Platform::Sway}, std::pair{"labwc", Platform::Labwc}})
        if (!QStandardPaths::findExecutable(name).isEmpty())
            installed.append({name, platform});
    return installed;
}

// Positions and sizes as designed, in pixels of a screen of 120 pixels per inch.
struct DesignBox {
    int left, top, width, height;
};

constexpr DesignBox Edit1Box{424, 144, 737, 46};
constexpr DesignBox Button1Box{48, 585, 353, 24};  // SENDEN
constexpr DesignBox Button2Box{48, 649, 353, 24};  // ENDE
constexpr DesignBox Button3Box{48, 617, 353, 24};  // STOP
constexpr DesignBox Button4Box{48, 552, 185, 25};  // Rechteck ( 23 x 73 = 1679 )
constexpr DesignBox Button6Box{240, 552, 161, 25}; // Rechteck schnell

// The controls that take the keyboard focus, in the window's tab order.
constexpr const DesignBox* TabOrder[] = {&Button1Box, &Button2Box, &Edit1Box,
                                         &Button3Box, &Button4Box, &Button6Box};

constexpr QRgb Gray = qRgb(128, 128, 128);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb White = qRgb(255, 255, 255);

// Milliseconds; generous, for the sanitizer build on a busy machine.
constexpr int StartTimeout = 30000;
constexpr int DrawingTimeout = 120000;
constexpr int EndTimeout = 20000;

// Room for the whole window at every scale: the compositor's output in its logical pixels,
// beside it a margin of the X screen for the pointer to leave the output; the X screen without
// a compositor.
constexpr QSize Output{1024, 768};
constexpr int PointerMargin = 16;
constexpr QSize X11Screen{1400, 1024};

// The window scales with the screen up to the 120 pixels per inch that it was designed for.
double controlScale(double screenScale)
{
    return std::min(96 * screenScale, 120.0) / 120;
}

// Above 96 pixels per inch the grid lies 48 device pixels further right and 16 further down.
QPoint gridOffset(double screenScale)
{
    return screenScale > 1 ? QPoint(48, 16) : QPoint();
}

// In device pixels of the screen, for a window whose client area starts at origin.
QRect onScreen(const DesignBox& box, QPoint origin, double screenScale)
{
    const double s = controlScale(screenScale);
    return QRectF(origin.x() + box.left * s, origin.y() + box.top * s, box.width * s,
                  box.height * s)
        .toRect();
}

QRgb rgbAt(const QImage& image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// The window's client area: its gray background from the top left corner, where no control
// lies, along its first row and its first column.
QRect clientArea(const QImage& screen)
{
    constexpr int Corner = 20;
    const auto gray = [&](int x, int y) { return rgbAt(screen, x, y) == Gray; };
    const auto grayCorner = [&](int left, int top) {
        for (int y = top; y < top + Corner; ++y)
            for (int x = left; x < left + Corner; ++x)
                if (!gray(x, y))
                    return false;
        return true;
    };
    for (int top = 0; top + Corner <= screen.height(); ++top) {
        for (int left = 0; left + Corner <= screen.width(); ++left) {
            if (!grayCorner(left, top))
                continue;
            int right = left;
            while (right + 1 < screen.width() && gray(right + 1, top))
                ++right;
            int bottom = top;
            while (bottom + 1 < screen.height() && gray(left, bottom + 1))
                ++bottom;
            return QRect(QPoint(left, top), QPoint(right, bottom));
        }
    }
    return {};
}

// The cells that differ from the message, as "column,row": each a 7 by 7 square of black for a
// one or white for a zero at its place in device pixels, with one pixel of gray to its right
// and below it.
QStringList wrongCells(const QImage& screen, QPoint origin, QPoint offset)
{
    QStringList wrong;
    for (int position = 1; position <= MessageLength; ++position) {
        const GridPlace place = gridPlaceOf(position);
        const QPoint corner = origin + offset + QPoint(380 + 8 * place.column, 64 + 8 * place.row);
        const QRgb colour = isOne(MessageBits[position - 1]) ? Black : White;
        bool right = true;
        for (int y = 0; y <= 7 && right; ++y)
            for (int x = 0; x <= 7 && right; ++x)
                right = rgbAt(screen, corner.x() + x, corner.y() + y) ==
                        (x == 7 || y == 7 ? Gray : colour);
        if (!right)
            wrong << QStringLiteral("%1,%2").arg(place.column).arg(place.row);
    }
    return wrong;
}

// A push button: most of the area in the light face of a button, neither the window's gray
// nor whatever lies behind a window that has gone.
bool showsButton(const QImage& screen, const QRect& area)
{
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = rgbAt(screen, x, y);
            light += std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) >= 200;
        }
    return 2 * light > area.width() * area.height();
}

bool anyWhite(const QImage& screen, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (rgbAt(screen, x, y) == White)
                return true;
    return false;
}

// Every child ends with the test, however the test ends, and starts with the signals that end
// a program at their defaults (or SIGHUP ignored, as nohup starts a program).
void prepareChild(QProcess& process, bool hangupIgnored = false)
{
    process.setChildProcessModifier([hangupIgnored] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int ending : {SIGTERM, SIGINT, SIGHUP})
            std::signal(ending, SIG_DFL);
        if (hangupIgnored)
            std::signal(SIGHUP, SIG_IGN);
    });
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

bool ended(const QProcess& process)
{
    return process.state() == QProcess::NotRunning;
}

// Xvfb. It keeps its screen in a file as xwd writes one: a header of 32-bit big-endian words,
// a colour map of 12-byte entries, then the pixels.
class XServer
{
public:
    ~XServer() { stop(process); }

    bool start(QSize size)
    {
        prepareChild(process);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                               QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                               "-nolisten", "tcp", "-fbdir", folder.path(), "-noreset"});
        // The display number comes once the server takes clients.
        const bool answered =
            QTest::qWaitFor([&] { return process.canReadLine() || ended(process); }, StartTimeout);
        if (!answered || !process.canReadLine()) {
            qWarning() << "Xvfb did not start:" << process.readAllStandardError();
            return false;
        }
        display = ':' + QString::fromLatin1(process.readLine().trimmed());
        return mapScreen();
    }

    // What the screen shows at this moment; the image changes with the screen.
    const QImage& screen() const { return live; }

    QString display;

private:
    bool mapScreen()
    {
        file.setFileName(QDir(folder.path()).filePath("Xvfb_screen0"));
        const uchar* data = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
        if (!data) {
            qWarning() << "no screen file:" << file.fileName();
            return false;
        }
        const auto word = [data](int index) { return qFromBigEndian<quint32>(data + 4 * index); };
        // The words of the header that the test reads.
        enum { HeaderSize = 0, Format = 2, Width = 4, Height = 5, ByteOrder = 7 };
        enum { BitsPerPixel = 11, BytesPerLine = 12, RedMask = 14, Colours = 19 };
        constexpr quint32 ZPixmap = 2;
        constexpr quint32 LeastSignificantByteFirst = 0;
        constexpr quint32 ColourEntrySize = 12;
        if (word(Format) != ZPixmap || word(BitsPerPixel) != 32 ||
            word(ByteOrder) != LeastSignificantByteFirst || word(RedMask) != 0xff0000) {
            qWarning() << "the screen file is not 32-bit xRGB";
            return false;
        }
        live = QImage(data + word(HeaderSize) + word(Colours) * ColourEntrySize, word(Width),
                      word(Height), word(BytesPerLine), QImage::Format_RGB32);
        return true;
    }

    QTemporaryDir folder;
    QProcess process;
    QFile file;
    QImage live;
};

// A Wayland compositor: on the X server, its one output an X window at the screen's top left
// corner, mutter and KWin on a D-Bus session bus of their own, as a desktop session has one; or
// one of the wlroots family on its headless backend in software, as a user who is not root
// (sway refuses root) with no seat to ask for one (libseat's noop backend).
class Compositor
{
public:
    ~Compositor()
    {
        stop(keyboard);
        stop(process);
        stop(bus);
    }

    bool start(Platform platform, const QString& xDisplay, double scale)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith("WAYLAND_") || name.startsWith("XDG_") || name.startsWith("DBUS_"))
                environment.remove(name);
        environment.insert("DISPLAY", xDisplay);
        environment.insert("HOME", runtime.path());
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        if (platform == Platform::Mutter || platform == Platform::KWin) {
            if (!startBus())
                return false;
            environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress());
        }
        const QSize device = (QSizeF(Output) * scale).toSize();
        QString program;
        QStringList arguments;
        switch (platform) {
        case Platform::Weston:
            // --width and --height are in the output's logical pixels.
            program = "weston";
            arguments = {"--backend=x11-backend.so",
                         "--use-pixman",
                         QStringLiteral("--scale=%1").arg(scale),
                         QStringLiteral("--width=%1").arg(Output.width()),
                         QStringLiteral("--height=%1").arg(Output.height()),
                         QStringLiteral("--socket=%1").arg(Socket),
                         QStringLiteral("--config=%1").arg(MORVEND_WESTON_CONFIG)};
            break;
        case Platform::Mutter:
            // The nested output is mutter's test monitor, in device pixels.
            environment.insert("MUTTER_DEBUG_DUMMY_MODE_SPECS",
                               QStringLiteral("%1x%2").arg(device.width()).arg(device.height()));
            environment.insert("MUTTER_DEBUG_DUMMY_MONITOR_SCALES", QString::number(scale));
            program = "mutter";
            arguments = {"--nested", "--wayland", "--no-x11",
                         QStringLiteral("--wayland-display=%1").arg(Socket)};
            break;
        case Platform::KWin:
            // A copy without the installed one's file capabilities, which a container refuses
            // to run. --width and --height are in the output's logical pixels.
            program = QDir(runtime.path()).filePath("kwin_wayland");
            if (!QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), program) ||
                !writeKWinOutput(device, scale)) {
                qWarning() << "no kwin_wayland to copy, or no settings written";
                return false;
            }
            arguments = {"--x11-display",
                         xDisplay,
                         "--socket",
                         Socket,
                         "--width",
                         QString::number(Output.width()),
                         "--height",
                         QString::number(Output.height()),
                         "--scale",
                         QString::number(scale),
                         "--no-global-shortcuts"};
            break;
        case Platform::Sway:
        case Platform::Labwc: {
            environment.remove("DISPLAY");
            environment.insert("LIBSEAT_BACKEND", "noop");
            environment.insert("WLR_BACKENDS", "headless");
            environment.insert("WLR_RENDERER", "pixman");
            environment.insert("WLR_LIBINPUT_NO_DEVICES", "1");
            const passwd* user = getpwnam("nobody");
            if (!user || ::chown(qPrintable(runtime.path()), user->pw_uid, user->pw_gid) != 0) {
                qWarning() << "no user 'nobody' to run the compositor as";
                return false;
            }
            program = "setpriv";
            arguments = {QStringLiteral("--reuid=%1").arg(user->pw_uid),
                         QStringLiteral("--regid=%1").arg(user->pw_gid), "--clear-groups",
                         "--pdeathsig", "SIGKILL"};
            if (platform == Platform::Sway) {
                const QString config = QDir(runtime.path()).filePath("sway.conf");
                if (!writeSwayConfig(config, device, scale))
                    return false;
                arguments << "sway"
                          << "--config" << config;
            } else {
                arguments << "labwc";
            }
            break;
        }
        case Platform::X11:
            return false;
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        prepareChild(process);
        process.start(program, arguments);
        if (!awaitSocket(platform)) {
            qWarning() << program << arguments << "did not start:" << log();
            return false;
        }
        if (platform == Platform::Labwc && !setLabwcOutput(device, scale))
            return false;
        if (onWlroots(platform))
            return plugKeyboardIn();
        return true;
    }

    QByteArray log() { return process.readAll(); }

    // Frozen for a while, as a compositor too busy to answer; the program runs on meanwhile.
    bool stall(int ms)
    {
        if (::kill(process.processId(), SIGSTOP) != 0)
            return false;
        QTest::qWait(ms); // the stall's length is the point
        return ::kill(process.processId(), SIGCONT) == 0;
    }

    QString busAddress() const
    {
        return bus.state() == QProcess::NotRunning
                   ? QString()
                   : "unix:path=" + QDir(runtime.path()).filePath("bus");
    }

    // The whole output in device pixels, through wlroots' screen copy.
    QImage screenshot() const
    {
        QProcess grim;
        grim.setProcessEnvironment(clientEnvironment());
        grim.start("grim", {"-t", "ppm", "-"});
        if (!grim.waitForFinished(EndTimeout) || grim.exitCode() != 0) {
            qWarning() << "grim failed:" << grim.readAllStandardError();
            return {};
        }
        return QImage::fromData(grim.readAllStandardOutput(), "PPM");
    }

    // Keys as xdotool names them ("Tab", "alt+F4"), one after the other, on wlroots.
    bool type(const QStringList& keys) const
    {
        QStringList arguments;
        for (const QString& chord : keys) {
            QStringList parts = chord.split('+');
            const QString key = parts.takeLast();
            for (const QString& modifier : parts)
                arguments << "-M" << modifier;
            arguments << "-k" << key;
            for (const QString& modifier : parts)
                arguments << "-m" << modifier;
        }
        QProcess wtype;
        wtype.setProcessEnvironment(clientEnvironment());
        wtype.start("wtype", arguments);
        const bool done = wtype.waitForFinished(EndTimeout) && wtype.exitCode() == 0;
        if (!done)
            qWarning() << "wtype" << arguments << "failed:" << wtype.readAllStandardError();
        return done;
    }

    static constexpr auto Socket = "wayland-morvend";
    QTemporaryDir runtime;
    // The socket's name in the runtime folder, or its whole path on wlroots, where the
    // compositor names it and the folder is not the program's.
    QString socket = Socket;

private:
    bool startBus()
    {
        prepareChild(bus);
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start("dbus-daemon", {"--session", "--nofork",
                                  "--address=unix:path=" + QDir(runtime.path()).filePath("bus")});
        if (!awaitFile(bus, "bus")) {
            qWarning() << "no D-Bus session bus";
            return false;
        }
        return true;
    }

    // KWin 6 takes its output's scale from its output settings, not from --scale.
    bool writeKWinOutput(QSize device, double scale) const
    {
        QDir home(runtime.path());
        QFile settings(home.filePath(".config/kwinoutputconfig.json"));
        if (!home.mkpath(".config") || !settings.open(QIODevice::WriteOnly))
            return false;
        const QString text = QStringLiteral(R"([
    { "name": "outputs", "data": [ { "connectorName": "X11-0", "scale": %1,
        "mode": { "width": %2, "height": %3, "refreshRate": 60000 } } ] },
    { "name": "setups", "data": [ { "lidClosed": false, "outputs": [ { "enabled": true,
        "outputIndex": 0, "position": { "x": 0, "y": 0 }, "priority": 0 } ] } ] }
])");
        return settings.write(text.arg(scale).arg(device.width()).arg(device.height()).toUtf8()) >
               0;
    }

    // The output in device pixels, no X server for X11 clients, and Alt+F4 closing a window as
    // the desktops' own key does.
    static bool writeSwayConfig(const QString& path, QSize device, double scale)
    {
        QFile config(path);
        const QString text = QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n"
                                            "xwayland disable\n"
                                            "bindsym Mod1+F4 kill\n")
                                 .arg(device.width())
                                 .arg(device.height())
                                 .arg(scale);
        return config.open(QIODevice::WriteOnly) && config.write(text.toUtf8()) > 0;
    }

    // labwc's headless output takes the mode and scale that a client of its output management
    // asks for.
    bool setLabwcOutput(QSize device, double scale) const
    {
        QProcess randr;
        randr.setProcessEnvironment(clientEnvironment());
        randr.setProcessChannelMode(QProcess::MergedChannels);
        randr.start("wlr-randr", {"--output", "HEADLESS-1", "--custom-mode",
                                  QStringLiteral("%1x%2").arg(device.width()).arg(device.height()),
                                  "--scale", QString::number(scale)});
        const bool done = randr.waitForFinished(EndTimeout) && randr.exitCode() == 0;
        if (!done)
            qWarning() << "wlr-randr failed:" << randr.readAll();
        return done;
    }

    // A keyboard plugged in all along, as on a desktop: under sway 1.7, whose seat has no
    // keyboard between two runs of wtype, keys of the later one are lost. wtype reads what it
    // types from its standard input until that ends, and types nothing meanwhile.
    bool plugKeyboardIn()
    {
        keyboard.setProcessEnvironment(clientEnvironment());
        prepareChild(keyboard);
        keyboard.start("wtype", {"-"});
        return keyboard.waitForStarted();
    }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("WAYLAND_DISPLAY", socket);
        return environment;
    }

    // Until the compositor makes its socket in the runtime folder, or ends; a wlroots one names
    // it wayland-1 or so.
    bool awaitSocket(Platform platform)
    {
        if (!onWlroots(platform))
            return awaitFile(process, Socket);
        const QDir folder(runtime.path());
        const bool answered = QTest::qWaitFor(
            [&] {
                const QStringList sockets = folder.entryList({"wayland-?"}, QDir::System);
                if (!sockets.isEmpty())
                    socket = folder.filePath(sockets.first());
                return !sockets.isEmpty() || ended(process);
            },
            StartTimeout);
        return answered && !ended(process);
    }

    // Until the server makes its socket in the runtime folder, or ends.
    bool awaitFile(const QProcess& server, const char* name) const
    {
        const QString path = QDir(runtime.path()).filePath(name);
        const bool answered =
            QTest::qWaitFor([&] { return QFile::exists(path) || ended(server); }, StartTimeout);
        return answered && !ended(server);
    }

    QProcess bus;
    QProcess process;
    QProcess keyboard;
};

// Whether the program plays to the sound server that the test runs beside, or to none.
enum class Sound { None, Server };

// One desktop for one test: Xvfb, a compositor on it for Wayland (or a wlroots one alone), and
// the program on it, started as a desktop starts it, with a home and a runtime folder of its own
// and no sound server unless told.
class Desktop
{
public:
    Desktop(Platform platform, double scale, Sound sound = Sound::None)
        : platform(platform), scale(scale), sound(sound)
    {
    }

    ~Desktop()
    {
        stop(program);
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << "program's output:\n" << program.readAll();
            if (compositor)
                qWarning().noquote() << "the compositor's log:\n" << compositor->log();
        }
    }

    bool start(bool hangupIgnored = false)
    {
        // Beside the compositor's output a margin of the X screen, for the pointer to leave it.
        const QSize screen = platform == Platform::X11
                                 ? X11Screen
                                 : output().size() + QSize(PointerMargin, PointerMargin);
        if (!onWlroots(platform) && !x.start(screen))
            return false;
        if (platform != Platform::X11) {
            compositor = std::make_unique<Compositor>();
            if (!compositor->start(platform, x.display, scale))
                return false;
        }
        program.setProcessEnvironment(programEnvironment());
        program.setProcessChannelMode(QProcess::MergedChannels);
        prepareChild(program, hangupIgnored);
        program.start(MORVEND_PROGRAM, {});
        return program.waitForStarted();
    }

    // The program's window, once it shows, the same in two pictures of the screen in a row;
    // on Wayland once it is maximized.
    bool waitForWindow()
    {
        QRect before;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QRect now = clientArea(screen().copy());
                const bool steady = !now.isNull() && now == before;
                before = client = now;
                return steady && (platform == Platform::X11 || maximized(client));
            },
            StartTimeout);
        if (!shown)
            qWarning() << "no window: client area" << client << "on a screen of" << screen().size();
        return shown;
    }

    // Where the window shows a control, in device pixels of the screen.
    QRect place(const DesignBox& box) const { return onScreen(box, client.topLeft(), scale); }

    // mutter's nested output follows no pointer motion that xdotool makes (mutter 43 takes the
    // place where the pointer enters the output, mutter 48 not even that), and on wlroots the
    // test has a keyboard only: there the buttons are pressed as a keyboard user presses them,
    // with Tab and Space.
    bool press(const DesignBox& button)
    {
        const bool pressed = platform == Platform::Mutter || onWlroots(platform)
                                 ? pressWithKeys(button)
                                 : click(place(button).center());
        followControls(button);
        return pressed;
    }

    // A button that the program has just been asked to show.
    bool shows(const DesignBox& button) const
    {
        const QRect area = place(button);
        return QTest::qWaitFor([&] { return showsButton(screen(), area); }, StartTimeout);
    }

    // Maximized: the window's frame reaches every edge of the output, its client area lying
    // inside the frame's thin borders and below its title bar.
    bool maximized(const QRect& client) const
    {
        const int border = 8 * scale;
        const int titleBar = 40 * scale;
        const QRect frame = output();
        return client.left() - frame.left() <= border && frame.right() - client.right() <= border &&
               frame.bottom() - client.bottom() <= border && client.top() - frame.top() <= titleBar;
    }

    bool click(QPoint at) const { return xdotool(pointerEntering(at) + QStringList{"click", "1"}); }

    // The close button at the right end of the title bar, which is as high as the frame above
    // the client area, on every compositor's decoration.
    bool closeFromTitleBar() const
    {
        const int titleBar = client.top() - output().top();
        return click(QPoint(output().right() - titleBar / 2, output().top() + titleBar / 2));
    }

    // Keys as xdotool names them, "Tab" or "alt+F4", one after the other.
    bool key(const QStringList& keys) const
    {
        return onWlroots(platform) ? compositor->type(keys) : xdotool(QStringList{"key"} + keys);
    }

    bool stallCompositor(int ms) { return compositor && compositor->stall(ms); }

    // At rest in the output's bottom right corner, where it lies over nothing that the test
    // reads.
    bool pointerAway() const
    {
        return onWlroots(platform) || xdotool(pointerEntering(output().bottomRight()));
    }

    // The compositor's output, or the X screen, in device pixels of the X screen.
    QRect output() const
    {
        return platform == Platform::X11 ? screen().rect()
                                         : QRect(QPoint(), (QSizeF(Output) * scale).toSize());
    }

    // What the screen shows at this moment: Xvfb's image changes with the screen, grim's is
    // taken at each call.
    QImage screen() const { return onWlroots(platform) ? compositor->screenshot() : x.screen(); }

    const Platform platform;
    const double scale;
    const Sound sound;
    QProcess program;
    QRect client; // in device pixels of the screen

private:
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith("QT_") || name.startsWith("PULSE_") ||
                name.startsWith("WAYLAND_") || name.startsWith("XDG_"))
                environment.remove(name);
        environment.remove("DISPLAY");
        environment.insert("HOME", home.path());
        const QProcessEnvironment test = QProcessEnvironment::systemEnvironment();
        if (sound == Sound::Server) {
            for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"})
                environment.insert(name, test.value(name));
        } else {
            environment.insert("PULSE_SERVER", "unix:" + QDir(home.path()).filePath("no-server"));
        }
        // Without a session bus named, libdbus would start one for an X display, forking the
        // program from one of its threads; a fork child of the sanitizer build can hang there.
        if (!environment.contains("DBUS_SESSION_BUS_ADDRESS"))
            environment.insert("DBUS_SESSION_BUS_ADDRESS",
                               "unix:path=" + QDir(home.path()).filePath("no-bus"));
        if (platform != Platform::X11) {
            environment.insert("XDG_SESSION_TYPE", "wayland");
            environment.insert("WAYLAND_DISPLAY", compositor->socket);
            environment.insert("XDG_RUNTIME_DIR",
                               onWlroots(platform) ? home.path() : compositor->runtime.path());
            if (const QString bus = compositor->busAddress(); !bus.isEmpty())
                environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        } else {
            environment.insert("XDG_SESSION_TYPE", "x11");
            environment.insert("DISPLAY", x.display);
            environment.insert("XDG_RUNTIME_DIR", home.path());
            environment.insert("QT_SCALE_FACTOR", QString::number(scale));
        }
        return environment;
    }

    // Tab from the focused control to the button, past the controls that the program hides.
    bool pressWithKeys(const DesignBox& button)
    {
        const auto at = [](const DesignBox* control) {
            return std::find(std::begin(TabOrder), std::end(TabOrder), control) -
                   std::begin(TabOrder);
        };
        const auto shown = [this](const DesignBox* control) {
            if (control == &Button4Box || control == &Button6Box)
                return drawingButtonsShown;
            return control == &Button1Box ? button1Shown : control != &Edit1Box || edit1Shown;
        };
        if (!shown(&button))
            return false;
        const auto count = std::ssize(TabOrder);
        QStringList keys;
        for (auto i = at(focused); TabOrder[i] != &button; keys << "Tab")
            do
                i = (i + 1) % count;
            while (!shown(TabOrder[i]));
        focused = &button;
        return key(keys << "space");
    }

    // Which controls a press shows and hides, as the window's modes say.
    void followControls(const DesignBox& button)
    {
        if (&button == &Button1Box) {
            drawingButtonsShown = false;
            edit1Shown = true;
        } else if (&button == &Button3Box) {
            drawingButtonsShown = button1Shown = true;
        } else if (&button == &Button4Box || &button == &Button6Box) {
            button1Shown = edit1Shown = false;
        }
    }

    // The pointer leaves the output and enters it again right at a place: the compositors' X11
    // backends put their pointer where the X pointer enters the output, and mutter's follows
    // none of its motion after that. (No --sync: a move to where the pointer is already would
    // wait for a long timeout.)
    QStringList pointerEntering(QPoint at) const
    {
        return {"mousemove",
                QString::number(screen().width() - 1),
                QString::number(screen().height() - 1),
                "mousemove",
                QString::number(at.x()),
                QString::number(at.y())};
    }

    bool xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", x.display);
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        const bool done = tool.waitForFinished(EndTimeout) && tool.exitCode() == 0;
        if (!done)
            qWarning() << "xdotool" << arguments << "failed:" << tool.readAllStandardError();
        return done;
    }

    XServer x;
    std::unique_ptr<Compositor> compositor;
    QTemporaryDir home;
    // Where the keyboard's focus is, and what the program shows of what takes it.
    const DesignBox* focused = &Button1Box;
    bool button1Shown = true;
    bool edit1Shown = true;
    bool drawingButtonsShown = false;
};

bool endedWithStatus(QProcess& program, int status)
{
    if (!program.waitForFinished(EndTimeout)) {
        qWarning() << "the program did not end";
        return false;
    }
    if (program.exitStatus() == QProcess::CrashExit) {
        qWarning() << "the program was ended by signal" << program.exitCode();
        return false;
    }
    if (program.exitCode() != status) {
        qWarning() << "the program ended with status" << program.exitCode() << "rather than"
                   << status;
        return false;
    }
    return true;
}

QString screenshotPath(const char* name)
{
    QDir().mkpath("screenshots");
    return QDir("screenshots")
        .absoluteFilePath(QString(name).replace(QRegularExpression("\\W+"), "-") + ".png");
}

} // namespace

Q_DECLARE_METATYPE(Platform)
Q_DECLARE_METATYPE(Run)

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void refusesWithoutDisplay_data();
    void refusesWithoutDisplay();
    void drawsFast_data();
    void drawsFast();
    void sendsAndDraws_data();
    void sendsAndDraws();
    void closesAsTheCompositorCloses_data();
    void closesAsTheCompositorCloses();
    void endsOnSignal_data();
    void endsOnSignal();
    void keepsIgnoredHangup();
    void followedByScreenReader();
};

void TestProgram::refusesWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("no display named") << QStringList();
    // An X display number that no server has taken.
    int free = 1000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    QTest::newRow("X11 display not running")
        << QStringList{QStringLiteral("DISPLAY=:%1").arg(free)};
    QTest::newRow("Wayland compositor not running")
        << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-morvend-none"};
}

void TestProgram::refusesWithoutDisplay()
{
    QFETCH(QStringList, environment);
    const QTemporaryDir runtime;
    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    for (const QString& name : clean.keys())
        if (name.startsWith("QT_") || name.startsWith("WAYLAND_") || name.startsWith("XDG_"))
            clean.remove(name);
    clean.remove("DISPLAY");
    clean.insert("XDG_RUNTIME_DIR", runtime.path());
    for (const QString& setting : environment)
        clean.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess program;
    program.setProcessEnvironment(clean);
    prepareChild(program);
    program.start(MORVEND_PROGRAM, {});
    QVERIFY(endedWithStatus(program, 1));
    QCOMPARE(program.readAllStandardError(), QByteArray(Application::NoDisplayMessage));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void TestProgram::drawsFast_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("stall"); // ms that the compositor is frozen during the drawing
    QTest::newRow("Weston, scale 1") << Platform::Weston << 1.0 << 0;
    QTest::newRow("Weston, scale 2") << Platform::Weston << 2.0 << 0;
    QTest::newRow("mutter, scale 1") << Platform::Mutter << 1.0 << 0;
    QTest::newRow("mutter, scale 2") << Platform::Mutter << 2.0 << 0;
    QTest::newRow("KWin, scale 1") << Platform::KWin << 1.0 << 0;
    // Qt before 6.5 draws at the output's next whole scale, which the compositor then shrinks:
    // no control and no cell keeps its device pixels.
    if (QT_VERSION >= QT_VERSION_CHECK(6, 5, 0))
        QTest::newRow("KWin, scale 1.5") << Platform::KWin << 1.5 << 0;
    QTest::newRow("KWin, scale 2") << Platform::KWin << 2.0 << 0;
    // Longer than Qt waits for a frame before it takes the window for hidden.
    QTest::newRow("Weston, stalled") << Platform::Weston << 1.0 << 500;
    QTest::newRow("mutter, stalled") << Platform::Mutter << 1.0 << 500;
    QTest::newRow("KWin, stalled") << Platform::KWin << 1.0 << 500;
    // At scale 1 in sendsAndDraws.
    for (const auto& [name, platform] : wlrootsCompositors()) {
        QTest::addRow("%s, scale 2", name) << platform << 2.0 << 0;
        QTest::addRow("%s, stalled", name) << platform << 1.0 << 500;
    }
    // Without a window manager the window keeps its restored size, which at 96 pixels per
    // inch is smaller than the grid.
    QTest::newRow("X11, scale 1.25") << Platform::X11 << 1.25 << 0;
    QTest::newRow("X11, scale 2") << Platform::X11 << 2.0 << 0;
}

namespace
{

// STOP, every button at its place; "Rechteck schnell", every cell right in device pixels, with
// the compositor frozen meanwhile for `stall` ms unless 0; ENDE, and the program's status 0.
void drawFastAndEnd(Desktop& desktop, int stall)
{
    QVERIFY(desktop.press(Button3Box));
    for (const DesignBox& button : {Button1Box, Button2Box, Button3Box, Button4Box, Button6Box})
        QVERIFY(desktop.shows(button));
    QVERIFY(desktop.press(Button6Box));
    QVERIFY(desktop.pointerAway());
    if (stall)
        QVERIFY(desktop.stallCompositor(stall));

    const QPoint origin = desktop.client.topLeft();
    const QPoint offset = gridOffset(desktop.scale);
    // The screenshot once the drawing is complete, or at the timeout.
    static_cast<void>(QTest::qWaitFor(
        [&] { return wrongCells(desktop.screen(), origin, offset).isEmpty(); }, DrawingTimeout));
    const QImage screen = desktop.screen().copy();
    const QString picture = screenshotPath(QTest::currentDataTag());
    screen.save(picture);
    qInfo().noquote() << "screenshot:" << picture << "client area" << desktop.client;
    const QStringList wrong = wrongCells(screen, origin, offset);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 cells wrong, the first at %2")
                                             .arg(wrong.size())
                                             .arg(wrong.mid(0, 8).join(' '))));

    QVERIFY(desktop.press(Button2Box));
    QVERIFY(endedWithStatus(desktop.program, 0));
}

} // namespace

// Starts maximized; then as drawFastAndEnd.
void TestProgram::drawsFast()
{
    QFETCH(Platform, platform);
    QFETCH(double, scale);
    QFETCH(int, stall);
    Desktop desktop(platform, scale);
    QVERIFY(desktop.start());
    QVERIFY(desktop.waitForWindow());
    drawFastAndEnd(desktop, stall);
}

void TestProgram::sendsAndDraws_data()
{
    QTest::addColumn<Platform>("platform");
    const auto compositors = wlrootsCompositors();
    for (const auto& [name, platform] : compositors)
        QTest::newRow(name) << platform;
    if (compositors.isEmpty())
        QTest::newRow("no wlroots compositor installed (sway or labwc)") << Platform::X11;
}

// On the compositors of Raspberry Pi OS's family, what an exhibition does: starts maximized;
// SENDEN, the first bits heard from the sound server as the message has them; then as
// drawFastAndEnd.
void TestProgram::sendsAndDraws()
{
    QFETCH(Platform, platform);
    QVERIFY2(onWlroots(platform), QTest::currentDataTag());
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("needs the sound server of scripts/with-pulse.sh");
    const listening::MonitorRecorder recorder({}, listening::MonitorRecorder::Witness::None);
    QVERIFY(QTest::qWaitFor([&] { return recorder.recording(); }, StartTimeout));
    Desktop desktop(platform, 1.0, Sound::Server);
    QVERIFY(desktop.start());
    QVERIFY(desktop.waitForWindow());

    // Twelve whole tones; the one after them may still be playing.
    constexpr std::size_t Heard = 12;
    QVERIFY(desktop.press(Button1Box));
    std::vector<listening::HeardTone> tones;
    const bool heard = QTest::qWaitFor(
        [&] {
            const std::vector<std::int16_t> samples = recorder.recorded().samples;
            tones = listening::findTones(samples, listening::Recording::Rate);
            return tones.size() > Heard;
        },
        DrawingTimeout);
    QString bits;
    for (std::size_t i = 0; i < std::min(tones.size(), Heard); ++i)
        bits += listening::bitOf(tones[i]);
    QVERIFY2(heard, qPrintable(QStringLiteral("%1 tones heard: %2").arg(tones.size()).arg(bits)));
    QCOMPARE(bits, QString::fromLatin1(MessageBits.data(), Heard));

    drawFastAndEnd(desktop, 0);
}

void TestProgram::closesAsTheCompositorCloses_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("keys"); // none: the title bar's close button
    // Qt's own decoration on Weston; mutter's key, as mutter takes no pointer from xdotool.
    QTest::newRow("Weston, close button") << Platform::Weston << 1.0 << QString();
    QTest::newRow("mutter, Alt+F4") << Platform::Mutter << 1.0 << QString("alt+F4");
    QTest::newRow("mutter, scale 2, Alt+F4") << Platform::Mutter << 2.0 << QString("alt+F4");
    QTest::newRow("KWin, close button") << Platform::KWin << 1.0 << QString();
    QTest::newRow("KWin, scale 2, close button") << Platform::KWin << 2.0 << QString();
    for (const auto& [name, platform] : wlrootsCompositors())
        QTest::addRow("%s, Alt+F4", name) << platform << 1.0 << QString("alt+F4");
}

// From the window's decoration or the compositor's key, as ENDE: status 0.
void TestProgram::closesAsTheCompositorCloses()
{
    QFETCH(Platform, platform);
    QFETCH(double, scale);
    QFETCH(QString, keys);
    Desktop desktop(platform, scale);
    QVERIFY(desktop.start());
    QVERIFY(desktop.waitForWindow());
    QVERIFY(keys.isEmpty() ? desktop.closeFromTitleBar() : desktop.key({keys}));
    QVERIFY(endedWithStatus(desktop.program, 0));
}

void TestProgram::endsOnSignal_data()
{
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("signal");
    QTest::addColumn<Run>("run");
    QTest::newRow("Weston, SIGTERM while sending")
        << Platform::Weston << 1.0 << SIGTERM << Run::Sending;
    QTest::newRow("X11, SIGTERM while sending") << Platform::X11 << 1.0 << SIGTERM << Run::Sending;
    QTest::newRow("X11, SIGINT while drawing") << Platform::X11 << 1.0 << SIGINT << Run::Drawing;
    QTest::newRow("X11, SIGHUP at rest") << Platform::X11 << 1.0 << SIGHUP << Run::None;
}

// As closing the window: status 0, whatever runs.
void TestProgram::endsOnSignal()
{
    QFETCH(Platform, platform);
    QFETCH(double, scale);
    QFETCH(int, signal);
    QFETCH(Run, run);
    Desktop desktop(platform, scale);
    QVERIFY(desktop.start());
    QVERIFY(desktop.waitForWindow());

    if (run == Run::Sending) {
        QVERIFY(desktop.press(Button1Box));
        // The digits run through the echo field.
        const QRect echo = desktop.place(Edit1Box);
        QVERIFY(QTest::qWaitFor([&] { return anyWhite(desktop.screen(), echo); }, StartTimeout));
    } else if (run == Run::Drawing) {
        QVERIFY(desktop.press(Button3Box));
        QVERIFY(desktop.shows(Button4Box));
        QVERIFY(desktop.press(Button4Box));
        // The drawing with tones takes four minutes; its first cell is on the screen.
        const QPoint firstCell = desktop.client.topLeft() + gridOffset(scale) + QPoint(388, 72);
        const QRgb firstColour = isOne(MessageBits[0]) ? Black : White;
        QVERIFY(QTest::qWaitFor(
            [&] { return rgbAt(desktop.screen(), firstCell.x(), firstCell.y()) == firstColour; },
            StartTimeout));
    }
    QVERIFY(::kill(desktop.program.processId(), signal) == 0);
    QVERIFY(endedWithStatus(desktop.program, 0));
}

// A program started with SIGHUP ignored, as nohup starts it, carries on when the terminal goes.
void TestProgram::keepsIgnoredHangup()
{
    Desktop desktop(Platform::X11, 1.0);
    QVERIFY(desktop.start(/*hangupIgnored=*/true));
    QVERIFY(desktop.waitForWindow());
    QVERIFY(::kill(desktop.program.processId(), SIGHUP) == 0);
    // Still there, and still answering: STOP shows the drawing buttons.
    QVERIFY(desktop.press(Button3Box));
    QVERIFY(desktop.shows(Button6Box));
    QVERIFY(!ended(desktop.program));
    QVERIFY(::kill(desktop.program.processId(), SIGTERM) == 0);
    QVERIFY(endedWithStatus(desktop.program, 0));
}

// Followed by a screen reader over AT-SPI, as Orca follows it: while sending, one insertion a
// tick and nothing else of the echo field's text or caret, with no flood of events that would
// hold back what the focus does; where the runs stand in the field's and the grid's
// descriptions; each change of mode announced once, in German; ENDE.
void TestProgram::followedByScreenReader()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the accessibility bus of scripts/with-atspi.sh");
    ScreenReader reader;
    QVERIFY(reader.start());
    Desktop desktop(Platform::X11, 1.25);
    QVERIFY(desktop.start());
    reader.follow(desktop.program.processId());
    QVERIFY(desktop.waitForWindow());

    const QString echoField = "Gesendete Bits";
    const auto echoEvents = [&](const QString& type) {
        return std::count_if(reader.heard.begin(), reader.heard.end(), [&](const auto& heard) {
            return heard.name == echoField && heard.type.startsWith(type);
        });
    };
    const auto announced = [&] {
        QStringList messages;
        for (const ScreenReader::Heard& heard : reader.heard)
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
            if (heard.type == "object:announcement")
                messages << heard.detail;
#else
            // Before Qt 6.8 a notification that appears, which screen readers read out.
            if (heard.type == "object:state-changed:showing" && heard.detail1 == 1 &&
                heard.role == "notification")
                messages << heard.name;
#endif
        return messages;
    };
    const auto announcedAtLast = [&](const QString& message) {
        const bool heard =
            reader.waitFor([&] { return announced().endsWith(message); }, DrawingTimeout);
        if (!heard)
            qWarning().noquote() << "announced:" << announced().join(" | ");
        return heard;
    };

    QVERIFY(desktop.press(Button1Box)); // SENDEN
    QVERIFY(announcedAtLast("Senden beginnt."));
    // Twenty ticks, and the focus moved meanwhile from SENDEN to ENDE.
    QVERIFY(reader.waitFor([&] { return echoEvents("object:text-changed:insert") >= 10; },
                           StartTimeout));
    const qint64 tab = reader.now();
    QVERIFY(desktop.key({"Tab"}));
    const auto focused = [&](const QString& name) {
        return std::find_if(reader.heard.begin(), reader.heard.end(), [&](const auto& heard) {
            return heard.type == "object:state-changed:focused" && heard.detail1 == 1 &&
                   heard.name == name && heard.at >= tab;
        });
    };
    QVERIFY(reader.waitFor([&] { return focused("ENDE") != reader.heard.end(); }, StartTimeout));
    qInfo("the focus on ENDE reported %lld ms after the key", focused("ENDE")->at - tab);
    QVERIFY(reader.waitFor([&] { return echoEvents("object:text-changed:insert") >= 21; },
                           StartTimeout));

    QVERIFY(desktop.press(Button3Box)); // STOP
    QVERIFY(announcedAtLast("Gestoppt. Die Knöpfe Rechteck und Rechteck schnell sind jetzt da."));
    const QString digits = reader.textOf("text", echoField);
    QVERIFY2(digits.size() >= 21, qPrintable(digits));
    // One insertion a tick, the first of them the field's one space; nothing else.
    QCOMPARE(echoEvents("object:text-changed:insert"), digits.size());
    QCOMPARE(echoEvents("object:text-changed:delete"), 0);
    QCOMPARE(echoEvents("object:text-caret-moved"), 0);
    QCOMPARE(echoEvents("object:text-selection-changed"), 0);
    // Where the run stood, there to read at any moment; its news at most once a second.
    QCOMPARE(reader.descriptionOf("text", echoField),
             QString("Bit %1 von %2").arg(digits.size() - 1).arg(MessageLength));
    QVERIFY2(
        echoEvents("object:property-change:accessible-description") <= digits.size() / 6,
        qPrintable(QString::number(echoEvents("object:property-change:accessible-description"))));

    QVERIFY(desktop.press(Button6Box)); // Rechteck schnell
    QVERIFY(announcedAtLast("Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet."));
    QCOMPARE(reader.descriptionOf("image", "Botschaft als Rechteck"),
             QString("Bit %1 von %1").arg(MessageLength));
    const QStringList expected{
        "Senden beginnt.",
        "Gestoppt. Die Knöpfe Rechteck und Rechteck schnell sind jetzt da.",
        "Zeichnen beginnt, schnell und ohne Töne. SENDEN und die gesendeten Bits sind "
        "ausgeblendet.",
        "Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet.",
    };
    QCOMPARE(announced(), expected);

    QVERIFY(desktop.press(Button2Box)); // ENDE
    QVERIFY(endedWithStatus(desktop.program, 0));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
