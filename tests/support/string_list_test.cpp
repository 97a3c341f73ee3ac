/*
 * Tests TStringList against simple reference definitions. IndexOf is a case-insensitive whole-line
 * lookup that returns the first match. TextContains is a case-insensitive substring search over
 * all lines, each followed by CRLF. Fixed examples cover editing and the edge cases, and a long
 * random run compares every answer with PlainTextContains and PlainIndexOf. Large lists, mass
 * deletion, long texts, many equal lines and concurrent readers check that the internal indexes
 * stay exact as lines are added, replaced and removed.
 */
#include "support/string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/text.h"

namespace quorvane {
namespace {

// The plain definitions the list must agree with.
bool PlainTextContains(const std::vector<std::string>& lines, std::string_view part) {
  std::string text;
  // Each line gets its own CRLF, so a non-empty text always ends with a break, and an empty list
  // gives an empty text.
  for (const auto& l : lines) text += l + "\r\n";
  // Both sides are case-folded, and an empty part is found in any text, including an empty one.
  return FoldCase(text).find(FoldCase(part)) != std::string::npos;
}

int PlainIndexOf(const std::vector<std::string>& lines, std::string_view line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Returns the first case-insensitive match, or -1. An empty query matches only an empty line.
    if (EqualsNoCase(lines[i], line)) return static_cast<int>(i);
  }
  return -1;
}

TEST(TStringListTest, EditsLikeAVclStringList) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("d"), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  // Inserting at Count appends, so index 4 is valid here while the list has four lines.
  list.Insert(4, "e");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  list.Delete(1);
  list.Put(0, "A0");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], "A0");
  EXPECT_EQ(list.Get(3), "e");
  EXPECT_EQ(list.Text(), "A0\r\nc\r\nd\r\ne\r\n");

  // The list has four lines, so index 4 is out of range for reading and for Put. Insert accepts at
  // most Count, so index 6 throws.
  EXPECT_THROW(list[4], std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  EXPECT_THROW(list.Insert(6, "x"), std::out_of_range);
  EXPECT_THROW(list.Put(4, "x"), std::out_of_range);

  // Bare LF counts as a break too, and the final break does not add an empty line.
  list.SetText("one\r\ntwo\nthree\r\n");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"one", "two", "three"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
  EXPECT_FALSE(list.TextContains("one"));
}

TEST(TStringListTest, IndexOfIgnoresCaseAndFollowsPositions) {
  // Matches whole lines only, ignoring case, and returns the earliest of the duplicates.
  TStringList list{"Alpha", "beta", "ALPHA", "Gamma"};
  EXPECT_EQ(list.IndexOf("alpha"), 0);
  EXPECT_EQ(list.IndexOf("GAMMA"), 3);
  EXPECT_EQ(list.IndexOf("alph"), -1);
  // No line is empty yet; after Add("") below, the empty query finds index 4.
  EXPECT_EQ(list.IndexOf(""), -1);
  list.Delete(0);
  // Positions shift after a Delete or Insert, and IndexOf must follow them.
  EXPECT_EQ(list.IndexOf("alpha"), 1);
  list.Insert(0, "x");
  EXPECT_EQ(list.IndexOf("alpha"), 2);
  EXPECT_EQ(list.IndexOf("gamma"), 3);
  list.Put(2, "delta");
  EXPECT_EQ(list.IndexOf("alpha"), -1);
  EXPECT_TRUE(list.ContainsLine("DELTA"));
  list.Add("");
  EXPECT_EQ(list.IndexOf(""), 4);
}

TEST(TStringListTest, TextContainsMeansTheWholeText) {
  TStringList list{"\\\\PC1\\C$\\Program Files\\Acme\\Tool.exe", "\\\\PC1\\C$\\Program Files\\Acme\\Help",
                   "École"};
  struct Case {
    const char* part;
    bool contained;
  };
  // "école\r\n\r\n" fails because the text ends with a single CRLF. Non-ASCII letters are folded
  // too, which is why "É" and "ÉCO" match "École".
  const Case cases[] = {
      {"", true},
      {"acme\\tool.exe", true},
      {"\\\\pc1\\c$\\program files\\acme", true},   // a folder that is only part of a line
      {"tool.exe\r\n\\\\PC1", true},                // across a line break
      {"help\r\nécole\r\n", true},                  // up to the final line break
      {"école\r\n\r\n", false},
      {"\r\n", true},
      {"\n\\\\", true},
      {"tool.exe\\", false},
      {"acme\\tool.exe2", false},
      {"t", true},
      {"É", true},
      {"z", false},
      {"ol", true},
      {"xq", false},
      {"ÉCO", true},
      {"coé", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.TextContains(c.part), c.contained) << c.part;
    EXPECT_EQ(PlainTextContains(list.Lines(), c.part), c.contained) << c.part;
  }
  // An empty list has an empty text, so only the empty part is found.
  EXPECT_TRUE(TStringList().TextContains(""));
  EXPECT_FALSE(TStringList().TextContains("\r\n"));

  list.Delete(0);
  EXPECT_FALSE(list.TextContains("tool.exe"));
  EXPECT_FALSE(list.TextContains("t.e"));
  // Put replaces "École" at index 1, so its text disappears from the search.
  list.Put(1, "Tool.exe");
  EXPECT_TRUE(list.TextContains("TOOL.EXE"));
  EXPECT_FALSE(list.TextContains("école"));
}

TEST(TStringListTest, DuplicateAndBlankRemoval) {
  TStringList list{"a", "B", " ", "A", "b", "", "c"};
  // The first occurrence of each line is kept, ignoring case. " " and "" are different lines.
  list.RemoveDuplicates();
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "B", " ", "", "c"}));
  // Whitespace-only lines count as blank too.
  list.RemoveBlankLines();
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "B", "c"}));
  EXPECT_EQ(list.IndexOf("c"), 2);
  EXPECT_TRUE(list.TextContains("a\r\nb\r\nc\r\n"));
}

// Random edits and queries compared with the plain definitions. The small
// alphabet makes shared grams, near misses and case variants common; the
// edit mix grows and shrinks the list so that tombstones pile up and the
// index is rebuilt on the way.
TEST(TStringListTest, RandomEditsAgreeWithThePlainDefinition) {
  // A fixed seed makes every failure reproducible.
  std::mt19937 rng(20260613);
  const std::vector<std::string> tokens = {"a", "b", "c", "A", "B", "\\", "é", "É", "Ω", "ω", "x1", " ", ".dll", "Pro"};
  // Uniform in 0..n-1; every call here passes n of at least 1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto random_line = [&] {
    std::string s;
    const std::size_t n = pick(12);
    for (std::size_t i = 0; i < n; ++i) s += tokens[pick(tokens.size())];
    // About one line in 200 contains a break of its own, so the joined text holds breaks that are
    // not line ends.
    if (pick(200) == 0) s += pick(2) ? "\r\n" : "\n";  // a line holding a line break
    return s;
  };
  // Only ASCII letters are flipped; multibyte characters are left as they are.
  auto flip_case = [&](std::string s) {
    for (char& ch : s) {
      if (ch >= 'a' && ch <= 'z' && pick(2)) ch = static_cast<char>(ch - 32);
      else if (ch >= 'A' && ch <= 'Z' && pick(2)) ch = static_cast<char>(ch + 32);
    }
    return s;
  };

  TStringList list;
  std::vector<std::string> ref;
  std::size_t checked = 0;
  std::size_t contained = 0;
  for (int round = 0; round < 1500; ++round) {
    // Phases: grow, then shrink hard, repeatedly.
    const bool shrinking = (round / 150) % 2 == 1;
    const std::size_t edits = 1 + pick(20);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t op = pick(100);
      // Roughly one edit in a thousand clears the list.
      if (op < 1 && pick(10) == 0) {
        list.Clear();
        ref.clear();
      } else if (!ref.empty() && op < 3) {
        // A pruning pass: many lines at once.
        std::vector<bool> doomed(ref.size());
        std::vector<std::string> kept;
        const std::size_t rate = 1 + pick(4);
        for (std::size_t i = 0; i < ref.size(); ++i) {
          doomed[i] = pick(rate + 1) == 0;
          if (!doomed[i]) kept.push_back(ref[i]);
        }
        EXPECT_EQ(list.DeleteMarked(doomed), static_cast<int>(ref.size() - kept.size()));
        ref = std::move(kept);
      } else if (!ref.empty() && (shrinking ? op < 70 : op < 15)) {
        const std::size_t i = pick(ref.size());
        list.Delete(static_cast<int>(i));
        ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (!ref.empty() && op < 80) {
        const std::size_t i = pick(ref.size());
        std::string s = random_line();
        list.Put(static_cast<int>(i), s);
        ref[i] = s;
      } else if (op < 90) {
        const std::size_t i = pick(ref.size() + 1);
        std::string s = random_line();
        list.Insert(static_cast<int>(i), s);
        ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(i), s);
      } else {
        std::string s = random_line();
        EXPECT_EQ(list.Add(s), static_cast<int>(ref.size()));
        ref.push_back(s);
      }
    }
    // After each batch of edits, the list must match the reference exactly before any query runs.
    ASSERT_EQ(list.Lines(), ref);

    std::string text;
    for (const auto& l : ref) text += l + "\r\n";
    const std::string folded_text = FoldCase(text);
    for (int q = 0; q < 12; ++q) {
      std::string query;
      switch (pick(6)) {
        case 0:  // a piece of one line
          if (!ref.empty()) {
            const std::string& l = ref[pick(ref.size())];
            // The start may be the line's end and the length may be zero, so empty pieces occur.
            const std::size_t from = pick(l.size() + 1);
            query = l.substr(from, pick(l.size() - from + 1));
          }
          break;
        case 1:  // a piece of the whole text, often across lines
          if (!text.empty()) {
            // The start is always inside the text, and substr clamps a length that runs past the
            // end.
            const std::size_t from = pick(text.size());
            query = text.substr(from, 1 + pick(30));
          }
          break;
        case 2:  // a whole line with one token changed: a near miss
          if (!ref.empty()) query = ref[pick(ref.size())] + tokens[pick(tokens.size())];
          break;
        case 3:
          query = random_line();
          break;
        case 4:  // short queries
          query = tokens[pick(tokens.size())] + (pick(2) ? tokens[pick(tokens.size())] : "");
          break;
        default:
          query = "";
          break;
      }
      query = flip_case(query);
      // Computed the same way as PlainTextContains, but with the folded text reused for all twelve
      // queries.
      const bool expected = folded_text.find(FoldCase(query)) != std::string::npos;
      ASSERT_EQ(list.TextContains(query), expected)
          << "round " << round << " query [" << query << "] lines " << ref.size();
      contained += expected ? 1 : 0;
      ++checked;

      // The probe is either a random line or an existing line with its case changed, so IndexOf is
      // checked on both hits and misses.
      const std::string probe = ref.empty() || pick(3) == 0 ? random_line() : flip_case(ref[pick(ref.size())]);
      ASSERT_EQ(list.IndexOf(probe), PlainIndexOf(ref, probe)) << "round " << round << " [" << probe << "]";
    }
  }
  // The mix must exercise both answers substantially.
  EXPECT_GT(contained, checked / 5);
  EXPECT_LT(contained, checked * 4 / 5);

  // A copy answers on its own.
  const TStringList copy = list;
  list.Clear();
  for (const auto& l : ref) {
    EXPECT_TRUE(copy.TextContains(flip_case(l)));
    EXPECT_EQ(copy.IndexOf(l), PlainIndexOf(ref, l));
  }
}

TEST(TStringListTest, LargeListAfterMassDeletion) {
  // Deleting most of a large list rebuilds the index; answers stay exact.
  TStringList list;
  std::vector<std::string> ref;
  for (int i = 0; i < 6000; ++i) {
    std::string s = "\\\\HOST\\C$\\Program Files\\Vendor\\Product\\sub" + std::to_string(i % 37) + "\\file" +
                    std::to_string(i) + ".dll";
    list.Add(s);
    ref.push_back(s);
  }
  // Deleting from the back keeps the indexes still to be visited stable. Every fifth line
  // survives: 1200 of the 6000.
  for (int i = static_cast<int>(ref.size()) - 1; i >= 0; --i) {
    if (i % 5 != 0) {
      list.Delete(i);
      ref.erase(ref.begin() + i);
    }
  }
  ASSERT_EQ(list.Lines(), ref);
  for (int i = 0; i < 6000; i += 7) {
    // The query uses different case from the stored lines.
    const std::string q = "product\\SUB" + std::to_string(i % 37) + "\\FILE" + std::to_string(i) + ".DLL";
    ASSERT_EQ(list.TextContains(q), PlainTextContains(ref, q)) << q;
    // Every remaining line is distinct, so the line at position k must be found at k.
    ASSERT_EQ(list.IndexOf(ref[static_cast<std::size_t>(i) % ref.size()]),
              static_cast<int>(static_cast<std::size_t>(i) % ref.size()));
  }
}

TEST(TStringListTest, QueriesWithLineBreaksAtEveryOffsetOfALongText) {
  // A text of several internal scan chunks; every piece starting at every
  // offset is found, and the same piece with one byte changed is not.
  TStringList list;
  std::string text;
  for (int i = 0; i < 500; ++i) {
    const std::string line = "Line" + std::to_string(i) + (i % 3 ? "_Abc" : "");
    list.Add(line);
    text += line + "\r\n";
  }
  for (std::size_t from = 0; from + 40 <= text.size(); ++from) {
    std::string piece = text.substr(from, 40);
    ASSERT_TRUE(list.TextContains(piece)) << from;
    // '#' never occurs in the text, so the changed piece cannot match anywhere.
    piece[20] = '#';
    ASSERT_FALSE(list.TextContains(piece)) << from;
  }
}

TEST(TStringListTest, ConcurrentReadersGetTheSameAnswers) {
  TStringList list;
  // Every line is distinct, because each ends with its own index.
  for (int i = 0; i < 5000; ++i) list.Add("\\\\HOST\\C$\\Vendor\\Sub" + std::to_string(i % 50) + "\\f" + std::to_string(i));
  std::vector<std::string> queries;
  std::vector<bool> expected;
  std::vector<int> expected_index;
  // Expected answers are computed single-threaded before the readers start. The modulus 60 makes
  // some queries name sub-folders that do not exist.
  for (int i = 0; i < 400; ++i) {
    queries.push_back("sub" + std::to_string(i % 60) + "\\F" + std::to_string(i * 13));
    expected.push_back(PlainTextContains(list.Lines(), queries.back()));
    expected_index.push_back(PlainIndexOf(list.Lines(), "\\\\host\\c$\\vendor\\sub" + std::to_string(i % 50) +
                                                             "\\f" + std::to_string(i * 13)));
  }
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Threads only read the list. Each thread counts failures in its own slot, so no counter is
    // shared.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
          if (list.TextContains(queries[i]) != expected[i]) ++failures[static_cast<std::size_t>(t)];
          const int index = list.IndexOf("\\\\host\\c$\\vendor\\sub" + std::to_string(i % 50) + "\\f" +
                                         std::to_string(i * 13));
          if (index != expected_index[i]) ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Many equal lines share one entry of the equality index: the first of them
// must still be found as lines before it come and go.
TEST(TStringListTest, ManyEqualLinesKeepTheirFirstPosition) {
  TStringList list;
  // 200000 lines, all empty except every 1000th, which is "Line i".
  std::vector<std::string> lines(200000, "");
  for (std::size_t i = 0; i < lines.size(); i += 1000) lines[i] = "Line " + std::to_string(i);
  list.Assign(lines);
  EXPECT_EQ(list.IndexOf(""), 1);
  EXPECT_EQ(list.IndexOf("LINE 1000"), 1000);
  list.Delete(1);
  EXPECT_EQ(list.IndexOf(""), 1);  // the next blank moved up
  list.Insert(0, "");
  EXPECT_EQ(list.IndexOf(""), 0);
  list.Put(0, "x");
  EXPECT_EQ(list.IndexOf(""), 2);
  list.Insert(2, "  ");
  list.Insert(2, "");
  // The two inserts leave "" at 2 and "  " at 3, ahead of the older blanks.
  EXPECT_EQ(list.IndexOf(""), 2);
  EXPECT_EQ(list.IndexOf("  "), 3);
  list.RemoveDuplicates();
  EXPECT_EQ(list.Count(), 203);  // x, Line 0, one blank, "  ", Line 1000 .. Line 199000
  EXPECT_EQ(list.IndexOf(""), 2);
  list.RemoveBlankLines();
  EXPECT_EQ(list.Count(), 201);
  EXPECT_EQ(list.IndexOf(""), -1);
  EXPECT_EQ(list.IndexOf("line 199000"), 200);
  list.Add("");
  list.Add("");
  // The two new blank lines sit at 201 and 202; IndexOf returns the first.
  EXPECT_EQ(list.IndexOf(""), 201);
}

}  // namespace
}  // namespace quorvane
