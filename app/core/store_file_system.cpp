/*
 * Passes each virtual call straight to the POSIX function behind it and returns its result
 * untouched, so short writes, interrupted calls and errno are the caller's to handle, as is
 * closing each descriptor opened here.
 */
#include "core/store_file_system.h"

#include <fcntl.h>
#include <unistd.h>

int StoreFileSystem::createExclusive(const QByteArray &path, mode_t mode) {
    // O_EXCL makes an existing path fail with EEXIST, so a file already there is neither truncated
    // nor shared.
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

ssize_t StoreFileSystem::write(int fd, const char *data, size_t size) {
    return ::write(fd, data, size);
}

int StoreFileSystem::fsync(int fd) {
    return ::fsync(fd);
}

int StoreFileSystem::close(int fd) {
    return ::close(fd);
}

int StoreFileSystem::rename(const QByteArray &from, const QByteArray &to) {
    return ::rename(from.constData(), to.constData());
}

int StoreFileSystem::openDirectory(const QByteArray &path) {
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int StoreFileSystem::unlink(const QByteArray &path) {
    return ::unlink(path.constData());
}

StoreFileSystem &StoreFileSystem::posix() {
    static StoreFileSystem real;
    return real;
}
