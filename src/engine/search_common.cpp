#include "engine/search_common.h"

namespace quorvane {

void SearchProgress::StatusText(const std::string& text) {
  if (report_) report_->StatusText(text);
}

void SearchProgress::ProgressText(const std::string& text) {
  if (report_) report_->ProgressText(text, row_);
}

void SearchProgress::Count(LiveCounter counter) {
  int32_t& value = counters_[static_cast<int>(counter)];
  ++value;
  if (report_) report_->Counter(counter, value);
}

void SearchProgress::Damage(std::string description, std::string name) {
  // One note per kind is enough to name the cause; a damaged tree could
  // otherwise produce one per key.
  for (const DamageNote& note : damage_) {
    if (note.description == description) return;
  }
  damage_.push_back({std::move(description), std::move(name)});
}

SharedCriteria::SharedCriteria(std::vector<std::string> lines) : list_(std::move(lines)) {}

bool SharedCriteria::AppendUnlessContained(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (list_.TextContains(line)) return false;
  list_.Add(line);
  version_.fetch_add(1, std::memory_order_release);
  return true;
}

void SharedCriteria::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  list_.Add(line);
  version_.fetch_add(1, std::memory_order_release);
}

bool SharedCriteria::TextContains(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.TextContains(part);
}

std::vector<std::string> SharedCriteria::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.Lines();
}

int SharedCriteria::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.Count();
}

void CriteriaView::Refresh() {
  uint64_t now = shared_.Version();
  if (now == version_) return;
  // Read the version before the lines: an append in between only makes the
  // next Refresh copy again.
  lines_ = shared_.Lines();
  version_ = now;
}

}  // namespace quorvane
