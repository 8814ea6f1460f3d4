#pragma once

#include "core/model_mapping.h"

#include <QList>
#include <QStringList>
#include <initializer_list>
#include <iterator>
#include <utility>

// A map from text keys to model values that keeps the order in which keys arrived: a new key goes to the
// end, a value stored under a key that is already there keeps that key's place. The order is what JSON
// and the text form show and what iteration follows. Equality and hash are those of a map (the same
// keys with equal values), as reordering never happens without a change of content. It maps itself to
// JSON the way a model class does, so a model's field can hold it. Lookups are linear: these maps hold
// what one network shows, a few hundred entries at most.
template <Model V> class OrderedMap {
public:
    static constexpr const char *className = "Map";
    using Entry = std::pair<QString, V>;

    // Iterates the values, in order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = V;
        using difference_type = std::ptrdiff_t;
        using pointer = const V *;
        using reference = const V &;

        const_iterator() = default;
        explicit const_iterator(typename QList<Entry>::const_iterator at) : at_(at) {}
        const V &operator*() const { return at_->second; }
        const V *operator->() const { return &at_->second; }
        const_iterator &operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const const_iterator &, const const_iterator &) = default;

    private:
        typename QList<Entry>::const_iterator at_{};
    };

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const Entry &entry : entries)
            insert(entry.first, entry.second);
    }

    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    // Null when the key is absent.
    const V *find(const QString &key) const {
        const qsizetype at = indexOf(key);
        return at < 0 ? nullptr : &entries_[at].second;
    }
    V value(const QString &key, const V &fallback = V()) const {
        const V *found = find(key);
        return found ? *found : fallback;
    }
    QStringList keys() const {
        QStringList out;
        out.reserve(entries_.size());
        for (const Entry &entry : entries_)
            out.append(entry.first);
        return out;
    }

    void insert(const QString &key, V value) { (*this)[key] = std::move(value); }
    // The value under key; a new key gets a default value at the end.
    V &operator[](const QString &key) {
        const qsizetype at = indexOf(key);
        if (at >= 0)
            return entries_[at].second;
        entries_.append(Entry{key, V()});
        return entries_.last().second;
    }
    bool remove(const QString &key) {
        const qsizetype at = indexOf(key);
        if (at < 0)
            return false;
        entries_.removeAt(at);
        return true;
    }

    const_iterator begin() const { return const_iterator(entries_.cbegin()); }
    const_iterator end() const { return const_iterator(entries_.cend()); }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b) {
        if (a.size() != b.size())
            return false;
        for (const Entry &entry : a.entries_) {
            const V *other = b.find(entry.first);
            if (!other || !(*other == entry.second))
                return false;
        }
        return true;
    }

    Json toJson() const {
        Json obj = Json::object();
        for (const Entry &entry : entries_)
            obj[entry.first.toStdString()] = entry.second.toJson();
        return obj;
    }
    static OrderedMap fromJson(const Json &json, const QString &path = {}) {
        if (!json.is_object())
            throw MappingError(path + QStringLiteral(": not an object"));
        OrderedMap out;
        for (const auto &[key, item] : json.items()) {
            const QString name = QString::fromStdString(key);
            out.insert(name, V::fromJson(item, path + QLatin1Char('.') + name));
        }
        return out;
    }
    QString toText() const {
        QStringList parts;
        for (const Entry &entry : entries_)
            parts.append(entry.first + QStringLiteral(": ") + entry.second.toText());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // Independent of the order, like equality.
    size_t hash(size_t seed = 0) const {
        size_t sum = 0;
        for (const Entry &entry : entries_)
            sum += qHash(entry.first, 0) * 31 + entry.second.hash(0);
        return qHash(sum, seed);
    }

private:
    qsizetype indexOf(const QString &key) const {
        for (qsizetype i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key)
                return i;
        return -1;
    }

    QList<Entry> entries_;
};
