// Result<T>: a value or one error text. Every command body and most helpers
// answer with it; errors are values, never exceptions.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tallowick {

// The error side of a Result: one text, shown to the user unchanged.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // Excluding Error and Result keeps fail(...) and copies from being taken as a value.
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Error> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // An Error converts implicitly, so a function returning Result<T> can return fail(...) directly.
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // The rvalue overloads move the value or error out, so std::move(r).value() avoids a copy.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    // Returns a copy of the value, or the fallback converted to T.
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // On success, std::get throws std::bad_variant_access here.
  const std::string& error() const& { return std::get<1>(v_); }
  std::string&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Index 0 holds the value and 1 the error text; building with std::in_place_index keeps them
  // apart even for Result<std::string>.
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error e) : error_(std::move(e.text)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Precondition: has_value() is false, since error_ is empty on success.
  const std::string& error() const& { return *error_; }
  std::string&& error() && { return std::move(*error_); }

 private:
  std::optional<std::string> error_;
};

// True only for Result specializations, so templates can tell a Result apart.
template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace tallowick
