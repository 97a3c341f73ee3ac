#pragma once
// A WQL subset for the lab's WMI provider: SELECT * | properties FROM class
// [WHERE condition], conditions of comparisons (=, <>, !=, <, >, <=, >=,
// LIKE, IS [NOT] NULL) joined by AND, OR, NOT and brackets. Strings compare
// without regard to case, as WMI does.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quorvane::platform::lab {

struct WqlCondition;

struct WqlQuery {
  std::vector<std::string> properties;  // empty for *
  std::string class_name;
  std::shared_ptr<WqlCondition> where;  // null: every object

  bool Matches(const WmiObject& object) const;
  // Keeps only the selected properties (all for *).
  WmiObject Project(const WmiObject& object) const;
};

// Parses a query; on failure `error` says what is wrong.
bool ParseWql(std::string_view text, WqlQuery* out, std::string* error);

}  // namespace quorvane::platform::lab
