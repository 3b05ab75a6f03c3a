// SPDX-License-Identifier: GPL-3.0-or-later
// The tones as a listener hears them and the digits as a viewer sees them, recorded from the
// sinks of a private sound server (scripts/with-pulse.sh or scripts/with-pipewire.sh), each
// figure printed against its target:
//   bench_tones [BITS]: a sending run of the first BITS bits (60 unless told; 1679 is the whole
//     message) beside a reference of the same tones (--reference): sending.cpp
//   bench_tones --first [RUNS]: the first bit of RUNS starts of the program (20 unless told):
//     first.cpp
//   bench_tones --change other|far|unplug [BITS]: a sending run (60 bits unless told) whose
//     speaker changes halfway (--changes): change.cpp
//   bench_tones --restarts [SECONDS]: SENDEN again and again, 60 s unless told, with tones on
//     their way: restarts.cpp
#include "scenarios.h"

#include "support/soundserver.h"

#include "transmission/message.h"

#include <QApplication>

#include <cstdio>
#include <map>
#include <optional>

namespace
{

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [BITS] | --first [RUNS] | --change other|far|unplug [BITS] | "
                 "--restarts [SECONDS]\n",
                 program);
    return 2;
}

// The number at that place of the arguments, or `otherwise` where there is none; -1 for one that
// is no number in [least, most].
int numberAt(const QStringList& arguments, qsizetype at, int otherwise, int least, int most)
{
    bool ok = at >= arguments.size();
    const int n = ok ? otherwise : arguments[at].toInt(&ok);
    return ok && n >= least && n <= most ? n : -1;
}

std::optional<listening::SpeakerChange::Kind> changeNamed(const QString& name)
{
    using Kind = listening::SpeakerChange::Kind;
    static const std::map<QString, Kind> changes{{QStringLiteral("other"), Kind::Other},
                                                 {QStringLiteral("far"), Kind::Far},
                                                 {QStringLiteral("unplug"), Kind::Unplugged}};
    const auto change = changes.find(name);
    return change == changes.end() ? std::nullopt : std::optional(change->second);
}

// The scenario the arguments name, run; its usage for arguments it does not take.
int scenario(const QStringList& arguments, const char* program)
{
    const QString mode = arguments.value(0);
    if (mode == QStringLiteral("--first")) {
        const int runs = numberAt(arguments, 1, 20, 1, 100);
        return runs < 0 ? usage(program) : bench::firstBits(runs);
    }
    if (mode == QStringLiteral("--change")) {
        const auto change = changeNamed(arguments.value(1));
        const int bits = numberAt(arguments, 2, 60, 10, MessageLength);
        return bits < 0 || !change ? usage(program) : bench::speakerChange(*change, bits);
    }
    if (mode == QStringLiteral("--restarts")) {
        const int seconds = numberAt(arguments, 1, 60, 1, 3600);
        return seconds < 0 ? usage(program) : bench::restarts(seconds);
    }
    const int bits = numberAt(arguments, 0, 60, 2, MessageLength);
    return bits < 0 ? usage(program) : bench::sending(bits);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!listening::SoundServer().isPrivate()) {
        std::fprintf(stderr, "%s: run me through scripts/with-pulse.sh or with-pipewire.sh\n",
                     argv[0]);
        return 2;
    }
    return scenario(QApplication::arguments().mid(1), argv[0]);
}
