#pragma once
#include <filesystem>
// The live update windows: the proxy settings ("Live Update") and the
// "Live Update Wizard", and the check the main window's menu starts.
#include <QDialog>
#include <functional>
#include <memory>

#include "update/updater.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace quorvane {
class TSettings;
class ISettingsStore;
}

namespace quorvane::ui {

class LiveUpdateSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  LiveUpdateSettingsDialog(TSettings& settings, ISettingsStore& store, QWidget* parent = nullptr);

  // The values shown, which the live update uses.
  update::ProxySettings Proxy() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LoadFields();
  void Defaults();
  void Accept();
  void Cancel();

  TSettings& settings_;
  ISettingsStore& store_;
  QLineEdit* server_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* port_;
  QCheckBox* use_proxy_;
  update::ProxySettings shown_;
};

// Makes the HTTP client for a proxy (the tests give their own).
using HttpClientFactory = std::function<std::unique_ptr<update::IHttpClient>(const update::ProxySettings&)>;
HttpClientFactory QtHttpClientFactory();

class LiveUpdateWizard : public QDialog {
  Q_OBJECT
 public:
  // `ctx` without http: each download makes its client from `proxy()`, read
  // when the download starts.
  LiveUpdateWizard(update::UpdateContext ctx, std::function<update::ProxySettings()> proxy,
                   HttpClientFactory factory, QWidget* parent = nullptr);

  void ShowChanges(const std::string& change_list);
  // Download step, then the ready step; false with the message shown when it
  // stopped.
  bool Download();
  // Starts the restart script; the caller ends the program.
  bool StartUpdate();

  std::filesystem::path ScriptPath() const;
  QPushButton* download_button() const { return download_; }

 signals:
  // The restart script runs; the program must end now.
  void restartRequested();

 private:
  void Cancel();

  update::UpdateContext ctx_;
  std::function<update::ProxySettings()> proxy_;
  HttpClientFactory factory_;
  QStackedWidget* steps_;
  QPlainTextEdit* changes_;
  QLabel* question_;
  QPushButton* download_;
  QPushButton* cancel_;
  QProgressBar* overall_;
  QProgressBar* file_;
  QLabel* status1_;
  QLabel* status2_;
  std::vector<update::ReleaseFile> files_;
};

// The main window's "&Application Updates" menu: the settings window is made
// once (its fields are the proxy in effect) and the check uses them.
class LiveUpdateMenu : public QObject {
  Q_OBJECT
 public:
  LiveUpdateMenu(QWidget* window, TSettings& settings, ISettingsStore& store,
                 std::filesystem::path program_dir);
  void Check();
  void ShowSettings();

 private:
  QWidget* window_;
  LiveUpdateSettingsDialog* dialog_;
  std::filesystem::path program_dir_;
};

// The menu's check: unreachable or no newer release end with a message;
// otherwise the wizard opens modally on its download step.
void CheckForApplicationUpdates(QWidget* parent, update::UpdateContext ctx,
                                std::function<update::ProxySettings()> proxy, HttpClientFactory factory);

}  // namespace quorvane::ui
