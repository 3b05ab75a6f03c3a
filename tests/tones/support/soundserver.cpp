// SPDX-License-Identifier: GPL-3.0-or-later
#include "soundserver.h"

#include <QFile>
#include <QProcess>

#include <csignal>

#include <sys/prctl.h>

namespace
{

QByteArray socketPath()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    return server.startsWith("unix:") ? server.mid(5) : QByteArray();
}

} // namespace

SoundServer::SoundServer() : pid(qEnvironmentVariableIntValue("MORVEND_PULSE_PID")) {}

SoundServer::~SoundServer()
{
    if (!own)
        return;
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
        if (fields.size() == 8 && fields[3] == Accepting && fields[7] == path)
            return true;
    }
    return false;
}

void SoundServer::kill()
{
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
    own = std::make_unique<QProcess>();
    own->setProcessChannelMode(QProcess::ForwardedChannels);
    // The server ends with this test even when the test dies.
    own->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    own->start(qEnvironmentVariable("MORVEND_WITH_PULSE"), {"--serve"});
    own->waitForStarted(3000);
    pid = pid_t(own->processId());
}
