#pragma once

#include <QByteArray>
#include <sys/types.h>

// The file system calls the preference store makes to replace its file durably, in the POSIX form
// (-1 and errno on failure). A seam, so that tests can see the order of the steps and make one fail.
class StoreFileSystem {
public:
    virtual ~StoreFileSystem() = default;

    virtual int createExclusive(const QByteArray &path, mode_t mode);
    virtual ssize_t write(int fd, const char *data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const QByteArray &from, const QByteArray &to);
    virtual int openDirectory(const QByteArray &path);
    virtual int unlink(const QByteArray &path);

    // The real calls, shared by every store that is given no other.
    static StoreFileSystem &posix();
};
