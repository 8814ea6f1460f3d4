#include "webcam/protocol/protocol_json.h"

#include "webcam/protocol/format_error.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

const QString invalidJson = QStringLiteral("Invalid JSON");
const QString invalidObjectShape = QStringLiteral("Invalid object shape");

// Builds the value without recursion, refusing duplicate keys and deep nesting as soon as they appear.
// The parser's own DOM builders silently keep the last of two equal keys.
class StrictDomBuilder {
public:
    explicit StrictDomBuilder(Json &root) : root_(root) {}

    const QString *failure() const { return failure_; }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return add(Json(v)); }
    bool string(Json::string_t &v) { return add(Json(std::move(v))); }
    bool binary(Json::binary_t &) { return fail(invalidJson); }

    bool start_object(std::size_t) { return open(Json::object(), true); }
    bool key(Json::string_t &k) {
        if (!keys_.back().insert(k).second)
            return fail(invalidObjectShape);
        // Keys are unique by the check above, so append instead of the map's linear lookup.
        auto &members = *containers_.back()->get_ptr<Json::object_t *>();
        members.Json::object_t::Container::emplace_back(std::move(k), nullptr);
        slot_ = &members.back().second;
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        containers_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array(), false); }
    bool end_array() {
        containers_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        return fail(invalidJson);
    }

private:
    Json *place(Json &&value) {
        if (containers_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json &top = *containers_.back();
        if (top.is_array()) {
            top.get_ptr<Json::array_t *>()->push_back(std::move(value));
            return &top.get_ptr<Json::array_t *>()->back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool add(Json &&value) {
        place(std::move(value));
        return true;
    }
    bool open(Json &&container, bool isObject) {
        if (int(containers_.size()) >= maxProtocolJsonDepth)
            return fail(invalidJson);
        containers_.push_back(place(std::move(container)));
        if (isObject)
            keys_.emplace_back();
        return true;
    }
    bool fail(const QString &message) {
        failure_ = &message;
        return false;
    }

    Json &root_;
    // The open containers, innermost last. Only the innermost one grows, so the pointers stay valid.
    std::vector<Json *> containers_;
    std::vector<std::unordered_set<std::string>> keys_;
    Json *slot_ = nullptr;
    const QString *failure_ = nullptr;
};

void writeSorted(const Json &value, Json &out) {
    if (value.is_object()) {
        std::vector<std::pair<std::u16string, const Json::object_t::value_type *>> members;
        for (const auto &member : *value.get_ptr<const Json::object_t *>())
            members.emplace_back(QString::fromStdString(member.first).toStdU16String(), &member);
        std::stable_sort(members.begin(), members.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        out = Json::object();
        auto &target = *out.get_ptr<Json::object_t *>();
        for (const auto &[sortKey, member] : members) {
            target.Json::object_t::Container::emplace_back(member->first, nullptr);
            writeSorted(member->second, target.back().second);
        }
    } else if (value.is_array()) {
        out = Json::array();
        for (const auto &item : value) {
            out.push_back(nullptr);
            writeSorted(item, out.back());
        }
    } else {
        out = value;
    }
}

std::string dumpCompact(const Json &value) {
    // Replacing is only reachable for text that did not come from the decoder; never throw from a writer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Json decodeProtocolJson(QByteArrayView utf8) {
    // The parser skips a leading UTF-8 byte-order mark; JSON text on the wire carries none (RFC 8259,
    // section 8.1), and a body that starts with one is not JSON.
    if (utf8.startsWith(QByteArrayView("\xEF\xBB\xBF")))
        throw FormatError(invalidJson);
    Json root;
    StrictDomBuilder builder(root);
    const char *begin = utf8.data();
    const char *end = begin + utf8.size();
    bool ok = false;
    try {
        ok = Json::sax_parse(begin, end, &builder, Json::input_format_t::json, true);
    } catch (const nlohmann::json::exception &) {
        ok = false; // e.g. an object size the parser itself refuses
    }
    if (!ok)
        throw FormatError(builder.failure() ? *builder.failure() : invalidJson);
    return root;
}

Json decodeProtocolJson(const QByteArray &utf8) {
    return decodeProtocolJson(QByteArrayView(utf8));
}

Json decodeProtocolJson(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    return decodeProtocolJson(QByteArrayView(utf8));
}

QByteArray encodeProtocolJson(const Json &value) {
    return QByteArray::fromStdString(dumpCompact(value));
}

QString canonicalJson(const Json &value) {
    Json sorted;
    writeSorted(value, sorted);
    return QString::fromStdString(dumpCompact(sorted));
}
