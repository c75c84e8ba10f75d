/*
 * Checks the types of JSON configuration values and turns a mismatch into std::invalid_argument
 * whose message names the field and shows the value. Fields wraps one object with a location
 * prefix, so each lookup by key either falls back when the key is absent or checks what it finds.
 */
#include "sim/checked_values.h"

namespace sim {

std::string ShownValue(const nlohmann::json& value) {
  constexpr std::size_t kShown = 40;
  // One line, all ASCII, with bad UTF-8 replaced, so the cut cannot split a character: a 60-byte
  // dump shows its first 40 bytes and "...".
  std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text;
}

bool CheckedBool(const nlohmann::json& value, std::string_view name) {
  if (!value.is_boolean()) {
    throw std::invalid_argument(std::string(name) +
                                " has the wrong type: it must be true or false, not " +
                                ShownValue(value));
  }
  return value.get<bool>();
}

std::string CheckedText(const nlohmann::json& value, std::string_view name, std::size_t max_size) {
  if (!value.is_string()) {
    throw std::invalid_argument(std::string(name) + " has the wrong type: it must be a text, not " +
                                ShownValue(value));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > max_size) {
    throw std::invalid_argument(std::string(name) + " must be a text of at most " +
                                std::to_string(max_size) + " bytes");
  }
  return text;
}

Fields::Fields(const nlohmann::json& object, std::string where)
    : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) {
    // An empty location names the top level in this message.
    throw std::invalid_argument((where_.empty() ? std::string("the top level") : where_) +
                                " must be an object");
  }
}

bool Fields::Bool(std::string_view key, bool fallback) const {
  return Has(key) ? CheckedBool(object_.at(key), Name(key)) : fallback;
}

std::string Fields::Text(std::string_view key, std::string fallback, std::size_t max_size) const {
  return Has(key) ? CheckedText(object_.at(key), Name(key), max_size) : fallback;
}

std::string Fields::Name(std::string_view key) const {
  // Location "\"aspi\"" and key latency_ms give "\"aspi\" \"latency_ms\""; an empty location gives
  // only the quoted key.
  std::string name = where_;
  if (!name.empty()) name += ' ';
  name += '"';
  name += key;
  name += '"';
  return name;
}

std::invalid_argument Fields::Error(std::string_view key, std::string_view what) const {
  return std::invalid_argument(Name(key) + " " + std::string(what));
}

}  // namespace sim
