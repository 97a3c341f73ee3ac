// The Execute Action window, the Task Confirmation and Select Action, used as
// a person uses them: typing hosts, importing a file, Execute, confirming or
// cancelling.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <optional>

#include "settings/settings.h"
#include "settings/settings_store.h"
#include "storage/lvf_file.h"
#include "support/file_util.h"
#include "ui/confirm/select_action_dialog.h"
#include "ui/confirm/task_confirmation_dialog.h"
#include "ui/queue/add_computer_dialog.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/queue/machine_queue_model.h"
#include "remote/host_lab.h"
#include "ui/results/modal_helpers.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::AnswerMessageBox;
using quorvane::test::WhenModal;
using quorvane::test::WhenModalOf;

namespace {

// Converts a Qt path to a filesystem path through its UTF-8 bytes, so names with spaces such as
// "Saved Files" pass unchanged.
std::filesystem::path P(const QString& s) { return PathFromUtf8(s.toStdString()); }

void Write(const std::filesystem::path& path, const std::string& text) {
  // Parent folders are made first. QVERIFY in a void helper only returns from this helper on
  // failure; QtTest records the failure and the calling test goes on.
  std::filesystem::create_directories(path.parent_path());
  QVERIFY(WriteFileAtomic(path, text).ok());
}

// A storage with three projects, settings that point at it and a store for
// the confirmation's check box, all in one temporary folder.
struct Fixture {
  QTemporaryDir dir;
  // dir is declared first, so its path is ready when this string and the settings built from it
  // are made.
  std::string storage = PathToUtf8(P(dir.filePath("storage")));
  TSettings settings{storage};
  // The confirmation's check box is written to this ini file;
  // ConfirmationCanBeTurnedOffForLaterRuns reads it back.
  IniSettingsStore store{P(dir.filePath("Quorvane.ini"))};
  std::unique_ptr<ExecuteActionDialog> window;

  // Each project is a folder under storage holding a DESCRIPTIONS.txt. Its text starts with two
  // spaces and ends in CRLF, and the confirmation shows it trimmed as "Acme Tools by its vendor".
  Fixture() {
    for (const char* name : {"Acme Tools", "Acme Viewer", "Orbital"})
      Write(P(dir.filePath(QStringLiteral("storage/%1/DESCRIPTIONS.txt").arg(name))),
            std::string("  ") + name + " by its vendor\r\n");
    // Points the search criteria storage setting at the same folder that holds the three projects.
    settings.SetString(SettingKey::kSearchCriteriaStoragePath, storage);
    std::filesystem::create_directories(P(dir.filePath("config")));
    // Unlike the discovery fixture, this window is given a settings store and no platform.
    window = std::make_unique<ExecuteActionDialog>(settings, &store);
    window->SetProgramFolders(P(dir.filePath("config")), P(dir.filePath("Saved Files")));
    window->SetSelectedProjects({"Acme Tools", "Acme Viewer", "Orbital"});
  }
};

// Machine names from column 0 in list order, with duplicates kept.
QStringList QueueMachines(const ExecuteActionDialog& w) {
  QStringList out;
  for (int i = 0; i < w.queue_list()->topLevelItemCount(); ++i) out << w.queue_list()->topLevelItem(i)->text(0);
  return out;
}

void TypeHosts(ExecuteActionDialog* w, const QString& domain, const QString& names) {
  // The window opens on the enumeration page; a person picks manual input.
  w->selector()->setCurrentIndex(1);
  QTest::keyClicks(w->manual_domain(), domain);
  w->manual_names()->setFocus();
  // Each '\n'-separated piece is typed and ended with Return. "pc1\n\n  \npc2," types four lines,
  // one empty and one of spaces.
  for (const QString& line : names.split('\n')) {
    QTest::keyClicks(w->manual_names(), line);
    QTest::keyClick(w->manual_names(), Qt::Key_Return);
  }
  QTest::mouseClick(w->manual_add(), Qt::LeftButton);
}

// Selects rows of a confirmation list and deletes them through its Del key.
void DeleteRows(TaskConfirmationDialog* d, const char* list, QList<int> rows) {
  // The list is found by object name, such as ListViewSearchResults or ListViewMachineQueue.
  auto* tree = d->findChild<QTreeWidget*>(list);
  tree->clearSelection();
  // Row indexes are taken before anything is removed, so all rows are selected first and one
  // Delete removes them together.
  for (int r : rows) tree->topLevelItem(r)->setSelected(true);
  tree->setFocus();
  // The Yes answer is armed before the key press because the delete asks in a modal box.
  AnswerMessageBox(QMessageBox::Yes);
  QTest::keyClick(tree, Qt::Key_Delete);
}

}  // namespace

// Each test arms its handlers with WhenModalOf before calling Run or the click that opens a
// dialog. The modal loop blocks until a handler closes it, so all checks on the open window happen
// inside the handlers.
class ExecuteActionDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void TypedAndImportedHostsEndInAConfirmedChoice() {
    Fixture f;
    const QString csv = f.dir.filePath("hosts.csv");
    // The CSV has four lines: a name with a comma and address, a name with semicolons, a blank
    // line and a bare name.
    Write(P(csv), "pc3,10.0.0.3\r\npc4;;\r\n\r\npc1\r\n");
    QStringList confirmation_hosts;
    QString confirmation_description;
    // Runs once the window is shown modally inside Run below, while Run is still blocked.
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      QCOMPARE(w->windowTitle(), QStringLiteral("Execute Action - [Uninstall Search Criteria Results]"));
      // Execute starts disabled because the queue is empty.
      QVERIFY(!w->execute_button()->isEnabled());
      // Blank lines are skipped, commas deleted, names upper-cased.
      TypeHosts(w, "corp", "pc1\n\n  \npc2,");
      QCOMPARE(w->manual_domain()->text(), QStringLiteral("CORP"));
      // The blank and space-only lines add nothing, and "pc2," loses its comma and becomes PC2.
      QCOMPARE(QueueMachines(*w), (QStringList{"PC1", "PC2"}));
      QCOMPARE(w->StatusText(), QStringLiteral("Operation Completed Successfully"));
      // The imported names reach the queue only through the Add click below, after the domain is
      // typed.
      QVERIFY(w->ImportHostFile(csv));
      QTest::keyClicks(w->import_domain(), "lab");
      QTest::mouseClick(w->import_add(), Qt::LeftButton);
      // The same host twice is two rows.
      QCOMPARE(QueueMachines(*w), (QStringList{"PC1", "PC2", "PC310.0.0.3", "PC4;;", "PC1"}));
      // Row 3 is PC4;; and carries the typed import domain upper-cased.
      QCOMPARE(w->queue_list()->topLevelItem(3)->text(1), QStringLiteral("LAB"));
      // Armed before the Execute click below, which opens the confirmation inside this window's
      // modal loop.
      WhenModalOf<TaskConfirmationDialog>([&](TaskConfirmationDialog* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Task Confirmation - [Uninstall Software Based on Search Results]"));
        for (const QueueHost& h : d->Hosts()) confirmation_hosts << QString::fromStdString(h.machine);
        auto* projects = d->findChild<QTreeWidget*>("ListViewSearchResults");
        confirmation_description = projects->topLevelItem(0)->text(1);
        QVERIFY(d->ConfirmEnabled());
        QTest::mouseClick(d->findChild<QPushButton*>("btnConfirmTask"), Qt::LeftButton);
      });
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    // Run gives an empty optional on cancel and the confirmed choice on confirm. Hosts and domains
    // are parallel lists in queue order.
    const auto choice = f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");
    QVERIFY(choice.has_value());
    QCOMPARE(choice->hosts, (std::vector<std::string>{"PC1", "PC2", "PC310.0.0.3", "PC4;;", "PC1"}));
    // The two typed rows carry CORP and the three imported rows carry LAB.
    QCOMPARE(choice->domains, (std::vector<std::string>{"CORP", "CORP", "LAB", "LAB", "LAB"}));
    QCOMPARE(choice->projects, (std::vector<std::string>{"Acme Tools", "Acme Viewer", "Orbital"}));
    // No OS box was changed, so all 14 systems are listed, and the file and registry rules stay
    // off.
    QCOMPARE(choice->rules.SupportedOperatingSystems.size(), size_t(14));
    QVERIFY(!choice->rules.FileRuleActive && !choice->rules.RegistryRuleActive);
    QCOMPARE(confirmation_hosts.size(), 5);
    QCOMPARE(confirmation_description, QStringLiteral("Acme Tools by its vendor"));
    // The queue is kept for the next start of the program.
    std::vector<LvfRow> saved;
    QVERIFY(LoadLvfFile(P(f.window->SavedQueuePath()), &saved).ok());
    QCOMPARE(saved.size(), size_t(5));
    QCOMPARE(saved[2].cells, (std::vector<std::string>{"LAB", ""}));
  }

  void CancelledConfirmationStartsNothing() {
    Fixture f;
    bool still_open = false;
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      TypeHosts(w, "CORP", "PC1");
      WhenModalOf<TaskConfirmationDialog>([&](TaskConfirmationDialog* d) {
        // The nested handler is armed before Escape so that it runs when the Execute Action window
        // is the active modal again.
        QTest::keyClick(d, Qt::Key_Escape);
        // Back in the Execute Action window, which stays open; then Cancel.
        WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w2) {
          still_open = w2->isVisible();
          QTest::mouseClick(w2->cancel_button(), Qt::LeftButton);
        });
      });
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    // Cancel in the window after the rejected confirmation makes Run return no choice.
    QVERIFY(!f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results").has_value());
    QVERIFY(still_open);
  }

  void ProjectsAndComputersDroppedInTheConfirmationAreLeftOut() {
    Fixture f;
    QString status_after_all_gone;
    bool confirm_after_all_gone = true;
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      TypeHosts(w, "CORP", "PC1\nPC2\nPC3");
      // First round: every project deleted, nothing can be confirmed.
      WhenModalOf<TaskConfirmationDialog>([&](TaskConfirmationDialog* d) {
        // Deleting all three projects disables Confirm and sets the status message checked below.
        DeleteRows(d, "ListViewSearchResults", {0, 1, 2});
        status_after_all_gone = d->StatusText();
        confirm_after_all_gone = d->ConfirmEnabled();
        // Rejecting returns to the window. The next Execute click is queued with a zero-delay
        // timer, so it fires from the event loop after this handler returns and opens the second
        // confirmation.
        d->reject();
        // Second round: two of three projects and one computer dropped.
        WhenModalOf<TaskConfirmationDialog>([&](TaskConfirmationDialog* d2) {
          // Project rows 0 and 2 are Acme Tools and Orbital, which leaves Acme Viewer. Machine row
          // 1 is PC2.
          DeleteRows(d2, "ListViewSearchResults", {0, 2});
          DeleteRows(d2, "ListViewMachineQueue", {1});
          QVERIFY(d2->ConfirmEnabled());
          d2->accept();
        });
        QTimer::singleShot(0, w, [w] { QTest::mouseClick(w->execute_button(), Qt::LeftButton); });
      });
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    // The choice reflects only the second, accepted round.
    const auto choice = f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");
    QCOMPARE(status_after_all_gone, QStringLiteral("Project names are missing, task cannot be executed"));
    QVERIFY(!confirm_after_all_gone);
    QVERIFY(choice.has_value());
    QCOMPARE(choice->projects, std::vector<std::string>{"Acme Viewer"});
    QCOMPARE(choice->hosts, (std::vector<std::string>{"PC1", "PC3"}));
  }

  void ConfirmationCanBeTurnedOffForLaterRuns() {
    Fixture f;
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      TypeHosts(w, "CORP", "PC1");
      WhenModalOf<TaskConfirmationDialog>([&](TaskConfirmationDialog* d) {
        // The click unchecks the display-confirmation box. The result shows up both in the
        // settings flag and in the ini file.
        QTest::mouseClick(d->findChild<QCheckBox*>("cbDisplayTaskConfirmation"), Qt::LeftButton);
        d->accept();
      });
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    QVERIFY(f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results").has_value());
    QVERIFY(!f.settings.Flag(SettingKey::kDisplayTaskConfirmation));
    std::string stored;
    // A fresh store rereads the file from disk, so the check proves "0" was written under
    // Settings.
    IniSettingsStore reread(P(f.dir.filePath("Quorvane.ini")));
    QVERIFY(reread.ReadString("Settings", "DisplayTaskConfirmation", &stored).ok());
    QCOMPARE(stored, std::string("0"));
    // The next Execute goes straight through.
    WhenModalOf<ExecuteActionDialog>([](ExecuteActionDialog* w) {
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    QVERIFY(f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results").has_value());
  }

  void RuleProblemsKeepTheWindowOnTheirTab() {
    Fixture f;
    QString os_warning, file_warning;
    int os_tab = -1, file_tab = -1;
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      TypeHosts(w, "CORP", "PC1");
      // Unchecking every OS box makes Execute show the OS warning and switch the right-hand tabs
      // to index 1.
      for (int i = 0; i < w->os_list()->count(); ++i) w->os_list()->item(i)->setCheckState(Qt::Unchecked);
      AnswerMessageBox(QMessageBox::Ok, &os_warning);
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
      os_tab = w->right_tabs()->currentIndex();
      // Item 11 is checked again so the OS rule passes and the next Execute reaches the file rule.
      w->os_list()->item(11)->setCheckState(Qt::Checked);
      // Turning the file rule on with nothing else set gives the File Existence Rule warning and
      // rule tab index 2.
      QTest::mouseClick(w->file_rule(), Qt::LeftButton);
      AnswerMessageBox(QMessageBox::Ok, &file_warning);
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
      file_tab = w->rule_tabs()->currentIndex();
      // Rejecting makes Run return no choice.
      w->reject();
    });
    QVERIFY(!f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results").has_value());
    QCOMPARE(os_warning, QStringLiteral("Failed to read and fill supported operating systems into variable"));
    QCOMPARE(os_tab, 1);
    QVERIFY(file_warning.startsWith(QStringLiteral("File Existence Rule")));
    QCOMPARE(file_tab, 2);
  }

  void QueueFilesAndTheQueueMenu() {
    Fixture f;
    // Hosts added by hand through the queue menu.
    f.window->show();
    QMenu* empty_menu = f.window->BuildQueueMenu();
    // With an empty queue the menu has three actions, and the third is disabled.
    QCOMPARE(empty_menu->actions().size(), 3);
    QVERIFY(!empty_menu->actions()[2]->isEnabled());
    // Armed before the first action is triggered, since that action opens the Add Computer dialog.
    WhenModalOf<AddComputerDialog>([](AddComputerDialog* d) {
      d->name_field()->clear();
      QTest::keyClicks(d->name_field(), "srv9");
      d->domain_field()->clear();
      // Add stays disabled while the domain is empty.
      QVERIFY(!d->add_button()->isEnabled());
      QCOMPARE(d->StatusText(), QStringLiteral("Missing fields required ..."));
      // The typed "srv9" and "corp" are stored upper-cased, as SRV9 and CORP.
      QTest::keyClicks(d->domain_field(), "corp");
      QTest::mouseClick(d->add_button(), Qt::LeftButton);
    });
    empty_menu->actions()[0]->trigger();
    QCOMPARE(QueueMachines(*f.window), QStringList{"SRV9"});
    QCOMPARE(f.window->queue_list()->topLevelItem(0)->text(1), QStringLiteral("CORP"));

    const QString path = f.dir.filePath("queue.dat");
    // Round trip: save, clear the model directly, then load the same file.
    QVERIFY(f.window->SaveQueueFile(path));
    f.window->queue().Clear();
    QVERIFY(f.window->LoadQueueFile(path));
    QCOMPARE(QueueMachines(*f.window), QStringList{"SRV9"});
    // A file of another kind is refused by name and leaves the queue empty.
    const QString foreign = f.dir.filePath("hosts.txt");
    Write(P(foreign), "PC1\r\n");
    QString shown;
    // The box is expected to show only the file name, hosts.txt.
    AnswerMessageBox(QMessageBox::Ok, &shown);
    QVERIFY(!f.window->LoadQueueFile(foreign));
    QCOMPARE(shown, QStringLiteral("hosts.txt"));
    // The SRV9 row loaded above is not kept after the refused file.
    QVERIFY(f.window->queue().empty());
    QCOMPARE(f.window->StatusText(), QStringLiteral("Failed to Load from File"));
    f.window->hide();
  }

  void ScannedProductsBecomeTheProductRule() {
    Fixture f;
    // Confirmation is off, so Execute returns the choice without a second dialog.
    f.settings.SetFlag(SettingKey::kDisplayTaskConfirmation, false);
    quorvane::testing::HostLab lab;
    lab.Network({"PC1"});
    lab.Host("PC1", R"({"arch": "x64", "domain": "CORP", "ipv4": ["10.0.0.1"]})");
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    using quorvane::testing::Hklm;
    using quorvane::testing::RegKey;
    // Two uninstall keys share the name Acme Widget and version 2.1, and one key is an update
    // entry. The expected list has one line, so the duplicate is listed once and the update is
    // left out.
    lab.Software("PC1", RegKey(Hklm(uninstall + "Acme"), {{"DisplayName", "Acme Widget"}, {"DisplayVersion", "2.1"}}) +
                            RegKey(Hklm(uninstall + "KB1"), {{"DisplayName", "Update for Windows (KB1)"}}) +
                            RegKey(Hklm(uninstall + "Acme2"), {{"DisplayName", "Acme Widget"}, {"DisplayVersion", "2.1"}}));
    // This window runs on the host lab's platform, not on the fixture's window.
    ExecuteActionDialog window(f.settings, &f.store, &lab.Open());
    window.SetProgramFolders(P(f.dir.filePath("config")), P(f.dir.filePath("Saved Files")));
    QStringList listed;
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      TypeHosts(w, "CORP", "PC1");
      QTest::mouseClick(w->products_rule(), Qt::LeftButton);
      // SelectComputers is matched by object name. Its machine field is replaced with "pc1" before
      // the products are fetched.
      WhenModal([](QWidget* d) { return d->objectName() == "SelectComputers"; },
                [](QWidget* d) {
                  auto* names = d->findChild<QPlainTextEdit*>("memMachines");
                  names->clear();
                  QTest::keyClicks(names, "pc1");
                  QTest::mouseClick(d->findChild<QPushButton*>("btnFetchProducts"), Qt::LeftButton);
                });
      QTest::mouseClick(w->scan_products_button(), Qt::LeftButton);
      for (int i = 0; i < w->products()->topLevelItemCount(); ++i)
        listed << w->products()->topLevelItem(i)->text(0) + " " + w->products()->topLevelItem(i)->text(2);
      // If the scan listed nothing, rejecting ends Run, so the comparisons below fail instead of
      // the test waiting forever.
      if (w->products()->topLevelItemCount() == 0) {
        w->reject();
        return;
      }
      // Checking the first product makes it the product rule's only name and version.
      w->products()->topLevelItem(0)->setCheckState(0, Qt::Checked);
      QTest::mouseClick(w->execute_button(), Qt::LeftButton);
    });
    const auto choice = window.Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");
    // Common products are skipped and a product is listed once.
    QCOMPARE(listed, QStringList{"Acme Widget Program and Features"});
    QVERIFY(choice.has_value());
    QVERIFY(choice->rules.ProductsRuleActive);
    QCOMPARE(choice->rules.ProductNames, std::vector<std::string>{"Acme Widget"});
    QCOMPARE(choice->rules.ProductVersions, std::vector<std::string>{"2.1"});
  }

  void PlacementIsRestoredByTheNextWindow() {
    Fixture f;
    WhenModalOf<ExecuteActionDialog>([](ExecuteActionDialog* w) {
      // The geometry set here is kept when Escape closes the window. A new window built on the
      // same settings and store reads it back.
      w->setGeometry(120, 90, 1100, 700);
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(!f.window->Run(TaskKind::kUninstall, "Uninstall Search Criteria Results").has_value());
    ExecuteActionDialog next(f.settings, &f.store);
    next.SetProgramFolders(P(f.dir.filePath("config")), P(f.dir.filePath("Saved Files")));
    QCOMPARE(next.geometry().size(), QSize(1100, 700));
    QCOMPARE(next.geometry().topLeft(), QPoint(120, 90));
    // The queue saved on close comes back with it.
    QVERIFY(next.LoadQueueFile(next.SavedQueuePath()));
  }

  void SelectActionOffersBothActionsOnlyForAStoredProject() {
    Fixture f;
    SelectActionDialog dialog;
    WhenModalOf<SelectActionDialog>([](SelectActionDialog* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Select Action For Orbital Results"));
      QTest::mouseClick(d->findChild<QFrame*>("pnlUninstall"), Qt::LeftButton);
    });
    // Orbital has a folder in storage, so its actions are offered and the Uninstall click returns
    // kUninstall.
    QCOMPARE(dialog.SelectAction("Orbital", f.storage), SelectedAction::kUninstall);
    QCOMPARE(std::string(SelectedActionText(dialog.chosen())),
             std::string("SELECT_ACTION_UNINSTALL_SEARCH_CRITERIA_RESULTS"));
    bool enabled = true;
    QString status;
    // "Gone" has no folder in storage, so the actions are disabled, the status names it and Escape
    // returns kNone.
    WhenModalOf<SelectActionDialog>([&](SelectActionDialog* d) {
      enabled = d->ActionsEnabled();
      status = d->StatusText();
      // A click on a disabled panel does nothing; Escape leaves.
      QTest::mouseClick(d->findChild<QFrame*>("pnlEdit"), Qt::LeftButton);
      QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(dialog.SelectAction("Gone", f.storage), SelectedAction::kNone);
    QVERIFY(!enabled);
    QCOMPARE(status, QStringLiteral("Gone is not available in search criteria storage"));
  }
};

QTEST_MAIN(ExecuteActionDialogTest)
#include "execute_action_dialog_test.moc"
