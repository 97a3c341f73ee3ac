#pragma once
// The detailed results: an in-memory SQLite table (Qt SQL) with one row per
// reported step, saved to and loaded from a SQLite database file. Needs a
// QCoreApplication only for the SQL driver; no window.
#include <QString>
#include <QSqlDatabase>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/report.h"
#include "support/status.h"

namespace quorvane::ui {

// Field sizes of the table: longer text is cut when stored.
inline constexpr int kResultTextLimit = 200;
inline constexpr int kResultDescriptionLimit = 250;
inline constexpr char kDetailedResultsTable[] = "TaskResults";

}  // namespace quorvane::ui
class QSqlQuery;
namespace quorvane::ui {

class DetailedResultsStore {
 public:
  DetailedResultsStore();
  ~DetailedResultsStore();
  DetailedResultsStore(const DetailedResultsStore&) = delete;
  DetailedResultsStore& operator=(const DetailedResultsStore&) = delete;

  // Appends a row: the task in upper case, every text cut to its field.
  // Returns the stored form.
  ResultRow Append(const ResultRow& row);
  void Clear();
  int Count() const;
  // Every row in the order it was appended.
  std::vector<ResultRow> Rows() const;

  // A SQLite database file holding the table; replaced atomically.
  Status SaveToFile(const std::filesystem::path& path) const;
  // Reads a file written by SaveToFile. On any error the table is left empty
  // (a failed load loses the old rows, as the window's load promises).
  Status LoadFromFile(const std::filesystem::path& path);

  QSqlDatabase database() const;

 private:
  QString connection_;
  // Prepared once: a large run appends tens of thousands of rows.
  std::unique_ptr<QSqlQuery> insert_;
};

// The stored form of a row: task upper-cased, texts cut to the field sizes
// (by characters, never inside one).
ResultRow StoredResultRow(const ResultRow& row);

}  // namespace quorvane::ui
