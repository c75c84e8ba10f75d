/*
 * Parses fault rules from a world's JSON and decides, call by call, whether an operation should
 * fail. FromJson checks a rule's keys and values, and Add and Clear change the list under mutex_.
 * Check counts each call against every rule that names its operation and target, then returns the
 * first rule whose window covers that call. Fails and FailsWith report only plain failures; a hit
 * carrying a SCSI status, a moved count or a time-out is left to callers of Check.
 */
#include "sim/faults.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/text.h"
#include "sim/checked_values.h"

namespace sim {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return platform::EqualIgnoringCase(a, b);
}

// The reasons a rule may give, by the names a world file uses.
int ErrorCode(const std::string& name) {
  static const struct {
    const char* name;
    int code;
  } kCodes[] = {{"EACCES", EACCES}, {"EPERM", EPERM},        {"EIO", EIO},       {"ENOENT", ENOENT},
                {"EBUSY", EBUSY},   {"ENODEV", ENODEV},      {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
                {"ENOMEM", ENOMEM}, {"ETIMEDOUT", ETIMEDOUT}};
  for (const auto& known : kCodes) {
    if (name == known.name) return known.code;
  }
  throw std::invalid_argument("fault rule \"errno\" names no reason it knows: \"" + name + "\"");
}

}  // namespace

FaultRule FaultRule::FromJson(const nlohmann::json& rule) {
  if (!rule.is_object()) throw std::invalid_argument("a fault rule must be an object");
  FaultRule r;
  // op is required; the other fields fall back to defaults.
  if (!rule.contains("op") || !rule["op"].is_string()) {
    throw std::invalid_argument("a fault rule needs \"op\", the operation's name");
  }
  Fields fields(rule, "fault rule");
  r.op = fields.Text("op", "");
  r.target = fields.Text("target", "");
  if (fields.Has("when")) {
    std::string when = fields.Text("when", "");
    // "once" sets count to 1 and "always" keeps the default; an explicit "count", read next,
    // overrides either.
    if (when == "once") {
      r.count = 1;
    } else if (when != "always") {
      throw std::invalid_argument("fault rule \"when\" must be \"once\" or \"always\", not \"" +
                                  when + "\"");
    }
  }
  // Example: from 3 and count 2 fail the third and fourth matching calls.
  r.from = fields.Integer<std::uint64_t>("from", r.from);
  r.count = fields.Integer<std::uint64_t>("count", r.count);
  if (r.from == 0) throw std::invalid_argument("fault rule \"from\" counts calls from 1");
  if (fields.Has("status")) r.scsi_status = fields.Integer<std::uint8_t>("status", 0);
  if (fields.Has("moved")) r.moved = fields.Integer<std::uint32_t>("moved", 0);
  if (fields.Has("timeout")) r.timeout = fields.Bool("timeout", false);
  if (fields.Has("errno")) r.error = ErrorCode(fields.Text("errno", ""));
  // Each key is checked against the known list, so one unknown key rejects the whole rule.
  for (const auto& [key, value] : rule.items()) {
    static const char* kKnown[] = {"op",     "target", "when",    "from", "count",
                                   "status", "moved",  "timeout", "errno"};
    if (std::find_if(std::begin(kKnown), std::end(kKnown),
                     [&](const char* k) { return key == k; }) == std::end(kKnown)) {
      throw std::invalid_argument("fault rule has an unknown key \"" + key + "\"");
    }
  }
  return r;
}

void Faults::Add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void Faults::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<FaultRule> Faults::Check(const std::string& op, const std::string& target) {
  std::lock_guard lock(mutex_);
  std::optional<FaultRule> hit;
  // Every matching rule counts every call, even after an earlier rule has hit, so each rule keeps
  // its own count; the first hit in insertion order wins.
  for (auto& rule : rules_) {
    // An empty target matches any target; otherwise targets compare without regard to case.
    if (rule.op != op || (!rule.target.empty() && !SameText(rule.target, target))) continue;
    ++rule.seen;
    // The subtraction happens only once seen >= from, so it cannot wrap.
    bool in_window = rule.seen >= rule.from && rule.seen - rule.from < rule.count;
    if (in_window && !hit) hit = rule;
  }
  return hit;
}

bool Faults::Fails(const std::string& op, const std::string& target) {
  auto hit = Check(op, target);
  return hit && !hit->scsi_status && !hit->moved && !hit->timeout;
}

std::optional<int> Faults::FailsWith(const std::string& op, const std::string& target, int usual) {
  auto hit = Check(op, target);
  if (!hit || hit->scsi_status || hit->moved || hit->timeout) return std::nullopt;
  // The rule's errno reason, when given, replaces the caller's usual code.
  return hit->error.value_or(usual);
}

}  // namespace sim
