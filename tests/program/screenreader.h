// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>

// A listener on the accessibility bus, as a screen reader is one: what one program tells, in
// the order it comes, with when it came. The events come through the event loop.
class ScreenReader
{
public:
    struct Heard {
        QString type;   // "object:text-changed:insert"
        QString role;   // of the source: "text", "frame", "push button"
        QString name;   // of the source
        QString detail; // the inserted text, the new name or description, the announcement
        int detail1 = 0;
        qint64 at = 0; // ms since the listener started
    };

    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Connects to the accessibility bus; false without one.
    bool start();
    // Hears the program of this process only.
    void follow(qint64 pid) { program = pid; }

    // Runs the event loop until done() holds after an event, or the timeout ends. The time of
    // each event is taken as it comes, not at the next look.
    bool waitFor(const std::function<bool()>& done, int timeoutMs);

    // What the program shows now: the description and the text of its object of this role and
    // name, read from the program over the bus.
    QString descriptionOf(const QString& role, const QString& name) const;
    QString textOf(const QString& role, const QString& name) const;

    qint64 now() const { return clock.elapsed(); }

    QList<Heard> heard;

private:
    static void onEvent(void* event, void* self);
    void hear(void* event);

    void* listener = nullptr;
    qint64 program = 0;
    QElapsedTimer clock;
    std::function<void()> afterEvent;
};
