#pragma once

#include "i18n/app_locale.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppContainer;

// The 22 languages for the language picker and the language dialog, each by its badge code and its own
// name, with the stored choice (empty tag = automatic, following the device) and the language in effect.
// Names of languages whose translations are not loaded yet come in as loading finishes.
class LanguageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selectedTag READ selectedTag NOTIFY selectionChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString currentTag READ currentTag NOTIFY currentChanged)
    Q_PROPERTY(QString currentCode READ currentCode NOTIFY currentChanged)
    Q_PROPERTY(QString currentOwnName READ currentOwnName NOTIFY currentChanged)
    Q_PROPERTY(bool canExport READ canExport CONSTANT)
    // Bumped whenever a language's name may read differently (a load finished): bindings over ownNameOf
    // name it to be re-evaluated.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    enum Role { TagRole = Qt::UserRole + 1, CodeRole, OwnNameRole, NameRole };

    explicit LanguageModel(QObject *parent = nullptr);
    LanguageModel(AppContainer *container, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString selectedTag() const;
    // Row of the stored choice; -1 for automatic.
    int selectedIndex() const;
    QString currentTag() const { return languageTag(currentAppLocale()); }
    QString currentCode() const { return badgeCode(currentAppLocale()); }
    QString currentOwnName() const { return languageOwnName(currentAppLocale()); }
    // The translation file export is offered on desktops only.
    bool canExport() const;

    int revision() const { return revision_; }
    Q_INVOKABLE QString codeOf(const QString &tag) const;
    Q_INVOKABLE QString ownNameOf(const QString &tag) const;

    // Loads every language's translations so the rows can show their own names.
    Q_INVOKABLE void loadAllLocales();
    // The dialog's choice: stores and applies it (empty tag = automatic), then emits chosen.
    Q_INVOKABLE void chooseLanguage(const QString &tag);
    // Saves the translation file of the stored choice where the user picks.
    Q_INVOKABLE void exportTranslation();

    // "ZH" for both Chinese locales, else the upper-case language code.
    static QString badgeCode(AppLocale locale);
    // The language's own name, or its tag while its translations are not loaded.
    static QString languageOwnName(AppLocale locale);
    // The first locale with this tag, in declaration order.
    static std::optional<AppLocale> localeOfTag(const QString &tag);

Q_SIGNALS:
    void selectionChanged();
    void currentChanged();
    void revisionChanged();
    // The choice is stored and applied; the dialog closes itself.
    void chosen();

private:
    std::optional<AppLocale> stored() const;

    AppContainer *container_ = nullptr;
    int revision_ = 0;
};
