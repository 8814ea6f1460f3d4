#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <glib.h>

// Collects what one GLib log domain reports at critical and warning level while it lives (GStreamer's
// own checks: "GStreamer"). The messages come from any thread.
class GLibLogCatcher {
public:
    explicit GLibLogCatcher(const char *domain = "GStreamer") : domain_(domain) {
        handler_ = g_log_set_handler(domain_, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                     &GLibLogCatcher::note, this);
    }
    ~GLibLogCatcher() { g_log_remove_handler(domain_, handler_); }
    GLibLogCatcher(const GLibLogCatcher &) = delete;
    GLibLogCatcher &operator=(const GLibLogCatcher &) = delete;

    QStringList messages() const {
        const QMutexLocker lock(&mutex_);
        return messages_;
    }

private:
    static void note(const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        auto *self = static_cast<GLibLogCatcher *>(data);
        const QMutexLocker lock(&self->mutex_);
        self->messages_ << QString::fromUtf8(message).trimmed();
    }

    const char *domain_;
    guint handler_ = 0;
    mutable QMutex mutex_;
    QStringList messages_;
};
