/*
 * Checks PatternMatcher, an automaton built from containing and equal entries, against plain
 * std::string searches on case-folded copies. The first test fills two matchers with the same
 * random entries and builds one with no argument and one with allow_dense_table false. It then
 * compares ContainsAnyFolded on both, and EqualsAnyFolded, StartsWithAnyFolded and Matches on the
 * first, with find, rfind and equality over random text of up to twelve characters. The second
 * test checks by hand that an empty containing entry leaves the matcher empty, and that Matches
 * ignores case.
 */
#include "protection/pattern_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/text.h"

namespace quorvane::protection {
namespace {

// Both query paths of the automaton against plain substring and equality
// tests, on random entries over a small alphabet (so that entries overlap,
// nest and share suffixes, which is where failure links go wrong).
TEST(PatternMatcherTest, AgreesWithPlainSearchOnRandomEntries) {
  std::mt19937 rng(12345);
  // Two letters in both cases make folding matter, and the backslash, blank and percent sign are
  // the characters of the path entries used in these tests.
  const std::string alphabet = "abAB\\ %";
  auto random_text = [&](int max_len) {
    std::string s;
    const int len = std::uniform_int_distribution<int>(0, max_len)(rng);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> containing, equal;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) containing.push_back(random_text(5));
    for (int i = 0; i < 2; ++i) equal.push_back(random_text(4));
    PatternMatcher dense, sparse;
    for (auto* m : {&dense, &sparse}) {
      for (const auto& e : containing) m->AddContaining(e);
      for (const auto& e : equal) m->AddEqual(e);
    }
    dense.Build();
    sparse.Build(/*allow_dense_table=*/false);
    for (int q = 0; q < 50; ++q) {
      const std::string text = random_text(12);
      const std::string folded = FoldCase(text);
      bool contains = false, equals = false, starts = false;
      for (const auto& e : containing) {
        // An empty entry is left out of the expected answer, because the second test expects such
        // an entry to match nothing.
        if (e.empty()) continue;
        contains = contains || folded.find(FoldCase(e)) != std::string::npos;
        starts = starts || folded.rfind(FoldCase(e), 0) == 0;
      }
      for (const auto& e : equal) equals = equals || folded == FoldCase(e);
      SCOPED_TRACE("text '" + text + "' round " + std::to_string(round));
      EXPECT_EQ(dense.ContainsAnyFolded(folded), contains);
      EXPECT_EQ(sparse.ContainsAnyFolded(folded), contains);
      EXPECT_EQ(dense.EqualsAnyFolded(folded), equals);
      EXPECT_EQ(dense.StartsWithAnyFolded(folded), starts);
      // Matches takes the unfolded text and answers for either kind of entry.
      EXPECT_EQ(dense.Matches(text), contains || equals);
    }
  }
}

TEST(PatternMatcherTest, EmptyEntryContainsNothingAndCaseIsIgnored) {
  PatternMatcher m;
  m.AddContaining("");
  m.Build();
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(m.Matches("anything"));

  PatternMatcher n;
  n.AddContaining("\\WinSxS");
  n.AddEqual("%AppData%\\Microsoft");
  n.Build();
  EXPECT_TRUE(n.Matches("\\\\H\\C$\\WINDOWS\\winsxs\\x86_a\\b.dll"));
  EXPECT_TRUE(n.Matches("%appdata%\\MICROSOFT"));
  EXPECT_FALSE(n.Matches("%appdata%\\Microsoft\\Acme"));
  EXPECT_FALSE(n.Matches(""));
}

}  // namespace
}  // namespace quorvane::protection
