// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include <sys/types.h>

class QProcess;

namespace listening
{

// The private server that scripts/with-pulse.sh started, for a test to kill, freeze or replace.
class SoundServer
{
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Whether this process runs inside with-pulse.sh.
    bool isPrivate() const;
    // Whether a server listens on the private socket (it may be frozen).
    bool listening() const;

    void kill();
    void freeze();
    void thaw();
    // Starts a new server in the place of a killed one; it listens shortly after.
    void start();
    // In the place of a killed server: one that takes connections and never answers.
    void startMute();
    // The connections the mute server has taken.
    int mutedConnections();

private:
    void stopMute();

    pid_t pid = 0;
    std::unique_ptr<QProcess> own; // the server started here, if any
    int muteSocket = -1;
    std::vector<int> muted;
};

} // namespace listening
