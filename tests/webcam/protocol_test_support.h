#pragma once

#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_json.h"

#include <QByteArray>
#include <QString>
#include <QTest>
#include <initializer_list>

// Table rows of the strict reader tests: a valid record changed by a few JSON Patch operations, and the
// message the reader must fail with (empty: it must accept).
namespace protocol_test {

inline QByteArray set(const char *path, const QByteArray &json) {
    return QByteArray(R"({"op":"add","path":")") + path + R"(","value":)" + json + '}';
}

inline QByteArray drop(const char *path) {
    return QByteArray(R"({"op":"remove","path":")") + path + R"("})";
}

inline QByteArray patch(std::initializer_list<QByteArray> operations) {
    QByteArray out = "[";
    for (const QByteArray &operation : operations)
        out += (out.size() > 1 ? "," : "") + operation;
    return out + ']';
}

inline Json patched(const Json &base, const QByteArray &operations) {
    return base.patch(Json::parse(operations.toStdString()));
}

inline QByteArray quoted(const QString &text) {
    return QByteArray::fromStdString(Json(text.toStdString()).dump());
}

// The message of the FormatError that read throws, or an empty text when it returns.
template <typename Read> QString failureOf(Read read) {
    try {
        read();
        return {};
    } catch (const FormatError &e) {
        return e.message();
    }
}

// The table columns and rows every reader test uses.
inline void addColumns() {
    QTest::addColumn<QByteArray>("operations");
    QTest::addColumn<QString>("message");
}
inline void row(const char *name, const QByteArray &operations, const char *message) {
    QTest::newRow(name) << operations << QString::fromLatin1(message);
}
inline const char *accepted = "";

// Applies the row's operations to the base record and checks the reader's verdict.
template <typename Read> void checkRow(const QByteArray &base, Read read) {
    QFETCH(QByteArray, operations);
    QFETCH(QString, message);
    const Json value = patched(Json::parse(base.toStdString()), operations);
    QCOMPARE(failureOf([&] { read(value); }), message);
}

// What a reader accepts must come back unchanged through its writer and the body text.
template <typename T, typename Encode, typename Parse>
void checkRoundTrip(const T &record, Encode encode, Parse parse) {
    const QByteArray text = encodeProtocolJson(encode(record));
    const T back = parse(decodeProtocolJson(text));
    QVERIFY(back == record);
    QCOMPARE(encodeProtocolJson(encode(back)), text);
}

} // namespace protocol_test
