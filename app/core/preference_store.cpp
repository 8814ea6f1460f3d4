/*
 * Loads a JSON object into a typed in-memory map once, at opening, and answers reads from that map
 * alone. Setting, removing or clearing edits the map first and then calls persist(), which
 * rewrites the whole file from it. After a failed write the map is ahead of the file, and the next
 * successful write carries the earlier change to disk too. There is no locking, so calls from
 * several threads need outside ordering.
 */
#include "core/preference_store.h"

#include "core/model_mapping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using nlohmann::ordered_json;

namespace {

// errno lasts only until a later call changes it, so this must run straight after the failing
// call.
QString osError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Error texts never quote the store's content: it holds the private key. Keys are named only when they
// have the shape of the names this app writes (lower-case snake case, per-peer keys with lower-case hex).
QString keyForMessage(const QString &key) {
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9_]{1,80}$"));
    return plainName.match(key).hasMatch() ? QStringLiteral("Preference \"%1\"").arg(key)
                                           : QStringLiteral("A preference");
}

// Picks the type from the number's form in the text: 5 becomes a 64-bit integer, 5.0 a double.
PreferenceStore::Value valueFromJson(const QString &key, const ordered_json &j) {
    if (j.is_boolean())
        return j.get<bool>();
    // Must come before the signed check, which also accepts unsigned numbers: 9223372036854775808
    // would pass it and wrap to a negative value.
    if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        throw PreferenceStoreError(keyForMessage(key) + QStringLiteral(" holds an integer past 64 bits"));
    if (j.is_number_integer())
        return qint64(j.get<int64_t>());
    if (j.is_number_float())
        return j.get<double>();
    if (j.is_string())
        return QString::fromStdString(j.get<std::string>());
    if (j.is_array()) {
        QStringList list;
        for (const auto &item : j) {
            if (!item.is_string())
                throw PreferenceStoreError(keyForMessage(key) + QStringLiteral(" holds a list of non-texts"));
            list.append(QString::fromStdString(item.get<std::string>()));
        }
        return list;
    }
    // Null and nested objects end here, and one such value makes open() fail for the whole file.
    throw PreferenceStoreError(keyForMessage(key) + QStringLiteral(" has an unsupported type"));
}

ordered_json valueToJson(const PreferenceStore::Value &value) {
    return std::visit(
        [](const auto &v) -> ordered_json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<V, QStringList>) {
                ordered_json arr = ordered_json::array();
                for (const QString &s : v)
                    arr.push_back(s.toStdString());
                return arr;
            } else {
                // bool, qint64 and double convert directly; a whole double is written as 5.0, so
                // it reads back as a double.
                return v;
            }
        },
        value);
}

// One write may take fewer bytes than asked: if 60 of 100 go through, the next round offers the
// remaining 40. An interrupted call wrote nothing and is tried again at the same offset.
void writeAll(StoreFileSystem &fs, int fd, const std::string &data, const QString &path) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = fs.write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PreferenceStoreError(QStringLiteral("Cannot write %1: %2").arg(path, osError()));
        }
        written += size_t(n);
    }
}

} // namespace

std::shared_ptr<PreferenceStore> PreferenceStore::open(const QString &filePath, StoreFileSystem *fileSystem) {
    std::shared_ptr<PreferenceStore> store(
        new PreferenceStore(filePath, fileSystem ? *fileSystem : StoreFileSystem::posix()));
    QFile file(filePath);
    if (!file.exists())
        return store;
    if (!file.open(QIODevice::ReadOnly))
        throw PreferenceStoreError(QStringLiteral("Cannot read %1: %2").arg(filePath, file.errorString()));
    const QByteArray bytes = file.readAll();
    ordered_json root;
    try {
        root = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const ordered_json::exception &e) {
        // The parser's own message quotes the bytes it last read: keep only where and what kind.
        throw PreferenceStoreError(
            QStringLiteral("%1 is not a preference store: %2").arg(filePath, jsonFaultText(e, bytes.size())));
    }
    // A list or a bare number is valid JSON too, but has no keys to load.
    if (!root.is_object())
        throw PreferenceStoreError(QStringLiteral("%1 is not a preference store").arg(filePath));
    for (const auto &[key, value] : root.items()) {
        const QString k = QString::fromStdString(key);
        store->values_.emplace(k, valueFromJson(k, value));
    }
    return store;
}

bool PreferenceStore::contains(const QString &key) const {
    return values_.count(key) != 0;
}

QStringList PreferenceStore::keys() const {
    QStringList out;
    for (const auto &[key, value] : values_)
        out.append(key);
    return out;
}

std::optional<PreferenceStore::Value> PreferenceStore::get(const QString &key) const {
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

template <typename T>
std::optional<T> PreferenceStore::typed(const QString &key, const char *typeName) const {
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    // The match is exact, with no conversion: a stored 5 answers getInt() but makes getDouble()
    // throw.
    if (const T *v = std::get_if<T>(&it->second))
        return *v;
    throw TypeError(
        QStringLiteral("Preference \"%1\" is not of type %2").arg(key, QString::fromLatin1(typeName)));
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const {
    return typed<bool>(key, "bool");
}
std::optional<qint64> PreferenceStore::getInt(const QString &key) const {
    return typed<qint64>(key, "int");
}
std::optional<double> PreferenceStore::getDouble(const QString &key) const {
    return typed<double>(key, "double");
}
std::optional<QString> PreferenceStore::getString(const QString &key) const {
    return typed<QString>(key, "String");
}
std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const {
    return typed<QStringList>(key, "List<String>");
}

void PreferenceStore::set(const QString &key, Value value) {
    values_.insert_or_assign(key, std::move(value));
    persist();
}

void PreferenceStore::remove(const QString &key) {
    // Removing an absent key leaves the file untouched, and does not create one.
    if (values_.erase(key) == 0)
        return;
    persist();
}

void PreferenceStore::clear() {
    values_.clear();
    persist();
}

void PreferenceStore::persist() {
    ordered_json root = ordered_json::object();
    // The map iterates in key order and ordered_json keeps it, so equal contents give identical
    // files.
    for (const auto &[key, value] : values_)
        root[key.toStdString()] = valueToJson(value);
    const std::string data = root.dump(2) + "\n";

    const QFileInfo info(filePath_);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir))
        throw PreferenceStoreError(QStringLiteral("Cannot create %1").arg(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0700);

    // Write a sibling temporary file, flush it to disk, rename it over the store, then flush the folder
    // so that the rename itself survives a power loss: a crash at any point leaves either the old or the
    // new file, never a torn one.
    const QString tmpPath = filePath_ + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    // A temporary file left by an interrupted run would block the exclusive creation below. The
    // result is ignored because usually there is none to delete.
    fs_.unlink(tmpName);
    const int fd = fs_.createExclusive(tmpName, 0600);
    if (fd < 0)
        throw PreferenceStoreError(QStringLiteral("Cannot create %1: %2").arg(tmpPath, osError()));
    bool fdOpen = true;
    try {
        writeAll(fs_, fd, data, tmpPath);
        if (fs_.fsync(fd) != 0)
            throw PreferenceStoreError(QStringLiteral("Cannot flush %1: %2").arg(tmpPath, osError()));
        // Cleared before the call because a close that reports an error may still have released
        // the descriptor; a second close in the handler could then hit an unrelated file that
        // reuses the number.
        fdOpen = false;
        if (fs_.close(fd) != 0)
            throw PreferenceStoreError(QStringLiteral("Cannot close %1: %2").arg(tmpPath, osError()));
        // The temporary file is complete and closed here while the old store is still in place; a
        // throwing hook takes the same clean-up path as a failed rename.
        if (beforeCommit_)
            beforeCommit_();
        if (fs_.rename(tmpName, QFile::encodeName(filePath_)) != 0)
            throw PreferenceStoreError(QStringLiteral("Cannot replace %1: %2").arg(filePath_, osError()));
    } catch (...) {
        // The rename comes last in the try block, so the old store file is still in place whenever
        // this runs.
        if (fdOpen)
            fs_.close(fd);
        fs_.unlink(tmpName);
        throw;
    }
    // The new file is already in place here, so an error from now on means only that the rename
    // may not survive a power loss; nothing is rolled back.
    const int dirFd = fs_.openDirectory(QFile::encodeName(dir));
    if (dirFd < 0)
        throw PreferenceStoreError(QStringLiteral("Cannot open %1: %2").arg(dir, osError()));
    // EINVAL: the file system cannot flush folders; there is nothing more to do there.
    const bool flushed = fs_.fsync(dirFd) == 0 || errno == EINVAL;
    // Taken before closing the folder, since close can overwrite errno.
    const QString flushError = flushed ? QString() : osError();
    fs_.close(dirFd);
    if (!flushed)
        throw PreferenceStoreError(QStringLiteral("Cannot flush %1: %2").arg(dir, flushError));
}
