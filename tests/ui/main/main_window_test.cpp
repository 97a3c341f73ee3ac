// The main window as a person uses it, on Qt's offscreen platform and a
// small generated lab: the start-up checks in their order, the project list
// and its menu, the uninstall started from it, termination, closing during
// a run and the window's placement.
#include <QAction>
#include <QPlainTextEdit>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenuBar>
#include <QDialog>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <functional>
#include <memory>

#include "common/temp_dir.h"
#include "engine/jobs.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_changes.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "settings/settings_store.h"
#include "storage/project_store.h"
#include "storage/storage_texts.h"
#include "support/text.h"
#include "ui/main/main_window.h"
#include "ui/main/suggest_feature_dialog.h"
#include "ui/confirm/select_action_dialog.h"
#include "ui/confirm/task_confirmation_dialog.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/results/progress_list_model.h"
#include "ui/results/task_results_view.h"
#include "ui/storage/select_project_dialog.h"
#include "ui/storage/storage_dialog.h"
#include "ui/storage/ui_text.h"
#include "ui/editor/results_editor.h"
#include "ui/search/modal_wait.h"
#include "ui/search/search_launcher.h"

namespace fs = std::filesystem;
namespace labgen = quorvane::platform::labgen;
using namespace quorvane;
using namespace quorvane::ui;

namespace {

constexpr char kProduct[] = "Contoso Backup Agent";

class SilentMessages : public IStartupMessages {
 public:
  void ShowInformation(const std::string&) override {}
};

// Runs `act` on the next modal window that opens (a dialog's exec() or a
// message box blocks the test until it is answered).
// Each test's waits end with it.
int g_test_generation = 0;

void WhenModal(std::function<void(QWidget*)> act, std::function<bool(QWidget*)> match = {},
               int waited_ms = 0) {
  QTimer::singleShot(10, [act = std::move(act), match = std::move(match), waited_ms,
                          generation = g_test_generation] {
    if (generation != g_test_generation) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && (!match || match(modal))) {
      act(modal);
      // A failed check inside `act` returns early and would leave the test
      // blocked in exec(): the window is closed for it.
      QTimer::singleShot(15000, modal, [modal] {
        if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible()) d->reject();
      });
    } else if (waited_ms < 30000) {
      WhenModal(act, match, waited_ms + 10);
    }
  });
}

// The same for the next modal window of type T.
template <class T>
void WhenModalOf(std::function<void(T*)> act) {
  WhenModal([act](QWidget* w) { act(qobject_cast<T*>(w)); },
            [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; });
}

// Answers the next message box with `button` and keeps its text.
void AnswerBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  WhenModalOf<QMessageBox>([button, text](QMessageBox* box) {
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

// Every call on the host waits `ms` first: a run that lasts.
void SlowDown(const fs::path& lab, const std::string& host, int ms) {
  const fs::path file = lab / "hosts" / host / "host.json";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const size_t brace = text.find('{');
  QVERIFY(brace != std::string::npos);
  text.insert(brace + 1, "\n  \"latency_ms\": " + std::to_string(ms) + ",");
  std::ofstream(file, std::ios::trunc) << text;
}

// Answers the Execute Action window: two hosts typed, the others imported
// from a file, then "Execute" and the Task Confirmation confirmed.
void ExecuteOn(const std::vector<std::string>& hosts, const fs::path& import_file) {
  WhenModalOf<ExecuteActionDialog>([hosts, import_file](ExecuteActionDialog* w) {
    w->selector()->setCurrentIndex(1);  // manual input; the window opens on the enumeration page
    QTest::keyClicks(w->manual_domain(), "CORP");
    w->manual_names()->setFocus();
    for (size_t i = 0; i < hosts.size() && i < 2; ++i) {
      QTest::keyClicks(w->manual_names(), QString::fromStdString(hosts[i]));
      QTest::keyClick(w->manual_names(), Qt::Key_Return);
    }
    QTest::mouseClick(w->manual_add(), Qt::LeftButton);
    if (hosts.size() > 2) {
      std::ofstream file(import_file);
      for (size_t i = 2; i < hosts.size(); ++i) file << hosts[i] << "\r\n";
      file.close();
      QVERIFY(w->ImportHostFile(QString::fromStdString(import_file.string())));
      QTest::keyClicks(w->import_domain(), "CORP");
      QTest::mouseClick(w->import_add(), Qt::LeftButton);
    }
    WhenModalOf<TaskConfirmationDialog>([](TaskConfirmationDialog* d) {
      QTest::mouseClick(d->findChild<QPushButton*>("btnConfirmTask"), Qt::LeftButton);
    });
    QTest::mouseClick(w->execute_button(), Qt::LeftButton);
  });
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  quorvane::testing::TempDir master_;
  std::string reference_;
  std::unique_ptr<quorvane::testing::TempDir> dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  std::unique_ptr<TSettings> settings_;
  std::unique_ptr<IniSettingsStore> store_;
  std::shared_ptr<const ProtectionLists> lists_;
  std::vector<std::string> calls_;

  fs::path lab() const { return dir_->path() / "lab"; }
  std::string storage() const { return (dir_->path() / "projects").string(); }

  std::vector<labgen::AuditEntry> Audit(const fs::path& lab_folder) {
    std::vector<labgen::AuditEntry> entries;
    Status s = labgen::AuditLab(lab_folder, {"", kProduct}, &entries);
    if (!s) qWarning("%s", s.message().c_str());
    return entries;
  }
  int Present(const std::string& host) {
    int n = 0;
    for (const labgen::AuditEntry& e : Audit(lab()))
      if (EqualsNoCase(e.host, host))
        for (const auto& item : e.items)
          if (item.state == labgen::ItemState::kPresent && item.item.GetString("kind") != "process") ++n;
    return n;
  }

  std::vector<std::string> Snapshot() {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(lab(), &snap);
    if (!s) qWarning("%s", s.message().c_str());
    return snap.lines;
  }

  // The menu bar's entry with this object name.
  static QAction* MenuEntry(MainWindow& w, const char* name) {
    for (QAction* top : w.menuBar()->actions())
      if (top->menu())
        for (QAction* a : top->menu()->actions())
          if (a->objectName() == name) return a;
    return nullptr;
  }

  // Answers the computer question of the non-threaded uninstall: the local
  // computer is offered, `host` is typed over it.
  void AnswerComputer(const std::string& host, QString* offered) {
    WhenModalOf<QInputDialog>([host, offered](QInputDialog* d) {
      auto* edit = d->findChild<QLineEdit*>();
      QVERIFY(edit);
      *offered = edit->text();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromStdString(host));
      QTest::keyClick(edit, Qt::Key_Return);
    });
  }

  // Whether the window was usable each time a step's status text showed.
  struct StatusLog {
    QStringList texts;
    QList<bool> usable;  // per text
    bool ever_usable() const { return usable.contains(true); }
  };
  static void Record(MainWindow& w, StatusLog& log) {
    QObject::connect(&w, &MainWindow::statusShown, &w, [&w, &log](const QString& text) {
      log.texts << text;
      log.usable << (w.createButton()->isEnabled() || w.projectList()->isEnabled() ||
                     w.menuBar()->actions().front()->isEnabled());
    });
  }

  bool Offline(const std::string& host) {
    std::ifstream in(lab() / "hosts" / host / "host.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("\"online\": false") != std::string::npos;
  }

  MainWindowServices Services(std::function<bool()> admin = {}) {
    MainWindowServices s;
    s.platform = platform_.get();
    s.settings = settings_.get();
    s.settings_store = store_.get();
    s.filter_lists = lists_;
    FolderEnvironment env;
    env.home = dir_->path().string();
    env.executable = dir_->path() / "bin" / "quorvane";
    s.folders = ComputeProgramFolders(env);
    s.folders.config_dir = dir_->path() / "config";
    s.folders.data_dir = dir_->path() / "data";
    fs::create_directories(s.folders.config_dir);
    s.lab_notice = "Working on the lab";
    s.administrator_check = admin ? admin : [this] {
      calls_.push_back("admin");
      return true;
    };
    s.start_delay = false;
    return s;
  }

  // A shown window whose start-up work is done (the storage exists).
  std::unique_ptr<MainWindow> StartedWindow() {
    auto w = std::make_unique<MainWindow>(Services());
    w->show();
    // The start-up work ends with the project list; the callers check it.
    QTest::qWaitFor([&] { return !calls_.empty() && w->projectList()->topLevelItemCount() > 0; });
    return w;
  }

 private slots:
  void initTestCase() {
    labgen::LabOptions o;
    o.hosts = 3;
    o.seed = 7;
    o.scale = labgen::LabScale::kSmall;
    Status s = labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products);
    QVERIFY2(s, s.message().c_str());
    std::erase_if(o.products, [](const labgen::ProductDef& p) { return p.name != kProduct; });
    QCOMPARE(o.products.size(), size_t{1});
    o.products[0].hosts_percent = 100;
    s = labgen::CreateLab(master_.path() / "lab", o);
    QVERIFY2(s, s.message().c_str());
    for (const labgen::AuditEntry& e : Audit(master_.path() / "lab")) {
      bool whole = !e.items.empty();
      for (const auto& item : e.items)
        if (item.state != labgen::ItemState::kPresent) whole = false;
      if (whole && reference_.empty()) reference_ = e.host;
    }
    QVERIFY(!reference_.empty());
    SilentMessages silent;
    lists_ = LoadProtectionLists(fs::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", silent);

    // The project every uninstall test removes, saved by a search.
    std::unique_ptr<platform::lab::LabPlatform> p;
    s = platform::lab::LabPlatform::Open(master_.path() / "lab", &p);
    QVERIFY2(s, s.message().c_str());
    TSettings settings("unused");
    settings.SetInteger(SettingKey::kPingResponse, 1);
    EventLoop loop;
    class Sink : public IRunEvents {
     public:
      void OnRunEvent(const RunEvent&) override {}
    } sink;
    RunEventStream stream(sink);
    SearchJobRequest r;
    r.hosts = {reference_};
    r.criteria = {kProduct, "Contoso"};
    r.save_as = "Agent";
    r.description = "Contoso agent\nfrom the window test";
    r.overrides.storage = (master_.path() / "projects").string();
    r.overrides.start_delay = false;
    auto job = StartSearchJob(JobContext{loop, *p, settings, lists_}, r, {stream, stream});
    job->Wait(loop);
    QCOMPARE(QString::fromStdString(job->result().saved_name), QString("Agent"));
    ProjectLists other;
    other.description = "another one";
    QVERIFY(SaveProject("Other", other, (master_.path() / "projects").string()));
  }

  void init() {
    calls_.clear();
    dir_ = std::make_unique<quorvane::testing::TempDir>();
    fs::copy(master_.path() / "lab", lab(), fs::copy_options::recursive);
    fs::copy(master_.path() / "projects", storage(), fs::copy_options::recursive);
    Status s = platform::lab::LabPlatform::Open(lab(), &platform_);
    QVERIFY2(s, s.message().c_str());
    settings_ = std::make_unique<TSettings>((dir_->path() / "default-storage").string());
    settings_->SetInteger(SettingKey::kPingResponse, 1);
    settings_->SetString(SettingKey::kSearchCriteriaStoragePath, storage());
    store_ = std::make_unique<IniSettingsStore>(dir_->path() / "Quorvane.ini");
  }

  void cleanup() {
    ++g_test_generation;
    platform_.reset();
    dir_.reset();
  }

  // A failed administrator check shows its warning and ends the program
  // before the storage is looked at.
  void failedAdministratorCheckEndsStartup() {
    settings_->SetString(SettingKey::kSearchCriteriaStoragePath, (dir_->path() / "missing").string());
    MainWindow w(Services([this] {
      calls_.push_back("admin");
      return false;
    }));
    QSignalSpy refused(&w, &MainWindow::startupRefused);
    QString text;
    AnswerBox(QMessageBox::Ok, &text);
    w.show();
    QTRY_COMPARE(refused.count(), 1);
    QVERIFY(text.startsWith("Administrator Privilege\n\nThe program detected"));
    QVERIFY(!fs::exists(dir_->path() / "missing"));
    QCOMPARE(w.projectList()->topLevelItemCount(), 0);
  }

  // Administrator check, then the storage check with "Select Critical
  // Search Storage", then the project list of the folder chosen there.
  void startupChecksRunInOrderAndChosenStorageIsKept() {
    const fs::path chosen = dir_->path() / "chosen" / "storage";
    settings_->SetString(SettingKey::kSearchCriteriaStoragePath, (dir_->path() / "missing").string());
    MainWindow w(Services());
    WhenModal([&](QWidget* modal) {
      calls_.push_back("storage");
      auto* dialog = qobject_cast<StorageDialog*>(modal);
      QVERIFY(dialog);
      QCOMPARE(dialog->windowTitle(), QString("Select Critical Search Storage"));
      // Preset with the default storage folder.
      QCOMPARE(dialog->path(), Q((dir_->path() / "default-storage").string()));
      dialog->pathField()->clear();
      QVERIFY(!dialog->okButton()->isEnabled());
      QCOMPARE(dialog->statusText(), QString("Required fields are missing ..."));
      QTest::keyClicks(dialog->pathField(), Q(chosen.string()));
      QVERIFY(dialog->okButton()->isEnabled());
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
    w.show();
    QTRY_VERIFY(fs::is_directory(chosen));
    QCOMPARE(calls_, (std::vector<std::string>{"admin", "storage"}));
    QCOMPARE(settings_->String(SettingKey::kSearchCriteriaStoragePath), chosen.string());
    std::string stored;
    QVERIFY(store_->Open());
    QVERIFY(store_->ReadString("Settings", "SearchCriteriaStoragePath", &stored));
    QCOMPARE(stored, chosen.string());
    QTRY_COMPARE(w.statusText(), Q(kNoProjectsText));
    QVERIFY(!w.uninstallButton()->isEnabled());
  }

  // "&Cancel" creates the default storage and says so.
  void cancelledStorageChoiceCreatesTheDefault() {
    settings_->SetString(SettingKey::kSearchCriteriaStoragePath, (dir_->path() / "missing").string());
    MainWindow w(Services());
    QString info;
    WhenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<StorageDialog*>(modal);
      QVERIFY(dialog);
      AnswerBox(QMessageBox::Ok, &info);
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    w.show();
    QTRY_VERIFY(!info.isEmpty());
    const std::string def = (dir_->path() / "default-storage").string();
    QCOMPARE(info, "Default repository storage was created\nPath: " + Q(def));
    QVERIFY(fs::is_directory(def));
    QCOMPARE(settings_->String(SettingKey::kSearchCriteriaStoragePath), def);
  }

  // An existing storage asks nothing; its projects are listed by name with
  // their descriptions, and a click names the selected one.
  void existingStorageListsItsProjects() {
    auto w = StartedWindow();
    QCOMPARE(calls_, (std::vector<std::string>{"admin"}));
    QTreeWidget* list = w->projectList();
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Agent"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("Contoso agent\nfrom the window test"));
    QCOMPARE(list->topLevelItem(1)->text(0), QString("Other"));
    QVERIFY(w->uninstallButton()->isEnabled());
    QCOMPARE(w->labNotice(), QString("Working on the lab"));
    list->topLevelItem(1)->setSelected(true);
    QCOMPARE(w->statusText(), QString("Selected Search Criteria Name: Other"));
    list->clearSelection();
    QCOMPARE(w->statusText(), QString());
  }

  // The context menu's entries as it opens, and "&Delete Selected" removing
  // exactly the selected project after its confirmation.
  void projectMenuFollowsSelectionAndDeletesTheSelectedProject() {
    auto w = StartedWindow();
    QTreeWidget* list = w->projectList();
    auto entries = [&] {
      std::map<QString, bool> enabled;
      for (QAction* a : w->projectMenu()->actions()) enabled[a->text()] = a->isEnabled();
      return enabled;
    };
    auto none = entries();
    QVERIFY(none["Create &Search Criteria"] && none["&Refresh"] && none["&Clear All"]);
    QVERIFY(!none["&Uninstall Search Criteria Results"] && !none["&Edit Search Criteria Results"] &&
            !none["&Delete Selected"]);
    list->topLevelItem(1)->setSelected(true);
    auto one = entries();
    for (const auto& [text, on] : one) QVERIFY2(on, qPrintable(text));

    auto entry = [&](const QString& text) {
      for (QAction* a : w->projectMenu()->actions())
        if (a->text() == text) return a;
      return static_cast<QAction*>(nullptr);
    };
    QCOMPARE(entry("&Delete Selected")->shortcut(), QKeySequence(Qt::Key_Delete));
    // "No" keeps the project.
    AnswerBox(QMessageBox::No);
    entry("&Delete Selected")->trigger();
    QVERIFY(fs::exists(fs::path(storage()) / "Other"));
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    entry("&Delete Selected")->trigger();
    QVERIFY(question.startsWith("Continue delete selected item?\n\n"));
    QVERIFY(!fs::exists(fs::path(storage()) / "Other"));
    QVERIFY(fs::exists(fs::path(storage()) / "Agent" / "DESCRIPTIONS.txt"));
    QCOMPARE(list->topLevelItemCount(), 1);
  }

  // "Select Search Criteria Results": its states, its menu and the rows it
  // returns in list order.
  void selectionDialogReturnsTheSelectedProjectsInListOrder() {
    SelectProjectDialog dialog(dir_->path() / "config");
    std::optional<QStringList> chosen;
    WhenModal([&](QWidget* modal) {
      QCOMPARE(modal, static_cast<QWidget*>(&dialog));
      QVERIFY(!dialog.confirmButton()->isEnabled());
      QCOMPARE(dialog.statusText(), QString());
      QMenu* menu = dialog.contextMenu();
      QVERIFY(!menu->actions()[1]->isEnabled());  // "&Confirm Selection"
      dialog.list()->topLevelItem(1)->setSelected(true);
      QCOMPARE(dialog.statusText(), QString("Other"));
      dialog.list()->topLevelItem(0)->setSelected(true);
      QCOMPARE(dialog.statusText(), QString("Multiple Project(s) Selected"));
      QVERIFY(dialog.confirmButton()->isEnabled());
      QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
    });
    chosen = dialog.Choose(storage());
    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, (QStringList{"Agent", "Other"}));

    // An empty storage: the list cannot be used and says why; Escape is no.
    fs::create_directories(dir_->path() / "empty");
    WhenModal([&](QWidget*) {
      QVERIFY(!dialog.list()->isEnabled());
      QCOMPARE(dialog.statusText(), Q(kNoProjectsText));
      QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QVERIFY(!dialog.Choose((dir_->path() / "empty").string()).has_value());
  }

  // "&Uninstall Search Criteria Results" through "Select Search Criteria
  // Results", the Execute Action window (hosts typed and imported) and the
  // Task Confirmation: every host ends with its results and the product is
  // gone from each of them.
  void uninstallFromTheProjectListReachesEveryHost() {
    auto w = StartedWindow();
    std::vector<std::string> hosts = platform_->HostNames();
    QCOMPARE(hosts.size(), size_t{3});
    std::map<std::string, int> before;
    for (const std::string& h : hosts)
      if (int n = Present(h); n > 0) before[h] = n;
    QVERIFY(!before.empty());
    QSignalSpy ended(w.get(), &MainWindow::runEnded);
    WhenModalOf<SelectProjectDialog>([](SelectProjectDialog* d) {
      QCOMPARE(d->list()->topLevelItem(0)->text(0), QString("Agent"));
      d->list()->topLevelItem(0)->setSelected(true);
      QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    });
    ExecuteOn(hosts, dir_->path() / "hosts.txt");
    QTest::mouseClick(w->uninstallButton(), Qt::LeftButton);
    QCOMPARE(w->pages()->currentWidget(), static_cast<QWidget*>(w->resultsPage()));
    if (ended.isEmpty()) {
      // Busy while it runs: animation on, commands off.
      QVERIFY(w->busyAnimationShown());
      QVERIFY(!w->uninstallButton()->isEnabled());
      QVERIFY(!w->projectList()->isEnabled());
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QVERIFY(!w->busyAnimationShown());
    QVERIFY(w->projectList()->isEnabled());
    QCOMPARE(w->statusText(), QString());
    const JobResult* result = w->lastResult();
    QVERIFY(result);
    QCOMPARE(result->hosts.size(), size_t{3});
    // Each host ends: the offline one of the lab with its failure, the
    // others without error.
    int offline = 0;
    for (const JobHostOutcome& h : result->hosts) {
      QVERIFY2(h.finished && !h.terminated, h.machine.c_str());
      const bool online = Offline(h.machine) == false;
      offline += online ? 0 : 1;
      QVERIFY2(h.failed() == !online, (h.machine + ": " + h.text).c_str());
    }
    QCOMPARE(result->processed, 3);
    QCOMPARE(result->failed, offline);
    for (const ResultRow& r : result->results) QCOMPARE(QString::fromStdString(r.domain), QString("CORP"));
    QCOMPARE(w->resultsPage()->progress_model().rowCount(), 3);
    QCOMPARE(w->resultsPage()->SummaryCounts(), (std::array<int, 3>{3 - offline, offline, 0}));
    QVERIFY(w->resultsPage()->PanelText(2).startsWith("Total Time: "));
    QVERIFY(platform_->Flush());
    // The uninstall removed the product's items (what it still misses is
    // the residue the engine works on, not the window's business).
    for (const auto& [h, n] : before) QVERIFY2(Present(h) < n / 2, h.c_str());
    // Backups are on by default: the run is saved where undo looks for it.
    QVERIFY2(!result->backup_run.empty(), result->backup_note.c_str());
    const std::filesystem::path run = dir_->path() / "data" / "Backups" / result->backup_run;
    for (const auto& [h, n] : before) {
      bool manifest = false;
      for (const auto& e : std::filesystem::recursive_directory_iterator(run))
        manifest = manifest || (e.path().filename() == "manifest.json" &&
                                QString::fromStdString(e.path().parent_path().filename().string())
                                    .contains(QString::fromStdString(h), Qt::CaseInsensitive));
      QVERIFY2(manifest, h.c_str());
    }
    // The queue of this session is kept, and the next start loads it.
    QVERIFY(QFileInfo::exists(w->executeDialog()->SavedQueuePath()));
    QVERIFY(w->close());
    w.reset();
    auto next = StartedWindow();
    QCOMPARE(next->executeDialog()->queue_list()->topLevelItemCount(), 3);
  }

  // During a run the window cannot be closed; "Terminate Active Thread"
  // asks first, "No" lets the run go on, "Yes" stops every host; then the
  // window closes.
  void runCanOnlyBeEndedByTerminationBeforeClosing() {
    for (const std::string& h : platform_->HostNames()) SlowDown(lab(), h, 300);
    Status s = platform::lab::LabPlatform::Open(lab(), &platform_);
    QVERIFY2(s, s.message().c_str());
    auto w = StartedWindow();
    QSignalSpy ended(w.get(), &MainWindow::runEnded);
    w->projectList()->topLevelItem(0)->setSelected(true);
    ExecuteOn(platform_->HostNames(), dir_->path() / "hosts.txt");
    QAction* uninstall = nullptr;
    for (QAction* a : w->projectMenu()->actions())
      if (a->text() == "&Uninstall Search Criteria Results") uninstall = a;
    QVERIFY(uninstall && uninstall->isEnabled());
    uninstall->trigger();
    QTRY_VERIFY(w->resultsPage()->ActiveHosts() > 0);

    QString refusal;
    AnswerBox(QMessageBox::Ok, &refusal);
    QVERIFY(!w->close());
    QCOMPARE(refusal, QString("Please wait for active threads to complete before closing the application"));
    QVERIFY(w->isVisible());
    QVERIFY(w->runInProgress());

    QString question;
    AnswerBox(QMessageBox::No, &question);
    QTest::mouseClick(w->resultsPage()->terminate_button(), Qt::LeftButton);
    QVERIFY(question.startsWith("Terminating active tasks can take a time and patience!"));
    QTest::qWait(200);
    QVERIFY(w->runInProgress());
    AnswerBox(QMessageBox::Yes);
    QTest::mouseClick(w->resultsPage()->terminate_button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    const JobResult* result = w->lastResult();
    QVERIFY(result->terminated);
    int terminated_rows = 0;
    for (const ResultRow& r : result->results)
      if (r.status == "THREAD TERMINATED MANUALLY" && r.description == "OPERATION ABORTED") ++terminated_rows;
    QVERIFY(terminated_rows >= 1);
    for (const JobHostOutcome& h : result->hosts) QVERIFY(!h.finished || h.terminated || !h.failed());
    QVERIFY(w->close());
  }

  // The main window comes back where and as large as it was left, and the
  // selection dialog keeps its own placement.
  void windowPlacementIsRestored() {
    {
      auto w = StartedWindow();
      w->setGeometry(40, 50, 1010, 700);
      QCoreApplication::processEvents();
      QVERIFY(w->close());
    }
    calls_.clear();
    {
      auto w = StartedWindow();
      QCOMPARE(w->geometry(), QRect(40, 50, 1010, 700));
      // Smaller than the window allows is not possible.
      w->resize(500, 300);
      QCOMPARE(w->size(), QSize(970, 675));
      w->close();
    }
    {
      SelectProjectDialog dialog(dir_->path() / "config");
      WhenModal([&](QWidget*) {
        dialog.setGeometry(70, 80, 700, 450);
        QTest::keyClick(&dialog, Qt::Key_Escape);
      });
      (void)dialog.Choose(storage());
    }
    SelectProjectDialog again(dir_->path() / "config");
    QRect shown;
    WhenModal([&](QWidget*) {
      shown = again.geometry();
      QTest::keyClick(&again, Qt::Key_Escape);
    });
    (void)again.Choose(storage());
    QCOMPARE(shown, QRect(70, 80, 700, 450));
  }

  // "&Create Search Criteria" with the mouse: the launcher, the search on the
  // reference host, the editor once the run ends, the save dialog, and the
  // new project in the list.
  void searchFromTheLauncherIsReviewedSavedAndListed() {
    auto w = StartedWindow();
    QSignalSpy ended(w.get(), &MainWindow::runEnded);
    const std::string host = reference_;
    quorvane::testing::WhenModal<SearchLauncher>([host](SearchLauncher* l) {
      l->hostsMemo()->setPlainText(QString::fromStdString(host));
      QTest::keyClicks(l->searchMemo(), "Contoso");
      QTest::mouseClick(l->scanButton(), Qt::LeftButton);
    });
    bool reviewed = false;
    quorvane::testing::WhenModal<ResultsEditor>([&reviewed](ResultsEditor* e) {
      QVERIFY(QTest::qWaitFor([e] { return e->runningAnalyses() == 0; }, 10000));
      reviewed = !e->page(quorvane::EditorPage::kFiles)->toPlainText().isEmpty();
      quorvane::testing::WhenModal<SaveResultsDialog>([](SaveResultsDialog* d) {
        d->nameField()->setText("Fresh");
        d->descriptionField()->setText("saved from the window");
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
      });
      QTest::mouseClick(e->saveButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->createButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QVERIFY(reviewed);
    QVERIFY(ProjectExists("Fresh", storage()));
    QVERIFY(!w->projectList()->findItems("Fresh", Qt::MatchExactly, 0).isEmpty());
  }
  // "Execute Uninstall &Search Criteria Results (Non Thread)": the project
  // chosen in "Select Search Criteria Results" goes from the computer typed
  // over the offered local one, group by group as the status bar says, the
  // window disabled meanwhile. Lines that reach into Windows are refused:
  // nothing outside the product changes, on no other host.
  void nonThreadedUninstallRemovesTheProjectFromOneHost() {
    ProjectLists project;
    QVERIFY(LoadProject("Agent", storage(), project).clean());
    project.file.folders.Add("%programfiles%");
    project.file.folders.Add("%win%");
    project.file.files.Add("%winsys%\\kernel32.dll");
    project.registry.hklm_keys.Add("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    project.registry.services.Add("RpcSs");
    QVERIFY(SaveProject("Agent", project, storage()));
    const std::vector<std::string> before = Snapshot();
    const int present = Present(reference_);
    QVERIFY(present > 0);

    auto w = StartedWindow();
    StatusLog log;
    Record(*w, log);
    QSignalSpy ended(w.get(), &MainWindow::nonThreadedEnded);
    WhenModalOf<SelectProjectDialog>([](SelectProjectDialog* d) {
      d->list()->topLevelItem(0)->setSelected(true);
      QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    });
    QString offered;
    AnswerComputer(reference_, &offered);
    QAction* entry = MenuEntry(*w, "mmnUninstallNonThread");
    QVERIFY(entry);
    QCOMPARE(entry->text(), QString("Execute Uninstall &Search Criteria Results (Non Thread)"));
    entry->trigger();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(offered, Q(platform_->Local().ComputerName()));

    auto removing = [&](int count, const char* what) {
      return "Removing (" + QString::number(count) + ") " + what + " For Project (Agent)";
    };
    QStringList expected{removing(project.file.files.Count(), "File(s)"),
                         removing(project.file.folders.Count(), "Folder(s)"),
                         removing(project.registry.hkcu_keys.Count(), "HKCU Registry Entries"),
                         removing(project.registry.hklm_keys.Count(), "HKLM Registry Entries"),
                         removing(project.registry.values.Count(), "Registry Value Entries"),
                         removing(project.registry.services.Count(), "Registry Service Entries")};
    // Then the closing line, once the window is usable again.
    QCOMPARE(log.texts.mid(0, 6), expected);
    QCOMPARE(log.texts.size(), 7);
    QVERIFY(log.texts.last().contains(Q(reference_)));
    QCOMPARE(log.usable, (QList<bool>{false, false, false, false, false, false, true}));
    QVERIFY(w->createButton()->isEnabled() && w->projectList()->isEnabled());
    // No run: no rows, no progress.
    QCOMPARE(w->resultsPage()->progress_model().rowCount(), 0);

    QVERIFY(platform_->Flush());
    // Files of the running agent wait for the restart: this path ends no
    // process.
    QVERIFY2(Present(reference_) < present, reference_.c_str());
    const std::vector<std::string> diff = platform::lab::DiffSnapshots(before, Snapshot());
    QVERIFY(std::find(diff.begin(), diff.end(),
                      "- " + reference_ + " KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Contoso") != diff.end());
    labgen::LabChanges changes;
    QVERIFY(labgen::ClassifyLabChanges(lab(), diff, kProduct, &changes));
    QVERIFY(!changes.product.empty());
    QVERIFY2(changes.outside.empty(), changes.outside.empty() ? "" : changes.outside.front().c_str());
    QVERIFY(changes.other_products.empty());
    for (const std::string& line : diff)
      QVERIFY2(StartsWithNoCase(line.substr(2), reference_ + " "), line.c_str());
  }

  // A computer whose folders cannot be read: the error box, nothing changed
  // anywhere, the window usable again.
  void nonThreadedUninstallOfAnUnreachableHostShowsTheFetchError() {
    const std::vector<std::string> before = Snapshot();
    auto w = StartedWindow();
    WhenModalOf<SelectProjectDialog>([](SelectProjectDialog* d) {
      d->list()->topLevelItem(0)->setSelected(true);
      QTest::mouseClick(d->confirmButton(), Qt::LeftButton);
    });
    QString offered, box;
    QMessageBox::StandardButtons buttons;
    WhenModalOf<QInputDialog>([&](QInputDialog* d) {
      WhenModalOf<QMessageBox>([&](QMessageBox* m) {
        box = m->text();
        buttons = m->standardButtons();
        m->button(QMessageBox::Ok)->click();
      });
      d->findChild<QLineEdit*>()->setText("NOSUCHPC");
      d->accept();
    });
    MenuEntry(*w, "mmnUninstallNonThread")->trigger();
    QCOMPARE(box, QString("Failed to fetch windows variables"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(platform_->Flush());
    QCOMPARE(Snapshot(), before);
    QVERIFY(w->createButton()->isEnabled() && w->menuBar()->actions().front()->isEnabled());
    QVERIFY(w->close());
  }

  // "&Create Search Criteria (Non Thread)": the launcher's first host is
  // searched on the window's own flow (nothing on the host changes), the
  // results editor and the save dialog follow, and the project is listed.
  // A launcher without a criteria line gets the warning instead.
  void nonThreadedSearchEndsInTheEditorAndIsSaved() {
    const std::vector<std::string> before = Snapshot();
    auto w = StartedWindow();
    StatusLog log;
    Record(*w, log);
    QAction* entry = MenuEntry(*w, "mmnCreateSearchCriteriaNonThread");
    QVERIFY(entry);

    QString warning;
    quorvane::testing::WhenModal<SearchLauncher>([&warning](SearchLauncher* l) {
      l->hostsMemo()->setPlainText("NOSUCHPC");
      l->searchMemo()->setPlainText("\n");
      AnswerBox(QMessageBox::Ok, &warning);
      QTest::mouseClick(l->scanButton(), Qt::LeftButton);
    });
    entry->trigger();
    QCOMPARE(warning, QString("Failed to Initialize Search Criteria\nPlease make sure you enter one or more criteria names"));
    QVERIFY(log.texts.isEmpty());

    const std::string host = reference_;
    quorvane::testing::WhenModal<SearchLauncher>([host](SearchLauncher* l) {
      // Only the first host is searched.
      l->hostsMemo()->setPlainText(QString::fromStdString(host) + "\nNOSUCHPC");
      l->searchMemo()->setPlainText("Contoso");
      QTest::mouseClick(l->scanButton(), Qt::LeftButton);
    });
    bool reviewed = false;
    quorvane::testing::WhenModal<ResultsEditor>([&reviewed](ResultsEditor* e) {
      QVERIFY(QTest::qWaitFor([e] { return e->runningAnalyses() == 0; }, 10000));
      reviewed = e->page(quorvane::EditorPage::kFiles)->toPlainText().contains("cbagent.exe",
                                                                              Qt::CaseInsensitive);
      quorvane::testing::WhenModal<SaveResultsDialog>([](SaveResultsDialog* d) {
        d->nameField()->setText("Inline");
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
      });
      QTest::mouseClick(e->saveButton(), Qt::LeftButton);
    });
    entry->trigger();
    QVERIFY(reviewed);
    QVERIFY(!log.ever_usable());
    QVERIFY(log.texts.contains("Creating Search Criteria - Scanning File System"));
    QVERIFY(log.texts.contains("Creating Search Criteria - Scanning Registry System"));
    QVERIFY(log.texts.indexOf("Creating Search Criteria - Scanning File System") <
            log.texts.indexOf("Creating Search Criteria - Scanning Registry System"));
    ProjectLists saved;
    QVERIFY(LoadProject("Inline", storage(), saved).clean());
    QVERIFY(saved.registry.services.ContainsLine("ContosoBackupAgent"));
    QVERIFY(!w->projectList()->findItems("Inline", Qt::MatchExactly, 0).isEmpty());
    QVERIFY(platform_->Flush());
    QCOMPARE(Snapshot(), before);
  }

  // The suggestion dialog: a text to write, a send button that cannot be
  // used (nothing delivers a suggestion) and a way out.
  void suggestionDialogOpensWithSendDisabled() {
    auto w = StartedWindow();
    QAction* entry = MenuEntry(*w, "mmnSuggestFeature");
    QVERIFY(entry);
    QCOMPARE(entry->text(), QString("Have Ideas for Program Improvements - Want to Share Them?"));
    bool checked = false;
    WhenModalOf<SuggestFeatureDialog>([&checked](SuggestFeatureDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Suggest Feature"));
      QVERIFY(!d->sendButton()->isEnabled());
      QTest::keyClicks(d->textField(), "More columns");
      QCOMPARE(d->textField()->toPlainText(), QString("More columns"));
      QVERIFY(!d->sendButton()->isEnabled());
      checked = true;
      QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    entry->trigger();
    QVERIFY(checked);
    QVERIFY(!w->suggestDialog()->isVisible());
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
