// The "Enumeration" page of the Execute Action window, used as a person uses
// it: settings, Enumerate Network, Stop, the tree list, dragging rows into
// the machine queue, and the results kept across a restart.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "common/temp_dir.h"
#include "platform/lab_fixture.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "ui/discovery/enumeration_models.h"
#include "ui/discovery/enumeration_page.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/queue/machine_queue_model.h"
#include "ui/results/modal_helpers.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::AnswerMessageBox;
using quorvane::test::WhenModalOf;

namespace {

// Goes through UTF-8 text and PathFromUtf8, so the temporary-folder names become filesystem paths.
std::filesystem::path P(const QString& s) { return PathFromUtf8(s.toStdString()); }

// A lab whose browse list holds `hosts` (name -> domain); host n answers at
// 10.0.<n / 250>.<n % 250 + 1>.
struct Lab {
  // Declared before platform, so the lab files are created first and removed only after platform
  // is destroyed.
  quorvane::testing::TempDir dir;
  std::unique_ptr<platform::lab::LabPlatform> platform;

  explicit Lab(const std::vector<std::pair<std::string, std::string>>& hosts, int latency_ms = 0) {
    quorvane::testing::LabBuilder lab(dir.path());
    std::string names;
    // Quotes the names and joins them with commas: PC1 and PC2 give "PC1","PC2".
    for (const auto& [name, domain] : hosts) names += (names.empty() ? "\"" : ",\"") + name + "\"";
    lab.Network(R"({"local_computer": {"name": "ADMINPC"},
      "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"},
                  {"name": "WORKGROUP", "type": "workgroup"}],
      "hosts": [)" + names + "]}");
    for (size_t n = 0; n < hosts.size(); ++n) {
      lab.HostJson(hosts[n].first, R"({"latency_ms": )" + std::to_string(latency_ms) + R"(, "domain": ")" +
                                       hosts[n].second + R"(", "ipv4": ["10.0.)" + std::to_string(n / 250) + "." +
                                       std::to_string(n % 250 + 1) + R"("], "ipv6": []})");
    }
    // The platform is opened only after the network and every host file have been written.
    platform = lab.Open();
  }
};

// Enumerates with the page's settings and waits for the end.
void EnumerateToEnd(EnumerationPage& page) {
  QTest::mouseClick(page.enumerate_button(), Qt::LeftButton);
  // Polls for up to 20 seconds, because the run finishes in the background after the click
  // returns.
  QTRY_VERIFY_WITH_TIMEOUT(!page.running(), 20000);
}

// Returns the first child whose column-0 text equals name, or an invalid index when there is none.
QModelIndex Child(const QAbstractItemModel* m, const QModelIndex& parent, const QString& name) {
  for (int r = 0; r < m->rowCount(parent); ++r) {
    if (m->index(r, 0, parent).data().toString() == name) return m->index(r, 0, parent);
  }
  return {};
}

QStringList ChildNames(const QAbstractItemModel* m, const QModelIndex& parent) {
  QStringList out;
  for (int r = 0; r < m->rowCount(parent); ++r) out << m->index(r, 0, parent).data().toString();
  // Sorted so that the checks do not depend on the order in which rows were added.
  out.sort();
  return out;
}

QStringList Row(const QAbstractItemModel* m, const QModelIndex& index) {
  QStringList out;
  // Uses the top level's column count for every level, reading each column of the index's row
  // under the same parent.
  for (int c = 0; c < m->columnCount(); ++c) out << m->index(index.row(), c, index.parent()).data().toString();
  return out;
}

// Enters `target` with the data and drops it there, as a drag does.
void DropOn(QWidget* target, const QMimeData* mime) {
  // The enter event goes first, as in a real drag, so the target can accept the data before the
  // drop arrives.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// Selects the rows and drops what the tree list would drag on `target`.
void DragRows(QTreeView* from, const std::vector<QModelIndex>& rows, QWidget* target) {
  // Clearing first means that only the given rows end up in the dragged data.
  from->clearSelection();
  for (const QModelIndex& i : rows)
    from->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The model's mimeData returns a new object that the caller owns; here unique_ptr frees it after
  // the drop.
  std::unique_ptr<QMimeData> mime(from->model()->mimeData(from->selectionModel()->selectedIndexes()));
  DropOn(target, mime.get());
}

QStringList QueueRows(const QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = list->topLevelItem(i);
    out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Hosts(std::initializer_list<const char*> corp,
                                                       std::initializer_list<const char*> workgroup = {}) {
  // CORP hosts come first and then WORKGROUP hosts, which fixes each host's index and so its
  // address: with PC1, PC2 and PC3, PC3 is index 2 and gets 10.0.0.3.
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* h : corp) out.emplace_back(h, "CORP");
  for (const char* h : workgroup) out.emplace_back(h, "WORKGROUP");
  return out;
}

}  // namespace

class DiscoveryEnumerationTest : public QObject {
  Q_OBJECT
 private slots:
  void EnumerationShowsTheNetworkAsRootGroupsAndComputers() {
    // More computers than the component's default limit of 10: the window
    // enumerates without a limit.
    auto hosts = Hosts({"PC1", "PC2"}, {"PC3"});
    // CORP then holds PC1, PC2 and H101 to H112, which is 14 computers in all.
    for (int i = 1; i <= 12; ++i) hosts.emplace_back("H" + std::to_string(100 + i), "CORP");
    Lab lab(hosts);
    EnumerationPage page(lab.platform.get());
    page.resolve_ip()->setChecked(true);
    EnumerateToEnd(page);
    QCOMPARE(page.StatusText(), QStringLiteral("Operation Completed"));

    const QAbstractItemModel* m = page.tree_list()->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c) headers << m->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Computer name", "IP Address", "Search method", "Location OU", "Windows name",
                                   "Service pack", "Windows bits", "Logged in users", "Location"}));
    QCOMPARE(m->rowCount(), 1);
    const QModelIndex root = m->index(0, 0);
    QCOMPARE(root.data().toString(), QStringLiteral("ENTIRE NETWORK"));
    QVERIFY(page.tree_list()->isExpanded(root));
    QCOMPARE(ChildNames(m, root), (QStringList{"CORP", "WORKGROUP"}));
    const QModelIndex corp = Child(m, root, "CORP");
    QCOMPARE(m->rowCount(corp), 14);
    QCOMPARE(Row(m, Child(m, corp, "PC1")),
             (QStringList{"PC1", "10.0.0.1", "WinInet/IpResolve", "", "-", "-", "-", "-", "CORP"}));
    QCOMPARE(Row(m, Child(m, Child(m, root, "WORKGROUP"), "PC3")).at(1), QStringLiteral("10.0.0.3"));
    // Icons follow the image index: root, group and computer differ.
    const auto key = [](const QModelIndex& i) { return qvariant_cast<QIcon>(i.data(Qt::DecorationRole)).cacheKey(); };
    QVERIFY(key(root) != key(corp) && key(corp) != key(Child(m, corp, "PC1")));
    QCOMPARE(page.tree_list()->selectionMode(), QAbstractItemView::ExtendedSelection);

    // The plain tree is kept in step, its tab hidden.
    const QAbstractItemModel* t = page.tree_view()->model();
    QCOMPARE(t->index(0, 0).data().toString(), QStringLiteral("ENTIRE NETWORK"));
    const QModelIndex tcorp = Child(t, t->index(0, 0), "CORP");
    QCOMPARE(t->rowCount(tcorp), 14);
    // A plain-tree node joins the first four columns with " ~ "; the empty Location OU leaves the
    // separator at the end.
    QVERIFY(ChildNames(t, tcorp).contains("PC1 ~ 10.0.0.1 ~ WinInet/IpResolve ~ "));
    QTabWidget* tabs = page.tabs();
    // Every tab is shown except TreeView and Active Directory.
    for (int i = 0; i < tabs->count(); ++i) QCOMPARE(tabs->isTabVisible(i), tabs->tabText(i) != "TreeView" &&
                                                                          tabs->tabText(i) != "Active Directory");

    // Enumerating again asks first; No keeps the results.
    QString asked;
    AnswerMessageBox(QMessageBox::No, &asked);
    QTest::mouseClick(page.enumerate_button(), Qt::LeftButton);
    QCOMPARE(asked, QStringLiteral("Are you sure you want to overwrite current enumerate results?\n"));
    // Declining does not start a run and leaves the old rows in place.
    QVERIFY(!page.running());
    QCOMPARE(page.tree_list()->model()->rowCount(Child(m, m->index(0, 0), "CORP")), 14);
  }

  void UpdateModeAddsNewAndDropsVanishedUnits() {
    Lab first(Hosts({"PC1", "PC2"}, {"PC3"}));
    EnumerationPage page(first.platform.get());
    page.resolve_ip()->setChecked(true);
    EnumerateToEnd(page);
    const QAbstractItemModel* m = page.tree_list()->model();
    QCOMPARE(ChildNames(m, Child(m, m->index(0, 0), "CORP")), (QStringList{"PC1", "PC2"}));

    // Next time PC2 is gone and PC4 has come.
    Lab second(Hosts({"PC4", "PC1"}, {"PC3"}));
    // The page now enumerates the second lab, where PC4 is index 0 and PC1 is index 1.
    page.SetPlatform(second.platform.get());
    page.update_mode()->setChecked(true);
    AnswerMessageBox(QMessageBox::Yes);
    EnumerateToEnd(page);
    const QModelIndex root = m->index(0, 0);
    QCOMPARE(ChildNames(m, Child(m, root, "CORP")), (QStringList{"PC1", "PC4"}));
    QCOMPARE(ChildNames(m, Child(m, root, "WORKGROUP")), (QStringList{"PC3"}));
    // Unchanged units keep their rows, untouched by the new run's reports.
    QCOMPARE(Row(m, Child(m, Child(m, root, "CORP"), "PC1")).at(1), QStringLiteral("10.0.0.1"));
    QCOMPARE(Row(m, Child(m, Child(m, root, "WORKGROUP"), "PC3")).at(1), QStringLiteral("10.0.0.3"));
    // PC4 is new; as index 0 in the second lab it is at 10.0.0.1.
    QCOMPARE(Row(m, Child(m, Child(m, root, "CORP"), "PC4")).at(1), QStringLiteral("10.0.0.1"));
    const QAbstractItemModel* t = page.tree_view()->model();
    QStringList nodes = ChildNames(t, Child(t, t->index(0, 0), "CORP"));
    QCOMPARE(nodes.size(), 2);
    // The plain tree drops PC2 as well, and ChildNames' sorting puts PC1 before PC4.
    QVERIFY(nodes[0].startsWith("PC1 ~ ") && nodes[1].startsWith("PC4 ~ "));

    // A third run with nothing changed changes nothing.
    AnswerMessageBox(QMessageBox::Yes);
    const auto before = page.table().rows();
    EnumerateToEnd(page);
    QCOMPARE(page.table().rows().size(), before.size());
  }

  void StopEndsARunPromptly() {
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int i = 0; i < 8; ++i) hosts.emplace_back("SLOW" + std::to_string(i), "CORP");
    // With one minute per host call, the run cannot finish on its own within the wait below.
    Lab lab(hosts, /*latency_ms=*/60000);  // every host call would wait a minute
    EnumerationPage page(lab.platform.get());
    page.resolve_ip()->setChecked(true);
    page.online_only()->setChecked(true);
    // The number goes into the thread field as typed text.
    QTest::keyClicks(page.thread_count(), "3");
    QTest::mouseClick(page.enumerate_button(), Qt::LeftButton);
    QVERIFY(page.running());
    QVERIFY(page.stop_button()->isEnabled());
    // While a run is going, only Stop is usable; the Enumerate button and the tree list are
    // disabled.
    QVERIFY(!page.enumerate_button()->isEnabled() && !page.tree_list()->isEnabled());
    QCOMPARE(page.StatusText(), QStringLiteral("Enumerating Network Resources ..."));
    // Gives the run a moment to start its host calls before Stop is pressed.
    QTest::qWait(50);
    QTest::mouseClick(page.stop_button(), Qt::LeftButton);
    // Ten seconds is far below the minute each host call would wait, so this only passes if Stop
    // ends the waits.
    QTRY_VERIFY_WITH_TIMEOUT(!page.running(), 10000);
    QCOMPARE(page.StatusText(), QStringLiteral("Terminated"));
    QVERIFY(page.enumerate_button()->isEnabled() && page.tree_list()->isEnabled());
    QVERIFY(!page.stop_button()->isEnabled());
  }

  void NumberFieldsStayEmptyOrComeIntoRange() {
    // No platform is needed, because only the input fields are used.
    EnumerationPage page(nullptr);
    struct Case {
      QLineEdit* field;
      const char* typed;
      const char* shown;
    } cases[] = {{page.ping_timeout(), "5", "100"},      {page.ping_timeout(), "250000", "100000"},
                 {page.ping_timeout(), "1500", "1500"},  {page.thread_count(), "0", "1"},
                 {page.thread_count(), "999", "300"},    {page.thread_count(), "", ""}};
    for (const Case& c : cases) {
      c.field->clear();
      QTest::keyClicks(c.field, c.typed);
      // Range clamping is expected on editingFinished, so the signal is raised by hand.
      emit c.field->editingFinished();  // as when the field loses the focus
      QCOMPARE(c.field->text(), QString::fromLatin1(c.shown));
    }
  }

  void DraggedGroupsRootAndComputersBecomeQueueRows() {
    Lab lab(Hosts({"PC1", "PC2"}, {"PC3"}));
    QTemporaryDir dir;
    // Settings, the ini store and both program folders all live in the temporary folder, so the
    // test leaves nothing behind.
    TSettings settings(PathToUtf8(P(dir.filePath("storage"))));
    IniSettingsStore store(P(dir.filePath("Quorvane.ini")));
    std::filesystem::create_directories(P(dir.filePath("config")));
    ExecuteActionDialog window(settings, &store, lab.platform.get());
    window.SetProgramFolders(P(dir.filePath("config")), P(dir.filePath("Saved Files")));
    QStringList queued, after_forged;
    int page_shown = -1;
    bool entry_enabled = false, execute_enabled = false;
    // The callback runs once the dialog is shown modally, and so inside Run.
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      // Records the selector's index and whether its first entry is enabled as soon as the dialog
      // opens.
      page_shown = w->selector()->currentIndex();
      entry_enabled =
          qobject_cast<QStandardItemModel*>(w->selector()->model())->item(0)->isEnabled();
      EnumerationPage* page = w->enumeration_page();
      page->resolve_ip()->setChecked(true);
      EnumerateToEnd(*page);
      QTreeView* list = page->tree_list();
      const QAbstractItemModel* m = list->model();
      const QModelIndex root = m->index(0, 0);
      // Item views take drag and drop events on their viewport, so drops go there and not to the
      // list itself.
      QWidget* target = w->queue_list()->viewport();
      DragRows(list, {Child(m, root, "CORP")}, target);
      // PC3 is selected before PC1, yet the queue gets them in list order.
      DragRows(list, {Child(m, Child(m, root, "WORKGROUP"), "PC3"), Child(m, Child(m, root, "CORP"), "PC1")},
               target);
      DragRows(list, {root}, target);
      queued = QueueRows(w->queue_list());
      // Data that looks alike but comes from elsewhere is refused.
      QByteArray forged;
      QDataStream out(&forged, QIODevice::WriteOnly);
      // A hand-built payload under the queue's MIME type, not made by the tree list's mimeData.
      out << quint32(0x51484f53) << quint64(42) << quint32(1) << QString("EVIL") << QString("X") << QString("");
      QMimeData mime;
      mime.setData(QString::fromLatin1(kQueueHostsMime), forged);
      DropOn(target, &mime);
      after_forged = QueueRows(w->queue_list());
      execute_enabled = w->execute_button()->isEnabled();
      // Escape closes the dialog without executing, which is why Run returns false.
      QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(!window.Run(TaskKind::kUninstall, "Uninstall Search Criteria Results"));
    QCOMPARE(page_shown, 0);
    QVERIFY(entry_enabled);
    QCOMPARE(queued, (QStringList{// the group: its computers
                                  "PC1|CORP|10.0.0.1", "PC2|CORP|10.0.0.2",
                                  // two computers, in list order; PC1 again is kept
                                  "PC1|CORP|10.0.0.1", "PC3|WORKGROUP|10.0.0.3",
                                  // the root: every computer
                                  "PC1|CORP|10.0.0.1", "PC2|CORP|10.0.0.2", "PC3|WORKGROUP|10.0.0.3"}));
    // The forged drop added no rows, and the queue still allows Execute.
    QCOMPARE(after_forged, queued);
    QVERIFY(execute_enabled);
  }

  void ResultsAreSavedOnCloseAndComeBackAtTheNextStart() {
    Lab lab(Hosts({"PC1", "PC2"}, {"PC3"}));
    QTemporaryDir dir;
    const std::filesystem::path saved = P(dir.filePath("Saved Files"));
    TSettings settings(PathToUtf8(P(dir.filePath("storage"))));
    IniSettingsStore store(P(dir.filePath("Quorvane.ini")));
    std::filesystem::create_directories(P(dir.filePath("config")));
    std::vector<discovery::ComputerRow> rows;
    {
      ExecuteActionDialog window(settings, &store, lab.platform.get());
      window.SetProgramFolders(P(dir.filePath("config")), saved);
      WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
        EnumerateToEnd(*w->enumeration_page());
        QTest::keyClick(w, Qt::Key_Escape);
      });
      window.Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");
      rows = window.enumeration_page()->table().rows();
    }
    QCOMPARE(rows.size(), 6u);  // root, two groups, three computers
    // Closing the first window has written both result files into the Saved Files folder.
    QVERIFY(std::filesystem::exists(saved / "NetworkEnumeration.dat"));
    QVERIFY(std::filesystem::exists(saved / "NetworkEnumeration.enr"));

    // The next start shows them again, fully expanded; clearing them and
    // closing keeps the saved files.
    ExecuteActionDialog window(settings, &store, lab.platform.get());
    window.SetProgramFolders(P(dir.filePath("config")), saved);
    EnumerationPage* page = window.enumeration_page();
    QVERIFY(page->table().rows() == rows);
    QCOMPARE(page->tree_view()->model()->rowCount(), 1);
    const QAbstractItemModel* m = page->tree_list()->model();
    QVERIFY(page->tree_list()->isExpanded(Child(m, m->index(0, 0), "WORKGROUP")));
    WhenModalOf<ExecuteActionDialog>([&](ExecuteActionDialog* w) {
      std::unique_ptr<QMenu> menu(w->enumeration_page()->BuildTableMenu());
      // The fifth menu entry is Clear All, and answering Yes lets it empty the table.
      QAction* clear = menu->actions().at(4);
      QCOMPARE(clear->text(), QStringLiteral("Clear All"));
      AnswerMessageBox(QMessageBox::Yes);
      clear->trigger();
      QVERIFY(w->enumeration_page()->table().empty());
      QTest::keyClick(w, Qt::Key_Escape);
    });
    window.Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");
    std::vector<discovery::ComputerRow> again;
    // After clearing and closing, the .dat file still reads back as the rows of the first run.
    QVERIFY(discovery::LoadComputerList(saved / "NetworkEnumeration.dat", 1 << 20, &again).ok());
    QVERIFY(again == rows);
  }

  void MenusFollowTheTable() {
    Lab lab(Hosts({"PC1"}));
    EnumerationPage page(lab.platform.get());
    auto enabled = [&] {
      std::unique_ptr<QMenu> menu(page.BuildTableMenu());
      QString out;
      for (QAction* a : menu->actions()) out += a->isEnabled() ? '1' : '0';
      return out;
    };
    // One character per menu action, '1' for enabled; before any results only the first two are
    // usable.
    QCOMPARE(enabled(), QStringLiteral("11000"));
    EnumerateToEnd(page);
    QCOMPARE(enabled(), QStringLiteral("11101"));
    const QAbstractItemModel* m = page.tree_list()->model();
    page.tree_list()->selectionModel()->select(Child(m, m->index(0, 0), "CORP"),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Selecting a group enables the fourth action as well.
    QCOMPARE(enabled(), QStringLiteral("11111"));
    // Deleting the group takes its computers along.
    std::unique_ptr<QMenu> menu(page.BuildTableMenu());
    AnswerMessageBox(QMessageBox::Yes);
    menu->actions().at(3)->trigger();
    // The table had root, CORP and PC1, and deleting CORP removed PC1 with it, leaving only the
    // root.
    QCOMPARE(page.table().rows().size(), 1u);
    QCOMPARE(m->rowCount(m->index(0, 0)), 0);
  }
};

// Creates the application object and runs each private slot above as a test.
QTEST_MAIN(DiscoveryEnumerationTest)
#include "discovery_enumeration_test.moc"
