/*
 * Backs the accent colour dialog: turns picks, typed codes and the dynamic colour switch into
 * changes on the container's AccentColorWriter, and reads the shown colour back from it. The
 * writer's change signal is passed on, so the view also follows changes made elsewhere. Picks may
 * wait in the writer until a flush, which the end of a drag, closing and destruction force.
 * Without a container or writer, edits do nothing and a fallback is shown.
 */
#include "ui/settings/accent_color_dialog_model.h"

#include "core/app_container.h"
#include "core/dynamic_colors.h"
#include "core/logging.h"
#include "core/theme/color_scheme.h"
#include "ui/settings/accent_color_writer.h"
#include "ui/shell/navigator.h"

#include <QRegularExpression>

namespace {
Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}
} // namespace

AccentColorDialogModel::AccentColorDialogModel(QObject *parent)
    : QObject(parent), container_(AppContainer::global()) {
    try {
        if (container_) {
            writer_ = &container_->get<AccentColorWriter>();
            connect(writer_, &AccentColorWriter::changed, this, &AccentColorDialogModel::changed);
        }
    } catch (...) {
        uiLog().severe(QStringLiteral("The accent colour dialog cannot read the app's state"),
                       errorText(std::current_exception()));
        // With both pointers empty every method takes its no-op or fallback path, so the dialog
        // still opens.
        container_ = nullptr;
    }
}

AccentColorDialogModel::~AccentColorDialogModel() {
    // Closed in the middle of a drag: its last colour is stored now.
    if (writer_)
        writer_->flush();
}

QVariant AccentColorDialogModel::initialColor() const {
    return colorAtOpen_ ? QVariant(*colorAtOpen_) : QVariant();
}

void AccentColorDialogModel::setInitialColor(const QVariant &color) {
    const QColor c = color.value<QColor>();
    // An undefined or unreadable value counts as no colour, and so does never setting it; cancel()
    // then removes the stored colour.
    colorAtOpen_ = color.isValid() && c.isValid() ? std::optional<QColor>(c) : std::nullopt;
    Q_EMIT initialColorChanged();
}

QColor AccentColorDialogModel::color() const {
    const std::shared_ptr<const DynamicColors> dynamic = container_ ? container_->dynamicColors() : nullptr;
    return primaryKeyColor(writer_ ? writer_->current() : std::nullopt, dynamic);
}

QString AccentColorDialogModel::code() const {
    // name() gives "#2196f3"; dropping the '#' and raising the case gives "2196F3".
    return color().name(QColor::HexRgb).mid(1).toUpper();
}

bool AccentColorDialogModel::dynamicColor() const {
    return !writer_ || !writer_->current();
}

const QList<QRgb> &AccentColorDialogModel::swatches() {
    static const QList<QRgb> list = {
        0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3, 0xFF03A9F4,
        0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39, 0xFFFFEB3B, 0xFFFFC107,
        0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF9E9E9E, 0xFF607D8B, 0xFF000000, 0xFFFFFFFF,
    };
    return list;
}

QVariantList AccentColorDialogModel::palette() const {
    QVariantList out;
    for (QRgb rgb : swatches())
        out.append(QColor::fromRgba(rgb));
    return out;
}

std::optional<QColor> AccentColorDialogModel::parseColorCode(const QString &text) {
    static const QRegularExpression code(QStringLiteral("^#?([0-9A-Fa-f]{6})$"));
    const QRegularExpressionMatch match = code.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern guarantees six hex digits, so toUInt cannot fail: " #2196f3 " is trimmed,
    // captured as 2196f3 and becomes 0xFF2196F3. Three-digit codes and codes with alpha do not
    // match.
    return QColor::fromRgb(QRgb(0xFF000000u | match.captured(1).toUInt(nullptr, 16)));
}

void AccentColorDialogModel::pick(const QColor &color) {
    // rgb() forces alpha to 255, so a translucent colour is stored opaque. The change may still be
    // waiting in the writer until commit().
    if (writer_ && color.isValid())
        writer_->change(QColor::fromRgb(color.rgb()));
}

void AccentColorDialogModel::commit() {
    if (writer_)
        writer_->flush();
}

bool AccentColorDialogModel::pickCode(const QString &text) {
    const std::optional<QColor> parsed = parseColorCode(text);
    if (!parsed)
        return false;
    pick(*parsed);
    commit();
    return true;
}

void AccentColorDialogModel::toggleDynamicColor() {
    if (!writer_)
        return;
    // A picked colour is dropped for none, which means dynamic; from none it becomes the built-in
    // fallback, not the colour picked before.
    writer_->change(writer_->current() ? std::nullopt
                                       : std::optional<QColor>(QColor::fromRgba(fallbackPrimaryColor)));
    writer_->flush();
}

void AccentColorDialogModel::cancel() {
    if (!container_)
        return;
    // Popping may take this model with the dialog's view.
    const QPointer<AccentColorWriter> writer = writer_;
    // Copied before the pop, as members may not be read after it. If the pop destroys this model,
    // its destructor flushes an unfinished drag first, so the restore below comes later and wins.
    const std::optional<QColor> colorAtOpen = colorAtOpen_;
    AppContainer &container = *container_;
    try {
        container.get<Navigator>().pop();
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not close the accent colour dialog: ") +
                        errorText(std::current_exception()));
    }
    // The dialog is closed; the colour it opened with goes back (none: the key is removed).
    if (writer) {
        writer->change(colorAtOpen);
        writer->flush();
    }
}

void AccentColorDialogModel::ok() {
    // Stored before popping, since the pop may destroy this model; a failed pop leaves the colour
    // stored.
    commit();
    if (!container_)
        return;
    try {
        container_->get<Navigator>().pop(true);
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not close the accent colour dialog: ") +
                        errorText(std::current_exception()));
    }
}
