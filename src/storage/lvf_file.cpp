/*
 * Converts lists of rows to and from the LVF byte format and reads or writes whole LVF files.
 * Encoding builds the output in a local buffer, checking each count against the 16-bit limit
 * before it is written. Decoding walks the bytes with a bounds-checked cursor that only moves
 * forward, so every field is read only when enough bytes remain. The file functions wrap both
 * directions with the file helpers and add the file name to decode errors.
 */
#include "storage/lvf_file.h"

#include "support/file_util.h"

namespace quorvane {
namespace {

// Writes the low byte first and drops bits above 16; every caller checks the value against
// kLvfMaxCount first, so nothing is lost.
void PutU16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Two's complement, low byte first: -1 becomes FF FF FF FF, 258 becomes 02 01 00 00.
void PutI32(std::string* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((u >> shift) & 0xFF));
}

// The limit applies to the encoded bytes, not to the UTF-8 length, so the same text can pass in
// one encoding and fail in another; rows are reported one-based.
Status PutString(std::string* out, std::string_view utf8, ProjectEncoding encoding, size_t row,
                 const char* what) {
  std::string bytes;
  if (Status s = EncodeProjectText(utf8, encoding, &bytes); !s) {
    return Status::Error("row " + std::to_string(row + 1) + ": " + what + ": " + s.message());
  }
  if (bytes.size() > kLvfMaxCount) {
    return Status::Error("row " + std::to_string(row + 1) + ": " + what + " is " +
                         std::to_string(bytes.size()) + " bytes long; a list file holds at most " +
                         std::to_string(kLvfMaxCount));
  }
  PutU16(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
  return Status::Ok();
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Cannot underflow: pos_ only advances after a check that enough bytes are left.
  size_t left() const { return bytes_.size() - pos_; }
  bool U16(uint32_t* v) {
    if (left() < 2) return false;
    *v = Byte(0) | (Byte(1) << 8);
    pos_ += 2;
    return true;
  }
  bool I32(int32_t* v) {
    if (left() < 4) return false;
    const uint32_t u = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (Byte(3) << 24);
    *v = static_cast<int32_t>(u);
    pos_ += 4;
    return true;
  }
  // The length is checked against the remaining bytes before the slice is taken, so a damaged
  // length fails instead of reading past the end.
  bool String(std::string* out) {
    uint32_t n = 0;
    if (!U16(&n) || left() < n) return false;
    std::string_view raw = bytes_.substr(pos_, n);
    pos_ += n;
    *out = IsValidUtf8(raw) ? std::string(raw) : DecodeTextLenient(raw);
    return true;
  }

 private:
  // Going through unsigned char stops bytes of 0x80 and above from sign-extending into the shifted
  // result.
  uint32_t Byte(size_t i) const { return static_cast<unsigned char>(bytes_[pos_ + i]); }
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

// Builds into a local string, so *bytes stays unchanged when any limit or encoding fails part-way.
Status EncodeLvf(const std::vector<LvfRow>& rows, std::string* bytes, ProjectEncoding encoding) {
  if (rows.size() > kLvfMaxCount) {
    return Status::Error("The list has " + std::to_string(rows.size()) +
                         " rows; a list file holds at most " + std::to_string(kLvfMaxCount));
  }
  std::string out = "LVF";
  PutU16(&out, static_cast<uint32_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const LvfRow& row = rows[r];
    if (row.cells.size() > kLvfMaxCount) {
      return Status::Error("row " + std::to_string(r + 1) + " has " + std::to_string(row.cells.size()) +
                           " cells; a list file holds at most " + std::to_string(kLvfMaxCount));
    }
    PutU16(&out, static_cast<uint32_t>(row.cells.size()));
    PutI32(&out, row.image_index);
    if (Status s = PutString(&out, row.caption, encoding, r, "caption"); !s) return s;
    for (const std::string& cell : row.cells) {
      if (Status s = PutString(&out, cell, encoding, r, "cell"); !s) return s;
    }
  }
  *bytes = std::move(out);
  return Status::Ok();
}

// rows is cleared first and filled only at the end, so any error leaves it empty.
Status DecodeLvf(std::string_view bytes, std::vector<LvfRow>* rows) {
  rows->clear();
  if (bytes.substr(0, 3) != "LVF") return Status::Error("Not an LVF file");
  Reader in(bytes.substr(3));
  uint32_t count = 0;
  if (!in.U16(&count)) return Status::Error("The LVF file ends before its row count");
  std::vector<LvfRow> out;
  // Each row takes at least 8 bytes: never reserve more than the file can hold.
  out.reserve(std::min<size_t>(count, in.left() / 8));
  for (uint32_t r = 0; r < count; ++r) {
    const std::string where = "The LVF file is damaged at row " + std::to_string(r + 1);
    LvfRow row;
    uint32_t cells = 0;
    if (!in.U16(&cells) || !in.I32(&row.image_index) || !in.String(&row.caption)) {
      return Status::Error(where + " of " + std::to_string(count));
    }
    // Each cell takes at least its 2-byte length, so a row claiming 65,535 cells with 10 bytes
    // left reserves only 5.
    row.cells.reserve(std::min<size_t>(cells, in.left() / 2));
    for (uint32_t c = 0; c < cells; ++c) {
      std::string cell;
      if (!in.String(&cell)) return Status::Error(where + " of " + std::to_string(count));
      row.cells.push_back(std::move(cell));
    }
    out.push_back(std::move(row));
  }
  // Bytes after the last row are refused rather than ignored.
  if (in.left() != 0) {
    return Status::Error("The LVF file has " + std::to_string(in.left()) +
                         " bytes after its last row");
  }
  *rows = std::move(out);
  return Status::Ok();
}

Status SaveLvfFile(const std::filesystem::path& path, const std::vector<LvfRow>& rows,
                   ProjectEncoding encoding) {
  std::string bytes;
  if (Status s = EncodeLvf(rows, &bytes, encoding); !s) return s;
  return WriteFileAtomic(path, bytes);
}

// Read errors are returned as they are; decode errors get the file name in front.
Status LoadLvfFile(const std::filesystem::path& path, std::vector<LvfRow>* rows,
                   std::uintmax_t max_bytes) {
  rows->clear();
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(path, &error, max_bytes);
  if (!bytes) return Status::Error(error);
  Status s = DecodeLvf(*bytes, rows);
  if (!s) return Status::Error(PathToUtf8(path.filename()) + ": " + s.message());
  return s;
}

}  // namespace quorvane
