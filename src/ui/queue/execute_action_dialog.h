#pragma once
// "Execute Action": the machine queue of an uninstall run (typed hosts,
// hosts imported from a text or CSV file, "Add Computer Manually"), the task
// criteria rules and the log; "&Execute Task" checks the rules, shows the
// Task Confirmation and hands the hosts and the rules back.
#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "discovery/machine_queue.h"
#include "engine/task_rules.h"
#include "ui/confirm/task_kind.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStatusBar;
class QTabWidget;
class QTreeWidget;

namespace quorvane {
class TSettings;
class ISettingsStore;
namespace platform {
class IPlatform;
}
}  // namespace quorvane

namespace quorvane::ui {

class TaskConfirmationDialog;
class MachineQueueModel;
class EnumerationPage;
class IpRangePage;
class OsQueryRunner;
class AddComputerDialog;
struct QueueHost;

struct ExecuteActionChoice {
  std::vector<std::string> hosts;  // machine names, in queue order
  quorvane::TaskRules rules;
  // Beside `hosts`, the same rows: domain and IP address of each.
  std::vector<std::string> domains;
  std::vector<std::string> ip_addresses;
  // The projects still selected after the Task Confirmation.
  std::vector<std::string> projects;
};

class ExecuteActionDialog : public QDialog {
  Q_OBJECT
 public:
  // `platform` answers pings and name lookups (may be null: no ping, no
  // lookup); `store` keeps "DisplayTaskConfirmation" of the confirmation.
  ExecuteActionDialog(TSettings& settings, ISettingsStore* store = nullptr,
                      platform::IPlatform* platform = nullptr, QWidget* parent = nullptr);
  ~ExecuteActionDialog() override;

  // The projects of the run (shown by the confirmation, which may drop some).
  void SetSelectedProjects(std::vector<std::string> projects);
  // Where "Settings.ini" and "Saved Files\MachineQueue.dat" live (defaults:
  // the program's folders).
  void SetProgramFolders(std::filesystem::path placement_folder,
                         std::filesystem::path saved_files_folder);

  // Prepares the window for `kind`, shows it modally and returns the
  // confirmed choice, or nullopt when it was cancelled or closed.
  std::optional<ExecuteActionChoice> Run(quorvane::TaskKind kind, const QString& caption);

  // The queue's LVF files. Loading clears the queue first.
  bool LoadQueueFile(const QString& path);
  bool SaveQueueFile(const QString& path);
  // "Saved Files\MachineQueue.dat" (loaded at program start, saved on close).
  QString SavedQueuePath() const;

  // For the tests and the main window.
  MachineQueueModel& queue();
  QString StatusText() const;
  QTreeWidget* queue_list() const { return queue_list_; }
  QTabWidget* right_tabs() const { return right_tabs_; }
  QComboBox* selector() const { return selector_; }
  TaskConfirmationDialog& confirmation() const { return *confirmation_; }
  QString LogText() const;
  // The "Import Hosts From File" page's "...": the file's path into the
  // file field and its lines into the memo. False when it cannot be read.
  bool ImportHostFile(const QString& path);
  QLineEdit* manual_domain() const { return manual_domain_; }
  QPlainTextEdit* manual_names() const { return manual_names_; }
  QPushButton* manual_add() const { return manual_add_; }
  QCheckBox* manual_resolve() const { return manual_resolve_; }
  QCheckBox* manual_only_online() const { return manual_online_; }
  QCheckBox* manual_empty_first() const { return manual_empty_; }
  QLineEdit* import_domain() const { return import_domain_; }
  QLineEdit* import_file() const { return import_file_; }
  QPlainTextEdit* import_names() const { return import_names_; }
  QPushButton* import_add() const { return import_add_; }
  QPushButton* execute_button() const { return execute_; }
  QPushButton* cancel_button() const { return cancel_; }
  QListWidget* os_list() const { return os_list_; }
  QTabWidget* rule_tabs() const { return rule_tabs_; }
  QTabWidget* add_tabs() const { return add_tabs_; }
  QCheckBox* file_rule() const { return file_active_; }
  QPlainTextEdit* file_lines() const { return file_lines_; }
  QCheckBox* registry_rule() const { return registry_active_; }
  QLineEdit* registry_key() const { return registry_key_; }
  QCheckBox* products_rule() const { return products_active_; }
  QTreeWidget* products() const { return products_; }
  // The queue's context menu as it is when it opens (for the tests).
  QMenu* BuildQueueMenu();
  AddComputerDialog& add_computer() const { return *add_computer_; }
  // "&Scan Products" after "Select Computers": reads the installed products
  // of `names` into the products list (the fetch the dialog's button runs).
  void FetchProducts(const QStringList& names, bool skip_common);
  QPushButton* scan_products_button() const { return scan_products_; }
  EnumerationPage* enumeration_page() const { return enumeration_; }
  // The "IPRange" page, "&Get Detailed OS Info" and "&Terminate Task".
  IpRangePage* ip_range_page() const { return ip_range_page_; }
  OsQueryRunner& os_query() const { return *os_query_; }
  QPushButton* terminate_button() const { return terminate_; }
  void GetDetailedOsInfo(bool selected_only);
  void TerminateTask();

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildUi();
  QWidget* BuildManualPage();
  QWidget* BuildImportPage();
  QWidget* BuildRulesTab();
  void RefreshQueueList();
  void UpdateExecuteButton();
  void UpdateAddButtons();
  void UpdateRuleEnabling();
  void SetBusy(bool busy);
  void AddNow(QPlainTextEdit* names, QLineEdit* domain, QCheckBox* empty_first,
              QCheckBox* only_online, QCheckBox* resolve);
  void AddManualClicked();
  void AddImportClicked();
  void BrowseImportFile();
  void ShowQueueMenu(const QPoint& pos);
  void AddComputerManually();
  void DeleteSelected();
  void ClearAll();
  void LoadFromFileInteractive();
  void SaveToFileInteractive();
  void ShowDetailColumns(bool show);
  void Execute(bool selected_only);
  bool BuildRules(TaskRules* rules);
  void SaveOnClose();
  void Log(const QString& line);
  void ScanProductsClicked();
  void SetStatus(const QString& text);
  // The "Enumeration" page, wired to the queue, the status bar and the busy state.
  QWidget* BuildEnumerationPage(QWidget* parent);
  void WireEnumerationDrops();
  EnumerationPage* enumeration_ = nullptr;
  QWidget* BuildIpRangePage();
  void AppendQueueRows(const std::vector<discovery::HostEntry>& rows);
  bool ThreadsRunning() const;

  TSettings& settings_;
  ISettingsStore* store_;
  platform::IPlatform* platform_;
  std::vector<std::string> selected_projects_;
  std::filesystem::path placement_folder_;
  std::filesystem::path saved_files_folder_;
  std::optional<TaskKind> kind_;
  bool confirmed_ = false;
  std::optional<ExecuteActionChoice> choice_;

  std::unique_ptr<MachineQueueModel> queue_;
  std::unique_ptr<TaskConfirmationDialog> confirmation_;
  std::unique_ptr<AddComputerDialog> add_computer_;
  OsQueryRunner* os_query_ = nullptr;
  IpRangePage* ip_range_page_ = nullptr;

  QLabel* header_ = nullptr;
  QLabel* subheader_ = nullptr;
  QComboBox* selector_ = nullptr;
  QStackedWidget* left_pages_ = nullptr;
  QTabWidget* add_tabs_ = nullptr;
  // Manual input.
  QLineEdit* manual_domain_ = nullptr;
  QPlainTextEdit* manual_names_ = nullptr;
  QCheckBox* manual_resolve_ = nullptr;
  QCheckBox* manual_empty_ = nullptr;
  QCheckBox* manual_online_ = nullptr;
  QPushButton* manual_add_ = nullptr;
  // Import.
  QLineEdit* import_file_ = nullptr;
  QLineEdit* import_domain_ = nullptr;
  QPlainTextEdit* import_names_ = nullptr;
  QCheckBox* import_resolve_ = nullptr;
  QCheckBox* import_empty_ = nullptr;
  QCheckBox* import_online_ = nullptr;
  QPushButton* import_browse_ = nullptr;
  QPushButton* import_add_ = nullptr;
  // Right side.
  QTabWidget* right_tabs_ = nullptr;
  QTreeWidget* queue_list_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QWidget* log_tab_ = nullptr;
  // Rules.
  QTabWidget* rule_tabs_ = nullptr;
  QListWidget* os_list_ = nullptr;
  QCheckBox* products_active_ = nullptr;
  QPushButton* scan_products_ = nullptr;
  QCheckBox* match_name_version_ = nullptr;
  QCheckBox* query_programs_ = nullptr;
  QCheckBox* query_installer_ = nullptr;
  QTreeWidget* products_ = nullptr;
  QRadioButton* products_installed_ = nullptr;
  QRadioButton* products_missing_ = nullptr;
  QCheckBox* file_active_ = nullptr;
  QPlainTextEdit* file_lines_ = nullptr;
  QPushButton* available_variables_ = nullptr;
  QRadioButton* file_all_ = nullptr;
  QRadioButton* file_any_ = nullptr;
  QRadioButton* file_missing_ = nullptr;
  QCheckBox* registry_active_ = nullptr;
  QComboBox* registry_root_ = nullptr;
  QLineEdit* registry_key_ = nullptr;
  QCheckBox* registry_check_value_ = nullptr;
  QLineEdit* registry_value_ = nullptr;
  QRadioButton* registry_present_ = nullptr;
  QRadioButton* registry_absent_ = nullptr;

  QPushButton* execute_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* terminate_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
  int sort_column_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  bool busy_ = false;
};

}  // namespace quorvane::ui
