// SPDX-License-Identifier: GPL-3.0-or-later
#include "realtime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

const QString Service = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString Path = QStringLiteral("/org/freedesktop/RealtimeKit1");
// Below the priority of PulseAudio's own threads (5), as befits a client of the server.
constexpr qlonglong Priority = 4;
constexpr int Timeout = 1000; // ms, for an answer on the system bus

std::optional<qlonglong> property(const QDBusConnection& bus, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << Service << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, Timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool number = false;
    const qlonglong value =
        reply.arguments().front().value<QDBusVariant>().variant().toLongLong(&number);
    return number ? std::optional(value) : std::nullopt;
}

} // namespace

bool makeRealtime()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const auto most = property(bus, QStringLiteral("MaxRealtimePriority"));
    const auto runTime = property(bus, QStringLiteral("RTTimeUSecMax"));
    if (!most || *most < 1 || !runTime || *runTime < 1)
        return false;
    // RealtimeKit serves only a process whose real-time threads may not run for longer than it
    // allows without sleeping; this one sleeps between the server's requests.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    limit.rlim_max = std::min(limit.rlim_max, rlim_t(*runTime));
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    QDBusMessage make = QDBusMessage::createMethodCall(Service, Path, Service,
                                                       QStringLiteral("MakeThreadRealtime"));
    make << quint64(gettid()) << quint32(std::min(*most, Priority));
    return bus.call(make, QDBus::Block, Timeout).type() == QDBusMessage::ReplyMessage;
}
