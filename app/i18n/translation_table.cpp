/*
 * Builds the table of texts for a locale from its JSON file, with English beneath it. The catalog
 * fixes the order of keys, and the position of a key there is its index in the table. English is
 * built once from the catalog; another locale starts as a copy of it and has entries replaced
 * where the file holds a usable value. Template texts are split on loading, so formatting only
 * joins pieces. Problems are collected by key path and handed out if the caller asks for them.
 */
#include "i18n/translation_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The order matters: a name's position here becomes the slot number in a parsed template, and so
// the position of its value when formatting.
QStringList argumentNames(const TemplateKeyInfo &key) {
    QStringList names;
    for (int i = 0; i < key.argumentCount; ++i)
        names.append(QString::fromLatin1(key.arguments[i]));
    return names;
}

// Follows a dotted key path through nested objects; undefined when a step is missing.
QJsonValue lookUp(const QJsonObject &root, const char *path) {
    const QStringList steps = QString::fromLatin1(path).split(QLatin1Char('.'));
    QJsonValue value = root;
    for (const QString &step : steps) {
        // A text where an object is expected ends the walk as undefined. If "records.status" is a
        // text, "records.status.statusFailed" therefore counts as missing, not as invalid.
        if (!value.isObject())
            return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(step);
    }
    return value;
}

// Every key path the catalog knows, objects on the way included, to tell keys a file should not have.
QStringList unknownPaths(const QJsonObject &object, const QString &prefix, const QSet<QString> &known) {
    QStringList unknown;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString path = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        // Objects are entered but not reported themselves, so an empty unknown object goes
        // unnoticed. If the known key "a.b" holds an object with "c" in it, "a.b.c" is reported as
        // unknown.
        if (it->isObject())
            unknown += unknownPaths(it->toObject(), path, known);
        else if (!known.contains(path))
            unknown.append(path);
    }
    return unknown;
}

QSet<QString> knownPaths(const TranslationCatalog &catalog) {
    QSet<QString> known;
    for (int i = 0; i < catalog.plainCount; ++i)
        known.insert(QString::fromLatin1(catalog.plainPaths[i]));
    for (int i = 0; i < catalog.templateCount; ++i)
        known.insert(QString::fromLatin1(catalog.templates[i].path));
    known.insert(QString::fromLatin1(catalog.listPath));
    return known;
}

} // namespace

// With the arguments count and total, "{count} of {total}" gives the pieces "", " of " and "" with
// slots 0 and 1. The empty pieces are kept so that piece i + 1 follows slot i.
std::optional<TextTemplate> TextTemplate::parse(const QString &text, const QStringList &arguments) {
    TextTemplate parsed;
    QString piece;
    QList<bool> seen(arguments.size(), false);
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        const int slot = int(arguments.indexOf(text.mid(open + 1, close - open - 1)));
        if (slot < 0) {
            // Only the brace is consumed, because a placeholder may start before the closing brace
            // just found. With the argument name, "{x {name}}" first looks up "x {name", fails,
            // and goes on after the first brace; it ends as "{x ", slot 0, "}".
            piece += text.mid(at, open + 1 - at); // literal brace; look again right after it
            at = open + 1;
            continue;
        }
        if (seen[slot])
            return std::nullopt;
        seen[slot] = true;
        piece += text.mid(at, open - at);
        parsed.pieces.append(piece);
        parsed.slots.append(slot);
        piece.clear();
        at = close + 1;
    }
    piece += text.mid(at);
    parsed.pieces.append(piece);
    // Repeats were refused above, so equal counts mean that each argument was found once.
    if (parsed.slots.size() != arguments.size())
        return std::nullopt;
    return parsed;
}

// The values stand in the order of the argument names given to parse, one for each, whatever order
// the text uses. Pieces "", " of ", "" with slots 1, 0 and values "3", "9" give "9 of 3". A parsed
// template has at least one piece, which the call to first() relies on.
QString TextTemplate::format(std::initializer_list<QString> values) const {
    const QString *args = values.begin();
    qsizetype length = 0;
    for (const QString &piece : pieces)
        length += piece.size();
    for (int slot : slots)
        length += args[slot].size();
    QString out;
    out.reserve(length);
    out += pieces.first();
    for (qsizetype i = 0; i < slots.size(); ++i) {
        out += args[slots[i]];
        out += pieces[i + 1];
    }
    return out;
}

std::shared_ptr<const TextTable> englishTextTable() {
    static const std::shared_ptr<const TextTable> english = [] {
        const TranslationCatalog &catalog = translationCatalog();
        auto table = std::make_shared<TextTable>();
        table->locale = AppLocale::en;
        table->plain.reserve(size_t(catalog.plainCount));
        for (int i = 0; i < catalog.plainCount; ++i)
            table->plain.push_back(QString::fromUtf16(catalog.plainEnglish[i]));
        table->templates.reserve(size_t(catalog.templateCount));
        for (int i = 0; i < catalog.templateCount; ++i) {
            const TemplateKeyInfo &key = catalog.templates[i];
            // The generator has checked every English template against its arguments.
            table->templates.push_back(
                *TextTemplate::parse(QString::fromUtf16(key.english), argumentNames(key)));
        }
        for (int i = 0; i < catalog.listCount; ++i)
            table->deviceTypes.append(QString::fromUtf16(catalog.listEnglish[i]));
        return std::shared_ptr<const TextTable>(std::move(table));
    }();
    return english;
}

std::shared_ptr<const TextTable> parseTextTable(AppLocale locale, const QByteArray &json,
                                                TextTableIssues *issues) {
    const TranslationCatalog &catalog = translationCatalog();
    const std::shared_ptr<const TextTable> english = englishTextTable();
    // A copy, since the English table is shared. A key that fails below simply keeps the English
    // entry it already has, and the vectors already have the catalog's sizes.
    auto table = std::make_shared<TextTable>(*english);
    table->locale = locale;
    TextTableIssues found;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonObject root = document.object(); // empty unless the file holds an object

    // Undefined means the path is not there. A value of the wrong kind, JSON null included, is
    // invalid.
    auto note = [&](const char *path, const QJsonValue &value) {
        (value.isUndefined() ? found.missing : found.invalid).append(QString::fromLatin1(path));
    };
    for (int i = 0; i < catalog.plainCount; ++i) {
        const QJsonValue value = lookUp(root, catalog.plainPaths[i]);
        if (value.isString())
            table->plain[size_t(i)] = value.toString();
        else
            note(catalog.plainPaths[i], value);
    }
    for (int i = 0; i < catalog.templateCount; ++i) {
        const TemplateKeyInfo &key = catalog.templates[i];
        const QJsonValue value = lookUp(root, key.path);
        // A text whose placeholders do not match ends up without a template too; as its value is
        // defined, it is noted as invalid.
        const auto parsed =
            value.isString() ? TextTemplate::parse(value.toString(), argumentNames(key)) : std::nullopt;
        if (parsed)
            table->templates[size_t(i)] = *parsed;
        else
            note(key.path, value);
    }
    const QJsonValue list = lookUp(root, catalog.listPath);
    const QJsonArray items = list.toArray();
    // The list is taken whole or not at all: a wrong length or one entry that is not a text leaves
    // the full English list. Mixing languages within the list is thereby avoided.
    bool listOk = list.isArray() && items.size() == catalog.listCount;
    for (const QJsonValue &item : items)
        listOk = listOk && item.isString();
    if (listOk) {
        for (int i = 0; i < catalog.listCount; ++i)
            table->deviceTypes[i] = items[i].toString();
    } else {
        note(catalog.listPath, list);
    }
    found.unknown = unknownPaths(root, {}, knownPaths(catalog));
    if (issues)
        *issues = found;
    return table;
}
