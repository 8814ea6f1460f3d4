/*
 * Keeps its own copy of the log's lines and turns each change of the log into row removals and
 * insertions. The notifier's changed signal leads to follow, which compares the copy with the
 * log's state and edits it between the begin and end calls the view relies on. Copying reads the
 * same copy, so the clipboard matches the rows; clearing only asks the notifier and leaves the
 * rows to follow.
 */
#include "ui/network/network_log_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/app_prompts.h"
#include "net/network_log_notifier.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Null before the container exists or once it is disposed; the model then stays empty and clearing
// does nothing.
NetworkLogNotifier *appNetworkLog() {
    AppContainer *container = AppContainer::global();
    return container && !container->isDisposed() ? &container->get<NetworkLogNotifier>() : nullptr;
}

} // namespace

NetworkLogModel::NetworkLogModel(QObject *parent) : NetworkLogModel(appNetworkLog(), parent) {}

NetworkLogModel::NetworkLogModel(NetworkLogNotifier *log, QObject *parent)
    : QAbstractListModel(parent), log_(log) {
    if (!log_)
        return;
    // Lines logged before the model existed show at once, and follow has a base to compare with.
    entries_ = log_->state();
    connect(log_, &Notifier::changed, this, &NetworkLogModel::follow);
}

// A flat list: a valid parent is a row, and rows have no children.
int NetworkLogModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant NetworkLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const LogEntry &entry = entries_.at(index.row());
    switch (role) {
    case PrefixRole:
        return shownPrefix(entry);
    case TextRole:
        return entry.log;
    default:
        return {};
    }
}

QHash<int, QByteArray> NetworkLogModel::roleNames() const {
    return {{PrefixRole, "linePrefix"}, {TextRole, "lineText"}};
}

void NetworkLogModel::follow() {
    const QList<LogEntry> &next = log_->state();
    const int before = count();
    // The usual change appends lines and may drop the oldest: move the rows rather than resetting the
    // view, which would jump back to the top.
    qsizetype dropped = -1;
    if (!next.isEmpty()) {
        // Finds how many of the oldest lines went: the first start whose remaining lines equal the
        // head of the new list. From A B C to B C D, start 0 fails and start 1 matches, so one row
        // is removed and D is inserted.
        for (qsizetype start = 0; start < entries_.size(); ++start) {
            const qsizetype overlap = entries_.size() - start;
            if (overlap <= next.size() &&
                std::equal(entries_.cbegin() + start, entries_.cend(), next.cbegin())) {
                dropped = start;
                break;
            }
        }
        // There is no overlap to find in an empty model; 0 sends the first lines to the insertion
        // below.
        if (entries_.isEmpty())
            dropped = 0;
    }
    if (dropped < 0) {
        beginResetModel();
        entries_ = next;
        endResetModel();
    } else {
        if (dropped > 0) {
            beginRemoveRows({}, 0, int(dropped) - 1);
            entries_.remove(0, dropped);
            endRemoveRows();
        }
        if (next.size() > entries_.size()) {
            // What remains is now the head of next, so assigning the whole list adds only the
            // tail.
            beginInsertRows({}, int(entries_.size()), int(next.size()) - 1);
            entries_ = next;
            endInsertRows();
        }
    }
    // One line dropped and one added leaves the count as it was, and no signal is sent.
    if (count() != before)
        Q_EMIT countChanged();
}

QString NetworkLogModel::shownPrefix(const LogEntry &entry) {
    const QDateTime local = entry.timestamp.toDateTime().toLocalTime();
    return QLatin1Char('[') + local.time().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("] ");
}

QString NetworkLogModel::copiedText(const QList<LogEntry> &entries) {
    QStringList lines;
    lines.reserve(entries.size());
    for (const LogEntry &entry : entries)
        lines.append(QLatin1Char('[') + entry.timestamp.toIso() + QStringLiteral("] ") + entry.log);
    return lines.join(QLatin1Char('\n'));
}

void NetworkLogModel::copyNetworkLog() {
    try {
        QGuiApplication::clipboard()->setText(copiedText(entries_));
        AppContainer *container = AppContainer::global();
        if (auto prompts = container ? container->get<AppPromptsHolder>().get() : nullptr)
            prompts->showMessage(currentTranslations().common().copiedToClipboard());
    } catch (...) {
        Logger(QStringLiteral("NetworkLog"))
            .warning(QStringLiteral("Could not copy the network log"), errorText(std::current_exception()));
    }
}

void NetworkLogModel::clearNetworkLog() {
    if (log_)
        log_->clearNetworkLog();
}
