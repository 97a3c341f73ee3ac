#pragma once
// Tests one text against many entries at once, without regard to case.
//
// The filter prunes result lists of 100,000 lines against lists of hundreds
// of fragments; testing every fragment against every line would cost tens of
// millions of substring searches per operation. The "contains" entries are
// compiled into one Aho-Corasick automaton over case-folded bytes, so a line
// is tested against all of them in one pass over its bytes; the "equals"
// entries go into a hash set of folded texts.
//
// A matcher is filled and built once and then only read: any number of
// threads may query it at the same time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane::protection {

class PatternMatcher {
 public:
  PatternMatcher() = default;

  // Entries are taken as they stand (the caller trims when its rule says
  // so). An empty entry matches nothing.
  void AddContaining(std::string_view entry);
  void AddEqual(std::string_view entry);
  void AddContaining(std::span<const std::string_view> entries);
  void AddEqual(std::span<const std::string_view> entries);
  // Compiles the automaton; call after the last Add and before any query.
  // Without the dense table (large automatons, or to test that path) queries
  // follow the trie edges and failure links instead.
  void Build(bool allow_dense_table = true);

  // The text must already be folded (FoldCase).
  bool ContainsAnyFolded(std::string_view folded) const;
  bool EqualsAnyFolded(std::string_view folded) const;
  // True when some "contains" entry is a prefix of the folded text.
  bool StartsWithAnyFolded(std::string_view folded) const;
  bool MatchesFolded(std::string_view folded) const {
    return EqualsAnyFolded(folded) || ContainsAnyFolded(folded);
  }
  // Folds text first.
  bool Matches(std::string_view text) const;

  bool empty() const { return equal_.empty() && !has_patterns_; }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> next;  // trie edges
    std::int32_t fail = 0;
    bool terminal = false;  // an entry ends here
    bool output = false;    // an entry ends here or at a suffix of this node
  };

  std::int32_t Child(std::int32_t node, unsigned char c) const;

  std::unordered_set<std::string, StringHash, std::equal_to<>> equal_;
  std::vector<Node> nodes_{Node{}};
  bool has_patterns_ = false;

  // Dense transition table over byte classes when it fits; otherwise the
  // queries follow trie edges and failure links.
  std::array<std::uint16_t, 256> byte_class_{};
  std::size_t class_count_ = 0;
  std::vector<std::int32_t> delta_;
  std::vector<std::uint8_t> output_;
};

}  // namespace quorvane::protection
