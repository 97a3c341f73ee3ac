#pragma once
// The "Enumeration" page of the Execute Action window: the settings of a
// network enumeration, Enumerate/Stop, the tree list of the results (and the
// plain tree kept in step on a hidden tab), their menus and files. The
// enumeration runs on the core's threads; its reports reach the page only as
// posted events, so the window never waits for a worker and no worker
// touches a widget.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "discovery/computer_lists.h"
#include "discovery/machine_queue.h"
#include "discovery/network_enumeration.h"

class QAbstractItemView;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::ui {

class EnumerationTableModel;
class EnumerationTreeModel;

class EnumerationPage : public QWidget {
  Q_OBJECT
 public:
  explicit EnumerationPage(platform::IPlatform* platform, QWidget* parent = nullptr);
  ~EnumerationPage() override;  // stops a running enumeration and waits for it

  // Only while no enumeration runs (the next run works on it).
  void SetPlatform(platform::IPlatform* platform);
  // The folder of "NetworkEnumeration.dat" and ".enr"; both are read from it
  // now when they exist (a damaged file is ignored).
  void SetSavedFilesFolder(std::filesystem::path folder);
  // Writes the table (when it holds rows) and the tree (when it has nodes)
  // to that folder. False when a write failed.
  bool SaveResults();

  // Lets `queue_list` take drops from this page's two views; `add` gets the
  // dropped queue rows.
  void AcceptDropsOn(QAbstractItemView* queue_list,
                     std::function<void(std::vector<discovery::HostEntry>)> add);

  // "Enumerate &Network" (asks before overwriting results) and "&Stop".
  void Enumerate();
  void Stop();
  // Stops and waits for the run to end, taking in what it reported.
  void StopAndWait();
  bool running() const { return running_; }

  // The computer list (CSV) of the table and the tree file.
  bool LoadTableFile(const std::filesystem::path& path, QString* error = nullptr);
  bool SaveTableFile(const std::filesystem::path& path, QString* error = nullptr);
  bool LoadTreeFile(const std::filesystem::path& path);
  bool SaveTreeFile(const std::filesystem::path& path);

  // The two menus as they are when they open.
  QMenu* BuildTableMenu();
  QMenu* BuildTreeMenu();

  // For the window and the tests.
  const discovery::EnumerationTable& table() const { return table_; }
  const discovery::EnumerationTree& tree() const { return tree_; }
  EnumerationTableModel* table_model() const { return table_model_; }
  EnumerationTreeModel* tree_model() const { return tree_model_; }
  QTreeView* tree_list() const { return tree_list_; }
  QTreeView* tree_view() const { return tree_view_; }
  QTabWidget* tabs() const { return tabs_; }
  QCheckBox* win_net() const { return win_net_; }
  QCheckBox* directory() const { return directory_; }
  QCheckBox* update_mode() const { return update_mode_; }
  QCheckBox* resolve_ip() const { return resolve_ip_; }
  QCheckBox* online_only() const { return online_only_; }
  QCheckBox* netbios_names() const { return netbios_names_; }
  QCheckBox* ou_as_location() const { return ou_as_location_; }
  QLineEdit* ping_timeout() const { return ping_timeout_; }
  QLineEdit* thread_count() const { return thread_count_; }
  QPushButton* enumerate_button() const { return enumerate_; }
  QPushButton* stop_button() const { return stop_; }
  QString StatusText() const { return status_; }
  // The longest time one batch of reports took on the window's thread.
  qint64 LongestBatchMicros() const { return longest_batch_us_; }

 signals:
  void StatusChanged(const QString& text);
  // An enumeration started (true) or ended (false): the window locks and
  // unlocks its other controls.
  void BusyChanged(bool busy);
  // The results changed in a way that matters to the window's Execute button.
  void ResultsChanged();

 private:
  struct Inbox;
  void BuildUi();
  QWidget* BuildSettingsTab();
  QWidget* BuildDirectoryTab();
  void SetStatus(const QString& text);
  void SetRunning(bool running);
  void Drain();
  void Finish(bool terminated);
  void RebuildViews(bool expand_all);
  void RememberExpansion();
  void RestoreExpansion();
  void DeleteSelectedRows();
  void DeleteSelectedNodes();
  void ClearTable();
  void ClearTree();
  void LoadTableInteractive();
  void SaveTableInteractive();
  void LoadTreeInteractive();
  void SaveTreeInteractive();
  bool HoldsResults() const { return !table_.empty() || !tree_.empty(); }

  platform::IPlatform* platform_;
  std::unique_ptr<discovery::NetworkEnumerator> enumerator_;
  std::shared_ptr<Inbox> inbox_;
  bool running_ = false;
  std::filesystem::path saved_folder_;
  discovery::EnumerationTable table_;
  discovery::EnumerationTree tree_;
  EnumerationTableModel* table_model_ = nullptr;
  EnumerationTreeModel* tree_model_ = nullptr;
  std::set<QString> expanded_;  // names of expanded rows of the tree list
  QString status_;
  qint64 longest_batch_us_ = 0;

  QTabWidget* tabs_ = nullptr;
  QTreeView* tree_list_ = nullptr;
  QTreeView* tree_view_ = nullptr;
  QWidget* tree_view_tab_ = nullptr;
  QWidget* directory_tab_ = nullptr;
  QCheckBox* win_net_ = nullptr;
  QCheckBox* directory_ = nullptr;
  QCheckBox* update_mode_ = nullptr;
  QCheckBox* resolve_ip_ = nullptr;
  QCheckBox* online_only_ = nullptr;
  QCheckBox* netbios_names_ = nullptr;
  QCheckBox* ou_as_location_ = nullptr;
  QLineEdit* ping_timeout_ = nullptr;
  QLineEdit* thread_count_ = nullptr;
  QPushButton* enumerate_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* management_ = nullptr;
};

}  // namespace quorvane::ui
