#pragma once

#include <optional>
#include <type_traits>
#include <utility>

// Copy-with arguments. A model's `Changes` holds a std::optional per ordinary field (left out or
// std::nullopt keeps the old value) and a NullableChange per nullable field, which also needs a way to
// say "make it absent":
//   favorite.copyWith({.alias = name, .editedAlias = clear})
// Every member of a `Changes` has a `{}` initialiser, so naming only some of them does not trip
// -Wmissing-field-initializers.

struct ClearValue {
    explicit constexpr ClearValue(int) {}
};
// Clears a nullable field in a copy-with.
inline constexpr ClearValue clear{0};

template <typename T> class NullableChange {
public:
    // Keeps the old value.
    constexpr NullableChange() = default;
    constexpr NullableChange(ClearValue) : kind_(Kind::set) {}
    template <typename U>
    requires std::is_constructible_v<T, U &&> NullableChange(U &&value)
        : kind_(Kind::set), value_(T(std::forward<U>(value))) {}
    // Sets the field to exactly this: a value, or absent.
    static NullableChange to(std::optional<T> value) {
        NullableChange change;
        change.kind_ = Kind::set;
        change.value_ = std::move(value);
        return change;
    }

    std::optional<T> applyTo(const std::optional<T> &old) const { return kind_ == Kind::keep ? old : value_; }

private:
    enum class Kind { keep, set };
    Kind kind_ = Kind::keep;
    std::optional<T> value_;
};
