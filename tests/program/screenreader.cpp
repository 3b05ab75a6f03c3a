// SPDX-License-Identifier: GPL-3.0-or-later
// libatspi's headers come first: GLib's names clash with Qt's keywords.
#include <atspi/atspi.h>

#include "screenreader.h"

#include <QEventLoop>
#include <QTimer>

namespace
{

// What the listener asks the registry for: text, caret, names and descriptions, focus, what
// appears, and the announcements of toolkits that have them.
constexpr const char* Kinds[] = {
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:state-changed:focused",
    "object:state-changed:showing",
    "object:announcement",
};

// Takes over the string: copies it into a QString, then frees it with GLib's own allocator. A
// null, as a failed call returns, becomes an empty string.
QString taken(gchar* text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

// The event's value has a type that depends on the kind of event. Only a string is read from it;
// anything else gives an empty detail.
QString detailOf(const AtspiEvent& event)
{
    if (G_VALUE_HOLDS_STRING(&event.any_data))
        return QString::fromUtf8(g_value_get_string(&event.any_data));
    return {};
}

// The program's object of this role and name, found from the top of its tree.
AtspiAccessible* find(AtspiAccessible* from, const QString& role, const QString& name, int depth)
{
    // The match gets a reference of its own, which the caller must release, whether it is the
    // starting object or one further down.
    if (taken(atspi_accessible_get_role_name(from, nullptr)) == role &&
        taken(atspi_accessible_get_name(from, nullptr)) == name)
        return static_cast<AtspiAccessible*>(g_object_ref(from));
    // The depth counts the levels still to go down: at 4, the starting object and four levels
    // below it are looked at, then the branch is given up.
    if (depth == 0)
        return nullptr;
    // A failed call gives -1, so the loop does not run and the branch counts as having no match.
    const gint children = atspi_accessible_get_child_count(from, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(from, i, nullptr);
        if (!child)
            continue;
        AtspiAccessible* found = find(child, role, name, depth - 1);
        // Safe to release even if the child itself is the match, since find() has taken a second
        // reference to it.
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The desktop's applications, each with a process id.
AtspiAccessible* applicationOf(qint64 pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* application = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && !application; ++i) {
        AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        // The reference to the matching candidate is kept and passes to the caller; setting
        // application also ends the loop.
        if (candidate && atspi_accessible_get_process_id(candidate, nullptr) == guint(pid))
            application = candidate;
        else if (candidate)
            g_object_unref(candidate);
    }
    g_object_unref(desktop);
    return application;
}

} // namespace

ScreenReader::ScreenReader()
{
    clock.start();
}

ScreenReader::~ScreenReader()
{
    // Without a listener, start() never got past connecting, so there is nothing to undo.
    if (!listener)
        return;
    // The listener carries a pointer to this object, so it is taken off every kind of event before
    // the object goes.
    for (const char* kind : Kinds)
        atspi_event_listener_deregister(static_cast<AtspiEventListener*>(listener), kind, nullptr);
    g_object_unref(listener);
    atspi_exit();
}

bool ScreenReader::start()
{
    if (atspi_init() > 1) // 1: already connected
        return false;
    listener = atspi_event_listener_new(
        reinterpret_cast<AtspiEventListenerCB>(&ScreenReader::onEvent), this, nullptr);
    for (const char* kind : Kinds)
        if (!atspi_event_listener_register(static_cast<AtspiEventListener*>(listener), kind,
                                           nullptr))
            return false;
    return true;
}

void ScreenReader::onEvent(void* event, void* self)
{
    static_cast<ScreenReader*>(self)->hear(event);
}

void ScreenReader::hear(void* raw)
{
    auto* event = static_cast<AtspiEvent*>(raw); // the listener's to free
    // Taken before the calls below, which may wait on the program's answer and would make the
    // event seem later.
    const qint64 at = clock.elapsed();
    const bool followed =
        event->source && atspi_accessible_get_process_id(event->source, nullptr) == guint(program);
    if (followed)
        heard << Heard{QString::fromUtf8(event->type),
                       taken(atspi_accessible_get_role_name(event->source, nullptr)),
                       taken(atspi_accessible_get_name(event->source, nullptr)),
                       detailOf(*event),
                       event->detail1,
                       at};
    // Freed only after the entry has copied what it needs, and before afterEvent, whose check
    // finds the new entry in heard.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
    if (followed && afterEvent)
        afterEvent();
}

bool ScreenReader::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // What is awaited may have been heard already, and no further event might come to prompt a
    // check.
    if (done())
        return true;
    QEventLoop loop;
    // The loop is also the timer's context, so a timeout still pending when waitFor returns is
    // dropped with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    afterEvent = [&] {
        if (done())
            loop.quit();
    };
    loop.exec();
    // The function refers to this call's locals, and later events must not run it.
    afterEvent = nullptr;
    return done();
}

namespace
{
// The program's object of this role and name, read while it is held.
template<typename Read>
QString readObject(qint64 program, const QString& role, const QString& name, Read read)
{
    // An empty result can mean no such program, no such object, or an object whose text is empty.
    // The tree is searched anew at each call.
    AtspiAccessible* application = applicationOf(program);
    AtspiAccessible* object = application ? find(application, role, name, 4) : nullptr;
    const QString result = object ? read(object) : QString();
    if (object)
        g_object_unref(object);
    if (application)
        g_object_unref(application);
    return result;
}
} // namespace

QString ScreenReader::descriptionOf(const QString& role, const QString& name) const
{
    return readObject(program, role, name, [](AtspiAccessible* object) {
        return taken(atspi_accessible_get_description(object, nullptr));
    });
}

QString ScreenReader::textOf(const QString& role, const QString& name) const
{
    return readObject(program, role, name, [](AtspiAccessible* object) {
        AtspiText* content = atspi_accessible_get_text_iface(object);
        if (!content)
            return QString();
        // An end offset of -1 means up to the end of the text.
        const QString text = taken(atspi_text_get_text(content, 0, -1, nullptr));
        g_object_unref(content);
        return text;
    });
}
