// SPDX-License-Identifier: GPL-3.0-or-later
#include "application/application.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace
{

// What Qt wrote through the handler that was in place before the application was made.
QStringList logged;

void record(QtMsgType, const QMessageLogContext&, const QString& text)
{
    logged << text;
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestApplication(Application& application) : application(application) {}

private slots:
    void endsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    // The request comes from the event loop, not from the signal handler.
    void endsOnSignal()
    {
        QFETCH(int, signal);
        QSignalSpy requests(&application, &Application::endRequested);
        QCOMPARE(std::raise(signal), 0);
        QCOMPARE(requests.count(), 0);
        QVERIFY(requests.wait(5000));
        QCOMPARE(requests.count(), 1);
    }

    // More signals than the pipe holds: the handler never blocks, and the next signal after
    // them is noticed again.
    void manySignals()
    {
        QSignalSpy requests(&application, &Application::endRequested);
        for (int i = 0; i < 100000; ++i)
            std::raise(SIGTERM);
        QVERIFY(requests.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(requests.count(), 1); // the pipe is read empty in one go
        std::raise(SIGINT);
        QVERIFY(requests.wait(5000));
        QCOMPARE(requests.count(), 2);
    }

    // Held back while the display opened, then passed on: the warning about the style that
    // the test asked for.
    void messagesWhileOpening()
    {
        QVERIFY2(logged.filter("no-such-style").size() == 1, qPrintable(logged.join('\n')));
    }

private:
    Application& application;
};

int main(int argc, char* argv[])
{
    qInstallMessageHandler(record);
    Application application(argc, argv);
    qInstallMessageHandler(nullptr);
    TestApplication test(application);
    // QtTest's crash handler would take the signals that the test raises.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return QTest::qExec(&test, arguments << "-nocrashhandler");
}

#include "tst_application.moc"
