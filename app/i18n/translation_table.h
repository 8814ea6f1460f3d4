#pragma once

#include "i18n/app_locale.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <vector>

// A template split at its placeholders: the text pieces around the arguments and, for each gap, which
// argument goes there. Formatting walks the pieces once, so an inserted value is never searched for
// placeholders ("{count}" inside a device name stays as it is).
struct TextTemplate {
    QStringList pieces; // one more than slots
    QList<int> slots;

    // Splits text at the placeholders of the given argument names; nullopt unless each argument stands
    // in it exactly once. Braces around any other word are literal text.
    static std::optional<TextTemplate> parse(const QString &text, const QStringList &arguments);
    QString format(std::initializer_list<QString> values) const;
};

// The texts of one locale, by key index: the generated tree reads them.
struct TextTable {
    AppLocale locale = AppLocale::en;
    std::vector<QString> plain;
    std::vector<TextTemplate> templates;
    QStringList deviceTypes;
};

struct TranslationMeta {
    AppLocale locale = AppLocale::en;
    QMap<QString, QString> overrides;
};

struct TemplateKeyInfo {
    const char *path;
    const char *const *arguments;
    int argumentCount;
    const char16_t *english;
};

// Every key of the tree with its English text; generated from the English translation file.
struct TranslationCatalog {
    const char *const *plainPaths; // "records.status.statusFailed"
    const char16_t *const *plainEnglish;
    int plainCount;
    const TemplateKeyInfo *templates;
    int templateCount;
    const char *listPath;
    const char16_t *const *listEnglish;
    int listCount;
};
const TranslationCatalog &translationCatalog();

// The English table, built once from the catalog.
std::shared_ptr<const TextTable> englishTextTable();

// The keys a locale file lacks or gets wrong (not a text, placeholders that do not match); those keys
// show the English text.
struct TextTableIssues {
    QStringList missing;
    QStringList invalid;
    QStringList unknown;
    bool ok() const { return missing.isEmpty() && invalid.isEmpty() && unknown.isEmpty(); }
};

// Reads a locale's translation file. Keys it lacks or gets wrong fall back to English one by one; a file
// that is no JSON object gives the English texts throughout (reported as all keys missing).
std::shared_ptr<const TextTable> parseTextTable(AppLocale locale, const QByteArray &json,
                                                TextTableIssues *issues = nullptr);
