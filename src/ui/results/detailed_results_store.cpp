/*
 * Keeps detailed results in a private in-memory SQLite table, with one connection per store, and
 * moves that table to and from a SQLite file. Every row passes through StoredResultRow before
 * insertion, so the task is upper-cased and texts are cut to the column sizes whether rows are
 * appended live or read from a file. Saving copies the database with VACUUM INTO and then writes
 * its bytes atomically over the target. Loading opens the file on a second, read-only connection,
 * checks the table's fields, and appends each row again inside one transaction. The insert
 * statement is prepared once in the constructor and reused by Append.
 */
#include "ui/results/detailed_results_store.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include "engine/task_kind.h"
#include "support/file_util.h"

namespace quorvane::ui {
namespace {

// Numbers the connection names, so each store gets its own Qt SQL connection and therefore its own
// in-memory database; two stores never share a table.
QAtomicInt g_next_connection;
// 256 MiB (256 × 2^20 = 268,435,456 bytes), the largest file LoadFromFile accepts.
constexpr std::uintmax_t kMaxResultsFileBytes = 256ull << 20;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The first `limit` characters (code points) of `text`.
std::string Cut(const std::string& text, int limit) {
  QString q = Q(text);
  // The length is counted in QString (UTF-16) units.
  if (q.size() <= limit) return text;
  int n = limit;
  // Never split a surrogate pair.
  if (q.at(n - 1).isHighSurrogate()) --n;
  return q.left(n).toStdString();
}

// The field names a loaded file must contain, listed in the same order as CreateTableSql's
// columns.
const char* kColumns[] = {"DomainName", "MachineName", "Task", "Status", "Description",
                          "SearchCriteriaName", "ImageIndex"};

QString CreateTableSql(const QString& table) {
  return QStringLiteral(
             "CREATE TABLE %1 (DomainName VARCHAR(200), MachineName VARCHAR(200), Task VARCHAR(200), "
             "Status VARCHAR(200), Description VARCHAR(250), SearchCriteriaName VARCHAR(200), "
             "ImageIndex INTEGER)")
      .arg(table);
}

Status SqlError(const QString& what, const QSqlError& e) {
  return Status::Error((what + QStringLiteral(": ") + e.text()).toStdString());
}

}  // namespace

ResultRow StoredResultRow(const ResultRow& row) {
  ResultRow out;
  out.domain = Cut(row.domain, kResultTextLimit);
  out.machine = Cut(row.machine, kResultTextLimit);
  out.task = Cut(UpperCaption(row.task), kResultTextLimit);
  out.status = Cut(row.status, kResultTextLimit);
  out.description = Cut(row.description, kResultDescriptionLimit);
  out.name = Cut(row.name, kResultTextLimit);
  out.image_index = row.image_index;
  return out;
}

DetailedResultsStore::DetailedResultsStore()
    : connection_(QStringLiteral("quorvane-results-%1").arg(g_next_connection.fetchAndAddRelaxed(1))) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
  // ":memory:" gives this connection a database of its own that disappears when the connection
  // closes.
  db.setDatabaseName(QStringLiteral(":memory:"));
  db.open();
  QSqlQuery(db).exec(CreateTableSql(QString::fromLatin1(kDetailedResultsTable)));
  // The statement is prepared only after the table exists, because SQLite checks the table when it
  // prepares.
  insert_ = std::make_unique<QSqlQuery>(db);
  insert_->prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?)")
                       .arg(QString::fromLatin1(kDetailedResultsTable)));
}

DetailedResultsStore::~DetailedResultsStore() {
  // The prepared query and the handle in the block below are released before removeDatabase,
  // because Qt expects no live query or handle on a connection that is being removed.
  insert_.reset();
  {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

QSqlDatabase DetailedResultsStore::database() const {
  return QSqlDatabase::database(connection_, false);
}

ResultRow DetailedResultsStore::Append(const ResultRow& row) {
  ResultRow stored = StoredResultRow(row);
  QSqlQuery& q = *insert_;
  q.bindValue(0, Q(stored.domain));
  q.bindValue(1, Q(stored.machine));
  q.bindValue(2, Q(stored.task));
  q.bindValue(3, Q(stored.status));
  q.bindValue(4, Q(stored.description));
  q.bindValue(5, Q(stored.name));
  // Binding positions follow the table's column order; the row's name goes into
  // SearchCriteriaName.
  q.bindValue(6, stored.image_index);
  q.exec();
  // Callers get the cut form back, so what they show matches what is saved.
  return stored;
}

void DetailedResultsStore::Clear() {
  QSqlQuery(database()).exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(kDetailedResultsTable)));
}

int DetailedResultsStore::Count() const {
  QSqlQuery q(database());
  // A failed query or an empty result counts as zero.
  if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(kDetailedResultsTable))) ||
      !q.next())
    return 0;
  return q.value(0).toInt();
}

std::vector<ResultRow> DetailedResultsStore::Rows() const {
  std::vector<ResultRow> out;
  QSqlQuery q(database());
  // SELECT * relies on CreateTableSql's column order for the value(0..6) reads below, and ORDER BY
  // rowid returns the rows in insertion order.
  q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QString::fromLatin1(kDetailedResultsTable)));
  while (q.next()) {
    ResultRow r;
    r.domain = q.value(0).toString().toStdString();
    r.machine = q.value(1).toString().toStdString();
    r.task = q.value(2).toString().toStdString();
    r.status = q.value(3).toString().toStdString();
    r.description = q.value(4).toString().toStdString();
    r.name = q.value(5).toString().toStdString();
    r.image_index = q.value(6).toInt();
    out.push_back(std::move(r));
  }
  return out;
}

Status DetailedResultsStore::SaveToFile(const std::filesystem::path& path) const {
  // SQLite writes a copy of the table into a fresh file; its bytes then
  // replace the target in one atomic step.
  QTemporaryDir dir;
  if (!dir.isValid()) return Status::Error("cannot create a temporary folder");
  const QString tmp = dir.filePath(QStringLiteral("results.db"));
  QSqlQuery q(database());
  // VACUUM INTO writes the whole database, compacted, to the bound file name. The temporary folder
  // and its file are removed when dir goes out of scope.
  q.prepare(QStringLiteral("VACUUM INTO ?"));
  q.addBindValue(tmp);
  if (!q.exec()) return SqlError(QStringLiteral("cannot write the results"), q.lastError());
  std::string error;
  auto bytes = ReadFileBytes(PathFromUtf8(tmp.toStdString()), &error);
  if (!bytes) return Status::Error(error);
  return WriteFileAtomic(path, *bytes);
}

Status DetailedResultsStore::LoadFromFile(const std::filesystem::path& path) {
  // The table is cleared before any check, so even a missing file leaves it empty.
  Clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return Status::Error("the file does not exist");
  // A results file of a large run is a few megabytes; far larger files are
  // not read into memory.
  if (std::filesystem::file_size(path, ec) > kMaxResultsFileBytes || ec)
    return Status::Error("the file is too large for a results file");
  // The file gets a connection name of its own, so it is read beside the in-memory database
  // without replacing it.
  const QString name = connection_ + QStringLiteral("-load");
  Status result;
  {
    QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    file.setDatabaseName(QString::fromStdString(PathToUtf8(path)));
    // The file is opened read-only, so loading never changes it.
    file.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!file.open()) {
      result = SqlError(QStringLiteral("cannot open the file"), file.lastError());
    } else {
      // The file is checked field by field: every column of the table must be
      // there; rows are cut to the field sizes like appended ones.
      const QSqlRecord rec = file.record(QString::fromLatin1(kDetailedResultsTable));
      // If the table is missing, record() has no fields, and the check fails on the first name,
      // DomainName.
      for (const char* column : kColumns) {
        if (rec.indexOf(QString::fromLatin1(column)) < 0) {
          result = Status::Error(std::string("not a results file (no field ") + column + ")");
          break;
        }
      }
      if (result.ok()) {
        QSqlQuery q(file);
        // Columns are selected by name, so their order in the file does not matter and extra
        // fields are ignored.
        if (!q.exec(QStringLiteral("SELECT DomainName, MachineName, Task, Status, Description, "
                                   "SearchCriteriaName, ImageIndex FROM %1 ORDER BY rowid")
                        .arg(QString::fromLatin1(kDetailedResultsTable)))) {
          result = SqlError(QStringLiteral("cannot read the results"), q.lastError());
        } else {
          QSqlDatabase mem = database();
          // All inserts run in one transaction rather than one transaction per row.
          mem.transaction();
          while (q.next()) {
            ResultRow r;
            r.domain = q.value(0).toString().toStdString();
            r.machine = q.value(1).toString().toStdString();
            r.task = q.value(2).toString().toStdString();
            r.status = q.value(3).toString().toStdString();
            r.description = q.value(4).toString().toStdString();
            r.name = q.value(5).toString().toStdString();
            bool ok = false;
            const int image = q.value(6).toInt(&ok);
            // A NULL or non-numeric ImageIndex becomes kImageUnknown.
            r.image_index = ok ? image : kImageUnknown;
            // Append cuts and upper-cases the row again, so a file with over-long texts loads the
            // same way live rows do.
            Append(r);
          }
          // A read error partway through still commits the rows read so far; the Clear at the end
          // then drops them.
          if (q.lastError().isValid()) result = SqlError(QStringLiteral("cannot read the results"), q.lastError());
          mem.commit();
        }
      }
      file.close();
    }
  }
  // This runs only after the block has destroyed the file handle, for the same reason as in the
  // destructor.
  QSqlDatabase::removeDatabase(name);
  if (!result.ok()) Clear();
  return result;
}

}  // namespace quorvane::ui
