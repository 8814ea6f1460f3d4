#!/usr/bin/env python3
"""Generates the typed translation tree from the English texts.

Every object of en.json is a group (one C++ type each, plus one QObject type that QML reads), every string a
key. A string with placeholders is a template whose arguments, their order and their types come from
ARGUMENTS below: the argument order is part of the API and cannot be read off the English text.

Usage: gen_translations.py <en.json> <output dir>
"""

import json
import os
import re
import sys

# Template keys: their arguments in call order, each a whole number ("int") or a text ("text").
ARGUMENTS = {
    "webcamNumbered": [("number", "int")],
    "previewProfileSummary": [("fps", "text"), ("height", "text"), ("status", "text"), ("width", "text")],
    "itemNotReady": [("status", "text")],
    "webcamCommandFailed": [("code", "text")],
    "deviceOffline": [("deviceName", "text")],
    "savedToGalleryCount": [("count", "int")],
    "savedTo": [("location", "text")],
    "savedToCount": [("location", "text"), ("count", "int")],
    "deleteNamedQuestion": [("name", "text")],
    "deletedPermanentlyCount": [("count", "int")],
    "deleteResult": [("deleted", "int"), ("failed", "int")],
    "pairWithNamedQuestion": [("deviceName", "text")],
    "waitingForApprovalOn": [("deviceName", "text")],
    "pairingRequestSentTo": [("deviceName", "text")],
    "pairedWith": [("deviceName", "text")],
    "couldNotPairWith": [("deviceName", "text")],
    "pairingInvalidResponse": [("deviceName", "text")],
    "pairingFailedWithCode": [("code", "int"), ("deviceName", "text")],
    "pairingBusy": [("deviceName", "text")],
    "pairingDeclined": [("deviceName", "text")],
    "unavailableOn": [("platform", "text")],
    "portOptionalHint": [("port", "int")],
    "versionLabel": [("version", "text")],
    "isRecordingYourWebcam": [("deviceName", "text")],
    "isViewingYourWebcam": [("deviceName", "text")],
}

ROOT_PLAIN = ["productName", "languageName"]
LIST_KEY = "deviceTypes"
PLACEHOLDER = re.compile(r"\{(\w+)\}")


# Keys that are C++ keywords get a trailing underscore in C++; QML still sees the key's own name.
CPP_KEYWORDS = {"delete", "default", "new", "and", "or", "not", "this", "switch", "case", "class", "private"}


def ident(key):
    return key + "_" if key in CPP_KEYWORDS else key


def pascal(name):
    return name[0].upper() + name[1:]


class Group:
    def __init__(self, path, obj):
        self.path = path  # ["records", "status"]
        self.plain = []  # (key, index)
        self.templates = []  # (key, index)
        self.children = []  # (field name, Group)
        self.obj = obj

    @property
    def type_name(self):
        return "".join(pascal(p) for p in self.path) + "Translations"

    @property
    def qml_type_name(self):
        return "".join(pascal(p) for p in self.path) + "Texts"


def cpp_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif code < 0x20 or code > 0x7E:
            out.append("\\u%04X" % code if code <= 0xFFFF else "\\U%08X" % code)
        else:
            out.append(ch)
    return 'u"' + "".join(out) + '"'


def build(english):
    plain_keys = []  # (path text, english)
    template_keys = []  # (path text, english, arguments)
    seen = set()

    def add_key(key):
        if key in seen:
            sys.exit("duplicate key " + key)
        seen.add(key)

    for key in ROOT_PLAIN:
        add_key(key)
        plain_keys.append((key, english[key]))
    device_types = english[LIST_KEY]
    if len(device_types) != 6:
        sys.exit("deviceTypes needs six texts")
    add_key(LIST_KEY)

    def walk(path, obj):
        group = Group(path, obj)
        for key, value in obj.items():
            if isinstance(value, dict):
                group.children.append((key, walk(path + [key], value)))
                continue
            if not isinstance(value, str):
                sys.exit("not a text: " + ".".join(path + [key]))
            add_key(key)
            full = ".".join(path + [key])
            names = PLACEHOLDER.findall(value)
            if key in ARGUMENTS:
                arguments = ARGUMENTS[key]
                if sorted(names) != sorted(n for n, _ in arguments):
                    sys.exit("placeholders of %s differ from its arguments" % key)
                group.templates.append((key, len(template_keys)))
                template_keys.append((full, value, arguments))
            else:
                if names:
                    sys.exit("%s has placeholders but no arguments" % key)
                group.plain.append((key, len(plain_keys)))
                plain_keys.append((full, value))
        return group

    roots = []
    for key, value in english.items():
        if key in ROOT_PLAIN or key == LIST_KEY:
            continue
        if not isinstance(value, dict):
            sys.exit("unexpected root key " + key)
        roots.append((key, walk([key], value)))
    missing = set(ARGUMENTS) - seen
    if missing:
        sys.exit("arguments for unknown keys: " + ", ".join(sorted(missing)))
    return plain_keys, template_keys, device_types, roots


def all_groups(roots):
    for _, group in roots:
        yield group
        yield from all_groups(group.children)


def cpp_arg_type(kind):
    return "qint64" if kind == "int" else "QString"


def cpp_arg_to_text(name, kind):
    return "QString::number(args.%s)" % name if kind == "int" else "args." + name


def generate_header(plain_keys, template_keys, roots):
    groups = list(all_groups(roots))
    out = []
    w = out.append
    w("// Generated from assets/i18n/en.json by tools/i18n/gen_translations.py; do not edit.")
    w("#pragma once")
    w("")
    w('#include "i18n/translation_table.h"')
    w("")
    w("#include <QString>")
    w("#include <QStringList>")
    w("#include <memory>")
    w("")
    w("namespace translation_keys {")
    w("inline constexpr int plainCount = %d;" % len(plain_keys))
    w("inline constexpr int templateCount = %d;" % len(template_keys))
    w("} // namespace translation_keys")
    w("")
    for group in reversed(groups):  # children before parents
        w("class %s {" % group.type_name)
        w("public:")
        w("    explicit %s(const TextTable *texts) : texts_(texts) {}" % group.type_name)
        w("    %s(const %s &) = delete;" % (group.type_name, group.type_name))
        w("    %s &operator=(const %s &) = delete;" % (group.type_name, group.type_name))
        w("")
        for key, index in group.plain:
            w("    const QString &%s() const { return texts_->plain[%d]; }" % (ident(key), index))
        for key, index in group.templates:
            arguments = template_keys[index][2]
            w("    struct %sArgs {" % pascal(key))
            for name, kind in arguments:
                w("        %s %s;" % (cpp_arg_type(kind), name))
            w("    };")
            w("    QString %s(const %sArgs &args) const;" % (key, pascal(key)))
        for field, child in group.children:
            w("    const %s &%s() const;" % (child.type_name, field))
        w("")
        w("private:")
        w("    const TextTable *texts_;")
        for field, child in group.children:
            w("    mutable std::unique_ptr<%s> %s_;" % (child.type_name, field))
        w("};")
        w("")
    w("// The texts of one locale. Groups are created on first read and kept; keys read the locale's table,")
    w("// which falls back to English key by key.")
    w("class AppTranslations {")
    w("public:")
    w("    explicit AppTranslations(std::shared_ptr<const TextTable> texts);")
    w("    ~AppTranslations();")
    w("    AppTranslations(const AppTranslations &) = delete;")
    w("    AppTranslations &operator=(const AppTranslations &) = delete;")
    w("")
    w("    const TranslationMeta &meta() const { return meta_; }")
    for index, (key, _) in enumerate(plain_keys[: len(ROOT_PLAIN)]):
        w("    const QString &%s() const { return texts_->plain[%d]; }" % (key, index))
    w("    // Indexed by DeviceType; a new list on every read.")
    w("    QStringList %s() const { return texts_->deviceTypes; }" % LIST_KEY)
    for field, group in roots:
        w("    const %s &%s() const;" % (group.type_name, field))
    w("")
    w("private:")
    w("    std::shared_ptr<const TextTable> texts_;")
    w("    TranslationMeta meta_;")
    for field, group in roots:
        w("    mutable std::unique_ptr<%s> %s_;" % (group.type_name, field))
    w("};")
    return "\n".join(out) + "\n"


def generate_source(plain_keys, template_keys, device_types, roots):
    groups = list(all_groups(roots))
    out = []
    w = out.append
    w("// Generated from assets/i18n/en.json by tools/i18n/gen_translations.py; do not edit.")
    w('#include "i18n/app_translations.h"')
    w("")
    w("namespace {")
    w("")
    w("const char *const plainPaths[] = {")
    for path, _ in plain_keys:
        w('    "%s",' % path)
    w("};")
    w("const char16_t *const plainEnglish[] = {")
    for _, text in plain_keys:
        w("    %s," % cpp_string(text))
    w("};")
    for index, (_, _, arguments) in enumerate(template_keys):
        w("const char *const arguments%d[] = {%s};" % (index, ", ".join('"%s"' % n for n, _ in arguments)))
    w("const TemplateKeyInfo templateKeys[] = {")
    for index, (path, text, arguments) in enumerate(template_keys):
        w('    {"%s", arguments%d, %d, %s},' % (path, index, len(arguments), cpp_string(text)))
    w("};")
    w("const char16_t *const deviceTypesEnglish[] = {%s};" % ", ".join(cpp_string(t) for t in device_types))
    w("")
    w("} // namespace")
    w("")
    w("const TranslationCatalog &translationCatalog() {")
    w("    static const TranslationCatalog catalog{plainPaths, plainEnglish, translation_keys::plainCount,")
    w("                                            templateKeys, translation_keys::templateCount,")
    w('                                            "%s", deviceTypesEnglish, 6};' % LIST_KEY)
    w("    return catalog;")
    w("}")
    w("")

    def lazy(owner, field, child, source):
        w("const %s &%s::%s() const {" % (child.type_name, owner, field))
        w("    if (!%s_)" % field)
        w("        %s_ = std::make_unique<%s>(%s);" % (field, child.type_name, source))
        w("    return *%s_;" % field)
        w("}")
        w("")

    for group in groups:
        for key, index in group.templates:
            arguments = template_keys[index][2]
            w("QString %s::%s(const %sArgs &args) const {" % (group.type_name, key, pascal(key)))
            values = ", ".join(cpp_arg_to_text(n, k) for n, k in arguments)
            w("    return texts_->templates[%d].format({%s});" % (index, values))
            w("}")
            w("")
        for field, child in group.children:
            lazy(group.type_name, field, child, "texts_")
    w("AppTranslations::AppTranslations(std::shared_ptr<const TextTable> texts)")
    w("    : texts_(std::move(texts)), meta_{texts_->locale, {}} {}")
    w("")
    w("AppTranslations::~AppTranslations() = default;")
    w("")
    for field, group in roots:
        lazy("AppTranslations", field, group, "texts_.get()")
    return "\n".join(out)


def generate_qml_header(template_keys, roots):
    groups = list(all_groups(roots))
    out = []
    w = out.append
    w("// Generated from assets/i18n/en.json by tools/i18n/gen_translations.py; do not edit.")
    w("#pragma once")
    w("")
    w("#include <QObject>")
    w("#include <QString>")
    w("#include <QStringList>")
    w("")
    for group in reversed(groups):
        w("class %s : public QObject {" % group.qml_type_name)
        w("    Q_OBJECT")
        for key, _ in group.plain:
            w("    Q_PROPERTY(QString %s READ %s NOTIFY changed)" % (key, ident(key)))
        for field, child in group.children:
            # Notifying, though the object stays: a binding that calls a template through it re-evaluates.
            w("    Q_PROPERTY(%s *%s READ %s NOTIFY changed)" % (child.qml_type_name, field, field))
        w("public:")
        w("    explicit %s(QObject *parent);" % group.qml_type_name)
        for key, _ in group.plain:
            w("    QString %s() const;" % ident(key))
        for key, index in group.templates:
            params = ", ".join(
                "%s %s" % ("qint64" if k == "int" else "const QString &", n) for n, k in template_keys[index][2]
            )
            w("    Q_INVOKABLE QString %s(%s) const;" % (key, params))
        for field, child in group.children:
            w("    %s *%s() const { return %s_; }" % (child.qml_type_name, field, field))
        w("")
        w("Q_SIGNALS:")
        w("    void changed();")
        if group.children:
            w("")
            w("private:")
            for field, child in group.children:
                w("    %s *%s_;" % (child.qml_type_name, field))
        w("};")
        w("")
    w("// What QML reads: the texts of the active locale. Every property notifies when the locale changes,")
    w("// so each binding re-evaluates; templates are functions taking their arguments in order, and a binding")
    w("// that calls one re-evaluates through the notifying group it reads on the way.")
    w("class Texts : public QObject {")
    w("    Q_OBJECT")
    for key in ROOT_PLAIN:
        w("    Q_PROPERTY(QString %s READ %s NOTIFY changed)" % (key, key))
    w("    Q_PROPERTY(QStringList %s READ %s NOTIFY changed)" % (LIST_KEY, LIST_KEY))
    for field, group in roots:
        w("    Q_PROPERTY(%s *%s READ %s NOTIFY changed)" % (group.qml_type_name, field, field))
    w("public:")
    w("    explicit Texts(QObject *parent = nullptr);")
    for key in ROOT_PLAIN:
        w("    QString %s() const;" % key)
    w("    QStringList %s() const;" % LIST_KEY)
    for field, group in roots:
        w("    %s *%s() const { return %s_; }" % (group.qml_type_name, field, field))
    w("")
    w("Q_SIGNALS:")
    w("    void changed();")
    w("")
    w("private:")
    w("    void notifyAll();")
    for field, group in roots:
        w("    %s *%s_;" % (group.qml_type_name, field))
    w("};")
    return "\n".join(out) + "\n"


def generate_qml_source(template_keys, roots):
    groups = list(all_groups(roots))
    out = []
    w = out.append
    w("// Generated from assets/i18n/en.json by tools/i18n/gen_translations.py; do not edit.")
    w('#include "i18n/texts_object.h"')
    w("")
    w('#include "i18n/app_locale_settings.h"')
    w('#include "i18n/app_translations.h"')
    w("")

    def accessor(group):
        return "currentTranslations()" + "".join(".%s()" % p for p in group.path)

    for group in groups:
        inits = "".join(", %s_(new %s(this))" % (f, c.qml_type_name) for f, c in group.children)
        w("%s::%s(QObject *parent) : QObject(parent)%s {}" % (group.qml_type_name, group.qml_type_name, inits))
        w("")
        for key, _ in group.plain:
            w("QString %s::%s() const {" % (group.qml_type_name, ident(key)))
            w("    return %s.%s();" % (accessor(group), ident(key)))
            w("}")
            w("")
        for key, index in group.templates:
            arguments = template_keys[index][2]
            params = ", ".join("%s %s" % ("qint64" if k == "int" else "const QString &", n) for n, k in arguments)
            w("QString %s::%s(%s) const {" % (group.qml_type_name, key, params))
            fields = ", ".join(".%s = %s" % (n, n) for n, _ in arguments)
            w("    return %s.%s({%s});" % (accessor(group), key, fields))
            w("}")
            w("")
    inits = "".join(", %s_(new %s(this))" % (f, g.qml_type_name) for f, g in roots)
    w("Texts::Texts(QObject *parent) : QObject(parent)%s {" % inits)
    w("    connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, this, &Texts::notifyAll);")
    w("}")
    w("")
    for key in ROOT_PLAIN:
        w("QString Texts::%s() const {" % key)
        w("    return currentTranslations().%s();" % key)
        w("}")
        w("")
    w("QStringList Texts::%s() const {" % LIST_KEY)
    w("    return currentTranslations().%s();" % LIST_KEY)
    w("}")
    w("")
    w("void Texts::notifyAll() {")
    w("    Q_EMIT changed();")

    def emit(expr, group):
        w("    Q_EMIT %s->changed();" % expr)
        for field, child in group.children:
            emit("%s->%s()" % (expr, field), child)

    for field, group in roots:
        emit("%s_" % field, group)
    w("}")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        english = json.load(source)
    plain_keys, template_keys, device_types, roots = build(english)
    target = os.path.join(sys.argv[2], "i18n")
    os.makedirs(target, exist_ok=True)
    write_if_changed(os.path.join(target, "app_translations.h"), generate_header(plain_keys, template_keys, roots))
    write_if_changed(
        os.path.join(target, "app_translations.cpp"),
        generate_source(plain_keys, template_keys, device_types, roots),
    )
    write_if_changed(os.path.join(target, "texts_object.h"), generate_qml_header(template_keys, roots))
    write_if_changed(os.path.join(target, "texts_object.cpp"), generate_qml_source(template_keys, roots))


if __name__ == "__main__":
    main()
