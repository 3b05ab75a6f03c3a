// SPDX-License-Identifier: GPL-3.0-or-later
// morvend_authority [--refuse]: in the place of polkit's authority on a private system bus, it
// answers every CheckAuthorization as polkit does for a program of the active desktop session,
// yes, or with --refuse, no; so that RealtimeKit serves the tests as it serves a desktop.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>

#include <cstdio>

namespace
{

const QString Name = QStringLiteral("org.freedesktop.PolicyKit1");
const QString Path = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");

class Authority final : public QDBusVirtualObject
{
public:
    explicit Authority(bool grants) : grants(grants) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization"))
            return false;
        // (bba{ss}): authorized, a challenge would be needed, details.
        QDBusArgument result;
        result.beginStructure();
        result << grants << false << QMap<QString, QString>();
        result.endStructure();
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }

private:
    bool grants;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    Authority authority(!application.arguments().contains(QStringLiteral("--refuse")));
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerVirtualObject(Path, &authority) || !bus.registerService(Name)) {
        std::fprintf(stderr, "morvend_authority: cannot serve %s on the system bus\n",
                     qPrintable(Name));
        return 1;
    }
    return application.exec();
}
