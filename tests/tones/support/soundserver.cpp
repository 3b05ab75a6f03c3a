// SPDX-License-Identifier: GPL-3.0-or-later
#include "soundserver.h"

#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace listening
{

namespace
{

// Stands in for the sound server at the Unix socket named by PULSE_SERVER and signals it by
// process id. The id comes from the environment at first, and from the child process once start()
// has run. kill() clears it, which turns later signals into no-ops. A mute listener can take over
// the same socket path after a kill, and start() removes it before launching a real server.
QByteArray socketPath()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    return server.startsWith("unix:") ? server.mid(5) : QByteArray();
}

} // namespace

SoundServer::SoundServer() : pid(qEnvironmentVariableIntValue("MORVEND_PULSE_PID")) {}

SoundServer::~SoundServer()
{
    stopMute();
    if (!own)
        return;
    // A stopped process would not act on SIGTERM until continued.
    thaw();
    own->terminate();
    if (!own->waitForFinished(3000))
        own->kill();
    own->waitForFinished(1000);
}

bool SoundServer::isPrivate() const
{
    return pid > 0 && !socketPath().isEmpty() && qEnvironmentVariableIsSet("MORVEND_WITH_PULSE");
}

bool SoundServer::listening() const
{
    // Not by connecting: a few connections the server has not yet accepted turn clients away.
    const QByteArray path = socketPath();
    QFile table("/proc/net/unix");
    if (path.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    constexpr QByteArrayView Accepting = "00010000"; // the flags of a listening socket
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // An unbound socket has no path column, so its line splits into seven fields.
        if (fields.size() == 8 && fields[3] == Accepting && fields[7] == path)
            return true;
    }
    return false;
}

void SoundServer::kill()
{
    // A pid of 0 would signal this process's whole group.
    if (pid > 0)
        ::kill(pid, SIGKILL);
    if (own) {
        own->waitForFinished(3000);
        own.reset();
    }
    pid = 0;
}

void SoundServer::freeze()
{
    if (pid > 0)
        ::kill(pid, SIGSTOP);
}

void SoundServer::thaw()
{
    if (pid > 0)
        ::kill(pid, SIGCONT);
}

void SoundServer::start()
{
    stopMute();
    own = std::make_unique<QProcess>();
    own->setProcessChannelMode(QProcess::ForwardedChannels);
    // The server ends with this test even when the test dies.
    own->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    own->start(qEnvironmentVariable("MORVEND_WITH_PULSE"), {"--serve"});
    own->waitForStarted(3000);
    // processId() is 0 when the launch failed, so the signals then do nothing.
    pid = pid_t(own->processId());
}

void SoundServer::startMute()
{
    const QByteArray path = socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Keeps room for the terminating zero: with Linux's 108-byte sun_path, 107 bytes fit and 108
    // are refused.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ::unlink(path.constData()); // the killed server's
    muteSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::bind(muteSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(muteSocket, 16) < 0)
        stopMute();
}

int SoundServer::mutedConnections()
{
    // The listening socket is non-blocking, so accept4 fails once no connection is waiting, and
    // the loop ends.
    for (int taken;
         muteSocket >= 0 && (taken = ::accept4(muteSocket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        muted.push_back(taken); // held open, and never answered
    return int(muted.size());
}

void SoundServer::stopMute()
{
    for (const int taken : muted)
        ::close(taken);
    muted.clear();
    // Without a mute listener the path may belong to a real server, so it is not unlinked.
    if (muteSocket < 0)
        return;
    ::close(muteSocket);
    muteSocket = -1;
    ::unlink(socketPath().constData());
}

} // namespace listening
