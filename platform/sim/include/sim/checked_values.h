// Values of world and state files, each checked for its type and range as
// it is read: a wrong one is refused with the field's name, never converted
// (a negative size turned into a huge one, a float that overflows an
// integer, a text field that fails only when it is first used).
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sim {

// A short form of a refused value for messages: a hostile file may hold a
// huge one.
std::string ShownValue(const nlohmann::json& value);

// One value named `name` in messages (`"resize" width`), as a whole number
// within [min, max]; throws std::invalid_argument otherwise. Floats are
// refused even when whole: no field of a world is a float.
template <std::integral T>
requires(!std::same_as<T, bool>) T
    CheckedInteger(const nlohmann::json& value, std::string_view name,
                   T min = std::numeric_limits<T>::lowest(),
                   T max = std::numeric_limits<T>::max()) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (std::cmp_greater_equal(n, min) && std::cmp_less_equal(n, max)) return static_cast<T>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (std::cmp_greater_equal(n, min) && std::cmp_less_equal(n, max)) return static_cast<T>(n);
  }
  using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
  throw std::invalid_argument(
      std::string(name) + (value.is_number_integer() ? "" : " has the wrong type: it") +
      " must be a whole number from " + std::to_string(static_cast<Wide>(min)) + " to " +
      std::to_string(static_cast<Wide>(max)) + ", not " + ShownValue(value));
}

bool CheckedBool(const nlohmann::json& value, std::string_view name);
std::string CheckedText(const nlohmann::json& value, std::string_view name,
                        std::size_t max_size = std::string::npos);

// The fields of one object of a file; `where` names the object in messages
// (`disk "flash"`, `volume 2`; empty at the top level).
class Fields {
 public:
  // Throws std::invalid_argument unless `object` is an object.
  Fields(const nlohmann::json& object, std::string where);

  bool Has(std::string_view key) const { return object_.contains(key); }
  const nlohmann::json& at(std::string_view key) const { return object_.at(key); }

  // Each gives `fallback` when the field is absent.
  template <std::integral T>
  requires(!std::same_as<T, bool>) T
      Integer(std::string_view key, T fallback, T min = std::numeric_limits<T>::lowest(),
              T max = std::numeric_limits<T>::max())
  const {
    if (!Has(key)) return fallback;
    return CheckedInteger<T>(object_.at(key), Name(key), min, max);
  }
  bool Bool(std::string_view key, bool fallback) const;
  std::string Text(std::string_view key, std::string fallback,
                   std::size_t max_size = std::string::npos) const;

  // The field as messages name it: `disk "flash" "block_size"`.
  std::string Name(std::string_view key) const;
  // A refusal of the field's value.
  std::invalid_argument Error(std::string_view key, std::string_view what) const;

 private:
  const nlohmann::json& object_;
  std::string where_;
};

}  // namespace sim
