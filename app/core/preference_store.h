#pragma once

#include "core/errors.h"
#include "core/store_file_system.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class PreferenceStoreError : public AppError {
public:
    using AppError::AppError;
};

// The typed key-value preference store: bool, 64-bit int, double, text and list of texts, kept in one
// JSON file (QSettings' INI form would lose the types). Reads come from the in-memory copy taken at
// opening; every write changes that copy at once and then replaces the file atomically. The file holds
// the device's private key, so it is created 0600 in a 0700 directory.
class PreferenceStore {
public:
    using Value = std::variant<bool, qint64, double, QString, QStringList>;

    // Reads the file (a missing file is an empty store). Fails with PreferenceStoreError when the file
    // cannot be read or is not a store; the error names the position and kind of a fault, never the
    // content. Writes go through fileSystem (the real one when null), which must outlive the store.
    static std::shared_ptr<PreferenceStore> open(const QString &filePath,
                                                 StoreFileSystem *fileSystem = nullptr);

    const QString &filePath() const { return filePath_; }
    bool contains(const QString &key) const;
    QStringList keys() const;

    // Each returns nothing when the key is absent and fails with TypeError when it holds another type.
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    std::optional<Value> get(const QString &key) const;

    // Each fails with PreferenceStoreError when the file cannot be written, flushed, renamed over the store
    // or its folder flushed; the in-memory copy keeps the change all the same.
    void setBool(const QString &key, bool value) { set(key, value); }
    void setInt(const QString &key, qint64 value) { set(key, value); }
    void setDouble(const QString &key, double value) { set(key, value); }
    void setString(const QString &key, const QString &value) { set(key, value); }
    void setStringList(const QString &key, const QStringList &value) { set(key, value); }
    void set(const QString &key, Value value);
    void remove(const QString &key);
    // Every key goes, in one write.
    void clear();

    // Runs between writing the temporary file and renaming it over the store; a throwing hook stands in
    // for a crash at that point.
    void setBeforeCommitHookForTesting(std::function<void()> hook) { beforeCommit_ = std::move(hook); }

private:
    PreferenceStore(QString filePath, StoreFileSystem &fs) : filePath_(std::move(filePath)), fs_(fs) {}
    void persist();
    template <typename T> std::optional<T> typed(const QString &key, const char *typeName) const;

    QString filePath_;
    StoreFileSystem &fs_;
    std::map<QString, Value> values_;
    std::function<void()> beforeCommit_;
};
