#pragma once
// TStringList: an ordered list of text lines in the manner of the VCL string
// list, with fast tests on the list's whole text.
//
// Text() is every line followed by CR LF. TextContains(x) answers exactly
//   FoldCase(Text()).find(FoldCase(x)) != npos
// (so an empty x is always contained, a part of a line matches, and an x with
// CR/LF can match across lines) without building or scanning the whole text
// on every call: searches append lines and test containment in a loop over
// lists of 100,000 lines and more.
//
// How: every line has a stable id. The folded lines are indexed by their
// 4-byte grams (gram -> ascending list of ids); a query looks up its grams,
// walks the intersection of the rarest lists and checks each candidate line
// with a real substring search. Queries of 1 to 3 bytes are answered from
// counts of the short grams. Only a query containing CR or LF is answered by
// a scan. Deleted lines leave tombstones in the id lists; the index is
// rebuilt when tombstones outnumber live lines. Equality lookups (IndexOf)
// use a hash table of the distinct folded lines; each entry groups the ids
// of the lines equal to it, so many equal lines (blank ones, say) cost one
// entry, not a probe chain as long as their number.
//
// Costs: Add is proportional to the line's length; Insert, Delete and Put
// also move the lines after the index, as a VCL list does. A query costs its
// gram lookups plus one check per candidate line; a query built only of
// grams that are everywhere can still check many lines, never more than a
// scan would.
//
// Const members never change the object, so any number of threads may call
// them at once while nobody modifies the list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(std::vector<std::string> lines);
  TStringList(std::initializer_list<std::string_view> lines);

  int Count() const { return static_cast<int>(lines_.size()); }
  bool IsEmpty() const { return lines_.empty(); }

  // Index access; an index out of range throws std::out_of_range.
  const std::string& operator[](int index) const;
  const std::string& Get(int index) const { return (*this)[index]; }
  void Put(int index, std::string line);

  // Appends a line and returns its index.
  int Add(std::string line);
  // Inserts before index; index == Count() appends.
  void Insert(int index, std::string line);
  void Delete(int index);
  // Deletes every line whose entry in `doomed` is true (one entry per line),
  // in one pass: the order of the other lines is kept and the index is
  // updated without a rebuild. Returns the number of lines deleted.
  int DeleteMarked(const std::vector<bool>& doomed);
  void Clear();
  // Replaces the content with lines.
  void Assign(std::vector<std::string> lines);
  void AddStrings(const std::vector<std::string>& lines);

  // Index of the first line equal to line without regard to case, or -1.
  int IndexOf(std::string_view line) const;
  bool ContainsLine(std::string_view line) const { return IndexOf(line) >= 0; }

  // Whether the whole text contains part without regard to case (see above).
  bool TextContains(std::string_view part) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the content with the lines of text (CR LF, LF or lone CR; see SplitLines).
  void SetText(std::string_view text);

  // Removes lines equal to an earlier one (first kept, order kept).
  void RemoveDuplicates();
  // Removes lines that are empty after trimming.
  void RemoveBlankLines();

  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

  // Heap and object bytes held by the list and its index (for measurements).
  std::size_t MemoryBytes() const;

 private:
  // Open-addressing map from 32-bit keys to 32-bit values.
  class KeyMap {
   public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t Find(std::uint32_t key) const;
    // Value slot of key, inserted with value init when missing.
    std::uint32_t& Ref(std::uint32_t key, std::uint32_t init);
    void Clear();
    std::size_t MemoryBytes() const { return slots_.capacity() * sizeof(Slot); }

   private:
    struct Slot {
      std::uint32_t key = 0;
      std::uint32_t value = kNone;
    };
    void Grow();
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  // Ascending ids of the lines holding one gram, in blocks of kBlockIds: the
  // first id of a block is kept in blocks, the gaps to the next ones as
  // LEB128 bytes. Most grams of paths are shared by neighbouring lines, so a
  // gap takes one byte.
  struct Posting {
    static constexpr std::uint32_t kBlockIds = 64;
    struct Block {
      std::uint32_t first_id;
      std::uint32_t offset;  // into gaps
    };
    std::vector<Block> blocks;
    std::vector<std::uint8_t> gaps;
    std::uint32_t count = 0;
    std::uint32_t last = 0;
    void Append(std::uint32_t id);
  };
  class PostingCursor;

  static constexpr std::uint32_t kDead = 0xFFFFFFFFu;

  std::uint32_t NewId(std::size_t pos, std::string_view line);
  void IndexLine(std::uint32_t id, std::string_view folded);
  void UnindexLine(std::uint32_t id, std::string_view line);
  void RenumberFrom(std::size_t pos);
  void MaybeCompact();
  void Rebuild();
  void CheckIndex(int index, std::size_t limit) const;

  void EqInsert(std::uint32_t id);
  void EqErase(std::uint32_t id);
  void EqRehash(std::size_t capacity);
  // The group's line that comes first in the list (found again after it was
  // deleted); dead ids are dropped from the group on the way.
  std::uint32_t EqFirst(std::uint32_t group);
  bool EqSameText(std::uint32_t group, std::string_view folded);

  bool ContainsShort(std::string_view folded) const;
  bool ContainsByGrams(std::string_view folded) const;
  bool ContainsByScan(std::string_view folded) const;

  // Lines in list order and their ids.
  std::vector<std::string> lines_;
  std::vector<std::uint32_t> ids_;
  // By id: current position, or kDead; hash of the folded line.
  std::vector<std::uint32_t> id_pos_;
  std::vector<std::uint64_t> id_hash_;
  std::size_t dead_ = 0;

  // 4-byte gram -> index into postings_ (tombstones included).
  KeyMap gram_slot_;
  std::vector<Posting> postings_;

  // Occurrence counts of 1-byte grams and of 2- and 3-byte grams (key tagged by length).
  std::array<std::uint32_t, 256> byte_count_{};
  KeyMap short_count_;

  // Reused by modifying members for folded copies of lines.
  std::string fold_buf_;

  // Lines equal without regard to case. `first` caches the member first in
  // the list (kDead when it must be found again); a group of one keeps its
  // id there only, larger ones list every member (dead ones included until
  // the list is compacted) in eq_lists_[list].
  struct EqGroup {
    std::uint64_t hash = 0;
    std::uint32_t first = 0;
    std::uint32_t live = 0;
    std::uint32_t list = kDead;
  };
  std::vector<EqGroup> eq_groups_;
  std::vector<std::vector<std::uint32_t>> eq_lists_;
  std::vector<std::uint32_t> id_group_;  // by id
  std::string eq_buf_;
  // Groups hashed by their folded text; kEqEmpty/kEqErased mark free slots.
  static constexpr std::uint32_t kEqEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kEqErased = 0xFFFFFFFEu;
  std::vector<std::uint32_t> eq_slots_;
  std::size_t eq_used_ = 0;  // live plus erased slots
  std::size_t eq_live_groups_ = 0;
};

// Removes lines equal to an earlier one and blank lines from a list.
inline void RemoveDuplicateLines(TStringList& list) { list.RemoveDuplicates(); }
inline void RemoveBlankLines(TStringList& list) { list.RemoveBlankLines(); }

}  // namespace quorvane
