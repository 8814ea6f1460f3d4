#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The two bundled icon fonts: Google's Material Icons and the community Material Design Icons.
enum class IconFont { material, community };

struct IconGlyph {
    IconFont font = IconFont::material;
    char32_t glyph = 0;
};

// The one table of the screens' icons. Screens name an icon by the code point they were designed with
// (those of the material set are not the code points of Google's font, so each maps to Google's glyph of
// the same meaning; the community font's code points are its own) or, where no code point was given, by a
// short name. Unknown icons give nothing; the QML side then draws no glyph rather than a wrong one.
std::optional<IconGlyph> iconForCode(char32_t code, IconFont font = IconFont::material);
std::optional<IconGlyph> iconForName(const QString &name);
// Every entry of the table, for the check that each glyph exists in its font.
struct IconTableEntry {
    char32_t code;
    IconFont mentionFont;
    const char *name;
    IconGlyph glyph;
};
const std::vector<IconTableEntry> &iconTable();

QString iconFontFamily(IconFont font);
// Registers the bundled fonts with the application (once); false when one of them could not be loaded.
bool loadIconFonts();

// QML's view of the table: `Icons.code(0xE16A)`, `Icons.community(0xF050E)`, `Icons.named("filter")` give
// {text, family}; the IconGlyph component wraps them.
class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString materialFamily READ materialFamily CONSTANT)
    Q_PROPERTY(QString communityFamily READ communityFamily CONSTANT)
public:
    using QObject::QObject;
    QString materialFamily() const { return iconFontFamily(IconFont::material); }
    QString communityFamily() const { return iconFontFamily(IconFont::community); }
    Q_INVOKABLE QVariantMap code(int code) const;
    Q_INVOKABLE QVariantMap community(int code) const;
    Q_INVOKABLE QVariantMap named(const QString &name) const;
};
