// Result<T>: a value or an Error.  Result<void>: nothing or an Error.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/error.h"

namespace vantrel {

namespace detail {
// Ends the program with a message naming the misuse (and the error a value
// was asked of); a debug build's answer to a value() on an error or an
// error() on a success, which a release build leaves undefined.
[[noreturn]] void result_misuse(const char* what, const Error* error);
}  // namespace detail

#ifdef NDEBUG
#define VT_RESULT_EXPECT_(cond, what, error) ((void)0)
#else
#define VT_RESULT_EXPECT_(cond, what, error) \
    ((cond) ? (void)0 : ::vantrel::detail::result_misuse(what, error))
#endif

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    // Converting construction from a compatible value (a string literal for
    // Result<std::string>, a derived value, ...).
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, T> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        expect_value();
        return std::get<0>(v_);
    }
    const T& value() const& {
        expect_value();
        return std::get<0>(v_);
    }
    T&& value() && {
        expect_value();
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& {
        VT_RESULT_EXPECT_(!ok(), "error() of a Result that holds a value", nullptr);
        return std::get<1>(v_);
    }
    Error&& error() && {
        VT_RESULT_EXPECT_(!ok(), "error() of a Result that holds a value", nullptr);
        return std::get<1>(std::move(v_));
    }

    // Puts `text` in front of the error, if there is one.
    Result context(std::string text) && {
        if (ok()) return std::move(*this);
        return std::move(*this).error().context(std::move(text));
    }

private:
    void expect_value() const {
        VT_RESULT_EXPECT_(ok(), "value() of a Result that holds an error", std::get_if<1>(&v_));
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }

    const Error& error() const& {
        VT_RESULT_EXPECT_(!ok(), "error() of a Result that holds no error", nullptr);
        return *e_;
    }
    Error&& error() && {
        VT_RESULT_EXPECT_(!ok(), "error() of a Result that holds no error", nullptr);
        return std::move(*e_);
    }

    Result context(std::string text) && {
        if (ok()) return {};
        return std::move(*e_).context(std::move(text));
    }

private:
    std::optional<Error> e_;
};


inline Result<void> ok() { return {}; }

}  // namespace vantrel

#define VT_CONCAT_INNER_(a, b) a##b
#define VT_CONCAT_(a, b) VT_CONCAT_INNER_(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define VT_TRY(expr)                                              \
    do {                                                          \
        auto&& vt_try_result_ = (expr);                           \
        if (!vt_try_result_.ok()) return std::move(vt_try_result_).error(); \
    } while (0)

// `lhs = value of expr`, or returns its error from the enclosing function.
// `lhs` may be a declaration: VT_TRY_ASSIGN(auto text, read_file(p));
#define VT_TRY_ASSIGN(lhs, expr) VT_TRY_ASSIGN_IMPL_(VT_CONCAT_(vt_try_tmp_, __LINE__), lhs, expr)
#define VT_TRY_ASSIGN_IMPL_(tmp, lhs, expr)            \
    auto tmp = (expr);                                 \
    if (!tmp.ok()) return std::move(tmp).error();      \
    lhs = std::move(tmp).value()
