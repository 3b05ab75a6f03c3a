// SPDX-License-Identifier: GPL-3.0-or-later
#include "application.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// What Qt says while it opens the display is held back: if no display opens, the program's one
// line says it all; if one does, the messages follow as Qt would have written them.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler handlerBefore = nullptr;
std::mutex heldLock; // a thread of the platform plugin may log too
std::vector<HeldMessage> heldMessages;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // While the display opens, Qt's only fatal message is that no platform could start; Qt
    // would abort after it.
    if (type == QtFatalMsg) {
        std::fputs(Application::NoDisplayMessage, stderr);
        std::_Exit(EXIT_FAILURE);
    }
    const std::lock_guard lock(heldLock);
    heldMessages.push_back({type, context.category, text});
}

// Runs before the base QApplication, which opens the display, is constructed.
int& holdMessagesWhileOpening(int& argc)
{
    handlerBefore = qInstallMessageHandler(holdMessage);
    return argc;
}

void releaseMessages()
{
    qInstallMessageHandler(handlerBefore);
    std::vector<HeldMessage> held;
    {
        const std::lock_guard lock(heldLock);
        held.swap(heldMessages);
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

constexpr std::array EndingSignals{SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, EndingSignals.size()> actionsBefore{};
std::array<int, 2> signalPipe{-1, -1}; // read end, write end

void noteEndingSignal(int)
{
    // Nothing but one byte into the pipe; the event loop reads it. A full pipe holds a note
    // already, and the write end does not block.
    const int errnoBefore = errno;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], "", 1);
    errno = errnoBefore;
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(holdMessagesWhileOpening(argc), argv)
{
    releaseMessages();
    watchEndingSignals();
}

Application::~Application()
{
    if (!endingSignals)
        return;
    for (std::size_t i = 0; i < EndingSignals.size(); ++i)
        sigaction(EndingSignals[i], &actionsBefore[i], nullptr);
    delete endingSignals; // before its descriptor closes
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe = {-1, -1};
}

void Application::watchEndingSignals()
{
    Q_ASSERT(signalPipe[0] < 0);
    if (pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep ending the program at once
    endingSignals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(endingSignals, &QSocketNotifier::activated, this, &Application::takeEndingSignals);

    struct sigaction action = {};
    action.sa_handler = noteEndingSignal;
    action.sa_flags = SA_RESTART; // a tone that is playing plays on
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < EndingSignals.size(); ++i) {
        sigaction(EndingSignals[i], nullptr, &actionsBefore[i]);
        if (actionsBefore[i].sa_handler != SIG_IGN)
            sigaction(EndingSignals[i], &action, nullptr);
    }
}

void Application::takeEndingSignals()
{
    std::array<char, 64> notes{};
    while (read(signalPipe[0], notes.data(), notes.size()) > 0) {
    }
    emit endRequested();
}
