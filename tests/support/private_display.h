#pragma once

#include <QByteArray>
#include <QStandardPaths>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// A private X server (Xvfb) for one test process, so that Qt Quick renders with OpenGL (Mesa) as the app
// does, not with the offscreen platform's software renderer: some faults show only there (a video sink's
// GStreamer element). Made before the QApplication; the server ends with it (and with the process).
// Without Xvfb the test runs offscreen.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const QByteArray xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
        int fds[2];
        if (xvfb.isEmpty() || pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // The server takes a free display itself and writes its number once it accepts clients.
            const QByteArray fd = QByteArray::number(fds[1]);
            execl(xvfb.constData(), "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0",
                  "1280x1024x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        QByteArray number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.isEmpty()) {
            stop();
            return;
        }
        qputenv("DISPLAY", ":" + number);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

private:
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
};
