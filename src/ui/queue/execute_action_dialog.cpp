/*
 * Runs the modal Execute Action window. Its left side fills a machine queue by enumeration, typed
 * or imported host names, or an IP range; its right side shows that queue, the task criteria rules
 * and a log. A MachineQueueModel holds the rows and RefreshQueueList rebuilds the tree from them
 * in model order; deleting, selected execution and OS queries take a tree row index as a model
 * position. Run resets the window, records the task kind and blocks in exec. Execute checks the
 * queue and rules, may ask TaskConfirmationDialog, fills choice_ and accepts. Long work toggles
 * the window through SetBusy, done refuses to close while the OS query or IP range threads run,
 * and SaveOnClose then writes enumeration results, window placement and the queue file.
 */
#include "ui/queue/execute_action_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QEventLoop>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "platform/platform.h"
#include "remote/connection.h"
#include "remote/system_info.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"
#include "ui/confirm/list_sort.h"
#include "ui/confirm/status_images.h"
#include "ui/confirm/task_confirmation_dialog.h"
#include "ui/storage/window_placement.h"
#include "ui/discovery/enumeration_page.h"
#include "ui/discovery/ip_range_page.h"
#include "ui/discovery/os_query_runner.h"
#include "ui/queue/add_computer_dialog.h"
#include "ui/queue/machine_queue_model.h"

namespace quorvane::ui {
namespace {

// PathOf hands the text to PathFromUtf8 as UTF-8 bytes.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::filesystem::path PathOf(const QString& p) { return PathFromUtf8(p.toStdString()); }

// The entry order must equal the order of pages added to left_pages_ in BuildUi, because the combo
// index is passed straight to setCurrentIndex.
constexpr const char* kSelectorEntries[] = {"ADD COMPUTERS VIA ENUMERATION",
                                            "ADD COMPUTERS VIA MANUALLY INPUT",
                                            "ADD COMPUTERS VIA IP-RANGE"};
constexpr int kSelectorEnumeration = 0;
// Header labels for the queue tree; columns from index 3 on are the detail columns that
// ShowDetailColumns collapses or widens.
constexpr const char* kQueueColumns[] = {"Machine",       "Domain",       "IP Address",
                                         "Product name",  "Current version", "Build number",
                                         "Service pack",  "OS bits",      "User"};
// Appended on its own line to each save failure SaveOnClose reports.
constexpr const char* kAdminLine = "Please make sure you are administrator for file system";

void Warn(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Warning"), text);
}
void Error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Error"), text);
}
// Only an explicit Yes returns true; No or closing the box counts as no.
bool AskYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QStringLiteral("Confirm"), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// A memo that keeps its whole text in upper case as it is typed.
void MakeUpperCaseMemo(QPlainTextEdit* memo) {
  QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo] {
    const QString text = memo->toPlainText();
    const QString upper = text.toUpper();
    if (upper == text) return;
    const int caret = memo->textCursor().position();
    // Blocking signals stops setPlainText from re-entering this handler and from firing the memo's
    // other textChanged connections for this rewrite.
    const QSignalBlocker block(memo);
    memo->setPlainText(upper);
    QTextCursor c = memo->textCursor();
    // The clamp keeps the caret inside the text when upper-casing changes its length.
    c.setPosition(std::min(caret, static_cast<int>(upper.size())));
    memo->setTextCursor(c);
  });
}

QPlainTextEdit* Memo(QWidget* parent, const char* name) {
  auto* m = new QPlainTextEdit(parent);
  m->setObjectName(QString::fromLatin1(name));
  // NoWrap keeps one host name or file line per visible row.
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  return m;
}

QLabel* Note(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

ExecuteActionDialog::ExecuteActionDialog(TSettings& settings, ISettingsStore* store,
                                         platform::IPlatform* platform, QWidget* parent)
    : QDialog(parent), settings_(settings), store_(store), platform_(platform),
      queue_(std::make_unique<MachineQueueModel>()) {
  setObjectName(QStringLiteral("ExecuteTask"));
  setWindowTitle(QStringLiteral("Execute Action"));
  setModal(true);
  resize(1000, 640);
  AddComputerDialog::Hooks hooks;
  // Each hook checks platform_ first, so a dialog built without a platform gets empty strings and
  // the add-computer fields stay blank.
  hooks.local_name = [this]() -> QString {
    return platform_ ? Q(platform_->Local().ComputerName()) : QString();
  };
  hooks.local_domain = [this]() -> QString {
    if (!platform_) return {};
    platform::DomainInfo info;
    const std::string self = platform_->Local().ComputerName();
    // A non-zero return from PrimaryDomain is taken as failure and gives an empty string, which
    // Ask then replaces with the local name.
    if (platform_->Accounts().PrimaryDomain(platform::CallContext(), "", &info) != 0) return {};
    (void)self;
    return Q(info.name).toUpper();
  };
  // Keeps the resolve hook's contract: an empty string when there is no platform or the lookup
  // fails.
  hooks.resolve = [this](const QString& name) -> QString {
    if (!platform_) return {};
    std::string address;
    return ResolveHostAddress(*platform_, platform::CallContext(), name.toStdString(), &address)
               ? Q(address)
               : QString();
  };
  add_computer_ = std::make_unique<AddComputerDialog>(hooks, this);
  // os_query_ must exist before BuildUi, because BuildIpRangePage connects its signals.
  os_query_ = new OsQueryRunner(platform_, this);
  // Built with an empty placement folder; SetProgramFolders replaces it once the real folder is
  // known.
  confirmation_ = std::make_unique<TaskConfirmationDialog>(settings_, store_, std::filesystem::path(), this);
  BuildUi();
  // Needs the widgets from BuildUi; shows whatever the fresh model holds and sets the Execute
  // button and status to match.
  RefreshQueueList();
  UpdateExecuteButton();
  (void)WindowPlacementStore(kExecuteTaskWindow, PlacementFolder(placement_folder_)).Restore(*this);
}

ExecuteActionDialog::~ExecuteActionDialog() = default;

// The list goes unchanged into the choice Execute builds; with task confirmation on, an empty list
// makes Execute return without a choice.
void ExecuteActionDialog::SetSelectedProjects(std::vector<std::string> projects) {
  selected_projects_ = std::move(projects);
}

// Call after construction. It rebuilds the confirmation dialog, restores window placement from the
// new folder and points the enumeration page at the saved-files folder, which SavedQueuePath also
// reads.
void ExecuteActionDialog::SetProgramFolders(std::filesystem::path placement_folder,
                                            std::filesystem::path saved_files_folder) {
  placement_folder_ = std::move(placement_folder);
  saved_files_folder_ = std::move(saved_files_folder);
  confirmation_ = std::make_unique<TaskConfirmationDialog>(settings_, store_, placement_folder_, this);
  (void)WindowPlacementStore(kExecuteTaskWindow, PlacementFolder(placement_folder_)).Restore(*this);
  enumeration_->SetSavedFilesFolder(saved_files_folder_);
}

// --- the enumeration page ---------------------------------------------------------------

QWidget* ExecuteActionDialog::BuildEnumerationPage(QWidget* parent) {
  enumeration_ = new EnumerationPage(platform_, parent);
  connect(enumeration_, &EnumerationPage::StatusChanged, this, &ExecuteActionDialog::SetStatus);
  // While it runs the page keeps only its Stop button; the rest of the window waits.
  connect(enumeration_, &EnumerationPage::BusyChanged, this, [this](bool busy) {
    // Unlike SetBusy this leaves left_pages_ enabled and doesn't touch the status bar; on
    // finishing, Execute is enabled only if the queue has rows.
    busy_ = busy;
    for (QWidget* w : std::initializer_list<QWidget*>{selector_, queue_list_, rule_tabs_, execute_, cancel_})
      w->setEnabled(!busy);
    if (!busy) execute_->setEnabled(!queue_->empty());
  });
  return enumeration_;
}

void ExecuteActionDialog::WireEnumerationDrops() {
  // Dropped rows are always appended, duplicates included.
  enumeration_->AcceptDropsOn(queue_list_, [this](std::vector<discovery::HostEntry> hosts) {
    // Drops go to the model only; RefreshQueueList then rebuilds the whole tree from it.
    for (discovery::HostEntry& h : hosts) queue_->queue().Append(std::move(h));
    RefreshQueueList();
    UpdateExecuteButton();
  });
}

MachineQueueModel& ExecuteActionDialog::queue() { return *queue_; }
QString ExecuteActionDialog::StatusText() const { return status_bar_->currentMessage(); }
QString ExecuteActionDialog::LogText() const { return log_->toPlainText(); }

void ExecuteActionDialog::SetStatus(const QString& text) {
  // An empty text clears the bar instead of showing a blank message.
  if (text.isEmpty()) status_bar_->clearMessage();
  else status_bar_->showMessage(text);
}

void ExecuteActionDialog::Log(const QString& line) {
  log_->appendPlainText(line);
  // A new line reveals the Log tab, which Run hides at the start of each use, but doesn't switch
  // to it.
  right_tabs_->setTabVisible(right_tabs_->indexOf(log_tab_), true);
}

// --- building -----------------------------------------------------------------

void ExecuteActionDialog::BuildUi() {
  // Right tabs are added in the order queue, rules, log, which BuildRules relies on when it
  // switches to tab 1; queue_list_ is created before WireEnumerationDrops needs it.
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  header_ = new QLabel(QStringLiteral("Execute Action"), this);
  QFont hf = header_->font();
  hf.setBold(true);
  hf.setPointSizeF(hf.pointSizeF() * 1.25);
  header_->setFont(hf);
  subheader_ = new QLabel(
      QStringLiteral("Execute selected action to all computers available in the machine queue."), this);
  titles->addWidget(header_);
  titles->addWidget(subheader_);
  top->addLayout(titles, 1);
  terminate_ = new QPushButton(QStringLiteral("&Terminate Task"), this);
  terminate_->setObjectName(QStringLiteral("btnTerminateTask"));
  // Hidden until an IP range scan or OS query reports busy.
  terminate_->hide();
  connect(terminate_, &QPushButton::clicked, this, &ExecuteActionDialog::TerminateTask);
  top->addWidget(terminate_, 0, Qt::AlignTop);
  layout->addLayout(top);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  // Left: the selector and its pages.
  auto* left = new QWidget(splitter);
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  selector_ = new QComboBox(left);
  selector_->setObjectName(QStringLiteral("cbAddComputers"));
  for (const char* e : kSelectorEntries) selector_->addItem(QString::fromLatin1(e));
  ll->addWidget(selector_);
  left_pages_ = new QStackedWidget(left);
  // Page order must match kSelectorEntries: 0 enumeration, 1 the manual and import tabs, 2 the IP
  // range page.
  left_pages_->addWidget(BuildEnumerationPage(left));
  auto* manual_page = new QWidget(left);
  manual_page->setObjectName(QStringLiteral("AddManually"));
  auto* ml = new QVBoxLayout(manual_page);
  ml->setContentsMargins(0, 0, 0, 0);
  add_tabs_ = new QTabWidget(manual_page);
  add_tabs_->addTab(BuildManualPage(), QStringLiteral("Manually Input Hosts"));
  add_tabs_->addTab(BuildImportPage(), QStringLiteral("Import Hosts From File"));
  ml->addWidget(add_tabs_);
  left_pages_->addWidget(manual_page);
  left_pages_->addWidget(BuildIpRangePage());
  ll->addWidget(left_pages_, 1);
  connect(selector_, &QComboBox::currentIndexChanged, left_pages_, &QStackedWidget::setCurrentIndex);

  // Right: queue, rules, log.
  right_tabs_ = new QTabWidget(splitter);
  queue_list_ = new QTreeWidget(right_tabs_);
  queue_list_->setObjectName(QStringLiteral("ListViewMachineQueue"));
  queue_list_->setToolTip(QStringLiteral("Drop here"));
  queue_list_->setRootIsDecorated(false);
  queue_list_->setUniformRowHeights(true);
  queue_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  queue_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  queue_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  queue_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  QStringList cols;
  for (const char* c : kQueueColumns) cols << QString::fromLatin1(c);
  queue_list_->setHeaderLabels(cols);
  queue_list_->header()->setStretchLastSection(false);
  queue_list_->header()->setSectionsClickable(true);
  // A minimum of 0 lets ShowDetailColumns hide a column by giving it width 0.
  queue_list_->header()->setMinimumSectionSize(0);
  queue_list_->header()->resizeSection(0, 180);
  queue_list_->header()->resizeSection(1, 140);
  queue_list_->header()->resizeSection(2, 120);
  // The detail columns start collapsed.
  ShowDetailColumns(false);
  connect(queue_list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    // The model does the sorting and reports the column and direction it used. The tree is then
    // rebuilt so its row order matches the model's again, which the position-based actions need.
    queue_->SortByColumn(column);
    queue_list_->header()->setSortIndicatorShown(true);
    queue_list_->header()->setSortIndicator(queue_->sort_column(),
                                            queue_->sort_ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    RefreshQueueList();
  });
  connect(queue_list_, &QWidget::customContextMenuRequested, this, &ExecuteActionDialog::ShowQueueMenu);
  // Must follow the creation of queue_list_, the drop target.
  WireEnumerationDrops();
  right_tabs_->addTab(queue_list_, QStringLiteral("Available Computers"));
  // Tab index 1, which BuildRules switches to when a rule is incomplete.
  right_tabs_->addTab(BuildRulesTab(), QStringLiteral("Task Criteria Rules"));
  log_tab_ = new QWidget(right_tabs_);
  auto* lgl = new QVBoxLayout(log_tab_);
  log_ = Memo(log_tab_, "memLog");
  log_->setReadOnly(true);
  lgl->addWidget(log_);
  // Tab index 2; Run hides it, and Log or a starting OS query shows it again.
  right_tabs_->addTab(log_tab_, QStringLiteral("Log"));
  splitter->addWidget(left);
  splitter->addWidget(right_tabs_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // Initial widths in pixels; the stretch factors give any later extra width to the right side.
  splitter->setSizes({340, 640});
  layout->addWidget(splitter, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  execute_ = new QPushButton(QStringLiteral("&Execute Task"), this);
  execute_->setObjectName(QStringLiteral("btnExecuteTask"));
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(execute_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  // The button always runs on the whole queue; the selected-only form comes from the queue context
  // menu.
  connect(execute_, &QPushButton::clicked, this, [this] { Execute(false); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Clearing kind_ keeps Run from returning a choice after a cancel.
    kind_.reset();
    reject();
  });
  status_bar_ = new QStatusBar(this);
  status_bar_->setSizeGripEnabled(false);
  layout->addWidget(status_bar_);
}

QWidget* ExecuteActionDialog::BuildManualPage() {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  l->addWidget(new QLabel(QStringLiteral("Domain/Workgroup *"), page));
  manual_domain_ = new QLineEdit(page);
  manual_domain_->setObjectName(QStringLiteral("edDomain"));
  // Domain and names are upper-cased as typed, so the text AddNow reads from this page is upper
  // case.
  MakeUpperCaseOnly(manual_domain_);
  l->addWidget(manual_domain_);
  l->addWidget(new QLabel(QStringLiteral("Enter names for the new Computers(s) *"), page));
  manual_names_ = Memo(page, "memMachines");
  MakeUpperCaseMemo(manual_names_);
  l->addWidget(manual_names_, 1);
  manual_resolve_ = new QCheckBox(QStringLiteral("Resolve Host name to IP-Address (takes extra time)"), page);
  manual_empty_ = new QCheckBox(QStringLiteral("&Empty Machine Queue before Add"), page);
  manual_online_ = new QCheckBox(QStringLiteral("Only add pingable hosts (online)"), page);
  manual_resolve_->setObjectName(QStringLiteral("cbResolveIPAddress"));
  manual_empty_->setObjectName(QStringLiteral("cbEmptyMachineQueue"));
  manual_online_->setObjectName(QStringLiteral("cbOnlyAddOnlineHosts"));
  l->addWidget(manual_resolve_);
  l->addWidget(manual_empty_);
  l->addWidget(manual_online_);
  // Enabled by UpdateAddButtons once the domain and the names memo both hold text; Run calls
  // UpdateAddButtons each time the dialog opens.
  manual_add_ = new QPushButton(QStringLiteral("Add Now"), page);
  manual_add_->setObjectName(QStringLiteral("btnAddNowManually"));
  l->addWidget(manual_add_, 0, Qt::AlignRight);
  connect(manual_domain_, &QLineEdit::textChanged, this, &ExecuteActionDialog::UpdateAddButtons);
  connect(manual_names_, &QPlainTextEdit::textChanged, this, &ExecuteActionDialog::UpdateAddButtons);
  connect(manual_add_, &QPushButton::clicked, this, &ExecuteActionDialog::AddManualClicked);
  return page;
}

QWidget* ExecuteActionDialog::BuildImportPage() {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  l->addWidget(new QLabel(QStringLiteral("Imported File (.txt and .csv supported) *"), page));
  auto* fl = new QHBoxLayout();
  import_file_ = new QLineEdit(page);
  import_file_->setObjectName(QStringLiteral("edFileNameImportHosts"));
  import_browse_ = new QPushButton(QStringLiteral("..."), page);
  import_browse_->setFixedWidth(32);
  fl->addWidget(import_file_, 1);
  fl->addWidget(import_browse_);
  l->addLayout(fl);
  l->addWidget(new QLabel(QStringLiteral("Domain/Workgroup *"), page));
  import_domain_ = new QLineEdit(page);
  import_domain_->setObjectName(QStringLiteral("edAddFileDomainImportHosts"));
  MakeUpperCaseOnly(import_domain_);
  l->addWidget(import_domain_);
  l->addWidget(new QLabel(QStringLiteral("Computers *"), page));
  import_names_ = Memo(page, "memMachinesImportHosts");
  MakeUpperCaseMemo(import_names_);
  l->addWidget(import_names_, 1);
  import_resolve_ = new QCheckBox(QStringLiteral("Resolve Host name to IP-Address (takes extra time)"), page);
  import_empty_ = new QCheckBox(QStringLiteral("&Empty Machine Queue before Add"), page);
  import_online_ = new QCheckBox(QStringLiteral("Only add pingable hosts (online)"), page);
  l->addWidget(import_resolve_);
  l->addWidget(import_empty_);
  l->addWidget(import_online_);
  import_add_ = new QPushButton(QStringLiteral("Add Now"), page);
  import_add_->setObjectName(QStringLiteral("btnAddNowImportHosts"));
  l->addWidget(import_add_, 0, Qt::AlignRight);
  // Enabling here ignores the file field; AddImportClicked checks it on click and reports it as a
  // missing required field.
  connect(import_domain_, &QLineEdit::textChanged, this, &ExecuteActionDialog::UpdateAddButtons);
  connect(import_names_, &QPlainTextEdit::textChanged, this, &ExecuteActionDialog::UpdateAddButtons);
  connect(import_browse_, &QPushButton::clicked, this, &ExecuteActionDialog::BrowseImportFile);
  connect(import_add_, &QPushButton::clicked, this, &ExecuteActionDialog::AddImportClicked);
  return page;
}

QWidget* ExecuteActionDialog::BuildRulesTab() {
  rule_tabs_ = new QTabWidget(this);
  // Operating systems.
  os_list_ = new QListWidget(rule_tabs_);
  os_list_->setObjectName(QStringLiteral("cbSupportedOperatingSystems"));
  // Every operating system starts checked. Run checks them all again on each use, and BuildRules
  // needs at least one.
  for (const char* os : kOperatingSystemEntries) {
    auto* item = new QListWidgetItem(QString::fromLatin1(os), os_list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  // ActionsContextMenu shows the widget's own actions on right click, so no menu handler is
  // needed.
  os_list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* check_all = new QAction(QStringLiteral("Check All"), os_list_);
  auto* uncheck_all = new QAction(QStringLiteral("UnCheck All"), os_list_);
  os_list_->addAction(check_all);
  os_list_->addAction(uncheck_all);
  auto set_all = [this](Qt::CheckState s) {
    for (int i = 0; i < os_list_->count(); ++i) os_list_->item(i)->setCheckState(s);
  };
  connect(check_all, &QAction::triggered, this, [set_all] { set_all(Qt::Checked); });
  connect(uncheck_all, &QAction::triggered, this, [set_all] { set_all(Qt::Unchecked); });
  rule_tabs_->addTab(os_list_, QStringLiteral("Operating Systems"));

  // Installed products.
  auto* prod = new QWidget(rule_tabs_);
  auto* pl = new QVBoxLayout(prod);
  products_active_ = new QCheckBox(QStringLiteral("Installed Products Criteria Active"), prod);
  products_active_->setObjectName(QStringLiteral("cbInstalledProductsCriteriaActive"));
  pl->addWidget(products_active_);
  auto* prow = new QHBoxLayout();
  scan_products_ = new QPushButton(QStringLiteral("&Scan Products"), prod);
  connect(scan_products_, &QPushButton::clicked, this, &ExecuteActionDialog::ScanProductsClicked);
  match_name_version_ = new QCheckBox(QStringLiteral("Match Criteria Using Name and Version"), prod);
  prow->addWidget(scan_products_);
  prow->addWidget(match_name_version_);
  prow->addStretch(1);
  pl->addLayout(prow);
  query_programs_ = new QCheckBox(QStringLiteral("Query Installed Products from (Program and Features)"), prod);
  query_installer_ = new QCheckBox(QStringLiteral("Query Installed Products from (Windows Installer Database)"), prod);
  // Both sources start checked; FetchProducts reads only those checked when it runs.
  query_programs_->setChecked(true);
  query_installer_->setChecked(true);
  pl->addWidget(query_programs_);
  pl->addWidget(query_installer_);
  products_ = new QTreeWidget(prod);
  products_->setObjectName(QStringLiteral("ListViewInstalledProducts"));
  products_->setRootIsDecorated(false);
  products_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Source")});
  products_->header()->resizeSection(0, 260);
  MakeSortableByClick(products_);
  products_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* p_check = new QAction(QStringLiteral("Check All"), products_);
  auto* p_uncheck = new QAction(QStringLiteral("Unheck All"), products_);
  p_uncheck->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  auto* p_clear = new QAction(QStringLiteral("Clear All"), products_);
  products_->addActions({p_check, p_uncheck, p_clear});
  auto set_products = [this](Qt::CheckState s) {
    for (int i = 0; i < products_->topLevelItemCount(); ++i) products_->topLevelItem(i)->setCheckState(0, s);
  };
  connect(p_check, &QAction::triggered, this, [set_products] { set_products(Qt::Checked); });
  connect(p_uncheck, &QAction::triggered, this, [set_products] { set_products(Qt::Unchecked); });
  connect(p_clear, &QAction::triggered, this, [this] {
    // After the list is emptied, UpdateRuleEnabling disables it and its two radio buttons until
    // products are fetched again.
    if (AskYesNo(this, QStringLiteral("Continue clearing all installed products list?"))) {
      products_->clear();
      UpdateRuleEnabling();
    }
  });
  pl->addWidget(products_, 1);
  products_installed_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that have checked products installed"), prod);
  products_missing_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that dont have checked products installed"), prod);
  products_installed_->setChecked(true);
  pl->addWidget(products_installed_);
  pl->addWidget(products_missing_);
  rule_tabs_->addTab(prod, QStringLiteral("Installed Products"));

  // File existence.
  auto* files = new QWidget(rule_tabs_);
  auto* fl = new QVBoxLayout(files);
  file_active_ = new QCheckBox(QStringLiteral("File Existence Criteria Active"), files);
  file_active_->setObjectName(QStringLiteral("cbFileExistenceCriteriaActive"));
  fl->addWidget(file_active_);
  fl->addWidget(Note(files, QStringLiteral("One file per line, with a folder variable, for example "
                                           "%programfilesdir%\\WinRAR\\winrar.exe")));
  file_lines_ = Memo(files, "memFileExistenceCriteria");
  fl->addWidget(file_lines_, 1);
  available_variables_ = new QPushButton(QStringLiteral("&Available Variables"), files);
  // Shows a read-only list of folder variable names; nothing chosen here is copied into the rules.
  connect(available_variables_, &QPushButton::clicked, this, [this] {
    // Informational: the variables a project's paths and the file rule use.
    QDialog box(this);
    box.setObjectName(QStringLiteral("MachineVariables"));
    box.setWindowTitle(QStringLiteral("Available Variables"));
    box.resize(360, 480);
    auto* l = new QVBoxLayout(&box);
    auto* h = new QLabel(QStringLiteral("Available Variables"), &box);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    l->addWidget(h);
    l->addWidget(new QLabel(QStringLiteral("Available variables you could use in the project data."), &box));
    auto* memo = new QPlainTextEdit(&box);
    memo->setReadOnly(true);
    memo->setPlainText(QStringLiteral(
        "%root%\n%win%\n%winsys%\n%programfiles%\n%programfilesdirx86%\n%cookies%\n%startupcurr%\n"
        "%startupall%\n%profilecurr%\n%profileall%\n%profileallnew%\n%programs%\n%desktop%\n"
        "%startmenu%\n%appdata%\n%localappdata%\n%commonappdata%\n%localappdata%\n%cookies%\n"
        "%history%\n%admintools%\n%favorites%\n%commondocuments%\n%commonappdata%\n%commondesktop%\n"
        "%commonprograms%\n%commonstartup%\n%commonfavorites%\n%commonadmintools%\n%fonts%\n%temp%\n"
        "%tempinternetfiles%\n%personal%\n%quicklaunch%\n%mypictures%\n%templates%\n%nethood%\n"
        "%printhood%"));
    l->addWidget(memo, 1);
    auto* ok = new QPushButton(QStringLiteral("&OK"), &box);
    connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    l->addWidget(ok, 0, Qt::AlignRight);
    box.exec();
  });
  fl->addWidget(available_variables_, 0, Qt::AlignLeft);
  file_all_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that have all available files existence"), files);
  file_any_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that have at least one file existence"), files);
  file_missing_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that are missing one or more file existence"), files);
  // All-files is the default. The three buttons share one parent, so Qt's auto-exclusion lets only
  // one be checked.
  file_all_->setChecked(true);
  fl->addWidget(file_all_);
  fl->addWidget(file_any_);
  fl->addWidget(file_missing_);
  rule_tabs_->addTab(files, QStringLiteral("File Existence"));

  // Registry existence.
  auto* reg = new QWidget(rule_tabs_);
  auto* rl = new QVBoxLayout(reg);
  registry_active_ = new QCheckBox(QStringLiteral("Registry Existence Criteria Active"), reg);
  registry_active_->setObjectName(QStringLiteral("cbRegistryExistenceCriteriaActive"));
  rl->addWidget(registry_active_);
  auto* form = new QFormLayout();
  registry_root_ = new QComboBox(reg);
  registry_root_->addItems({QString::fromLatin1(kHkeyCurrentUser), QString::fromLatin1(kHkeyLocalMachine)});
  registry_key_ = new QLineEdit(reg);
  registry_key_->setObjectName(QStringLiteral("edRegistryCriteriaRegKey"));
  form->addRow(QStringLiteral("Root:"), registry_root_);
  form->addRow(QStringLiteral("Registry Key:"), registry_key_);
  rl->addLayout(form);
  registry_check_value_ = new QCheckBox(
      QStringLiteral("I want to check for a value name existence from the assigned registry key"), reg);
  rl->addWidget(registry_check_value_);
  auto* vform = new QFormLayout();
  registry_value_ = new QLineEdit(reg);
  registry_value_->setObjectName(QStringLiteral("edRegistryCriteriaRegValue"));
  vform->addRow(QStringLiteral("Registry Value:"), registry_value_);
  rl->addLayout(vform);
  registry_present_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that have registry key/value exists"), reg);
  registry_absent_ = new QRadioButton(
      QStringLiteral("Task will be executed on computers that dont have registry key/value exists"), reg);
  registry_present_->setChecked(true);
  rl->addWidget(registry_present_);
  rl->addWidget(registry_absent_);
  rl->addStretch(1);
  rule_tabs_->addTab(reg, QStringLiteral("Registry Existence"));

  // Toggling any of these re-runs the enabling; UpdateRuleEnabling is also called directly after a
  // fetch or clear, since those change the product count.
  for (QCheckBox* box : {products_active_, file_active_, registry_active_, registry_check_value_})
    connect(box, &QCheckBox::toggled, this, &ExecuteActionDialog::UpdateRuleEnabling);
  UpdateRuleEnabling();
  return rule_tabs_;
}

// Each rule's controls follow its Active box. The product list and its radio buttons also need at
// least one product. The value field needs both the registry rule and the value check, so registry
// on with the value check off leaves registry_value_ disabled.
void ExecuteActionDialog::UpdateRuleEnabling() {
  const bool p = products_active_->isChecked();
  const bool has_products = products_->topLevelItemCount() > 0;
  scan_products_->setEnabled(p);
  match_name_version_->setEnabled(p);
  query_programs_->setEnabled(p);
  query_installer_->setEnabled(p);
  products_->setEnabled(p && has_products);
  products_installed_->setEnabled(p && has_products);
  products_missing_->setEnabled(p && has_products);
  const bool f = file_active_->isChecked();
  file_lines_->setEnabled(f);
  available_variables_->setEnabled(f);
  file_all_->setEnabled(f);
  file_any_->setEnabled(f);
  file_missing_->setEnabled(f);
  const bool r = registry_active_->isChecked();
  registry_root_->setEnabled(r);
  registry_key_->setEnabled(r);
  registry_check_value_->setEnabled(r);
  registry_value_->setEnabled(r && registry_check_value_->isChecked());
  registry_present_->setEnabled(r);
  registry_absent_->setEnabled(r);
}

// --- installed products --------------------------------------------------------------

namespace {

// Name fragments passed to the remote readers as skip names when Skip Fetching Common Products is
// checked.
constexpr const char* kCommonProducts[] = {
    "Update for Microsoft", "Update for Windows", "Security Update for Windows", "Hotfix", "C++", "MSXML",
    "Windows Driver", "Windows Visual", "NVIDIA", "VMWARE", "VCRedistSetup", "MSVC", "Service Pack 1",
    "Service Pack 2", "Service Pack 3", "Service Pack 4", "Service Pack 5", "Redistributables"};

// "Select Computers": the names whose products are read.
class SelectComputersDialog : public QDialog {
 public:
  // The local computer name is prefilled in upper case, so scanning this machine needs only a
  // click on Fetch Products.
  SelectComputersDialog(const QString& local_name, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelectComputers"));
    setWindowTitle(QStringLiteral("Select Computers"));
    resize(420, 420);
    auto* l = new QVBoxLayout(this);
    auto* h = new QLabel(QStringLiteral("Select Computers"), this);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    l->addWidget(h);
    l->addWidget(new QLabel(QStringLiteral("Write down computer names you want to perform selected action on."), this));
    l->addWidget(new QLabel(QStringLiteral("Available computer names"), this));
    names = Memo(this, "memMachines");
    MakeUpperCaseMemo(names);
    if (!local_name.isEmpty()) names->setPlainText(local_name.toUpper());
    l->addWidget(names, 1);
    skip = new QCheckBox(QStringLiteral("Skip Fetching Common Products"), this);
    skip->setObjectName(QStringLiteral("cbSkipFetchingCommonProducts"));
    skip->setChecked(true);
    l->addWidget(skip);
    l->addWidget(new QLabel(QStringLiteral("Skip common products like *Microsoft*, *VMWare* etc..."), this));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    fetch = new QPushButton(QStringLiteral("&Fetch Products"), this);
    fetch->setObjectName(QStringLiteral("btnFetchProducts"));
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    row->addWidget(fetch);
    row->addWidget(cancel);
    l->addLayout(row);
    status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    l->addWidget(status);
    connect(fetch, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(names, &QPlainTextEdit::textChanged, this, [this] { Update(); });
    Update();
  }
  // Trailing blank lines are dropped and inner ones kept: "A\n\nB\n\n" gives A, an empty entry and
  // B, and FetchProducts skips the empty entry after trimming.
  QStringList Names() const {
    QStringList out = names->toPlainText().split(QLatin1Char('\n'));
    while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    return out;
  }
  // Text holding only whitespace and newlines leaves no names, so Fetch stays disabled and the
  // status asks for names.
  void Update() {
    const bool any = !Names().isEmpty();
    fetch->setEnabled(any);
    status->showMessage(any ? QStringLiteral("Fetch installed products from available computer names")
                            : QStringLiteral("No computer names available - please add one or more..."));
  }
  QPlainTextEdit* names = nullptr;
  QCheckBox* skip = nullptr;
  QPushButton* fetch = nullptr;
  QStatusBar* status = nullptr;
};

}  // namespace

// A cancelled dialog fetches nothing; the skip box decides whether common products are filtered.
void ExecuteActionDialog::ScanProductsClicked() {
  const QString local = platform_ ? Q(platform_->Local().ComputerName()) : QString();
  SelectComputersDialog dialog(local, this);
  if (dialog.exec() != QDialog::Accepted) return;
  FetchProducts(dialog.Names(), dialog.skip->isChecked());
}

void ExecuteActionDialog::FetchProducts(const QStringList& names, bool skip_common) {
  std::vector<std::string> skip_names;
  if (skip_common)
    for (const char* n : kCommonProducts) skip_names.emplace_back(n);
  struct Product {
    std::string name, version, source;
  };
  std::vector<Product> programs, installer;
  // The ping setting is in seconds: 3 becomes 3000 ms for each PingHost call.
  const uint32_t timeout_ms = static_cast<uint32_t>(settings_.Integer(SettingKey::kPingResponse)) * 1000u;
  // Disables the window for the whole scan; the nested event loops below exclude user input, so
  // only repaints and timers get through.
  SetBusy(true);
  for (int i = 0; i < names.size(); ++i) {
    const std::string name = names[i].trimmed().toStdString();
    const QString progress = QStringLiteral("(%1 of %2)").arg(i).arg(names.size());
    if (name.empty()) continue;
    // With no platform every host counts as unreachable and is skipped with a status and log line.
    if (!platform_ || !PingHost(*platform_, platform::CallContext(), name, timeout_ms, nullptr, nullptr)) {
      SetStatus(QStringLiteral("Failed to ping: (") + Q(name) +
                QStringLiteral(") - the computer will be skipped from been scanned ") + progress);
      Log(QStringLiteral("Failed to ping: ") + Q(name));
      // A one-second nested wait keeps the failure message on screen before the next host
      // overwrites it.
      QEventLoop wait;
      QTimer::singleShot(1000, &wait, &QEventLoop::quit);
      wait.exec(QEventLoop::ExcludeUserInputEvents);
      continue;
    }
    SetStatus(QStringLiteral("Fetching installed products from: (") + Q(name) +
              QStringLiteral(") - this task can take up to several minutes to complete ") + progress);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const platform::CallContext ctx;
    if (query_programs_->isChecked()) {
      remote::UninstallEntries e;
      // The registry bitness check picks which view the reader uses; skip_common and skip_names go
      // to the reader to filter entries.
      remote::ReadUninstallEntries(*platform_, ctx, name, remote::HostIs64BitByRegistry(*platform_, ctx, name), skip_common,
                           skip_names, &e);
      // DisplayNames and DisplayVersions are read as parallel arrays of e.size() entries.
      for (size_t k = 0; k < e.size(); ++k)
        programs.push_back({e.DisplayNames[k], e.DisplayVersions[k], "Program and Features"});
    }
    if (query_installer_->isChecked()) {
      remote::InstallerProducts e;
      remote::ReadInstallerProducts(*platform_, ctx, name, skip_common, skip_names, &e);
      for (size_t k = 0; k < e.size(); ++k)
        installer.push_back({e.DisplayNames[k], e.DisplayVersions[k], "Windows Installer Database"});
    }
  }
  // Program and Features first, then the installer database, each product
  // once: one whose name and version already occur in the list is left out.
  products_->clear();
  // seen holds each kept name+version followed by a newline, and ContainsNoCase searches that text
  // ignoring case, so after "Foo"+"1.0" a later "FOO"+"1.0" is dropped.
  std::string seen;
  for (const auto* list : {&programs, &installer}) {
    for (const Product& pr : *list) {
      const std::string pair = pr.name + pr.version;
      if (ContainsNoCase(seen, pair)) continue;
      seen += pair + "\n";
      auto* item = new QTreeWidgetItem(products_, {Q(pr.name), Q(pr.version), Q(pr.source)});
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // Fetched products start unchecked; BuildRules uses only checked ones.
      item->setCheckState(0, Qt::Unchecked);
      item->setIcon(0, HostStatusIcon(6));
    }
  }
  // SetBusy(false) restores the Execute button and writes its status text, which
  // SetStatus(QString()) then clears.
  SetBusy(false);
  SetStatus(QString());
  UpdateRuleEnabling();
}

// --- the queue ----------------------------------------------------------------------

void ExecuteActionDialog::RefreshQueueList() {
  // Rebuilds every row from the model in model order, so tree index i is model row i; icons come
  // from each row's image_index.
  queue_list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const LvfRow& row : queue_->rows()) {
    QStringList cells;
    for (int c = 0; c < kQueueColumnCount; ++c) cells << Q(MachineQueueModel::Cell(row, c));
    auto* item = new QTreeWidgetItem(cells);
    item->setIcon(0, QueueHostIcon(row.image_index));
    items.append(item);
  }
  // Adding all items in one call avoids inserting them into the view one at a time.
  queue_list_->addTopLevelItems(items);
}

// Both branches write the status bar, so a caller that wants its own message must set it
// afterwards.
void ExecuteActionDialog::UpdateExecuteButton() {
  const bool rows = !queue_->empty();
  execute_->setEnabled(rows && !busy_);
  SetStatus(rows ? QStringLiteral("One or more computers are available for processing")
                 : QStringLiteral("Machine queue is empty, please add one or more computers to machine queue"));
}

// Emptiness is tested on untrimmed text; the import file path plays no part here.
void ExecuteActionDialog::UpdateAddButtons() {
  manual_add_->setEnabled(!manual_domain_->text().isEmpty() && !manual_names_->toPlainText().isEmpty());
  import_add_->setEnabled(!import_domain_->text().isEmpty() && !import_names_->toPlainText().isEmpty());
}

// Disables the selector, pages, queue list, rules, Execute and Cancel together. Clearing busy
// recomputes Execute from the queue instead of enabling it outright.
void ExecuteActionDialog::SetBusy(bool busy) {
  busy_ = busy;
  for (QWidget* w : std::initializer_list<QWidget*>{left_pages_, selector_, queue_list_, rule_tabs_, execute_, cancel_})
    w->setEnabled(!busy);
  if (!busy) UpdateExecuteButton();
}

void ExecuteActionDialog::AddNow(QPlainTextEdit* names, QLineEdit* domain, QCheckBox* empty_first,
                                 QCheckBox* only_online, QCheckBox* resolve) {
  // Repeats the emptiness check because AddNow is also reached through AddImportClicked.
  if (domain->text().isEmpty() || names->toPlainText().isEmpty()) {
    SetStatus(QStringLiteral("Missing required fields"));
    Error(this, QStringLiteral("Please fill required fields!"));
    return;
  }
  // The model is emptied before any host is processed; the tree keeps showing the old rows until
  // the refresh after the loop.
  if (empty_first->isChecked()) queue_->Clear();
  SetBusy(true);
  SetStatus(QStringLiteral("Removing comma character - this task may take up to several minutes"));
  // Commas are removed in the memo itself, so the edit is visible and the host list is read from
  // the cleaned text; "PC1,\nPC2" becomes "PC1\nPC2".
  names->setPlainText(names->toPlainText().remove(QLatin1Char(',')));
  const std::string dom = domain->text().toStdString();
  // Ping timeout in ms from the seconds setting, as in FetchProducts.
  const uint32_t timeout_ms = static_cast<uint32_t>(settings_.Integer(SettingKey::kPingResponse)) * 1000u;
  for (const std::string& line : discovery::HostNamesFromText(names->toPlainText().toStdString())) {
    SetStatus(QStringLiteral("Processing Host: ") + Q(line));
    if (only_online->isChecked()) {
      // Without a platform nothing can answer a ping.
      if (!platform_ || !PingHost(*platform_, platform::CallContext(), line, timeout_ms, nullptr, nullptr)) {
        // A skipped host goes to the log only; the status keeps naming the host being processed.
        Log(QStringLiteral("Skipped (no answer): ") + Q(line));
        continue;
      }
    }
    std::string address;
    // A failed lookup clears the address, so the host is still queued, just without an IP; with
    // resolve unchecked the address is empty too.
    if (resolve->isChecked() && platform_ &&
        !ResolveHostAddress(*platform_, platform::CallContext(), line, &address))
      address.clear();
    // Every host gets the one domain typed in the domain field.
    queue_->Append(line, dom, address);
    // Lets status text repaint between hosts while typed input stays blocked.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // One rebuild after the loop. SetBusy(false) then recomputes Execute, and the final status
  // replaces the one UpdateExecuteButton wrote.
  RefreshQueueList();
  SetBusy(false);
  UpdateExecuteButton();
  SetStatus(QStringLiteral("Operation Completed Successfully"));
}

void ExecuteActionDialog::AddManualClicked() {
  AddNow(manual_names_, manual_domain_, manual_empty_, manual_online_, manual_resolve_);
}

// Requires a file path as well, although AddNow reads only the names memo that ImportHostFile
// filled.
void ExecuteActionDialog::AddImportClicked() {
  if (import_file_->text().isEmpty() || import_domain_->text().isEmpty() ||
      import_names_->toPlainText().isEmpty()) {
    SetStatus(QStringLiteral("Missing required fields"));
    Error(this, QStringLiteral("Please fill required fields!"));
    return;
  }
  SetStatus(QString());
  AddNow(import_names_, import_domain_, import_empty_, import_online_, import_resolve_);
}

bool ExecuteActionDialog::ImportHostFile(const QString& path) {
  std::string text;
  // The limit setting is in KB; 512 gives a cap of 524288 bytes passed to ReadHostImportFile.
  const std::uintmax_t cap =
      static_cast<std::uintmax_t>(settings_.Integer(SettingKey::kMaxInputFileSizeKB)) * 1024u;
  const Status st = discovery::ReadHostImportFile(PathOf(path), cap, &text);
  if (!st.ok()) {
    // On failure the error shows only the file name followed by the reader's message, and the
    // fields keep their old text.
    Error(this, QFileInfo(path).fileName() + QStringLiteral("\n") + Q(st.message()));
    return false;
  }
  import_file_->setText(path);
  // The read text is split into lines and rejoined with "\n" before it goes into the memo; nothing
  // is queued until Add Now is pressed.
  import_names_->setPlainText(Q(JoinLines(SplitLines(text), "\n")));
  Log(QStringLiteral("Imported: ") + path);
  return true;
}

void ExecuteActionDialog::BrowseImportFile() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Import Hosts From File"), QString(),
      QStringLiteral("Machine Text File (*.txt);;Machine CSV File (*.csv)"));
  // A cancelled file dialog returns an empty path and leaves the page as it was.
  if (!path.isEmpty()) ImportHostFile(path);
}

// Rebuilt on every right click, so enabling follows the current queue and selection. An empty
// queue gets only the add and load items plus a disabled hint line.
QMenu* ExecuteActionDialog::BuildQueueMenu() {
  auto* menu = new QMenu(this);
  const bool rows = !queue_->empty();
  const bool selected = !queue_list_->selectedItems().isEmpty();
  if (!rows) {
    connect(menu->addAction(QStringLiteral("&Add Computer Manually")), &QAction::triggered, this,
            &ExecuteActionDialog::AddComputerManually);
    connect(menu->addAction(QStringLiteral("Load from File")), &QAction::triggered, this,
            &ExecuteActionDialog::LoadFromFileInteractive);
    menu->addAction(QStringLiteral(
                        "MACHINE QUEUE IS EMPTY - PLEASE DRAG/DROP COMPUTERS FROM LEFT CONTROLS OVER TO MACHINE QUEUE"))
        ->setEnabled(false);
    return menu;
  }
  QMenu* exec = menu->addMenu(QStringLiteral("&Execute"));
  connect(exec->addAction(QStringLiteral("All Computers in Machine Queue")), &QAction::triggered, this,
          [this] { Execute(false); });
  QAction* exec_sel = exec->addAction(QStringLiteral("Selected Computers in Machine Queue"));
  exec_sel->setEnabled(selected);
  connect(exec_sel, &QAction::triggered, this, [this] { Execute(true); });
  connect(menu->addAction(QStringLiteral("&Add Computer Manually")), &QAction::triggered, this,
          &ExecuteActionDialog::AddComputerManually);
  QMenu* os = menu->addMenu(QStringLiteral("&Get Detailed OS Info"));
  connect(os->addAction(QStringLiteral("All Computers in Machine Queue")), &QAction::triggered, this,
          [this] { GetDetailedOsInfo(false); });
  QAction* os_sel = os->addAction(QStringLiteral("Selected Computers in Machine Queue"));
  os_sel->setEnabled(selected);
  connect(os_sel, &QAction::triggered, this, [this] { GetDetailedOsInfo(true); });
  connect(menu->addAction(QStringLiteral("&Show Detailed Info")), &QAction::triggered, this,
          [this] { ShowDetailColumns(true); });
  connect(menu->addAction(QStringLiteral("&Hide Detailed Info")), &QAction::triggered, this,
          [this] { ShowDetailColumns(false); });
  connect(menu->addAction(QStringLiteral("Load from File")), &QAction::triggered, this,
          &ExecuteActionDialog::LoadFromFileInteractive);
  connect(menu->addAction(QStringLiteral("Save Results to File")), &QAction::triggered, this,
          &ExecuteActionDialog::SaveToFileInteractive);
  QAction* del = menu->addAction(QStringLiteral("&Delete Selected"));
  del->setEnabled(selected);
  connect(del, &QAction::triggered, this, &ExecuteActionDialog::DeleteSelected);
  connect(menu->addAction(QStringLiteral("&Clear All")), &QAction::triggered, this,
          &ExecuteActionDialog::ClearAll);
  return menu;
}

void ExecuteActionDialog::ShowQueueMenu(const QPoint& pos) {
  QMenu* menu = BuildQueueMenu();
  // Each menu is parented to the dialog and built fresh, so WA_DeleteOnClose frees it once it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // For a scroll area customContextMenuRequested reports pos in viewport coordinates, hence
  // mapping from the viewport.
  menu->popup(queue_list_->viewport()->mapToGlobal(pos));
}

void ExecuteActionDialog::ShowDetailColumns(bool show) {
  // Columns 3 up to kQueueColumnCount-1 are the details. Hiding sets width 0; showing fits
  // contents with a floor of 50 px so empty columns stay visible.
  for (int c = 3; c < kQueueColumnCount; ++c) {
    if (show) {
      queue_list_->resizeColumnToContents(c);
      if (queue_list_->header()->sectionSize(c) < 50) queue_list_->header()->resizeSection(c, 50);
    } else {
      queue_list_->header()->resizeSection(c, 0);
    }
  }
}

void ExecuteActionDialog::AddComputerManually() {
  // Ask prefills only empty fields and keeps earlier values, so a second use starts with the last
  // host entered; cancelling adds nothing.
  if (!add_computer_->Ask()) return;
  queue_->Append(add_computer_->name().toStdString(), add_computer_->domain().toStdString(),
                 add_computer_->ip().toStdString());
  RefreshQueueList();
  UpdateExecuteButton();
}

void ExecuteActionDialog::DeleteSelected() {
  if (!AskYesNo(this, QStringLiteral("Continue delete selected item?"))) return;
  SetBusy(true);
  // Positions are the tree's top-level indices, which Remove takes as model positions.
  std::vector<int> positions;
  for (QTreeWidgetItem* item : queue_list_->selectedItems())
    positions.push_back(queue_list_->indexOfTopLevelItem(item));
  queue_->Remove(positions);
  RefreshQueueList();
  SetBusy(false);
  UpdateExecuteButton();
}

void ExecuteActionDialog::ClearAll() {
  if (!AskYesNo(this, QStringLiteral("Continue clearing all items?"))) return;
  queue_->Clear();
  RefreshQueueList();
  UpdateExecuteButton();
}

bool ExecuteActionDialog::LoadQueueFile(const QString& path) {
  const QFileInfo info(path);
  // A missing file, an unreadable one, or one whose bytes don't start with "LVF" is refused, and
  // the current queue is emptied in that case as well.
  bool foreign = !info.exists();
  if (!foreign) {
    auto bytes = ReadFileBytes(PathOf(path), nullptr, 64ull << 20);
    foreign = !bytes || bytes->compare(0, 3, "LVF") != 0;
  }
  if (foreign) {
    queue_->Clear();
    RefreshQueueList();
    UpdateExecuteButton();
    // The error names only the file, cut to 255 characters.
    Error(this, info.fileName().left(255));
    SetStatus(QStringLiteral("Failed to Load from File"));
    return false;
  }
  // After a load attempt the list and Execute button are refreshed whether it succeeded or not; a
  // failure's message goes to the log.
  const Status st = queue_->Load(PathOf(path));
  RefreshQueueList();
  UpdateExecuteButton();
  SetStatus(st.ok() ? QStringLiteral("Load Complete") : QStringLiteral("Failed to Load from File"));
  if (!st.ok()) Log(QStringLiteral("Load of ") + path + QStringLiteral(" failed: ") + Q(st.message()));
  return st.ok();
}

bool ExecuteActionDialog::SaveQueueFile(const QString& path) {
  const Status st = queue_->Save(PathOf(path));
  SetStatus(st.ok() ? QStringLiteral("Save to File Complete") : QStringLiteral("Failed to Save to File"));
  if (!st.ok()) Log(QStringLiteral("Save to ") + path + QStringLiteral(" failed: ") + Q(st.message()));
  return st.ok();
}

void ExecuteActionDialog::LoadFromFileInteractive() {
  // Overwrite confirmation is asked only when the queue has rows.
  if (!queue_->empty() && !AskYesNo(this, QStringLiteral("Continue load and overwrite current data?"))) return;
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load from File"), QString(),
                                                    QStringLiteral("Machine Queue (*.dat)"));
  if (!path.isEmpty()) LoadQueueFile(path);
}

void ExecuteActionDialog::SaveToFileInteractive() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Results to File"), QString(),
                                              QStringLiteral("Machine Queue (*.dat)"));
  if (path.isEmpty()) return;
  // Adds .dat only when there is no suffix: "hosts" becomes "hosts.dat", while "hosts.txt" stays
  // as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".dat");
  SaveQueueFile(path);
}

QString ExecuteActionDialog::SavedQueuePath() const {
  // With no saved-files folder set, the default machine queue path from the program folders is
  // used; otherwise MachineQueue.dat in that folder.
  return Q(PathToUtf8(saved_files_folder_.empty() ? discovery::MachineQueueFilePath(GetProgramFolders())
                                                  : saved_files_folder_ / "MachineQueue.dat"));
}

// --- execute --------------------------------------------------------------------------

bool ExecuteActionDialog::BuildRules(TaskRules* rules) {
  // Each failure shows a warning, switches to the tab at fault and returns false: right tab 1
  // holds the rules, and rule tabs 0 to 3 are operating systems, products, files and registry.
  rules->SupportedOperatingSystems.clear();
  for (int i = 0; i < os_list_->count(); ++i)
    if (os_list_->item(i)->checkState() == Qt::Checked)
      rules->SupportedOperatingSystems.push_back(os_list_->item(i)->text().toStdString());
  if (rules->SupportedOperatingSystems.empty()) {
    Warn(this, QStringLiteral("Failed to read and fill supported operating systems into variable"));
    right_tabs_->setCurrentIndex(1);
    rule_tabs_->setCurrentIndex(0);
    return false;
  }
  // The mode and match flags are copied even when the rule is inactive; only the product lists
  // depend on it.
  rules->ProductsRuleActive = products_active_->isChecked();
  rules->ProductsMustBeInstalled = products_installed_->isChecked();
  rules->MatchNameAndVersion = match_name_version_->isChecked();
  rules->ProductNames.clear();
  rules->ProductVersions.clear();
  rules->ProductSources.clear();
  // Names, versions and sources are pushed together, so the three vectors stay the same length and
  // index-aligned.
  if (rules->ProductsRuleActive) {
    for (int i = 0; i < products_->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* it = products_->topLevelItem(i);
      if (it->checkState(0) != Qt::Checked) continue;
      rules->ProductNames.push_back(it->text(0).toStdString());
      rules->ProductVersions.push_back(it->text(1).toStdString());
      rules->ProductSources.push_back(it->text(2).toStdString());
    }
    if (rules->ProductNames.empty()) {
      Warn(this, QStringLiteral("Installed Products Criteria Rule\n\n"
                                "Before continue with this criteria please check one or more products"));
      right_tabs_->setCurrentIndex(1);
      rule_tabs_->setCurrentIndex(1);
      return false;
    }
  }
  rules->FileRuleActive = file_active_->isChecked();
  // kNone is picked only when none of the three radio buttons is checked.
  rules->FileMode = file_all_->isChecked()   ? FileRuleMode::kAll
                    : file_any_->isChecked() ? FileRuleMode::kAny
                    : file_missing_->isChecked() ? FileRuleMode::kMissing
                                                 : FileRuleMode::kNone;
  rules->FileLines.clear();
  if (rules->FileRuleActive) {
    // "a\n\nb" gives three lines with an empty middle one, and a memo holding only "\n" gives two
    // empty lines and passes the check below.
    const QString text = file_lines_->toPlainText();
    // Every line as typed, blank ones too; an empty memo has no line.
    if (!text.isEmpty())
      for (const QString& line : text.split(QLatin1Char('\n'))) rules->FileLines.push_back(line.toStdString());
    if (rules->FileLines.empty()) {
      Warn(this, QStringLiteral("File Existence Rule\n\n"
                                "Before continue with this criteria please add one or more existence criteria items"));
      right_tabs_->setCurrentIndex(1);
      rule_tabs_->setCurrentIndex(2);
      return false;
    }
  }
  rules->RegistryRuleActive = registry_active_->isChecked();
  rules->RegistryMode = registry_present_->isChecked()  ? RegistryRuleMode::kPresent
                        : registry_absent_->isChecked() ? RegistryRuleMode::kAbsent
                                                        : RegistryRuleMode::kNone;
  rules->RegistryCheckValue = registry_check_value_->isChecked();
  rules->RegistryLine.clear();
  if (rules->RegistryRuleActive) {
    const std::string root = registry_root_->currentText().toStdString();
    const std::string key = registry_key_->text().toStdString();
    const std::string value = registry_value_->text().toStdString();
    std::optional<std::string> line;
    // Needs a root, a key that isn't blank after trimming and, with the value check on, a
    // non-blank value; RegistryRuleLine can still return no line, which is handled the same way.
    if (!root.empty() && !TrimView(key).empty() && (!rules->RegistryCheckValue || !TrimView(value).empty()))
      line = RegistryRuleLine(root, key, value);
    if (!line) {
      Warn(this, QStringLiteral("Registry Existence Rule\n\n"
                                "Before continue with this criteria please add one or more existence criteria items"));
      right_tabs_->setCurrentIndex(1);
      rule_tabs_->setCurrentIndex(3);
      return false;
    }
    rules->RegistryLine = *line;
  }
  return true;
}

void ExecuteActionDialog::Execute(bool selected_only) {
  if (queue_->empty()) {
    Warn(this, QStringLiteral("Machine queue is empty\nPlease add one or more computers"));
    return;
  }
  std::vector<QueueHost> run_hosts;
  if (selected_only) {
    std::vector<int> positions;
    for (QTreeWidgetItem* item : queue_list_->selectedItems())
      positions.push_back(queue_list_->indexOfTopLevelItem(item));
    // Sorting makes the run follow queue order rather than the order in which rows were selected.
    std::sort(positions.begin(), positions.end());
    // Tree positions index straight into this snapshot of the model's rows.
    const std::vector<LvfRow> all = queue_->rows();
    for (int p : positions) {
      const LvfRow& r = all[static_cast<size_t>(p)];
      // Each host carries the caption plus the Domain and IP Address cells, columns 1 and 2.
      run_hosts.push_back({r.caption, MachineQueueModel::Cell(r, 1), MachineQueueModel::Cell(r, 2)});
    }
  } else {
    for (const LvfRow& r : queue_->rows())
      run_hosts.push_back({r.caption, MachineQueueModel::Cell(r, 1), MachineQueueModel::Cell(r, 2)});
  }
  // With selected_only and no selection the list is empty, and the message asks for a selection
  // first.
  if (run_hosts.empty()) {
    Warn(this, selected_only ? QStringLiteral("Failed to copy computer names from machine queue\n"
                                              "Please make sure you select computer names first")
                             : QStringLiteral("Failed to copy computer names from machine queue"));
    return;
  }
  TaskRules rules;
  // BuildRules has already warned and switched tabs; the dialog stays open for a correction.
  if (!BuildRules(&rules)) return;

  std::vector<std::string> projects = selected_projects_;
  if (settings_.Flag(SettingKey::kDisplayTaskConfirmation)) {
    // The confirmation lists the whole queue even for a selected-only run, and uses kUninstall
    // when no kind is set.
    std::vector<QueueHost> listed;
    for (const LvfRow& r : queue_->rows())
      listed.push_back({r.caption, MachineQueueModel::Cell(r, 1), MachineQueueModel::Cell(r, 2)});
    const bool yes = confirmation_->ConfirmTask(
        kind_.value_or(TaskKind::kUninstall), projects, listed,
        settings_.String(SettingKey::kSearchCriteriaStoragePath),
        [this](const QString& text) { SetStatus(text); });
    if (!yes) return;
    // A computer the administrator took out of the confirmation's list is
    // left out of the run (each listed row stands for one host).
    std::vector<QueueHost> kept;
    // Each run host must match one remaining listed entry, which is then erased, so a duplicate is
    // kept only as often as it stays listed: host A queued twice with one A left keeps only the
    // first A.
    for (const QueueHost& h : run_hosts) {
      auto it = std::find(listed.begin(), listed.end(), h);
      if (it == listed.end()) continue;
      listed.erase(it);
      kept.push_back(h);
    }
    run_hosts = std::move(kept);
    // An empty host or project list after confirmation ends without accepting.
    if (run_hosts.empty() || projects.empty()) return;
  }
  // Only a set kind that IsUninstallTask accepts produces a choice; for any other kind Execute
  // returns and the dialog stays open.
  if (!kind_ || !IsUninstallTask(*kind_)) return;
  ExecuteActionChoice choice;
  for (const QueueHost& h : run_hosts) {
    // The three vectors are filled in step, so index i gives one host, its domain and its IP.
    choice.hosts.push_back(h.machine);
    choice.domains.push_back(h.domain);
    choice.ip_addresses.push_back(h.ip);
  }
  choice.rules = std::move(rules);
  choice.projects = std::move(projects);
  choice_ = std::move(choice);
  // confirmed_ must be set before accept, since done clears it for any other result and Run checks
  // it after exec returns.
  confirmed_ = true;
  accept();
}

std::optional<ExecuteActionChoice> ExecuteActionDialog::Run(TaskKind kind, const QString& caption) {
  // Clears the last run's outcome so a cancel can't return an old choice.
  confirmed_ = false;
  choice_.reset();
  setEnabled(true);
  SetBusy(false);
  SetStatus(QString());
  UpdateAddButtons();
  // Both are set because setting the combo to the index it already has emits no change signal,
  // which would leave the stacked page out of step.
  selector_->setCurrentIndex(kSelectorEnumeration);
  left_pages_->setCurrentIndex(kSelectorEnumeration);
  kind_ = kind;
  setWindowTitle(QStringLiteral("Execute Action - [") + caption + QStringLiteral("]"));
  header_->setText(QStringLiteral("Execute Action - ") + caption);
  terminate_->hide();
  rule_tabs_->setCurrentIndex(0);
  right_tabs_->setTabVisible(right_tabs_->indexOf(log_tab_), false);
  right_tabs_->setCurrentIndex(0);
  // All operating systems are checked again on each run; the other rule settings carry over from
  // the last use.
  for (int i = 0; i < os_list_->count(); ++i) os_list_->item(i)->setCheckState(Qt::Checked);
  UpdateRuleEnabling();
  RefreshQueueList();
  UpdateExecuteButton();
  // Blocks until done: Execute's accept, Cancel, or Escape when not busy.
  exec();
  // A choice is returned only when Execute accepted, the kind is still set and choice_ was filled.
  if (confirmed_ && kind_ && choice_) return choice_;
  return std::nullopt;
}

// Runs on every close, accept included. StopAndWait comes first so the enumeration results are
// complete when saved, and each failed save shows its own error with the administrator hint.
void ExecuteActionDialog::SaveOnClose() {
  const QString admin = QStringLiteral("\n") + QString::fromLatin1(kAdminLine);
  enumeration_->StopAndWait();
  if (!enumeration_->SaveResults())
    Error(this, QStringLiteral("Failed to save enumeration results to file") + admin);
  if (!WindowPlacementStore(kExecuteTaskWindow, PlacementFolder(placement_folder_)).Save(*this).ok())
    Error(this, QStringLiteral("Failed to save dialog state") + admin);
  const std::filesystem::path file = PathOf(SavedQueuePath());
  std::string error;
  // The queue file's folder is created first; either failure gives the same message.
  if (!EnsureDirectory(file.parent_path(), &error) || !queue_->Save(file).ok())
    Error(this, QStringLiteral("Failed to save machine queue to file") + admin);
}

void ExecuteActionDialog::done(int result) {
  // While the OS query or IP range thread runs, the close request is refused and the dialog stays
  // open; the enumeration page is stopped in SaveOnClose instead.
  if (ThreadsRunning()) {
    Warn(this, QStringLiteral("Please wait for active threads to complete before closing the dialog\n"));
    return;
  }
  // Only a successful Execute reports the run as confirmed.
  if (result != QDialog::Accepted) confirmed_ = false;
  SaveOnClose();
  QDialog::done(result);
}

void ExecuteActionDialog::keyPressEvent(QKeyEvent* event) {
  // Escape is swallowed while busy, so QDialog can't reject the window in the middle of an
  // operation.
  if (busy_ && event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

// --- IP ranges, host OS query, termination --------------------------------------------

QWidget* ExecuteActionDialog::BuildIpRangePage() {
  ip_range_page_ = new IpRangePage(settings_, platform_, this);
  // The range page's domain field is upper-cased like the other domain fields.
  MakeUpperCaseOnly(ip_range_page_->domain());
  connect(ip_range_page_, &IpRangePage::StatusChanged, this, &ExecuteActionDialog::SetStatus);
  // Empties model and tree on the page's request; the Execute button isn't recomputed here.
  connect(ip_range_page_, &IpRangePage::ClearQueueRequested, this, [this] {
    queue_->Clear();
    RefreshQueueList();
  });
  connect(ip_range_page_, &IpRangePage::RowsReady, this, &ExecuteActionDialog::AppendQueueRows);
  // Terminate Task is visible exactly while the range scan reports busy.
  connect(ip_range_page_, &IpRangePage::BusyChanged, this, [this](bool busy) {
    SetBusy(busy);
    terminate_->setVisible(busy);
  });

  // A query starts by emptying the queue: GetDetailedOsInfo has already handed its hosts to Begin,
  // and RowsReady refills the queue with the queried rows.
  connect(os_query_, &OsQueryRunner::Started, this, [this] {
    SetBusy(true);
    right_tabs_->setTabVisible(right_tabs_->indexOf(log_tab_), true);
    right_tabs_->setCurrentWidget(log_tab_);
    terminate_->show();
    queue_->Clear();
    RefreshQueueList();
    ShowDetailColumns(true);
  });
  connect(os_query_, &OsQueryRunner::StatusChanged, this, &ExecuteActionDialog::SetStatus);
  connect(os_query_, &OsQueryRunner::LogLine, this, &ExecuteActionDialog::Log);
  connect(os_query_, &OsQueryRunner::RowsReady, this, &ExecuteActionDialog::AppendQueueRows);
  // The bool argument is ignored; the detail columns are widened again to fit the rows that came
  // in.
  connect(os_query_, &OsQueryRunner::Ended, this, [this](bool) {
    terminate_->hide();
    SetBusy(false);
    ShowDetailColumns(true);
  });
  return ip_range_page_;
}

void ExecuteActionDialog::AppendQueueRows(const std::vector<discovery::HostEntry>& rows) {
  // Appended as they come: rebuilding the list per batch would grow with
  // the square of a large range.
  QList<QTreeWidgetItem*> items;
  // Each row goes to the tree and to the model in the same order, without rebuilding the rows
  // already shown.
  for (const discovery::HostEntry& host : rows) {
    QStringList cells;
    for (int c = 0; c < kQueueColumnCount; ++c) cells << Q(host.Column(c));
    auto* item = new QTreeWidgetItem(cells);
    item->setIcon(0, QueueHostIcon(host.image_index));
    items.append(item);
    queue_->queue().Append(host);
  }
  queue_list_->addTopLevelItems(items);
  // While busy, Execute is left to SetBusy(false), which recomputes it at the end.
  if (!busy_) UpdateExecuteButton();
}

bool ExecuteActionDialog::ThreadsRunning() const {
  // Only these two threads count; done uses this to refuse closing.
  return os_query_->running() || ip_range_page_->running();
}

void ExecuteActionDialog::GetDetailedOsInfo(bool selected_only) {
  std::vector<discovery::HostEntry> hosts;
  if (selected_only) {
    std::vector<size_t> positions;
    for (QTreeWidgetItem* item : queue_list_->selectedItems())
      positions.push_back(static_cast<size_t>(queue_list_->indexOfTopLevelItem(item)));
    // Hosts are copied out before Begin because the Started handler empties the queue.
    hosts = queue_->queue().RowsAt(std::move(positions));
  } else {
    hosts = queue_->queue().rows();
  }
  // Query options are read from the settings at the time of the call.
  os_query_->Begin(this, std::move(hosts), selected_only, discovery::OsQueryOptionsFrom(settings_));
}

void ExecuteActionDialog::TerminateTask() {
  if (!AskYesNo(this, QStringLiteral("Continue terminating current thread task?"))) return;
  // Both runners are asked to stop; the notice appears only when both Stop calls return false.
  const bool query = os_query_->Stop();
  const bool range = ip_range_page_->Stop();
  if (!query && !range)
    QMessageBox::information(this, QStringLiteral("Information"),
                             QStringLiteral("Currently there are no active threads\n"));
}

}  // namespace quorvane::ui
