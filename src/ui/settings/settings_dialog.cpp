/*
 * A modal Qt dialog that edits a shared TSettings object through nested tab pages of check boxes,
 * spin boxes, two radio buttons, a storage path field and a skin list. Each control writes into
 * settings_ the moment the user changes it; the loading_ flag makes the handlers ignore the
 * signals raised when LoadControls fills the controls. Each non-spontaneous show reloads the
 * controls, snapshots them and disables OK. Cancel writes the snapshot back into settings_, while
 * OK saves to the store and then checks or creates the search criteria storage folder.
 * ApplyDependencyRules enables or greys out dependent controls after every flag change, load and
 * skin change.
 */
#include "ui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QShowEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "support/file_util.h"
#include "ui/settings/skins.h"

namespace quorvane::ui {

namespace {

using K = SettingKey;

// Passing the explicit size converts exactly s.size() bytes, so an embedded null byte does not cut
// the text short.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Texts of the settings store use "\r\n" or "\r"; a message box wants "\n".
QString MessageLines(QString text) {
  // The pair must be replaced first: for "a\r\nb" this gives "a\nb", whereas replacing '\r' first
  // would give "a\n\nb", which shows an extra blank line.
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  return text;
}

// Constructing the layout with w installs it on w. Top alignment keeps a short page's controls at
// the top rather than spreading them over the page height.
QVBoxLayout* Column(QWidget* w) {
  auto* layout = new QVBoxLayout(w);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

// Lets repeated AddFlag calls on one page stack into a single column: the widget's existing
// vertical layout is reused, and a fresh one is made only when the widget has none.
QVBoxLayout* ColumnOf(QWidget* w) {
  if (auto* l = qobject_cast<QVBoxLayout*>(w->layout())) return l;
  return Column(w);
}

// Word wrap is off so each of the two texts stays on its own line, broken only at the joining
// newline.
QLabel* Note(const char* first, const char* second) {
  auto* label = new QLabel(QString::fromUtf8(first) + "\n" + QString::fromUtf8(second));
  label->setWordWrap(false);
  return label;
}

// The check box key of every folder of the file-system search, in the order
// the page shows them; captions are the key names without "FileSystem".
constexpr K kFolderKeys[] = {
    K::kFileSystemProgramFilesDir,      K::kFileSystemProgramFilesDirX86, K::kFileSystemDesktopDirectory,
    K::kFileSystemCommonDesktopDirectory, K::kFileSystemStartMenu,        K::kFileSystemPrograms,
    K::kFileSystemCommonPrograms,       K::kFileSystemStartupCurrentUser, K::kFileSystemStartupAllUsers,
    K::kFileSystemAppData,              K::kFileSystemLocalAppData,       K::kFileSystemCommonAppData,
    K::kFileSystemProfileCurrentUser,   K::kFileSystemProfileAllUsers,    K::kFileSystemQuickLaunch,
    K::kFileSystemWindowsDirectory,     K::kFileSystemSystem32Directory,  K::kFileSystemCommonFiles,
    K::kFileSystemCommonDocuments,      K::kFileSystemPersonal,           K::kFileSystemMyPictures,
    K::kFileSystemFavorites,            K::kFileSystemUsersAllUsers,
};

// This pair is shown under both the file-system and the registry search protection pages.
constexpr char kSearchProtectionNote1[] =
    "Having this option active the program will always try to protect important data that is related";
constexpr char kSearchProtectionNote2[] =
    "to the operating system and other products from Microsoft etc... from be scanned.";
// This pair is shown under both the file-system and the registry uninstall protection pages.
constexpr char kUninstallProtectionNote1[] =
    "Having this option active the program will always try to protect important data that is related";
constexpr char kUninstallProtectionNote2[] =
    "for the operating system to be scanned and other products from Microsoft and others.";

// Forwards the messages of Save to the dialog's message boxes.
class SaveListener final : public ISettingsListener {
 public:
  // The sink is moved in and called for every message. In accept the listener lives on the stack,
  // so it ends when accept returns.
  explicit SaveListener(std::function<void(MessageKind, const std::string&)> sink) : sink_(std::move(sink)) {}
  // Kind and text are passed on unchanged; the sink given in accept maps the kind and normalises
  // the line endings.
  void OnMessage(MessageKind kind, const std::string& text) override { sink_(kind, text); }

 private:
  std::function<void(MessageKind, const std::string&)> sink_;
};

}  // namespace

// Build must run before LoadControls because loading writes into the widgets it creates.
// RefreshStoragePathNotice comes last so it sees the loaded path.
SettingsDialog::SettingsDialog(TSettings& settings, ISettingsStore& store, SkinManager& skins, QWidget* parent)
    : QDialog(parent), settings_(settings), store_(store), skins_(skins) {
  setObjectName("TMachineSettings");
  setWindowTitle("Settings");
  setModal(true);
  // Trailing newlines are chopped because the dialog's own texts, such as "Selected directory does
  // not exists!\n", end with one. kError opens a critical box and every other kind opens a warning
  // box.
  messages_ = [this](MessageKind kind, const QString& text) {
    QString shown = text;
    while (shown.endsWith('\n')) shown.chop(1);
    if (kind == MessageKind::kError) {
      QMessageBox::critical(this, windowTitle(), shown);
    } else {
      QMessageBox::warning(this, windowTitle(), shown);
    }
  };
  // An empty result from the folder picker, which is what the user cancelling gives, becomes
  // nullopt. OnBrowse relies on this to tell a cancel from a choice.
  browser_ = [](QWidget* p, const QString& title) -> std::optional<QString> {
    const QString dir = QFileDialog::getExistingDirectory(p, title, QString(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
  };
  Build();
  LoadControls();
  RefreshStoragePathNotice();
}

// Every tab widget, nested ones included, is recorded in tabs_ so ShowFirstPages can reset each of
// them to its first page.
QTabWidget* SettingsDialog::NewTabs(const char* name) {
  auto* tabs = new QTabWidget;
  tabs->setObjectName(name);
  tabs_.push_back(tabs);
  return tabs;
}

// The object name is "cb" plus the key's definition name. flag_boxes_ keeps creation order, which
// LoadControls and TakeSnapshot walk through. box_of_ lets ApplyDependencyRules find a box by its
// key, so every key it reads must have been added here.
QCheckBox* SettingsDialog::AddFlag(QWidget* page, const char* caption, SettingKey key) {
  auto* box = new QCheckBox(QString::fromUtf8(caption));
  box->setObjectName("cb" + FromUtf8(std::string(DefOf(key).name)));
  ColumnOf(page)->addWidget(box);
  flag_boxes_.emplace_back(box, key);
  box_of_.insert(static_cast<int>(key), box);
  // While loading_ is set, the new state came from settings_ and is not written back. Otherwise
  // the flag is stored at once, the dependency rules run again because this box may gate others,
  // and OK is enabled.
  connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
    if (loading_) return;
    settings_.SetFlag(key, on);
    ApplyDependencyRules();
    Changed();
  });
  return box;
}

// The spin box is not put into any layout here; the caller places it. Its range comes from the
// key's definition, so QSpinBox::setValue clamps a stored value that is out of range into
// min..max.
QSpinBox* SettingsDialog::AddSpin(const char* name, SettingKey key) {
  auto* spin = new QSpinBox;
  spin->setObjectName(name);
  spin->setRange(DefOf(key).min, DefOf(key).max);
  spin->setAutoFillBackground(true);
  // Like the flag handler, this writes the integer straight into settings_ unless a load is
  // running.
  connect(spin, &QSpinBox::valueChanged, this, [this, key](int v) {
    if (loading_) return;
    settings_.SetInteger(key, v);
    Changed();
  });
  return spin;
}

// Builds a header, the five-page main tab control and OK/Cancel. The tabs get stretch factor 1, so
// they take any extra height.
void SettingsDialog::Build() {
  auto* layout = new QVBoxLayout(this);

  auto* header = new QWidget;
  header->setObjectName("pnlHeader");
  auto* header_layout = new QVBoxLayout(header);
  auto* title = new QLabel("Application Settings");
  QFont bold = title->font();
  bold.setBold(true);
  // Enlarges the default title font, e.g. 9 pt becomes 11.25 pt.
  bold.setPointSizeF(bold.pointSizeF() * 1.25);
  title->setFont(bold);
  header_layout->addWidget(title);
  header_layout->addWidget(new QLabel("Manage application settings."));
  layout->addWidget(header);

  page_control_ = NewTabs("PageControl");
  page_control_->addTab(BuildBasicPages(), "Basic Settings");
  page_control_->addTab(BuildRemotePages(), "Remote Settings");
  page_control_->addTab(BuildFileSystemPages(), "File System");
  page_control_->addTab(BuildRegistryPages(), "Registry System");
  page_control_->addTab(BuildProtectionPages(), "Scanning Protection");
  layout->addWidget(page_control_, 1);

  auto* buttons = new QDialogButtonBox;
  ok_ = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
  ok_->setObjectName("btnOK");
  cancel_ = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  cancel_->setObjectName("btnCancel");
  // Both buttons go through the overridden accept and reject, so saving and the snapshot rollback
  // always run.
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  layout->addWidget(buttons);
}

// Builds the Basic Settings tab set: general flags, search terms, nested reporting tabs, the
// storage path page and the skin page.
QWidget* SettingsDialog::BuildBasicPages() {
  basic_tabs_ = NewTabs("pcBasicSettings");

  auto* basic = new QWidget;
  AddFlag(basic, "Always use old program files for x64 bit operating system", K::kAlwaysUseOldProgramFilesForX64OS);
  AddFlag(basic, "Extract and analyze dll/ocx's file results for CLSIDs registry data (recommended)",
          K::kExtractAndAnalyzeCLSIDs);
  AddFlag(basic, "Always check registry existence in Wow6432Node when removing registry keys",
          K::kAlwaysCheckRegistryExistenceInWow6432NodeOnDeleting);
  AddFlag(basic, "Always check registry existence without Wow6432Node when removing registry keys",
          K::kAlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting);
  AddFlag(basic, "Display task confirmation when executing program action to remote computers",
          K::kDisplayTaskConfirmation);
  AddFlag(basic, "Terminate active threads inside a thread", K::kTerminateThreadsInsideThread);
  AddFlag(basic, "Terminate running processes before uninstall using WMI/RPC calls",
          K::kTerminateRunningProcessesBeforeUninstall);
  AddFlag(basic, "Synchronize extracting dll/ocx's file results (recommended)",
          K::kSynchronizeExtractingDLLAndOCXFileResults);
  basic_tabs_->addTab(basic, "Basic");

  // The four boxes after the first two are enabled only while "Search registry system" is checked;
  // see ApplyDependencyRules.
  auto* terms = new QWidget;
  AddFlag(terms, "Search file system (recommended)", K::kSearchFileSystem);
  AddFlag(terms, "Search registry system (recommended)", K::kSearchRegistrySystem);
  AddFlag(terms, "Search HKEY_CURRENT_USER", K::kSearchHKCURegistry);
  AddFlag(terms, "Search HKEY_LOCAL_MACHINE", K::kSearchHKLMRegistry);
  AddFlag(terms, "Search SERVICES", K::kSearchSERVICESRegistry);
  AddFlag(terms, "Search MULTI_SZ_STRING VALUES", K::kSearchMultiSZString);
  basic_tabs_->addTab(terms, "Search Terms");

  // Reporting holds two more tab widgets, each with Files and Registry pages. Creating them
  // through NewTabs lets ShowFirstPages reset them too.
  auto* reporting = NewTabs("pcReporting");
  auto* search_reporting = NewTabs("pcSearchReporting");
  auto* sr_files = new QWidget;
  AddFlag(sr_files, "Report each filename scanned in statubar (slow down performance)", K::kReportEachFileToStatusBar);
  AddFlag(sr_files, "Report each filename scanned in listview (slow down performance)", K::kReportEachFileToListView);
  AddFlag(sr_files, "Report each filename scanned in live update control", K::kReportEachFileToLiveUpdateControl);
  AddFlag(sr_files, "Count and report each search criteria found in the file system (slow down performance)",
          K::kCountAndReportFileSystemCriteriaFound);
  search_reporting->addTab(sr_files, "Files");
  auto* sr_registry = new QWidget;
  AddFlag(sr_registry, "Report each registry key scanned in statubar (slow down performance)",
          K::kReportEachRegistryKeyToStatusBar);
  AddFlag(sr_registry, "Report each registry key scanned in listview (slow down performance)",
          K::kReportEachRegistryKeyToListView);
  AddFlag(sr_registry, "Report each registry scanned in live update control",
          K::kReportEachRegistryToLiveUpdateControl);
  AddFlag(sr_registry, "Count and report each search criteria found in the registry system (slow down performance)",
          K::kCountAndReportRegistrySystemCriteriaFound);
  search_reporting->addTab(sr_registry, "Registry");
  reporting->addTab(search_reporting, "Search Reporting");

  auto* uninstall_reporting = NewTabs("pcUninstallReporting");
  auto* ur_files = new QWidget;
  AddFlag(ur_files, "Report protected uninstall items for file system into result control",
          K::kReportProtectedUninstallItemsForFileSystem);
  uninstall_reporting->addTab(ur_files, "Files");
  auto* ur_registry = new QWidget;
  AddFlag(ur_registry, "Report protected uninstall items for registry system into result control",
          K::kReportProtectedUninstallItemsForRegistrySystem);
  uninstall_reporting->addTab(ur_registry, "Registry");
  reporting->addTab(uninstall_reporting, "Uninstall Reporting");
  basic_tabs_->addTab(reporting, "Reporting");

  storage_page_ = new QWidget;
  auto* storage_group = new QGroupBox(" Critical search storage path ");
  auto* sg = new QVBoxLayout(storage_group);
  auto* row = new QHBoxLayout;
  storage_path_ = new QLineEdit;
  storage_path_->setObjectName("edSearchCriteriaStoragePath");
  // The filter lets a mouse click in the field enable OK before anything is typed; see
  // eventFilter.
  storage_path_->installEventFilter(this);
  auto* browse = new QPushButton("...");
  browse->setObjectName("btnBrowseStoragePath");
  browse->setFixedWidth(32);
  row->addWidget(storage_path_, 1);
  row->addWidget(browse);
  sg->addLayout(row);
  auto* notice_row = new QHBoxLayout;
  storage_notice_ = new QLabel;
  storage_notice_->setObjectName("lblSearchCriteriaStorageNotice");
  auto* update = new QPushButton("&Update Paths");
  update->setObjectName("btnUpdatePaths");
  notice_row->addWidget(storage_notice_, 1);
  notice_row->addWidget(update);
  sg->addLayout(notice_row);
  Column(storage_page_)->addWidget(storage_group);
  basic_tabs_->addTab(storage_page_, "Search Criteria Storage");
  // textEdited fires only for user edits, not for setText in LoadControls, so no loading_ check is
  // needed. The existence notice is not refreshed while typing.
  connect(storage_path_, &QLineEdit::textEdited, this, [this](const QString& text) {
    settings_.SetString(K::kSearchCriteriaStoragePath, text.toStdString());
    Changed();
  });
  connect(browse, &QPushButton::clicked, this, &SettingsDialog::OnBrowse);
  // Takes what was typed into the field as the storage path and tells
  // whether that folder is there.
  connect(update, &QPushButton::clicked, this, [this] {
    // Unlike typing, this button stores the path without calling Changed, so it alone does not
    // enable OK.
    settings_.SetString(K::kSearchCriteriaStoragePath, storage_path_->text().toStdString());
    RefreshStoragePathNotice();
  });

  auto* skin_page = new QWidget;
  auto* skin_group = new QGroupBox(" Select the skinning you want to have as a default look in the application ");
  auto* skg = new QHBoxLayout(skin_group);
  skg->addWidget(new QLabel("Available skins"));
  skin_list_ = new QComboBox;
  skin_list_->setObjectName("cbApplicationSkinName");
  skin_list_->addItems(skins_.Available());
  skin_list_->setMinimumWidth(200);
  skg->addWidget(skin_list_);
  skg->addStretch(1);
  Column(skin_page)->addWidget(skin_group);
  basic_tabs_->addTab(skin_page, "Application Skinning");
  // A selection applies the skin immediately rather than waiting for OK; see OnSkinSelected.
  connect(skin_list_, &QComboBox::currentIndexChanged, this, &SettingsDialog::OnSkinSelected);

  return basic_tabs_;
}

// Builds the Remote Settings tabs: ping and connection rules, remote service start options, the
// thread limit and the connection check interval.
QWidget* SettingsDialog::BuildRemotePages() {
  auto* tabs = NewTabs("pcRemoteSettings");

  auto* establish = new QWidget;
  auto* group = new QGroupBox("Establish Remote Connection ");
  // Passing the group box as the page gives the group its own vertical column, so the ping row and
  // the note added later stack below this box.
  AddFlag(group, "Always try to Ping each computer before processing", K::kAlwaysPing);
  auto* ping_row = new QHBoxLayout;
  ping_label_ = new QLabel("Ping response time in seconds:");
  // The ping spin and its two labels are enabled only while "Always try to Ping" is checked.
  ping_ = AddSpin("sePingResponse", K::kPingResponse);
  ping_note_ = new QLabel("Response time for each remote computer");
  ping_row->addWidget(ping_label_);
  ping_row->addWidget(ping_);
  ping_row->addWidget(ping_note_);
  ping_row->addStretch(1);
  ColumnOf(group)->addLayout(ping_row);
  AddFlag(group, "Establish remote connection before processing task", K::kEstablishRemoteConnection);
  AddFlag(group, "Report each established connection type into results", K::kReportEstablishedConnectionType);
  ColumnOf(group)->addWidget(Note("The establish remote connection rule will always check each remote host for a",
                                  "administrator access to the file and registry system before processing any task."));
  Column(establish)->addWidget(group);
  tabs->addTab(establish, "Establish Connections");

  auto* connections = NewTabs("pcRemoteConnections");
  auto* services = new QWidget;
  AddFlag(services, "Always try to start 'remoteregistry' service if it's not started (recommended)",
          K::kStartRemoteRegistryService);
  AddFlag(services, "Always try to start 'browser' service if it's not started (recommended)", K::kStartBrowserService);
  AddFlag(services, "Always try to start 'Winmgmt' service if it's not started (recommended)", K::kStartWinmgmtService);
  // The group, both radios and the revert box are enabled only while at least one of the three
  // service start boxes above is checked.
  startup_group_ = new QGroupBox(" Change automatic startup type that will be stored for next remote host reboot ");
  startup_group_->setObjectName("gbRemoteServicesStartupType");
  auto* sg = Column(startup_group_);
  auto* radios = new QHBoxLayout;
  automatic_ = new QRadioButton("Automatic");
  automatic_->setObjectName("rbRemoteServicesModeAutomatic");
  manual_ = new QRadioButton("Manual");
  manual_->setObjectName("rbRemoteServicesModeManual");
  radios->addWidget(automatic_);
  radios->addWidget(manual_);
  radios->addStretch(1);
  sg->addLayout(radios);
  AddFlag(startup_group_, "Revert original service StartupType after executing tasks",
          K::kRevertRemoteServicesToOriginalState);
  ColumnOf(services)->addWidget(startup_group_);
  // Only the radio being switched on writes its key. The toggled(false) of its partner returns
  // early, so nothing here writes false to the other key.
  for (auto [radio, key] : {std::pair{automatic_, K::kRemoteServicesModeAutomatic},
                            std::pair{manual_, K::kRemoteServicesModeManual}}) {
    // The structured binding is copied into an init-capture because a binding cannot be captured
    // directly under C++17.
    connect(radio, &QRadioButton::toggled, this, [this, key = key](bool on) {
      if (loading_ || !on) return;  // the pair keeps exactly one of them on
      settings_.SetFlag(key, true);
      Changed();
    });
  }
  connections->addTab(services, "Remote Services ");
  tabs->addTab(connections, "Remote Connections");

  auto* multi = new QWidget;
  auto* threads_group = new QGroupBox(" Maximum active remote threads ");
  auto* tg = new QHBoxLayout(threads_group);
  // The maximum number of computers processed at once; its range comes from the key definition.
  threads_ = AddSpin("edMaxExecuteThreads", K::kMaxExecuteThreads);
  tg->addWidget(new QLabel("Executing:"));
  tg->addWidget(threads_);
  tg->addWidget(new QLabel("computers in multi thread"));
  tg->addStretch(1);
  Column(multi)->addWidget(threads_group);
  tabs->addTab(multi, "Multi Tasking");

  auto* check = new QWidget;
  auto* check_group = new QGroupBox(" Connection thread that will monitor each remote computer online state ");
  AddFlag(check_group, "Create connection check thread for each remote host that analyze connection state",
          K::kCreateConnectionCheckThread);
  auto* interval_row = new QHBoxLayout;
  interval_label_ = new QLabel("Interval between checks:");
  // Enabled only while "Create connection check thread" is checked.
  check_time_ = AddSpin("seConnectionCheckTime", K::kConnectionCheckTime);
  seconds_label_ = new QLabel("Seconds");
  interval_row->addWidget(interval_label_);
  interval_row->addWidget(check_time_);
  interval_row->addWidget(seconds_label_);
  interval_row->addStretch(1);
  ColumnOf(check_group)->addLayout(interval_row);
  Column(check)->addWidget(check_group);
  tabs->addTab(check, "Connection Check");
  return tabs;
}

// Builds the file-system tabs: one check box per folder key in two columns, plus the fix page.
QWidget* SettingsDialog::BuildFileSystemPages() {
  auto* tabs = NewTabs("pcFileSystem");
  auto* paths = new QWidget;
  auto* group = new QGroupBox(" Search file system for matched criterias - included paths ");
  auto* grid = new QHBoxLayout(group);
  // Two columns keep the 23 folders on one screen.
  QWidget* columns[2] = {new QWidget, new QWidget};
  Column(columns[0]);
  Column(columns[1]);
  // Rounds up, so with 23 keys half is (23+1)/2 = 12: boxes 0 to 11 go to the left column and 12
  // to 22 to the right.
  const int half = (static_cast<int>(std::size(kFolderKeys)) + 1) / 2;
  int i = 0;
  for (K key : kFolderKeys) {
    // The caption is the key name with its "FileSystem" prefix cut off, e.g. "FileSystemFavorites"
    // gives "Favorites". A name shorter than the prefix would make substr throw std::out_of_range.
    std::string caption(DefOf(key).name.substr(std::string_view("FileSystem").size()));
    // The box is created with an empty caption and then given the converted caption through
    // setText.
    QCheckBox* box = AddFlag(columns[i < half ? 0 : 1], "", key);
    box->setText(FromUtf8(caption));
    ++i;
  }
  grid->addWidget(columns[0]);
  grid->addWidget(columns[1]);
  grid->addStretch(1);
  Column(paths)->addWidget(group);
  tabs->addTab(paths, "Search Paths");

  auto* fix = new QWidget;
  AddFlag(fix, "Fix folder results with char signs occurences count", K::kFixFolderResultsWithCharSignsOccurencesCount);
  tabs->addTab(fix, "Fix Search Results");
  return tabs;
}

// Builds the registry tabs: search key boxes in two columns, additional HKCU scanning keys and the
// fix options.
QWidget* SettingsDialog::BuildRegistryPages() {
  auto* tabs = NewTabs("pcRegistrySystem");
  auto* paths = new QWidget;
  auto* group = new QGroupBox(" Search registry keys for matched criterias ");
  auto* grid = new QHBoxLayout(group);
  QWidget* columns[2] = {new QWidget, new QWidget};
  Column(columns[0]);
  Column(columns[1]);
  const std::pair<const char*, K> keys[] = {
      {"Search software keys", K::kSearchSoftwareKeys},
      {"Search internet explorer keys", K::kSearchInternetExplorerKeys},
      {"Search classes keys", K::kSearchClassesKeys},
      {"Search installer keys", K::kSearchInstallerKeys},
      {"Search installer components keys", K::kSearchInstallerComponentsKeys},
      {"Search shared dlls keys", K::kSearchSharedDlls},
      {"Search run keys", K::kSearchRunKeys},
      {"Search uninstall keys", K::kSearchUninstallKeys},
      {"Search odbc keys", K::kSearchODBCKeys},
      {"Search control keys", K::kSearchControlKeys},
      {"Search esent keys", K::kSearchESENTKeys},
      {"Search difx/difxapp keys", K::kSearchDIFxAndDIFxAppKeys},
      {"Search fonts and drivers keys", K::kSearchFontsAndDrivers},
      {"Search preview handlers keys", K::kSearchPreviewHandlersKeys},
      {"Search policies keys", K::kSearchPoliciessKeys},
      {"Search shell extensions\\approved keys", K::kSearchShellExtensionsApprovedKeys},
      {"Search services keys", K::kSearchServicesKeys},
  };
  // For the 17 entries, half is (17+1)/2 = 9, so 9 boxes go left and 8 go right.
  const int half = (static_cast<int>(std::size(keys)) + 1) / 2;
  int i = 0;
  // The post-increment compares the index before it is raised, so the first half entries, 0 to 8,
  // land in column 0.
  for (const auto& [caption, key] : keys) AddFlag(columns[i++ < half ? 0 : 1], caption, key);
  grid->addWidget(columns[0]);
  grid->addWidget(columns[1]);
  grid->addStretch(1);
  Column(paths)->addWidget(group);
  tabs->addTab(paths, "Search Paths");

  auto* more = new QWidget;
  auto* more_group = new QGroupBox(" Additional registry scanning keys ");
  AddFlag(more_group, "Search classes", K::kSearchClassesMoreScanningHKCU);
  AddFlag(more_group, "Search applicationassociationtoasts", K::kSearchApplicationAssociationToastsMoreScanningHKCU);
  AddFlag(more_group, "Search currentversion\\explorer", K::kSearchCurrentVersionExplorerMoreScanningHKCU);
  AddFlag(more_group, "Search currentversion\\group policy", K::kSearchCurrentVersionGroupPolicyMoreScanningHKCU);
  AddFlag(more_group, "Search roaming\\openwith", K::kSearchRoamingOpenWithMoreScanningHKCU);
  AddFlag(more_group, "Search currentversion\\internet settings", K::kSearchInternetSettingsMoreScanningHKCU);
  Column(more)->addWidget(more_group);
  tabs->addTab(more, "Additional Scanning");

  auto* fix = new QWidget;
  AddFlag(fix, "Fix registry to make single key in software brand", K::kFixRegistryToMakeSingleKeyInSoftwareBrand);
  AddFlag(fix, "Fixr registry for software policies", K::kFixRegistryForSoftwarePolicies);
  AddFlag(fix, "Fix registry for software mozilla plugins", K::kFixRegistryForSoftwareMozillaPlugins);
  tabs->addTab(fix, "Fix Search Results");
  return tabs;
}

// Builds the scanning protection tabs, with search and uninstall pages for the file system and for
// the registry.
QWidget* SettingsDialog::BuildProtectionPages() {
  auto* tabs = NewTabs("pcScanningProtection");

  auto* fs = NewTabs("pcFileSystemProtection");
  auto* fs_search = new QWidget;
  AddFlag(fs_search, "Protect data that is related to the operating system and other products from been searched",
          K::kProtectOSAndRelatedDataFromBeenSearchedFileSystem);
  ColumnOf(fs_search)->addWidget(Note(kSearchProtectionNote1, kSearchProtectionNote2));
  fs->addTab(fs_search, "Search Protection");
  auto* fs_uninstall = new QWidget;
  AddFlag(fs_uninstall, "Protect data that is related to the operating system and other products from been uninstalled",
          K::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem);
  ColumnOf(fs_uninstall)->addWidget(Note(kUninstallProtectionNote1, kUninstallProtectionNote2));
  fs->addTab(fs_uninstall, "Uninstall Protection");
  tabs->addTab(fs, "File System");

  auto* reg = NewTabs("pcRegistrySystemProtection");
  auto* reg_search = new QWidget;
  AddFlag(reg_search, "Protect default Windows services from been searched and added to your results",
          K::kProtectDefaultWindowsServices);
  AddFlag(reg_search, "Exclude default Windows services from been searched when creating search criteria from wizard",
          K::kExcludeWindowsServices);
  AddFlag(reg_search, "Exclude default Windows drivers from been searched when creating search criteria from wizard",
          K::kExcludeWindowsDrivers);
  AddFlag(reg_search, "Protect data that is related to the operating system and other products from been searched",
          K::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem);
  AddFlag(reg_search, "Protect critical operating system data from been searched and added to search results",
          K::kProtectRegistryDataThatShouldNeverBeAvailable);
  ColumnOf(reg_search)->addWidget(Note(kSearchProtectionNote1, kSearchProtectionNote2));
  reg->addTab(reg_search, "Search Protection");
  auto* reg_uninstall = new QWidget;
  AddFlag(reg_uninstall,
          "Protect data that is related to the operating system and other products from been uninstalled",
          K::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem);
  ColumnOf(reg_uninstall)->addWidget(Note(kUninstallProtectionNote1, kUninstallProtectionNote2));
  reg->addTab(reg_uninstall, "Uninstall Protection");
  tabs->addTab(reg, "Registry System");
  return tabs;
}

// With loading_ raised, every signal from setChecked or setValue is ignored, so loading never
// writes back into settings_ or enables OK. The radios are set after the flag boxes from their own
// keys. ApplyDependencyRules runs only after loading_ is cleared, because it may itself write
// kReportEstablishedConnectionType.
void SettingsDialog::LoadControls() {
  loading_ = true;
  for (auto& [box, key] : flag_boxes_) box->setChecked(settings_.Flag(key));
  automatic_->setChecked(settings_.Flag(K::kRemoteServicesModeAutomatic));
  manual_->setChecked(settings_.Flag(K::kRemoteServicesModeManual));
  ping_->setValue(settings_.Integer(K::kPingResponse));
  threads_->setValue(settings_.Integer(K::kMaxExecuteThreads));
  check_time_->setValue(settings_.Integer(K::kConnectionCheckTime));
  storage_path_->setText(FromUtf8(settings_.String(K::kSearchCriteriaStoragePath)));
  // Prefers the skin the manager has active; only when that name is empty is the stored skin name
  // used. SelectSkinInList keeps the loading_ guard on its own.
  SelectSkinInList(skins_.active().isEmpty() ? FromUtf8(settings_.String(K::kApplicationSkinName))
                                             : skins_.active());
  loading_ = false;
  ApplyDependencyRules();
}

// A disabled spin gets the skin's button-face colour as its base, an enabled one the field colour.
// Because the colours come from skins_, this must run again after a skin change, which
// OnSkinSelected does.
void SettingsDialog::SetDependentSpin(QSpinBox* spin, bool on) {
  spin->setEnabled(on);
  QPalette p = spin->palette();
  p.setColor(QPalette::Base, on ? skins_.FieldColor() : skins_.ButtonFaceColor());
  spin->setPalette(p);
}

// Reads the check state of the boxes rather than settings_, so it works both after user clicks and
// after LoadControls. The box_of_ lookups need every listed key to have been added by Build.
void SettingsDialog::ApplyDependencyRules() {
  const bool registry = box_of_[int(K::kSearchRegistrySystem)]->isChecked();
  for (K key : {K::kSearchHKCURegistry, K::kSearchHKLMRegistry, K::kSearchSERVICESRegistry, K::kSearchMultiSZString}) {
    box_of_[int(key)]->setEnabled(registry);
  }

  const bool ping = box_of_[int(K::kAlwaysPing)]->isChecked();
  ping_label_->setEnabled(ping);
  ping_note_->setEnabled(ping);
  SetDependentSpin(ping_, ping);

  const bool establish = box_of_[int(K::kEstablishRemoteConnection)]->isChecked();
  QCheckBox* report = box_of_[int(K::kReportEstablishedConnectionType)];
  report->setEnabled(establish);
  // Unchecking "Establish remote connection" also clears the report box and its flag. loading_ is
  // raised around setChecked so the toggled handler does not re-enter these rules. Its earlier
  // value is restored because this also runs while a load is in progress. Changed is not called
  // here.
  if (!establish && report->isChecked()) {
    const bool was_loading = loading_;
    loading_ = true;
    report->setChecked(false);
    loading_ = was_loading;
    settings_.SetFlag(K::kReportEstablishedConnectionType, false);
  }

  // The startup options are enabled if at least one of the three services may be started.
  const bool any_service = box_of_[int(K::kStartRemoteRegistryService)]->isChecked() ||
                           box_of_[int(K::kStartBrowserService)]->isChecked() ||
                           box_of_[int(K::kStartWinmgmtService)]->isChecked();
  startup_group_->setEnabled(any_service);
  automatic_->setEnabled(any_service);
  manual_->setEnabled(any_service);
  box_of_[int(K::kRevertRemoteServicesToOriginalState)]->setEnabled(any_service);

  const bool check = box_of_[int(K::kCreateConnectionCheckThread)]->isChecked();
  interval_label_->setEnabled(check);
  seconds_label_->setEnabled(check);
  SetDependentSpin(check_time_, check);
}

// Empty text counts as missing. Otherwise the path must be an existing directory, so a path to a
// file also gives false.
bool SettingsDialog::StoragePathExists(const QString& path) const {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

void SettingsDialog::RefreshStoragePathNotice() {
  storage_notice_->setText(StoragePathExists(storage_path_->text()) ? "Path is available" : "Path does not exists");
}

// OK only ever turns on here; showEvent turns it off, so OK stays grey until the first change
// after the dialog is shown.
void SettingsDialog::Changed() {
  if (!loading_) ok_->setEnabled(true);
}

// findText gives -1 for an unknown name, which leaves no entry selected. The loading_ guard stops
// OnSkinSelected from applying the skin again, and the earlier value is restored so a surrounding
// load stays guarded.
void SettingsDialog::SelectSkinInList(const QString& name) {
  const bool was_loading = loading_;
  loading_ = true;
  skin_list_->setCurrentIndex(skin_list_->findText(name));  // -1 (nothing) when unknown
  loading_ = was_loading;
}

// Index -1 means the list was cleared and is ignored. The name Apply returns is the one written to
// the store. skin_changed_ tells RestoreSnapshot to reapply the old skin on Cancel.
void SettingsDialog::OnSkinSelected(int index) {
  if (loading_ || index < 0) return;
  const QString applied = skins_.Apply(skin_list_->itemText(index));
  // A failed write leaves the skin active.
  (void)settings_.WriteApplicationSkinName(store_, applied.toStdString());
  skin_changed_ = true;
  ApplyDependencyRules();  // field colours follow the skin
  Changed();
}

// A cancelled picker only refreshes the notice. A chosen folder is checked again before it is
// taken. A folder that fails the check leaves the field and settings_ unchanged, puts focus in the
// field and shows a warning.
void SettingsDialog::OnBrowse() {
  const std::optional<QString> chosen = browser_(this, "Select a storage directory");
  if (!chosen) {
    RefreshStoragePathNotice();
    return;
  }
  if (StoragePathExists(*chosen)) {
    storage_path_->setText(*chosen);
    settings_.SetString(K::kSearchCriteriaStoragePath, chosen->toStdString());
    Changed();
    storage_notice_->setText("Selected directory exists ...");
  } else {
    storage_path_->setFocus();
    storage_notice_->setText("Selected directory does not exists - please select again ...");
    Message(MessageKind::kWarning, "Selected directory does not exists!\n");
  }
}

// Does nothing when no message callback is set.
void SettingsDialog::Message(MessageKind kind, const QString& text) {
  if (messages_) messages_(kind, text);
}

// Records the controls' states rather than settings_, in flag_boxes_ order followed by both radio
// keys. With no list entry selected, the skin falls back to the manager's active skin.
void SettingsDialog::TakeSnapshot() {
  snapshot_.flags.clear();
  for (auto& [box, key] : flag_boxes_) snapshot_.flags.emplace_back(key, box->isChecked());
  snapshot_.flags.emplace_back(K::kRemoteServicesModeAutomatic, automatic_->isChecked());
  snapshot_.flags.emplace_back(K::kRemoteServicesModeManual, manual_->isChecked());
  snapshot_.ping = ping_->value();
  snapshot_.threads = threads_->value();
  snapshot_.check_time = check_time_->value();
  snapshot_.storage_path = storage_path_->text().toStdString();
  snapshot_.skin = skin_list_->currentIndex() >= 0 ? skin_list_->currentText() : skins_.active();
}

// Writes every snapshot value back into settings_, undoing the live edits. The skin is reapplied
// and its name written to the store only if it changed in this session. LoadControls then syncs
// the widgets, and the list is set to the snapshot name afterwards.
void SettingsDialog::RestoreSnapshot() {
  for (const auto& [key, on] : snapshot_.flags) settings_.SetFlag(key, on);
  settings_.SetInteger(K::kPingResponse, snapshot_.ping);
  settings_.SetInteger(K::kMaxExecuteThreads, snapshot_.threads);
  settings_.SetInteger(K::kConnectionCheckTime, snapshot_.check_time);
  settings_.SetString(K::kSearchCriteriaStoragePath, snapshot_.storage_path);
  if (skin_changed_) {
    const QString applied = skins_.Apply(snapshot_.skin);
    (void)settings_.WriteApplicationSkinName(store_, applied.toStdString());
    skin_changed_ = false;
  }
  LoadControls();
  SelectSkinInList(snapshot_.skin);
}

// Spontaneous show events, which come from the window system, return early so pending edits are
// not overwritten. Shows the program causes, such as exec in Open, reload the controls, refresh
// the notice, take the Cancel snapshot and grey out OK.
void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // Other windows may have changed a value since the last time.
  LoadControls();
  RefreshStoragePathNotice();
  TakeSnapshot();
  ok_->setEnabled(false);
}

// The event is still passed to the base class and not consumed, so the click reaches the line edit
// as usual.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == storage_path_ && event->type() == QEvent::MouseButtonPress) Changed();
  return QDialog::eventFilter(watched, event);
}

void SettingsDialog::ShowFirstPages() {
  for (QTabWidget* tabs : tabs_) tabs->setCurrentIndex(0);
}

// ClearSkinChanged and ShowFirstPages run before exec; exec then shows the window and so triggers
// the reload and snapshot in showEvent. The return value is exec's result code.
int SettingsDialog::Open() {
  ClearSkinChanged();
  ShowFirstPages();
  return exec();
}

// Error messages from Save stay errors and every other kind becomes a warning, with line endings
// normalised. The active skin name is passed as a pointer, or nullptr when no skin is active.
void SettingsDialog::accept() {
  SaveListener listener([this](ISettingsListener::MessageKind kind, const std::string& text) {
    Message(kind == ISettingsListener::MessageKind::kError ? MessageKind::kError : MessageKind::kWarning,
            MessageLines(FromUtf8(text)));
  });
  const std::string active = skins_.active().toStdString();
  // A failed save still closes the dialog; the existing comment covers what remains.
  if (!settings_.Save(store_, listener, active.empty() ? nullptr : &active).ok()) {
    QDialog::accept();  // what was written stays written; the values stay in memory
    return;
  }
  const QString path = storage_path_->text();
  // The settings are already saved at this point. An empty path keeps the dialog open and moves to
  // the storage page so the user can fill it in.
  if (path.isEmpty()) {
    Message(MessageKind::kWarning, "Search criteria storage path cannot be empty\n");
    page_control_->setCurrentIndex(0);
    basic_tabs_->setCurrentWidget(storage_page_);
    storage_path_->setFocus();
    return;
  }
  if (!StoragePathExists(path)) {
    std::error_code ec;
    const std::filesystem::path dir = PathFromUtf8(path.toStdString());
    std::filesystem::create_directories(dir, ec);
    // An error from create_directories or a result that is not a directory counts as a failure.
    // The error is reported, but the dialog still closes below.
    if (ec || !std::filesystem::is_directory(dir, ec)) {
      Message(MessageKind::kError, "Failed to create search criteria storage at location\n>>> " + path + "\n");
    }
  }
  // Runs only after a successful save; its messages go through the same listener.
  settings_.RecomputeStartDelayBounds(&listener);
  QDialog::accept();
}

// Cancel, Escape and closing the window all arrive here, and RestoreSnapshot rolls settings_ and
// the skin back to their state when the dialog was shown.
void SettingsDialog::reject() {
  RestoreSnapshot();
  QDialog::reject();
}

}  // namespace quorvane::ui
