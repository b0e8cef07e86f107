#pragma once

namespace zolvat::platform {

// Whether the system's backup is running right now.
class BackupActivity {
public:
    virtual ~BackupActivity() = default;
    // Blocks the calling thread (never the main one) for at most about `limitSeconds`; a question
    // that cannot be answered in time, or at all, answers false.
    virtual bool isBackupRunning(double limitSeconds) = 0;
};

}  // namespace zolvat::platform
