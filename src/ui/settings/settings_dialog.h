#pragma once
// The Settings dialog: every option of the "Settings" section on nested
// pages. Its controls edit the in-memory settings at once; OK stores them,
// Cancel and Escape put back what the dialog showed when it opened.
#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_store.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace quorvane::ui {

class SkinManager;

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  enum class MessageKind { kError, kWarning };
  // A message box with one OK button; tests record instead.
  using MessageSink = std::function<void(MessageKind, const QString&)>;
  // The folder browser: the chosen folder, or nullopt when cancelled.
  using FolderBrowser = std::function<std::optional<QString>(QWidget* parent, const QString& title)>;

  SettingsDialog(TSettings& settings, ISettingsStore& store, SkinManager& skins,
                 QWidget* parent = nullptr);

  void SetMessageSink(MessageSink sink) { messages_ = std::move(sink); }
  void SetFolderBrowser(FolderBrowser browser) { browser_ = std::move(browser); }

  // What the main window does to open it: clear the skin-changed mark, show
  // the first page of every page control, run it modally.
  int Open();
  void ShowFirstPages();

  // Reads every control from the in-memory settings and applies the
  // dependency rules (after loading, and whenever the dialog is shown).
  void LoadControls();
  void ApplyDependencyRules();
  void RefreshStoragePathNotice();

  bool skin_changed() const { return skin_changed_; }
  void ClearSkinChanged() { skin_changed_ = false; }

  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Snapshot {
    std::vector<std::pair<SettingKey, bool>> flags;
    int ping = 0, threads = 0, check_time = 0;
    std::string storage_path;
    QString skin;
  };

  void Build();
  QWidget* BuildBasicPages();
  QWidget* BuildRemotePages();
  QWidget* BuildFileSystemPages();
  QWidget* BuildRegistryPages();
  QWidget* BuildProtectionPages();
  QCheckBox* AddFlag(QWidget* page, const char* caption, SettingKey key);
  QSpinBox* AddSpin(const char* name, SettingKey key);
  QTabWidget* NewTabs(const char* name);
  void SetDependentSpin(QSpinBox* spin, bool on);
  void Changed();
  void TakeSnapshot();
  void RestoreSnapshot();
  void OnBrowse();
  void OnSkinSelected(int index);
  void SelectSkinInList(const QString& name);
  bool StoragePathExists(const QString& path) const;
  void Message(MessageKind kind, const QString& text);

  TSettings& settings_;
  ISettingsStore& store_;
  SkinManager& skins_;
  MessageSink messages_;
  FolderBrowser browser_;

  std::vector<std::pair<QCheckBox*, SettingKey>> flag_boxes_;
  QHash<int, QCheckBox*> box_of_;  // by SettingKey
  std::vector<QTabWidget*> tabs_;
  QTabWidget* page_control_ = nullptr;
  QWidget* storage_page_ = nullptr;
  QTabWidget* basic_tabs_ = nullptr;
  QSpinBox* ping_ = nullptr;
  QSpinBox* threads_ = nullptr;
  QSpinBox* check_time_ = nullptr;
  QLabel* ping_label_ = nullptr;
  QLabel* ping_note_ = nullptr;
  QLabel* interval_label_ = nullptr;
  QLabel* seconds_label_ = nullptr;
  QGroupBox* startup_group_ = nullptr;
  QRadioButton* automatic_ = nullptr;
  QRadioButton* manual_ = nullptr;
  QLineEdit* storage_path_ = nullptr;
  QLabel* storage_notice_ = nullptr;
  QComboBox* skin_list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;

  Snapshot snapshot_;
  bool loading_ = false;
  bool skin_changed_ = false;
};

}  // namespace quorvane::ui
