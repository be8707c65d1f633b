#pragma once

#include <QString>

// One holder of a lock file at a time. The system holds the lock for the
// holder's open file and lets go of it when the holder ends, however it ends:
// a kill or a power cut leaves at most a file, never a lock, so the next
// start never waits for a stale holder to be judged gone.
//
// The file names the holder's process (its number on the first line); that
// text only informs, the lock itself is the system's.
class InstanceLock {
public:
    enum class Outcome {
        Taken,
        HeldElsewhere, // another process holds it: holder() names it
        NoRoom,        // the disk has no room for the file or its text
        Denied,        // the folder or the file may not be written
        Failed,        // anything else: errorText() says what
    };

    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // One try, never waiting.
    Outcome take();
    bool isTaken() const { return m_handle >= 0; }
    // Lets go of the lock and removes its file.
    void release();

    // After HeldElsewhere: the holder's process number as its file gives it;
    // 0 when the file does not say (yet).
    qint64 holder() const { return m_holder; }
    // After Failed, Denied or NoRoom: the system's words.
    const QString& errorText() const { return m_error; }

    // Whether some process holds the lock at path, asked without taking it:
    // the holder's process number, -1 when it is held by a process that
    // does not say which, 0 when nothing holds it.
    static qint64 heldBy(const QString& path);

private:
    QString m_path;
    int m_handle = -1;
    qint64 m_holder = 0;
    QString m_error;
};
