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

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s [BITS] | --first [RUNS] | --change other|far|unplug [BITS] | "
                     "--restarts [SECONDS]\n",
                     argv[0]);
        return 2;
    };
    if (!listening::SoundServer().isPrivate()) {
        std::fprintf(stderr, "%s: run me through scripts/with-pulse.sh or with-pipewire.sh\n",
                     argv[0]);
        return 2;
    }
    // The number at that place of the arguments, or `otherwise` where there is none; -1 for one
    // that is no number in [least, most].
    const auto number = [&](qsizetype at, int otherwise, int least, int most) {
        bool ok = at >= arguments.size();
        const int n = ok ? otherwise : arguments[at].toInt(&ok);
        return ok && n >= least && n <= most ? n : -1;
    };
    using Kind = listening::SpeakerChange::Kind;
    const std::map<QString, Kind> changes{{QStringLiteral("other"), Kind::Other},
                                          {QStringLiteral("far"), Kind::Far},
                                          {QStringLiteral("unplug"), Kind::Unplugged}};
    const QString mode = arguments.value(0);
    if (mode == QStringLiteral("--first")) {
        const int runs = number(1, 20, 1, 100);
        return runs < 0 ? usage() : bench::firstBits(runs);
    }
    if (mode == QStringLiteral("--change")) {
        const auto change = changes.find(arguments.value(1));
        const int bits = number(2, 60, 10, MessageLength);
        return bits < 0 || change == changes.end() ? usage()
                                                   : bench::speakerChange(change->second, bits);
    }
    if (mode == QStringLiteral("--restarts")) {
        const int seconds = number(1, 60, 1, 3600);
        return seconds < 0 ? usage() : bench::restarts(seconds);
    }
    const int bits = number(0, 60, 2, MessageLength);
    return bits < 0 ? usage() : bench::sending(bits);
}
