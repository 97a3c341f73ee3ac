// quorvane: the desktop program. Settings, filter lists and the platform are
// set up as quorvane-cli sets them up (its Backend chooses the lab or the
// real network), then the main window takes over.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/lab/lab_platform.h"
#include "protection/protection_filter.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "support/log.h"
#include "support/program_folders.h"
#include "ui/main/main_window.h"
#include "ui/main/program_identity.h"
#include "ui/storage/ui_text.h"

namespace {

using quorvane::ui::MessageText;
using quorvane::ui::Q;

// Shows the messages of a settings load as modal boxes titled with the product name: an error kind
// as a critical box, every other kind as a warning.
class BoxSettingsListener final : public quorvane::ISettingsListener {
 public:
  void OnMessage(MessageKind kind, const std::string& text) override {
    if (kind == MessageKind::kError) {
      QMessageBox::critical(nullptr, Q(quorvane::ui::kProductName), MessageText(text));
    } else {
      QMessageBox::warning(nullptr, Q(quorvane::ui::kProductName), MessageText(text));
    }
  }
};

// Shows startup information, here from loading the protection lists, as an information box with
// the same title.
class BoxStartupMessages final : public quorvane::IStartupMessages {
 public:
  void ShowInformation(const std::string& text) override {
    QMessageBox::information(nullptr, Q(quorvane::ui::kProductName), MessageText(text));
  }
};

// An error that escapes a window's handler must not end the program in the
// middle of a run: it is logged and the event counts as not handled.
class Application final : public QApplication {
 public:
  using QApplication::QApplication;
  // Only exceptions derived from std::exception are caught here; anything else still leaves notify
  // and ends the program.
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      qWarning("quorvane: unexpected error: %s", e.what());
    }
    return false;
  }
};

}  // namespace

// The order matters: the process log starts first, then the application and its names, then
// argument parsing. The platform is opened before settings are loaded, the window runs the event
// loop, and the backend is closed only after that loop has ended.
int main(int argc, char** argv) {
  quorvane::InitProcessLog(argc, argv);
  Application app(argc, argv);
  QApplication::setApplicationName(Q(quorvane::ui::kProductName));
  QApplication::setApplicationVersion(Q(quorvane::ui::kProgramVersion));
  QApplication::setOrganizationName(Q(quorvane::ui::kProductName));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Removes one software product completely and silently from many Windows computers.");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption lab_option("lab", "Work on the lab (a simulated network) in DIR.", "DIR");
  parser.addOption(lab_option);
  QStringList arguments = app.arguments();
  // The FORCELOG word, in any case, is taken out of the list the parser sees; InitProcessLog has
  // already been given the raw arguments.
  arguments.removeIf([](const QString& a) { return a.compare("FORCELOG", Qt::CaseInsensitive) == 0; });
  // QCommandLineParser::process handles --help and --version itself and ends the program, as it
  // does on an unknown option.
  parser.process(arguments);

  const quorvane::ProgramFolders& folders = quorvane::GetProgramFolders();
  // A run killed in the middle of replacing a file leaves its temporary file.
  quorvane::RemoveStaleTemporaryFiles(folders.config_dir);
  quorvane::RemoveStaleTemporaryFiles(folders.SavedFilesDir());

  quorvane::cli::Backend backend;
  if (parser.isSet(lab_option)) {
    const QString dir = parser.value(lab_option);
    // An empty --lab value exits with code 2, kept apart from code 1, which means the platform
    // could not be opened.
    if (dir.isEmpty()) {
      QMessageBox::critical(nullptr, Q(quorvane::ui::kProductName), "--lab needs a folder.");
      return 2;
    }
    backend.SetLabFolder(quorvane::PathFromUtf8(dir.toStdString()));
  }
  std::string error;
  // Returns null and fills error when no platform can be opened; without --lab the backend chooses
  // the platform itself.
  quorvane::platform::IPlatform* platform = backend.Open(folders, &error);
  if (!platform) {
    QMessageBox::critical(nullptr, Q(quorvane::ui::kProductName),
                          "The program cannot start: " + Q(error) + ".");
    return 1;
  }

  // The process-wide settings instance is loaded from the default store, and any problems are
  // reported through message boxes.
  quorvane::TSettings& settings = quorvane::TSettings::Instance();
  std::unique_ptr<quorvane::ISettingsStore> store = quorvane::CreateDefaultSettingsStore(folders);
  BoxSettingsListener listener;
  settings.Load(*store, listener);
  BoxStartupMessages messages;

  quorvane::ui::MainWindowServices services;
  services.platform = platform;
  services.settings = &settings;
  services.settings_store = store.get();
  services.filter_lists = quorvane::LoadProtectionLists(folders.FiltersDir(), messages);
  services.folders = folders;
  // The lab notice is set only when the opened platform really is a LabPlatform, and it names that
  // lab's folder.
  if (auto* lab = dynamic_cast<quorvane::platform::lab::LabPlatform*>(platform)) {
    services.lab_notice = "Working on the lab (a simulated network) in " +
                          QString::fromStdString(quorvane::PathToUtf8(lab->folder()));
  }
  quorvane::ui::MainWindow window(services);
  // Queued, so that app.exit(1) runs from inside the event loop. QCoreApplication::exit does
  // nothing when no loop is running, so a refusal emitted before exec starts would otherwise be
  // lost.
  QObject::connect(&window, &quorvane::ui::MainWindow::startupRefused, &app,
                   [&app] { app.exit(1); }, Qt::QueuedConnection);
  window.show();
  const int rc = app.exec();
  // If closing the backend fails, the error is shown. A zero exit code then becomes 1, and a
  // nonzero code from the loop is kept.
  if (!backend.Close(&error)) {
    QMessageBox::critical(nullptr, Q(quorvane::ui::kProductName), Q(error));
    return rc == 0 ? 1 : rc;
  }
  return rc;
}
