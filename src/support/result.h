#pragma once
// A value or the error that kept it from being learned. Functions that ask a
// host for something return one, so the error travels with the answer to the
// worker that asked, never through state shared by all threads.
//
// An error names the Windows code (0 when there is none, e.g. an answer that
// makes no sense), the text for the user, the host asked and the step that
// asked. The host and the step may be filled by the caller that knows them
// (WithContext).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvane {

struct Error {
  std::uint32_t code = 0;
  std::string text;
  std::string host;
  std::string step;

  // "step: text (error N) [host]" with the empty parts left out.
  std::string Describe() const {
    std::string out = step.empty() ? text : step + ": " + text;
    if (code != 0) out += " (error " + std::to_string(code) + ")";
    if (!host.empty()) out += " [" + host + "]";
    return out;
  }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on ok() / !ok(); asking the wrong one is a programming error
  // (std::bad_variant_access).
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

  // Fills the host and step of an error that lacks them.
  Result&& WithContext(const std::string& host, const std::string& step) && {
    if (!ok()) {
      Error& e = std::get<1>(v_);
      if (e.host.empty()) e.host = host;
      if (e.step.empty()) e.step = step;
    }
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace quorvane
