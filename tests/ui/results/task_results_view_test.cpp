// The "Task Execution Results" page driven as a run and a person drive it:
// run events in, menus and buttons clicked, files saved, loaded and exported.
#include <QHeaderView>
#include <QMouseEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "settings/settings_snapshot.h"
#include "support/file_util.h"
#include "ui/results/detailed_results_model.h"
#include "ui/results/detailed_results_store.h"
#include "ui/results/modal_helpers.h"
#include "ui/results/progress_list_model.h"
#include "ui/results/results_export.h"
#include "ui/results/task_results_view.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::AnswerMessageBox;

namespace {

// A missing file yields a visible marker instead of empty bytes, so a failed comparison shows why.
std::string ReadAll(const QString& path) {
  auto bytes = ReadFileBytes(PathFromUtf8(path.toStdString()));
  return bytes ? *bytes : std::string("<unreadable>");
}

// Domain and name are fixed, the image defaults to 0 and the task defaults to the uninstall
// results caption, so callers only vary what a test checks.
ResultRow Row(std::string machine, std::string status, std::string description, int image = 0,
              std::string task = "Uninstall Search Criteria Results") {
  return ResultRow{"CORP", std::move(machine), std::move(task), std::move(status),
                   std::move(description), "ACME", image};
}

// A small uninstall run of two hosts: PC1 ends well, PC2 fails.
void FeedTwoHostRun(TaskResultsView& view) {
  view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
  view.OnRunEvent(run_event::RunStarted{});
  view.OnRunEvent(run_event::HostStarted{0, "CORP", "PC1", "Starting"});
  // The second host comes in lower case; later checks expect "corp" and "pc2" kept as given.
  view.OnRunEvent(run_event::HostStarted{1, "corp", "pc2", "Starting"});
  // The step's text holds a percent sign and a line break. A later step replaces it for row 0.
  view.OnRunEvent(run_event::Step{0, "50% of files\nremoved", 0, 50});
  view.OnRunEvent(run_event::ResultLine{Row("PC1", "SUCCESS", "FILE DELETED")});
  // Row 1 ends at 100 percent with image 1, which the progress test reads back through the percent
  // and image roles.
  view.OnRunEvent(run_event::Step{1, "Ping failed", 1, 100});
  view.OnRunEvent(run_event::ResultLine{Row("pc2", "FAILED", "HOST IS NOT AVAILABLE", 1)});
  // One failure feeds the "1 Computer(s) Failed" panel.
  view.OnRunEvent(run_event::Failed{});
  // Each host end is preceded by Processed{2}; after both, the panel reads "Processing 2 of 2
  // Computers(s)".
  view.OnRunEvent(run_event::Processed{2});
  // pc2 ends before PC1, so the ends come out of row order: worker 2 on row 1, then worker 1 on
  // row 0.
  view.OnRunEvent(run_event::HostEnded{FinishedWorker{2, "corp", "pc2", 1}});
  view.OnRunEvent(run_event::Step{0, "Uninstall Search Criteria Results - Task Completed", 0, 100});
  view.OnRunEvent(run_event::Processed{2});
  view.OnRunEvent(run_event::HostEnded{FinishedWorker{1, "CORP", "PC1", 0}});
  view.OnRunEvent(run_event::RunEnded{});
}

// The click lands 5 px inside the section's left edge, at half the header's height, in header
// viewport coordinates, which already account for horizontal scrolling.
int ClickHeader(QTreeView* list, int column) {
  QHeaderView* h = list->header();
  const QPoint p(h->sectionViewportPosition(column) + 5, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
  return column;
}

// Reads ";"-separated text with quoted fields back into rows.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one empty row to take the first record's fields.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote: "a""b" reads as a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      // The opening quote itself is not kept.
      quoted = true;
    } else if (c == ';') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  // A closing CR LF leaves an empty last row, which is dropped: "a;b\r\n" gives one row {a, b}.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// What the results page gets inside a main window of its default size
// (970 x 675: the window's margins, the page tabs and the header around it).
constexpr QSize kPageSizeInDefaultWindow(944, 470);

// EditRole gives the cell's raw text. Rows are read in the model's current order, so after sorting
// the list follows the sort.
QStringList Captions(const ProgressListModel& m, int column) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data(Qt::EditRole).toString();
  return out;
}

}  // namespace

class TaskResultsViewTest : public QObject {
  Q_OBJECT
 private slots:
  void ProgressRowsFollowTheRunEvents() {
    TaskResultsView view;
    FeedTwoHostRun(view);
    ProgressListModel& m = view.progress_model();
    QCOMPARE(m.rowCount(), 2);
    // Texts with a percent sign or a line break are shown as they came.
    QCOMPARE(m.index(0, ProgressListModel::kDescription).data().toString(),
             QStringLiteral("Uninstall Search Criteria Results - Task Completed"));
    view.OnRunEvent(run_event::StepText{0, "100% done\nreally"});
    QCOMPARE(m.index(0, ProgressListModel::kDescription).data().toString(), QStringLiteral("100% done\nreally"));
    // Row 1 is pc2, which reached 100 percent with image 1 in FeedTwoHostRun.
    QCOMPARE(m.index(1, ProgressListModel::kStatus).data(ProgressListModel::kPercentRole).toInt(), 100);
    QCOMPARE(m.index(1, 0).data(ProgressListModel::kImageRole).toInt(), 1);
    QCOMPARE(m.index(0, 0).data(ProgressListModel::kImageRole).toInt(), 0);
    // The stored status cell keeps the percentage as raw text, the same text the basic results
    // file saves.
    QCOMPARE(m.RowAt(0).cells[1], std::string("{|100"));
    // The status cell is drawn, never shown as its raw text.
    QVERIFY(!m.index(0, ProgressListModel::kStatus).data(Qt::DisplayRole).isValid());
    QCOMPARE(view.PanelText(0), QStringLiteral("Processing 2 of 2 Computers(s)"));
    QCOMPARE(view.PanelText(1), QStringLiteral("1 Computer(s) Failed"));
    // Two result lines came in, one per host. The store keeps the task in upper case.
    QCOMPARE(view.detailed_store().Count(), 2);
    QCOMPARE(view.detailed_store().Rows()[0].task, std::string("UNINSTALL SEARCH CRITERIA RESULTS"));
    // QTRY_COMPARE polls until the counts match or it times out, as the summary is not expected to
    // update in the same call.
    QTRY_COMPARE(view.SummaryCounts(), (std::array<int, 3>{1, 1, 0}));
    // The run's own result is the last word for the summary.
    JobResult r;
    r.total_time = "Total Time: 00:00:07";
    // PC3 never appeared in the run; its last flag set raises the third count, and the run's
    // outcomes replace the counts taken from events.
    r.hosts = {JobHostOutcome{"CORP", "PC1", "x", 0, true, false},
               JobHostOutcome{"corp", "pc2", "x", 1, true, false},
               JobHostOutcome{"CORP", "PC3", "Thread Terminated Manually", 0, true, true}};
    view.EndRun(r);
    QCOMPARE(view.SummaryCounts(), (std::array<int, 3>{1, 1, 1}));
    QCOMPARE(view.PanelText(2), QStringLiteral("Total Time: 00:00:07"));
    QVERIFY(!view.RunInProgress());
  }

  // At the size the page has in a main window of its default size, the
  // description of both lists is shown whole: it ends inside the list and
  // holds a usual row text without cutting it.
  void DescriptionFitsAtTheDefaultWindowSize() {
    TaskResultsView view;
    // The size is set before the run is fed and the view shown, so the columns are laid out at the
    // default page size from the start.
    view.resize(kPageSizeInDefaultWindow);
    FeedTwoHostRun(view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString usual = QStringLiteral("Uninstall Search Criteria Results - Task Completed");
    struct List {
      QTreeView* view;
      int description;
      int page;
    };
    for (const List& l : {List{view.progress_list(), ProgressListModel::kDescription, 0},
                          List{view.detailed_grid(), DetailedResultsModel::kDescription, 1}}) {
      // Each list is checked on its own page, and events are processed so its header is laid out
      // at the visible size.
      view.pages()->setCurrentIndex(l.page);
      QCoreApplication::processEvents();
      QHeaderView* h = l.view->header();
      const int right = h->sectionViewportPosition(l.description) + h->sectionSize(l.description);
      // The section's right edge must lie inside the viewport, otherwise the description would be
      // cut or need scrolling.
      QVERIFY2(right <= l.view->viewport()->width(), qPrintable(l.view->objectName()));
      // The 8 px on top of the text width leave room for the cell's padding.
      QVERIFY2(h->sectionSize(l.description) >= l.view->fontMetrics().horizontalAdvance(usual) + 8,
               qPrintable(l.view->objectName()));
    }
  }

  void LivePanelAndProtectedItemsFollowTheTask() {
    TaskResultsView view;
    view.show();
    SettingsSnapshot s("/tmp");
    // Turning the setting off makes counter 2 show the disabled text, and it keeps that text even
    // after counters arrive.
    s.SetFlag(SettingKey::kCountAndReportFileSystemCriteriaFound, false);
    view.PrepareRun(TaskKind::kCreateSearchCriteria, s);
    QCOMPARE(view.LiveValue(0), QStringLiteral("0"));
    QCOMPARE(view.LiveValue(2), QStringLiteral("<disabled in settings>"));
    CounterValues v;
    v[LiveCounter::kFilesScanned] = 1234;
    v[LiveCounter::kFilesFound] = 7;
    view.OnRunEvent(run_event::Counters{v});
    QCOMPARE(view.LiveValue(0), QStringLiteral("1234"));
    QCOMPARE(view.LiveValue(2), QStringLiteral("<disabled in settings>"));
    JobResult r;
    // The run's result carries a found count, and the review button is expected to be shown after
    // EndRun.
    r.counters[static_cast<size_t>(LiveCounter::kFilesFound)] = 7;
    view.EndRun(r);
    QVERIFY(view.review_button()->isVisible());
    QSignalSpy review(&view, &TaskResultsView::reviewResultsRequested);
    QTest::mouseClick(view.review_button(), Qt::LeftButton);
    QCOMPARE(review.count(), 1);

    QVERIFY(!view.ProtectedItemsPageVisible());
    // Preparing a new uninstall run hides the review button again.
    view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
    QVERIFY(!view.review_button()->isVisible());
    // The first protected item makes the protected items page visible. Its line ends with
    // domain\machine, the kind in brackets and the path.
    view.OnRunEvent(run_event::Protected{"CORP", "PC1", "File", "\\\\PC1\\C$\\Windows\\notepad.exe"});
    QVERIFY(view.ProtectedItemsPageVisible());
    QVERIFY(view.ProtectedItemsText().endsWith(
        QStringLiteral(": CORP\\PC1 - (File) - \\\\PC1\\C$\\Windows\\notepad.exe")));
  }

  void HeaderClicksSortAndReverse() {
    TaskResultsView view;
    view.show();
    // Machines come in mixed case and out of order to show that sorting ignores case.
    for (auto [row, machine] : {std::pair{0, "pcB"}, {1, "PCa"}, {2, "pcc"}})
      view.OnRunEvent(run_event::HostStarted{row, "CORP", machine, ""});
    ProgressListModel& m = view.progress_model();
    // The first click on the machine column sorts ascending, and the second reverses it.
    ClickHeader(view.progress_list(), 1);
    QCOMPARE(Captions(m, 1), (QStringList{"PCa", "pcB", "pcc"}));
    ClickHeader(view.progress_list(), 1);
    QCOMPARE(Captions(m, 1), (QStringList{"pcc", "pcB", "PCa"}));
    // Events still reach their host's row after sorting.
    view.OnRunEvent(run_event::StepText{1, "moved"});
    QCOMPARE(m.index(2, ProgressListModel::kDescription).data().toString(), QStringLiteral("moved"));
    ClickHeader(view.progress_list(), 3);
    // Every description is empty, so after sorting by it the first caption is an empty string.
    QCOMPARE(Captions(m, 3).first(), QString());
  }

  void BasicResultsFileIsLvfByteForByte() {
    QTemporaryDir dir;
    TaskResultsView view;
    // An empty list is "LVF" and a zero row count.
    const QString empty = dir.filePath("empty.dat");
    QVERIFY(view.SaveBasicResults(empty));
    // The expected bytes are given with an explicit length because they contain NUL bytes that a
    // plain literal would cut.
    QCOMPARE(ReadAll(empty), std::string("LVF\0\0", 5));

    view.OnRunEvent(run_event::HostStarted{0, "DOM", "PC1", ""});
    view.OnRunEvent(run_event::Step{0, "", 1, 100});
    const QString path = dir.filePath("basic.dat");
    QSignalSpy status(&view, &TaskResultsView::statusText);
    QVERIFY(view.SaveBasicResults(path));
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Save to File Complete"));
    // The whole file is compared, with the fields in the order domain, machine, status cell
    // "{|100" and an empty description, so any change to the saved layout fails here.
    const std::string expected = std::string("LVF\x01\x00", 5) + std::string("\x03\x00", 2) +
                                 std::string("\x01\x00\x00\x00", 4) + std::string("\x03\x00", 2) + "DOM" +
                                 std::string("\x03\x00", 2) + "PC1" + std::string("\x05\x00", 2) + "{|100" +
                                 std::string("\x00\x00", 2);
    QCOMPARE(ReadAll(path), expected);

    TaskResultsView other;
    // A fresh view loads the file and saves it again; identical bytes show the load loses nothing,
    // including the empty description.
    QVERIFY(other.LoadBasicResults(path));
    QCOMPARE(other.progress_model().rowCount(), 1);
    QCOMPARE(other.progress_model().index(0, 2).data(ProgressListModel::kPercentRole).toInt(), 100);
    QCOMPARE(other.progress_model().index(0, 3).data().toString(), QString());
    const QString again = dir.filePath("again.dat");
    QVERIFY(other.SaveBasicResults(again));
    QCOMPARE(ReadAll(again), expected);
  }

  void ForeignBasicResultsFileIsRefusedByName() {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.dat");
    // The header differs from "LVF", so the file must be refused before its rows are read.
    QVERIFY(WriteFileAtomic(PathFromUtf8(path.toStdString()), "LVX\x01\x00").ok());
    TaskResultsView view;
    view.OnRunEvent(run_event::HostStarted{0, "DOM", "PC1", ""});
    QSignalSpy status(&view, &TaskResultsView::statusText);
    QString shown;
    // The answer is queued before the load because the message box blocks. The box's text is only
    // the file name.
    AnswerMessageBox(QMessageBox::Ok, &shown);
    QVERIFY(!view.LoadBasicResults(path));
    QCOMPARE(shown, QStringLiteral("notes.dat"));
    // The row present before the failed load is gone as well, so a refused file leaves the list
    // empty.
    QCOMPARE(view.progress_model().rowCount(), 0);
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Failed to Load from File"));
    // A damaged LVF file (a row count beyond its bytes) fails the same way.
    QVERIFY(WriteFileAtomic(PathFromUtf8(path.toStdString()), std::string("LVF\x05\x00\x01", 7)).ok());
    QVERIFY(!view.LoadBasicResults(path));
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Failed to Load from File"));
  }

  // Checks that detailed results saved to a file load back unchanged and are grouped in the tree.
  void DetailedResultsSaveAndLoadRoundTrip() {
    QTemporaryDir dir;
    TaskResultsView view;
    FeedTwoHostRun(view);
    // A 300-character description is kept as its first 250 characters.
    view.OnRunEvent(run_event::ResultLine{Row("PC1", "SUCCESS", std::string(300, 'D'))});
    view.OnRunEvent(run_event::ResultLine{
        Row("PC0", "SUCCESS", "FOUND", 0, "Creating Search Criteria")});
    QCOMPARE(view.detailed_store().Rows()[2].description.size(), size_t(250));
    const QString path = dir.filePath("detailed.dat");
    QVERIFY(view.SaveDetailedResults(path));

    TaskResultsView other;
    QVERIFY(other.LoadDetailedResults(path));
    // The loaded rows equal the saved ones field by field, including the shortened description.
    QCOMPARE(other.detailed_store().Rows(), view.detailed_store().Rows());
    // Grouped by task, then machine in ascending order.
    DetailedResultsModel& m = other.detailed_model();
    // Two task groups: the search criteria group sorts before the uninstall group. Inside the
    // uninstall group are PC1 and pc2, and PC1 holds two rows (FILE DELETED and the long one).
    QCOMPARE(m.rowCount(), 2);
    QVERIFY(m.index(0, 0).data().toString().startsWith("Task: CREATING SEARCH CRITERIA"));
    const QModelIndex uninstall = m.index(1, 0);
    QCOMPARE(m.rowCount(uninstall), 2);
    QVERIFY(m.index(0, 0, uninstall).data().toString().startsWith("Machine: PC1"));
    QCOMPARE(m.rowCount(m.index(0, 0, uninstall)), 2);

    // Anything but a results database is refused and leaves the table empty.
    const QString junk = dir.filePath("junk.dat");
    QVERIFY(WriteFileAtomic(PathFromUtf8(junk.toStdString()), std::string(4096, 'x')).ok());
    // The failed load also drops the rows loaded just before, in the store and in the tree.
    QVERIFY(!other.LoadDetailedResults(junk));
    QCOMPARE(other.detailed_store().Count(), 0);
    QCOMPARE(other.detailed_model().RowCount(), 0);
  }

  void ExportsOpenAndReadBack() {
    QTemporaryDir dir;
    TaskResultsView view;
    FeedTwoHostRun(view);
    // The description holds the separator, quotes and a line break, which the export has to quote.
    view.OnRunEvent(run_event::ResultLine{Row("PC1", "SUCCESS", "A;B \"quoted\"\nnext")});
    // A description starting with "=" must come out as text, not as a formula.
    view.OnRunEvent(run_event::ResultLine{Row("PC1", "FAILED", "=HYPERLINK(\"x\")")});

    const QString csv = dir.filePath("d.csv");
    QVERIFY(view.ExportDetailedResults(csv));
    const auto parsed = ParseCsv(ReadAll(csv));
    const auto stored = view.detailed_store().Rows();
    // One header row plus one row per stored result.
    QCOMPARE(parsed.size(), stored.size() + 1);
    QCOMPARE(parsed[0], (std::vector<std::string>{"Domain", "Machine", "Task", "Status", "Description", "Name",
                                                  "Image Index"}));
    for (size_t i = 0; i < stored.size(); ++i) {
      const ResultRow& r = stored[i];
      std::string description = r.description;
      // Never a formula for the spreadsheet that opens it.
      if (description[0] == '=') description = "'" + description;
      QCOMPARE(parsed[i + 1], (std::vector<std::string>{r.domain, r.machine, r.task, r.status, description, r.name,
                                                        std::to_string(r.image_index)}));
    }
    // parsed[3] is the third stored row, the one added first in this test.
    QCOMPARE(parsed[3][4], std::string("A;B \"quoted\"\nnext"));

    const QString html = dir.filePath("b.html");
    QVERIFY(view.ExportBasicResults(html));
    // The progress cell goes out as its percentage.
    QVERIFY(ReadAll(html).find("<td>corp</td><td>pc2</td><td align=\"right\">100</td><td>Ping failed</td>") !=
            std::string::npos);

    const QString xlsx = dir.filePath("d.xlsx");
    QVERIFY(view.ExportDetailedResults(xlsx));
    QProcess unzip;
    // "unzip -p" writes the shared strings and the first sheet to standard output. The test needs
    // the unzip tool on the path.
    unzip.start("unzip", {"-p", xlsx, "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"});
    QVERIFY(unzip.waitForFinished(10000));
    QCOMPARE(unzip.exitCode(), 0);
    const QString xml = QString::fromUtf8(unzip.readAllStandardOutput());
    QVERIFY(xml.contains("HOST IS NOT AVAILABLE"));
    QVERIFY(xml.contains("Image Index"));
    // The image index is a number cell, not text.
    QVERIFY(xml.contains(QRegularExpression("<c r=\"G3\"[^>]*><v>1</v></c>")));
    // An extension the export does not support is refused.
    QVERIFY(!view.ExportDetailedResults(dir.filePath("d.pdf")));
  }

  // Checks which entries of the detailed results menu are shown or enabled during a run, after it
  // and after clearing.
  void MenusFollowTheRunAndTheRows() {
    TaskResultsView view;
    view.show();
    view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
    QMenu* menu = view.detailed_menu();
    view.UpdateMenu(menu);
    const QList<QAction*> a = menu->actions();
    // Before any result, during a run, only entry 6 of the menu is shown.
    QVERIFY(a[6]->isVisible());
    for (int i = 0; i < 6; ++i) QVERIFY(!a[i]->isVisible());
    FeedTwoHostRun(view);
    view.EndRun(JobResult{});
    // With no projects available, entry 1 is expected to be disabled after the menu update.
    view.SetProjectsAvailable([] { return false; });
    view.UpdateMenu(menu);
    QVERIFY(!a[6]->isVisible());
    QVERIFY(!a[1]->isEnabled());
    QVERIFY(a[3]->isEnabled() && a[4]->isEnabled() && a[5]->isEnabled());
    // "Clear All Items" asks first; afterwards nothing is left to save.
    view.detailed_grid()->setFocus();
    QString asked;
    AnswerMessageBox(QMessageBox::Yes, &asked);
    a[5]->trigger();
    QCOMPARE(asked, QStringLiteral("Are you sure you want to clear all results from database?"));
    QCOMPARE(view.detailed_store().Count(), 0);
    view.UpdateMenu(menu);
    // With the store empty, entries 3 to 5 are disabled while entry 2 stays enabled.
    QVERIFY(!a[3]->isEnabled() && !a[4]->isEnabled() && !a[5]->isEnabled());
    QVERIFY(a[2]->isEnabled());
  }

  // Checks that terminating asks first, that No sends nothing, and that a run which ends while the
  // question is open only warns.
  void TerminationAsksFirst() {
    TaskResultsView view;
    view.show();
    QSignalSpy terminate(&view, &TaskResultsView::terminateRequested);
    // No worker: nothing happens, no question.
    QTest::mouseClick(view.terminate_button(), Qt::LeftButton);
    QCOMPARE(terminate.count(), 0);

    view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
    view.OnRunEvent(run_event::HostStarted{0, "CORP", "PC1", ""});
    QVERIFY(view.terminate_button()->isVisible());
    QString asked;
    // Answering No sends no termination request.
    AnswerMessageBox(QMessageBox::No, &asked);
    QTest::mouseClick(view.terminate_button(), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Terminating active tasks can take a time and patience!\n"
                                   "Are you sure you want to continue?"));
    QCOMPARE(terminate.count(), 0);
    AnswerMessageBox(QMessageBox::Yes);
    // The menu is updated before entry 6 is triggered so the entry's state matches the running
    // host.
    view.UpdateMenu(view.basic_menu());
    view.basic_menu()->actions()[6]->trigger();
    QCOMPARE(terminate.count(), 1);

    // The last worker ends while the question is open: a warning instead.
    QString warned;
    // When the question appears, the last worker ends, Ok is queued for the warning that follows,
    // and Yes is clicked. The view then finds no active worker, warns and sends no request.
    quorvane::test::WhenModalOf<QMessageBox>([&](QMessageBox* box) {
      view.OnRunEvent(run_event::HostEnded{FinishedWorker{1, "CORP", "PC1", 0}});
      quorvane::test::AnswerMessageBox(QMessageBox::Ok, &warned);
      box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(view.terminate_button(), Qt::LeftButton);
    QCOMPARE(warned, QStringLiteral("Currently there are no active threads running"));
    QCOMPARE(terminate.count(), 1);
  }

  void OpeningARowShowsTheHostsSteps() {
    TaskResultsView view;
    view.show();
    view.resize(1200, 600);
    FeedTwoHostRun(view);
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTreeView* list = view.progress_list();

    // Row 1 is pc2, whose result line says the host is not available.
    const QRect r = list->visualRect(view.progress_model().index(1, 0));
    // The row is chosen with a click and opened with Enter (a double click
    // opens it the same way).
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(view.host_details() && view.host_details()->isVisible());
    auto* steps = view.host_details()->findChild<QTreeWidget*>("HostSteps");
    QVERIFY(steps);
    // The details list holds pc2's single result line, with its description in column 1.
    QCOMPARE(steps->topLevelItemCount(), 1);
    QCOMPARE(steps->topLevelItem(0)->text(1), QStringLiteral("HOST IS NOT AVAILABLE"));
  }
};

// QTEST_MAIN builds the application object and runs each private slot as a test.
QTEST_MAIN(TaskResultsViewTest)
#include "task_results_view_test.moc"
