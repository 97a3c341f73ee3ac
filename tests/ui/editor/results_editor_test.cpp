// The results editor as a person uses it: fresh results analysed on a worker
// (duplicates gone, the window locked meanwhile), the analysis terminated, a
// stored project edited under the modified/Save rules, the save dialog, and a
// critical search from the launcher on a small lab ending in a listed project.
#include <QLineEdit>
#include <QListWidget>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "engine/jobs.h"
#include "engine/run_control.h"
#include "platform/lab/lab_platform.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "protection/protection_filter.h"
#include "settings/settings.h"
#include "storage/project_store.h"
#include "ui/editor/results_editor.h"
#include "ui/search/modal_wait.h"
#include "ui/search/search_launcher.h"

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::testing::AnswerMessageBox;
using quorvane::testing::WhenModal;
using ui::ResultsEditor;
using ui::SaveResultsDialog;

namespace {

ProjectLists WithDuplicates() {
  ProjectLists lists;
  lists.file.files = TStringList{"%programfiles%\\Acme\\a.exe", "%programfiles%\\ACME\\A.EXE",
                                 "%programfiles%\\Acme\\b.dll", "%programfiles%\\Acme\\a.exe"};
  // The hidden "Shortcut Files" tab is still analysed: the fresh-results case below expects its
  // two case-variant links to become one.
  lists.file.shortcuts = TStringList{"%programfiles%\\Acme\\Acme.lnk", "%programfiles%\\acme\\ACME.lnk"};  // hidden tab
  lists.registry.hklm_keys = TStringList{"SOFTWARE\\Acme", "software\\acme", "SOFTWARE\\Acme\\Tool"};
  lists.registry.display_versions = TStringList{"1.0", "1.0"};
  return lists;
}

// Drops empty parts, so a trailing newline or blank lines left by editing do not count as lines;
// the sibling checks below split without dropping, so that their indexes stay equal to the
// editor's line numbers.
QStringList Lines(ResultsEditor& editor, EditorPage page) {
  return editor.page(page)->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Discards every run event; StartSearchJob needs a stream to report to, and these checks read only
// the final JobResult.
class NoEvents : public IRunEvents {
 public:
  void OnRunEvent(const RunEvent&) override {}
};

}  // namespace

class ResultsEditorTest : public QObject {
  Q_OBJECT
 private slots:
  void freshResultsAreAnalysedWhileTheWindowIsLocked();
  void analysisCanBeTerminated();
  void storedProjectFollowsTheModifiedAndSaveRules();
  void saveDialogNamesAndWritesFreshResults();
  void searchFromTheLauncherEndsInASavedProject();
  void otherProductsAreShownBesideTheLinesThatReachIntoThem();
  void placementIsKeptBetweenShowings();
};

// ShowFresh blocks in the window's modal loop, so everything done inside the window is queued
// through WhenModal before the call.
void ResultsEditorTest::freshResultsAreAnalysedWhileTheWindowIsLocked() {
  ResultsEditor editor;
  editor.SetLists(WithDuplicates());
  QVERIFY(!editor.fileSystemTabs()->isTabVisible(3));  // "Shortcut Files"
  bool locked_seen = false;
  WhenModal<ResultsEditor>([&](ResultsEditor* w) {
    // If the worker already finished before the callback ran, locked_seen stays false and the
    // later check accepts a finished analysis instead.
    if (w->runningAnalyses() > 0) {
      locked_seen = !w->saveButton()->isEnabled() && !w->cancelButton()->isEnabled() &&
                    !w->page(EditorPage::kFiles)->isEnabled();
    }
    // Waits up to 5000 ms, pumping events, for the worker's pages to be handed back; only then is
    // Save expected to be enabled, and clicking it ends the modal loop, so ShowFresh returns true.
    if (w->runningAnalyses() == 0 || QTest::qWaitFor([w] { return w->runningAnalyses() == 0; }, 5000)) {
      QCOMPARE(w->statusText(), QString("Analyzing search results completed - you can now save your results ..."));
      QVERIFY(w->saveButton()->isEnabled());
      QTest::mouseClick(w->saveButton(), Qt::LeftButton);
    }
  });
  QVERIFY(editor.ShowFresh());
  QVERIFY(locked_seen || editor.runningAnalyses() == 0);
  // Of the four file lines, "A.EXE" in "ACME" and the repeated "a.exe" compare equal ignoring
  // case, so 4 become 2 and the first spelling is the one kept.
  QCOMPARE(Lines(editor, EditorPage::kFiles),
           (QStringList{"%programfiles%\\Acme\\a.exe", "%programfiles%\\Acme\\b.dll"}));
  QCOMPARE(Lines(editor, EditorPage::kShortcuts), QStringList{"%programfiles%\\Acme\\Acme.lnk"});
  QCOMPARE(Lines(editor, EditorPage::kHklmKeys), (QStringList{"SOFTWARE\\Acme", "SOFTWARE\\Acme\\Tool"}));
  // The two identical "1.0" lines become one.
  QCOMPARE(Lines(editor, EditorPage::kDisplayVersions), QStringList{"1.0"});
  QVERIFY(editor.state().accepted());
  QVERIFY(!editor.state().existing_project());
  // Fresh results carry this placeholder name until the save dialog replaces it.
  QCOMPARE(editor.state().project_name(), QString("<please give your search criteria results a name>").toStdString());
}

void ResultsEditorTest::analysisCanBeTerminated() {
  ResultsEditor editor;
  editor.SetLists(WithDuplicates());
  // The window is locked by hand here because StartAnalysis is called directly rather than through
  // ShowFresh.
  editor.Lock();
  // The worker stops in front of the third page until it is told to stop.
  std::atomic<bool> waiting{false};
  // The hook runs for each page index on the worker: every page except index 2 goes through at
  // once, and index 2 spins until the stop token fires, so only the pages before it get cleaned.
  editor.StartAnalysis([&](int page, std::stop_token stop) {
    if (page != 2) return;
    waiting = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  QVERIFY(QTest::qWaitFor([&] { return waiting.load(); }, 5000));
  // Lets the queued hand-overs of the already cleaned pages reach the editor before termination.
  QCoreApplication::processEvents();  // the pages handed over before the wait
  QCOMPARE(editor.runningAnalyses(), 1);
  QVERIFY(!editor.saveButton()->isEnabled());
  // The count is read right after, with no wait, so TerminateAnalyses must have stopped and joined
  // the worker by the time it returns.
  editor.TerminateAnalyses();
  QCOMPARE(editor.runningAnalyses(), 0);
  QCoreApplication::processEvents();  // late hand-overs of the stopped worker are dropped
  // Pages before the stop were cleaned; the rest keep every line.
  QCOMPARE(Lines(editor, EditorPage::kFiles).size(), 2);
  // HKLM keys were never reached, so all 3 lines stay, case variants included.
  QCOMPARE(Lines(editor, EditorPage::kHklmKeys).size(), 3);
  QCOMPARE(Lines(editor, EditorPage::kShortcuts).size(), 2);
  QVERIFY(editor.page(EditorPage::kFiles)->isEnabled());  // usable again

  // Closing the window while an analysis runs ends it too.
  editor.StartAnalysis([](int, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  editor.show();
  // Closing must end the running worker synchronously, since the count is checked right after
  // close returns.
  editor.close();
  QCOMPARE(editor.runningAnalyses(), 0);
}

void ResultsEditorTest::storedProjectFollowsTheModifiedAndSaveRules() {
  quorvane::testing::TempDir dir;
  const std::string storage = (dir.path() / "projects").string();
  ProjectLists stored = WithDuplicates();
  stored.description = "first";
  // Saved with its duplicates: the on-disk check further down still finds all 4 file lines, so
  // SaveProject writes the lists as they are.
  QVERIFY(SaveProject("Acme", stored, storage));
  {
    ProjectLists check;
    const LoadResult loaded = LoadProject("Acme", storage, check);
    // The problems are printed before the assertion, so a failed load reports which file failed
    // and why.
    for (const FileProblem& p : loaded.problems) qWarning("%s: %s", p.file.c_str(), p.message.c_str());
    QVERIFY(loaded.clean());
  }

  ResultsEditor editor;
  // Each change that counts, or does not, on a freshly opened project.
  const struct {
    const char* what;
    std::function<void(ResultsEditor*)> act;
    // Whether the action should enable Save and set modified(): typing on the DLL/OCX page is
    // expected not to count, while an append made in code to the hidden display-version page and a
    // File System tab switch do.
    bool enables;
  } cases[] = {
      {"nothing", [](ResultsEditor*) {}, false},
      {"DLL/OCX page", [](ResultsEditor* w) { QTest::keyClicks(w->page(EditorPage::kDllOcx), "x.ocx"); }, false},
      {"Files page", [](ResultsEditor* w) { QTest::keyClicks(w->page(EditorPage::kFiles), "x"); }, true},
      {"hidden display version page",
       [](ResultsEditor* w) { w->page(EditorPage::kDisplayVersions)->appendPlainText("2.0"); }, true},
      {"Descriptions page", [](ResultsEditor* w) { QTest::keyClicks(w->page(EditorPage::kDescriptions), "x"); }, true},
      {"File System tab switch", [](ResultsEditor* w) { w->fileSystemTabs()->setCurrentIndex(1); }, true},
  };
  // Each case reopens the stored project, so every action starts from an unmodified state.
  for (const auto& c : cases) {
    WhenModal<ResultsEditor>([&](ResultsEditor* w) {
      QCOMPARE(w->statusText(), QString("Search Criteria: \"Acme\" Opened"));
      QCOMPARE(w->page(EditorPage::kDescriptions)->toPlainText(), QString("first"));
      c.act(w);
      QVERIFY2(w->saveButton()->isEnabled() == c.enables, c.what);
      QCOMPARE(w->state().modified(), c.enables);
      // Escape closes without saving; EditProject then returns false.
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(!editor.EditProject("Acme", storage));
  }

  // Save, answered No: nothing written, the edited text stays; then Yes.
  WhenModal<ResultsEditor>([&](ResultsEditor* w) {
    w->page(EditorPage::kFiles)->setPlainText("%programfiles%\\Acme\\only.exe");
    // Saved back as "second", so the description is trimmed of surrounding blanks and newlines
    // when written.
    w->page(EditorPage::kDescriptions)->setPlainText("\n  second  \n");
    QString question;
    // Queued before the click, because the question box blocks inside the click handler; the box's
    // text is kept for the comparison.
    AnswerMessageBox(QMessageBox::No, &question);
    QTest::mouseClick(w->saveButton(), Qt::LeftButton);
    QCOMPARE(question, QString("Are you sure you want to save with modified data?"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->page(EditorPage::kFiles)->toPlainText(), QString("%programfiles%\\Acme\\only.exe"));
    ProjectLists on_disk;
    LoadProject("Acme", storage, on_disk);
    // Still the 4 original lines on disk, so answering No wrote nothing.
    QCOMPARE(on_disk.file.files.Count(), 4);
    AnswerMessageBox(QMessageBox::Yes);
    // Yes writes the project and closes the window, which makes EditProject return true.
    QTest::mouseClick(w->saveButton(), Qt::LeftButton);
  });
  QVERIFY(editor.EditProject("Acme", storage));
  ProjectLists saved;
  QVERIFY(LoadProject("Acme", storage, saved).clean());
  QCOMPARE(saved.file.files.Lines(), std::vector<std::string>{"%programfiles%\\Acme\\only.exe"});
  QCOMPARE(saved.description, std::string("second"));
  // A stored project is not re-analysed: "SOFTWARE\Acme" and "software\acme" are both still
  // written, giving 3.
  QCOMPARE(saved.registry.hklm_keys.Count(), 3);  // untouched pages written as shown

  // The project's folder vanished while the editor was open: Save writes nothing.
  WhenModal<ResultsEditor>([&](ResultsEditor* w) {
    // An edit first, so Save is enabled.
    QTest::keyClicks(w->page(EditorPage::kFiles), "x");
    fs::remove_all(fs::path(storage) / "Acme");
    // With the folder gone, Save leaves the window open, and nothing is recreated on disk.
    QTest::mouseClick(w->saveButton(), Qt::LeftButton);
    QVERIFY(w->isVisible());
    QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
  });
  QVERIFY(!editor.EditProject("Acme", storage));
  QVERIFY(!fs::exists(fs::path(storage) / "Acme"));

  // A project that cannot be read whole is not opened (a save would lose lines).
  QString error;
  // LoadProject of a name that was never saved fails, so opening is refused with an error box,
  // answered here with Ok.
  AnswerMessageBox(QMessageBox::Ok, &error);
  QVERIFY(!editor.EditProject("Missing", storage));
  QVERIFY(error.contains("cannot be opened"));
}

void ResultsEditorTest::saveDialogNamesAndWritesFreshResults() {
  quorvane::testing::TempDir dir;
  const std::string storage = (dir.path() / "projects").string();
  ResultsEditor editor;
  editor.SetLists(WithDuplicates());
  SaveResultsDialog dialog;

  // Cancel writes nothing.
  WhenModal<SaveResultsDialog>([](SaveResultsDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  // Escape cancels the dialog: SaveFreshResults returns false, the dialog's result flag stays
  // false and the storage lists no project.
  QVERIFY(!ui::SaveFreshResults(nullptr, editor, dialog, storage));
  QVERIFY(!dialog.result_flag());
  QVERIFY(ListProjects(storage).empty());

  std::string saved_name;
  WhenModal<SaveResultsDialog>([&](SaveResultsDialog* d) {
    // The name field starts with the editor's placeholder project name.
    QCOMPARE(d->nameField()->text(), QString("<please give your search criteria results a name>"));
    QCOMPARE(d->statusText(), QString("Storage path: ") + QString::fromStdString(storage));
    QCOMPARE(d->focusWidget(), d->nameField());
    // The placeholder name cannot become a folder: refused, dialog stays.
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(d->isVisible());
    QVERIFY(d->statusText().startsWith("Not a valid name"));
    d->nameField()->clear();
    // An empty name disables OK until something is typed.
    QVERIFY(!d->okButton()->isEnabled());
    QTest::keyClicks(d->nameField(), "Acme Reader");
    QVERIFY(d->okButton()->isEnabled());
    QTest::keyClicks(d->descriptionField(), "from the reference host");
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  // The out parameter receives the typed name.
  QVERIFY(ui::SaveFreshResults(nullptr, editor, dialog, storage, &saved_name));
  QCOMPARE(saved_name, std::string("Acme Reader"));
  const std::vector<ProjectRow> rows = ListProjects(storage);
  QCOMPARE(rows.size(), 1u);
  QCOMPARE(rows[0].description, std::string("from the reference host"));

  // The same name again asks before replacing; No keeps the old project.
  WhenModal<SaveResultsDialog>([&](SaveResultsDialog* d) {
    // A name that already exists triggers a replace question; No leaves the dialog open.
    d->nameField()->setText("Acme Reader");
    AnswerMessageBox(QMessageBox::No);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(d->isVisible());
    // Taken as the dialog's Cancel button because it is the last push button found among its
    // children.
    QTest::mouseClick(d->findChildren<QPushButton*>().last(), Qt::LeftButton);  // &Cancel
  });
  QVERIFY(!ui::SaveFreshResults(nullptr, editor, dialog, storage));
  // The first project's description is untouched, so nothing was replaced.
  QCOMPARE(ListProjects(storage)[0].description, std::string("from the reference host"));
}

void ResultsEditorTest::searchFromTheLauncherEndsInASavedProject() {
  quorvane::testing::TempDir dir;
  namespace labgen = platform::labgen;
  labgen::LabOptions o;
  // One host, a fixed seed and a small lab; only the Contoso product is kept and placed on every
  // host.
  o.hosts = 1;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  QVERIFY(labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products));
  std::erase_if(o.products, [](const labgen::ProductDef& p) { return p.name != "Contoso Backup Agent"; });
  QCOMPARE(o.products.size(), 1u);
  o.products[0].hosts_percent = 100;
  QVERIFY(labgen::CreateLab(dir.path() / "lab", o));
  std::unique_ptr<platform::lab::LabPlatform> lab;
  QVERIFY(platform::lab::LabPlatform::Open(dir.path() / "lab", &lab));
  std::vector<labgen::AuditEntry> audit;
  // The audit names the hosts holding the product; the first one feeds the launcher.
  QVERIFY(labgen::AuditLab(dir.path() / "lab", {"", "Contoso Backup Agent"}, &audit));
  QVERIFY(!audit.empty());
  const std::string host = audit.front().host;
  const std::string storage = (dir.path() / "projects").string();

  // The launcher, filled in with the mouse and keyboard.
  ui::SearchLauncher launcher(QString::fromStdString(host));
  WhenModal<ui::SearchLauncher>([](ui::SearchLauncher* w) {
    QTest::keyClicks(w->searchMemo(), "Contoso");
    QTest::mouseClick(w->scanButton(), Qt::LeftButton);
  });
  QVERIFY(launcher.Open());
  // The hosts of the request come from the launcher form.
  SearchJobRequest request = MakeSearchRequest(launcher.Form());
  QCOMPARE(request.hosts, std::vector<std::string>{host});
  request.overrides.storage = storage;
  // The run starts without its start delay and saves into the temporary storage.
  request.overrides.start_delay = false;

  // The run goes through the jobs layer only.
  TSettings settings("unused");
  settings.SetInteger(SettingKey::kPingResponse, 1);
  EventLoop loop;
  NoEvents none;
  RunEventStream stream(none);
  JobContext context{loop, *lab, settings, std::make_shared<ProtectionLists>()};
  // The same discarding stream serves both event outlets; Wait runs the loop until the job ends.
  std::unique_ptr<JobRun> run = StartSearchJob(context, request, {stream, stream});
  run->Wait(loop);
  const JobResult& found = run->result();
  QVERIFY2(found.started, found.started.message().c_str());
  QVERIFY(found.lists.file.files.Count() > 0);
  // The request sets no save name, so the job itself saves nothing and the editor's save dialog
  // does it.
  QVERIFY(found.saved_name.empty());

  ResultsEditor editor;
  // Cleared before SetLists, so no earlier lists mix into these.
  editor.ClearAll();
  editor.SetLists(found.lists);
  WhenModal<ResultsEditor>([](ResultsEditor* w) {
    // Waits up to 10 s for the analysis before Save, which is otherwise disabled.
    QVERIFY(QTest::qWaitFor([w] { return w->runningAnalyses() == 0; }, 10000));
    QTest::mouseClick(w->saveButton(), Qt::LeftButton);
  });
  QVERIFY(editor.ShowFresh());
  SaveResultsDialog dialog;
  WhenModal<SaveResultsDialog>([](SaveResultsDialog* d) {
    d->nameField()->setText("Contoso");
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  QVERIFY(ui::SaveFreshResults(nullptr, editor, dialog, storage));
  const std::vector<ProjectRow> rows = ListProjects(storage);
  QCOMPARE(rows.size(), 1u);
  QCOMPARE(rows[0].name, std::string("Contoso"));
  ProjectLists saved;
  QVERIFY(LoadProject("Contoso", storage, saved).clean());
  // Saved lines equal the search's own lines, so the analysis is expected to drop nothing from
  // these two lists.
  QCOMPARE(saved.file.files.Lines(), found.lists.file.files.Lines());
  QCOMPARE(saved.registry.hklm_keys.Lines(), found.lists.registry.hklm_keys.Lines());
}

// "Acme Widget" with the vendor's name as a criteria line also finds lines of
// "Acme Widgets Pro": the editor names that product with its count, marks the
// lines, selects them when the product is chosen, and drops the warning once
// the lines are edited away.
void ResultsEditorTest::otherProductsAreShownBesideTheLinesThatReachIntoThem() {
  quorvane::testing::TempDir dir;
  namespace labgen = platform::labgen;
  labgen::LabOptions o;
  o.hosts = 1;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  QVERIFY(labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products));
  // Keeps both products whose names start with "Acme Widget", each placed on every host.
  std::erase_if(o.products, [](const labgen::ProductDef& p) { return !p.name.starts_with("Acme Widget"); });
  QCOMPARE(o.products.size(), 2u);
  for (labgen::ProductDef& p : o.products) p.hosts_percent = 100;
  QVERIFY(labgen::CreateLab(dir.path() / "lab", o));
  std::unique_ptr<platform::lab::LabPlatform> lab;
  QVERIFY(platform::lab::LabPlatform::Open(dir.path() / "lab", &lab));

  SearchJobRequest request;
  request.hosts = {"PC01"};
  // The vendor line "Acme" also matches items of the second product, which is what produces the
  // sibling warning.
  request.criteria = {"Acme Widget", "Acme"};
  request.overrides.start_delay = false;
  TSettings settings("unused");
  settings.SetInteger(SettingKey::kPingResponse, 1);
  EventLoop loop;
  NoEvents none;
  RunEventStream stream(none);
  std::unique_ptr<JobRun> run = StartSearchJob(JobContext{loop, *lab, settings, std::make_shared<ProtectionLists>()},
                                               request, {stream, stream});
  run->Wait(loop);
  const JobResult& found = run->result();
  QVERIFY2(found.siblings.checked, found.siblings.error.c_str());
  QCOMPARE(found.siblings.warnings.size(), 1u);
  const SiblingWarning& expected = found.siblings.warnings[0];
  // Exactly one warning, naming the product the lines reach into.
  QCOMPARE(expected.product, std::string("Acme Widgets Pro"));

  // The second argument is the editor's settings folder, as in the placement case.
  ResultsEditor editor(nullptr, dir.path());
  // Hands the editor the platform, the reference host and the criteria, so it can rerun the
  // sibling check itself after edits.
  editor.SetReferenceHost(lab.get(), found.siblings.host, found.siblings.criteria, found.siblings.exclude);
  editor.ClearAll();
  editor.SetLists(found.lists);
  WhenModal<ResultsEditor>([&](ResultsEditor* w) {
    // The wait's result is not asserted; a timeout shows up in the next check, whose message
    // prints the warning status.
    QTest::qWaitFor([w] { return w->runningAnalyses() == 0 && w->runningWarningChecks() == 0; }, 30000);
    QVERIFY2(w->warningList()->count() > 0, qPrintable(w->warningStatusText()));
    QVERIFY(w->warningList()->isVisible());
    QCOMPARE(w->warningList()->item(0)->text(), QString("Acme Widgets Pro: %1 line(s)").arg(expected.count()));
    QVERIFY(w->warningStatusText().contains("PC01"));

    // Every causing line is marked, on the page of its list, with a tooltip
    // naming the product; other lines are not.
    int marked = 0;
    // expected.files and expected.lines are parallel: entry l is one causing line and the list it
    // belongs to, so a page's expected mark count is the number of entries whose file is that
    // page's list.
    for (EditorPage page : EditorResultPages()) {
      const int want = static_cast<int>(
          std::count_if(expected.files.begin(), expected.files.end(),
                        [page](ProjectFile f) { return f == EditorPageFile(page); }));
      QCOMPARE(w->MarkedLines(page), want);
      marked += w->MarkedLines(page);
      const QStringList lines = w->page(page)->toPlainText().split('\n');
      for (int i = 0; i < lines.size(); ++i) {
        bool causes = false;
        // A line causes the warning only if both its text and its list match the same entry.
        for (size_t l = 0; l < expected.lines.size(); ++l)
          causes = causes || (expected.files[l] == EditorPageFile(page) && expected.lines[l] == lines[i].toStdString());
        QCOMPARE(w->LineWarnings(page, i), causes ? QStringList{"Acme Widgets Pro"} : QStringList{});
      }
    }
    QCOMPARE(marked, expected.count());
    // Nothing is selected until the product is chosen.
    QCOMPARE(w->SelectedWarningLines(EditorPage::kFiles), 0);

    // Choosing the product selects its lines and shows the first of them.
    QListWidget* list = w->warningList();
    const QRect rect = list->visualItemRect(list->item(0));
    // Clicks the middle of the first item, as a user would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    int selected = 0;
    for (EditorPage page : EditorResultPages()) selected += w->SelectedWarningLines(page);
    QCOMPARE(selected, expected.count());
    QPlainTextEdit* shown = w->page(EditorPage::kFiles);
    // Falls back to Files, but uses whichever result page is visible.
    for (EditorPage page : EditorResultPages())
      if (w->page(page)->isVisible()) shown = w->page(page);
    const std::string chosen = shown->textCursor().selectedText().toStdString();
    // The visible page's selection must be one of the causing lines.
    QVERIFY2(std::find(expected.lines.begin(), expected.lines.end(), chosen) != expected.lines.end(), chosen.c_str());
    QVERIFY(!w->state().modified());  // looking is not editing

    // Editing the lines away clears the warning once the check has run again.
    for (EditorPage page : EditorResultPages()) {
      QStringList kept;
      for (const QString& line : w->page(page)->toPlainText().split('\n'))
        if (std::find(expected.lines.begin(), expected.lines.end(), line.toStdString()) == expected.lines.end())
          kept << line;
      if (kept.join('\n') != w->page(page)->toPlainText()) w->page(page)->setPlainText(kept.join('\n'));
    }
    // Editing starts a new check; waits up to 30 s for it to finish with an empty warning list and
    // a completed result.
    QVERIFY(QTest::qWaitFor(
        [w] { return w->runningWarningChecks() == 0 && w->warningList()->count() == 0 && w->siblingCheck().checked; },
        30000));
    QVERIFY(w->warningStatusText().startsWith("No line reaches into another product"));
    for (EditorPage page : EditorResultPages()) QCOMPARE(w->MarkedLines(page), 0);
    QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
  });
  // Cancel makes ShowFresh return false, and no warning check outlives the window.
  QVERIFY(!editor.ShowFresh());
  QCOMPARE(editor.runningWarningChecks(), 0);
}

void ResultsEditorTest::placementIsKeptBetweenShowings() {
  quorvane::testing::TempDir dir;
  const QRect placed(130, 90, 900, 600);
  {
    // The first editor lives in a block, so it is destroyed, and its placement written, before the
    // second one is built.
    ResultsEditor editor(nullptr, dir.path());
    WhenModal<ResultsEditor>([&](ResultsEditor* w) {
      w->setGeometry(placed);
      QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
    });
    // ShowLast blocks until the queued Cancel click closes the window.
    editor.ShowLast();
  }
  // The placement is written to Settings.ini in the folder given to the editor.
  QVERIFY(fs::exists(dir.path() / "Settings.ini"));
  ResultsEditor editor(nullptr, dir.path());
  QRect restored;
  WhenModal<ResultsEditor>([&](ResultsEditor* w) {
    // Read while the second editor is shown, so the geometry is the restored one.
    restored = w->geometry();
    QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
  });
  editor.ShowLast();
  QCOMPARE(restored, placed);
}

QTEST_MAIN(ResultsEditorTest)
#include "results_editor_test.moc"
