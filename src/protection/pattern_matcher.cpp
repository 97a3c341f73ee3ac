/*
 * Matches one folded text against many entries: "contains" entries share a byte trie that Build
 * turns into an Aho-Corasick automaton, and "equals" entries sit in a hash set of folded texts.
 * The Add methods only grow the trie and the set. Build then sets failure links, output flags and,
 * when it fits, a dense transition table over byte classes. ContainsAnyFolded walks that table
 * when it exists and otherwise the trie edges and failure links, so Build must follow the last Add
 * and precede every query.
 */
#include "protection/pattern_matcher.h"

#include <algorithm>
#include <deque>

#include "support/text.h"

namespace quorvane::protection {
namespace {

// Above this many table cells (4 bytes each) the dense table is skipped.
constexpr std::size_t kMaxDenseCells = std::size_t{4} << 20;

}  // namespace

void PatternMatcher::AddEqual(std::string_view entry) {
  // The entry is folded on insert so that lookups can take already folded text; a duplicate entry
  // leaves the set unchanged.
  equal_.insert(FoldCase(entry));
}

void PatternMatcher::AddContaining(std::string_view entry) {
  // An empty entry would mark the root terminal, so it is dropped before the trie is touched.
  if (entry.empty()) return;
  const std::string folded = FoldCase(entry);
  std::int32_t node = 0;
  for (const char ch : folded) {
    const auto c = static_cast<unsigned char>(ch);
    std::int32_t child = Child(node, c);
    if (child < 0) {
      child = static_cast<std::int32_t>(nodes_.size());
      nodes_[static_cast<std::size_t>(node)].next.emplace_back(c, child);
      nodes_.emplace_back();
    }
    node = child;
  }
  nodes_[static_cast<std::size_t>(node)].terminal = true;
  has_patterns_ = true;
}

void PatternMatcher::AddContaining(std::span<const std::string_view> entries) {
  for (const std::string_view e : entries) AddContaining(e);
}

void PatternMatcher::AddEqual(std::span<const std::string_view> entries) {
  for (const std::string_view e : entries) AddEqual(e);
}

std::int32_t PatternMatcher::Child(std::int32_t node, unsigned char c) const {
  // Edges are kept unsorted, so lookup is linear in the node's fan-out; -1 means there is no edge.
  for (const auto& [byte, child] : nodes_[static_cast<std::size_t>(node)].next) {
    if (byte == c) return child;
  }
  return -1;
}

void PatternMatcher::Build(bool allow_dense_table) {
  // Failure links in breadth-first order, so a node's link target is done
  // before the node itself.
  std::vector<std::int32_t> order;
  order.reserve(nodes_.size());
  std::deque<std::int32_t> queue;
  nodes_[0].fail = 0;
  nodes_[0].output = nodes_[0].terminal;
  for (const auto& edge : nodes_[0].next) {
    nodes_[static_cast<std::size_t>(edge.second)].fail = 0;
    queue.push_back(edge.second);
  }
  while (!queue.empty()) {
    const std::int32_t u = queue.front();
    queue.pop_front();
    order.push_back(u);
    Node& un = nodes_[static_cast<std::size_t>(u)];
    // The fail target is shallower, so its output flag is already final here. With entries "he"
    // and "shell", node "she" fails to "he" and becomes an output node.
    un.output = un.terminal || nodes_[static_cast<std::size_t>(un.fail)].output;
    for (const auto& [c, v] : un.next) {
      std::int32_t f = un.fail;
      std::int32_t target = -1;
      // Climbs failure links from u's fail node until one has an edge on c. That child is v's
      // longest proper suffix in the trie, or else the root.
      while (true) {
        const std::int32_t ch = Child(f, c);
        if (ch >= 0 && ch != v) {
          target = ch;
          break;
        }
        if (f == 0) break;
        f = nodes_[static_cast<std::size_t>(f)].fail;
      }
      nodes_[static_cast<std::size_t>(v)].fail = target < 0 ? 0 : target;
      queue.push_back(v);
    }
  }

  // Byte classes: every byte used by some entry gets its own class, all
  // other bytes share class 0 (they always lead back to the root).
  byte_class_.fill(0);
  // Entries "ab" and "b" put a in class 1 and b in class 2, so class_count_ is 3; class 0 holds
  // all other bytes.
  class_count_ = 1;
  for (const Node& n : nodes_) {
    for (const auto& edge : n.next) {
      if (byte_class_[edge.first] == 0) byte_class_[edge.first] = static_cast<std::uint16_t>(class_count_++);
    }
  }
  delta_.clear();
  output_.clear();
  // kMaxDenseCells is 4 << 20 cells, or 16 MiB of int32. Above it, or when the caller refuses the
  // table, delta_ stays empty.
  if (allow_dense_table && nodes_.size() * class_count_ <= kMaxDenseCells) {
    delta_.assign(nodes_.size() * class_count_, 0);
    output_.resize(nodes_.size());
    std::vector<unsigned char> byte_of_class(class_count_, 0);
    for (int b = 0; b < 256; ++b) {
      if (byte_class_[static_cast<std::size_t>(b)] != 0) {
        byte_of_class[byte_class_[static_cast<std::size_t>(b)]] = static_cast<unsigned char>(b);
      }
    }
    auto fill = [&](std::int32_t u) {
      const Node& un = nodes_[static_cast<std::size_t>(u)];
      output_[static_cast<std::size_t>(u)] = un.output ? 1 : 0;
      const std::size_t row = static_cast<std::size_t>(u) * class_count_;
      const std::size_t fail_row = static_cast<std::size_t>(un.fail) * class_count_;
      for (std::size_t k = 1; k < class_count_; ++k) {
        const std::int32_t ch = Child(u, byte_of_class[k]);
        // A missing edge copies the fail node's entry, which is already complete because fill runs
        // in breadth-first order. The root's missing edges and every class-0 column stay 0.
        delta_[row + k] = ch >= 0 ? ch : (u == 0 ? 0 : delta_[fail_row + k]);
      }
    };
    fill(0);
    for (const std::int32_t u : order) fill(u);
  }
}

bool PatternMatcher::ContainsAnyFolded(std::string_view folded) const {
  if (!has_patterns_) return false;
  if (!delta_.empty()) {
    std::size_t state = 0;
    for (const char ch : folded) {
      state = static_cast<std::size_t>(
          delta_[state * class_count_ + byte_class_[static_cast<unsigned char>(ch)]]);
      if (output_[state]) return true;
    }
    return false;
  }
  std::int32_t state = 0;
  for (const char ch : folded) {
    const auto c = static_cast<unsigned char>(ch);
    std::int32_t next = Child(state, c);
    while (next < 0 && state != 0) {
      state = nodes_[static_cast<std::size_t>(state)].fail;
      next = Child(state, c);
    }
    state = next < 0 ? 0 : next;
    if (nodes_[static_cast<std::size_t>(state)].output) return true;
  }
  return false;
}

bool PatternMatcher::StartsWithAnyFolded(std::string_view folded) const {
  std::int32_t state = 0;
  for (const char ch : folded) {
    state = Child(state, static_cast<unsigned char>(ch));
    // Only trie edges are followed, never failure links, so a match must start at byte 0.
    if (state < 0) return false;
    if (nodes_[static_cast<std::size_t>(state)].terminal) return true;
  }
  return false;
}

bool PatternMatcher::EqualsAnyFolded(std::string_view folded) const {
  // The transparent hash and equal_to<> let find take the view without building a std::string.
  return !equal_.empty() && equal_.find(folded) != equal_.end();
}

bool PatternMatcher::Matches(std::string_view text) const {
  if (empty()) return false;
  return MatchesFolded(FoldCase(text));
}

}  // namespace quorvane::protection
