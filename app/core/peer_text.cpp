#include "core/peer_text.h"

#include <QList>

namespace {

constexpr char16_t lre = u'\u202A', rle = u'\u202B', pdf = u'\u202C', lro = u'\u202D', rlo = u'\u202E';
constexpr char16_t lri = u'\u2066', rli = u'\u2067', fsi = u'\u2068', pdi = u'\u2069';

} // namespace

QString isolatePeerText(const QString &text) {
    // A stray closer would end our isolate early, an unclosed opener would keep it open past the name:
    // drop the first, close the second.
    QString out;
    out.reserve(text.size() + 4);
    out.append(QChar(fsi));
    // Open embeddings and isolates, innermost last (false: embedding or override, true: isolate).
    QList<bool> open;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == lre || u == rle || u == lro || u == rlo) {
            open.append(false);
        } else if (u == lri || u == rli || u == fsi) {
            open.append(true);
        } else if (u == pdf) {
            if (open.isEmpty() || open.last())
                continue;
            open.removeLast();
        } else if (u == pdi) {
            const qsizetype isolate = open.lastIndexOf(true);
            if (isolate < 0)
                continue;
            // A closed isolate also closes the embeddings opened inside it.
            open.resize(isolate);
        }
        out.append(c);
    }
    while (!open.isEmpty())
        out.append(QChar(open.takeLast() ? pdi : pdf));
    out.append(QChar(pdi));
    return out;
}
