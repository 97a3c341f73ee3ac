// Shows each window of the results, queue and confirmation families with
// sample content and saves a picture of it, to look at them as a person
// would (run under xvfb-run; not part of the test suite).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "settings/settings.h"
#include "settings/settings_snapshot.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "ui/confirm/select_action_dialog.h"
#include "ui/confirm/task_confirmation_dialog.h"
#include "ui/queue/add_computer_dialog.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/queue/machine_queue_model.h"
#include "ui/results/task_results_view.h"
#include "ui/main/suggest_feature_dialog.h"

using namespace quorvane;
using namespace quorvane::ui;

namespace {

// Twenty rounds of event processing let layouts and delayed paints settle before the grab, so the
// picture shows the finished window.
void Shot(QWidget& w, const QString& folder, const char* name) {
  w.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  w.grab().save(folder + "/" + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Pictures go to the folder given as the first argument, or to the current folder.
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  // The temporary folder holds the sample storage and projects and is removed when main returns.
  QTemporaryDir tmp;

  TaskResultsView view;
  view.resize(1250, 620);
  view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
  const char* machines[] = {"PC01", "PC02", "LAPTOP-7", "SRV-FILES", "PC05"};
  for (int i = 0; i < 5; ++i) view.OnRunEvent(run_event::HostStarted{i, "CORP", machines[i], "Starting"});
  view.OnRunEvent(run_event::Step{0, "Uninstall Search Criteria Results - Task Completed", 0, 100});
  view.OnRunEvent(run_event::Step{1, "Removing files (42% of 310)", 0, 42});
  // Host 2 is shown as failed at 100 percent with image 1, and hosts 3 and 4 are still in
  // progress.
  view.OnRunEvent(run_event::Step{2, "Host is not available", 1, 100});
  view.OnRunEvent(run_event::Step{3, "Fetching remote folder variables", 0, 15});
  view.OnRunEvent(run_event::Processed{5});
  view.OnRunEvent(run_event::Failed{});
  // Processed is sent around the failure so the panels show processed and failed counts.
  view.OnRunEvent(run_event::Processed{5});
  view.OnRunEvent(run_event::ResultLine{ResultRow{"CORP", "PC01", "Uninstall Search Criteria Results", "SUCCESS",
                                                  "FILE DELETED", "ACME TOOLS", 0}});
  view.OnRunEvent(run_event::ResultLine{ResultRow{"CORP", "LAPTOP-7", "Uninstall Search Criteria Results",
                                                  "FAILED", "HOST IS NOT AVAILABLE", "", 1}});
  view.OnRunEvent(run_event::HostEnded{FinishedWorker{1, "CORP", "PC01", 0}});
  view.OnRunEvent(run_event::HostEnded{FinishedWorker{3, "CORP", "LAPTOP-7", 2}});
  // A protected item makes the protected items page appear for its picture.
  view.OnRunEvent(run_event::Protected{"CORP", "PC01", "File", "\\\\PC01\\C$\\Windows\\System32\\shell32.dll"});
  Shot(view, out, "results_basic");
  // The detailed page is made current and the run ended before its picture is taken.
  view.pages()->setCurrentIndex(1);
  view.EndRun(JobResult{});
  Shot(view, out, "results_detailed");
  view.pages()->setCurrentIndex(2);
  Shot(view, out, "results_protected");
  // The size the page has in a main window of its default size.
  view.resize(944, 470);
  view.pages()->setCurrentIndex(0);
  Shot(view, out, "results_basic_default_size");
  view.pages()->setCurrentIndex(1);
  Shot(view, out, "results_detailed_default_size");

  // The storage path goes through PathFromUtf8 and PathToUtf8 so the same form is used by the
  // project folders and the settings.
  const std::string storage = PathToUtf8(PathFromUtf8(tmp.filePath("storage").toStdString()));
  // Each sample project gets its folder and a DESCRIPTIONS.txt, so the dialogs list them with a
  // description.
  for (const char* name : {"Acme Tools", "Orbital Reports"}) {
    std::filesystem::create_directories(ProjectFolderPath(storage, name));
    (void)WriteFileAtomic(ProjectFolderPath(storage, name) / "DESCRIPTIONS.txt",
                          std::string(name) + " 2.1, found on PC01\r\n");
  }
  TSettings settings(storage);
  settings.SetString(SettingKey::kSearchCriteriaStoragePath, storage);
  ExecuteActionDialog exec(settings);
  exec.SetProgramFolders(PathFromUtf8(tmp.path().toStdString()), PathFromUtf8(tmp.filePath("saved").toStdString()));
  exec.queue().Append("PC01", "CORP", "10.0.0.11");
  exec.queue().Append("PC02", "CORP", "");
  exec.queue().Append("LAPTOP-7", "WORKGROUP", "192.168.1.40");
  // Run blocks in the dialog's loop, so the pictures are queued first. They run once the dialog is
  // up, and reject lets Run return.
  QTimer::singleShot(0, [&] {
    exec.manual_domain()->setText("CORP");
    exec.manual_names()->setPlainText("PC03\nPC04");
    Shot(exec, out, "execute_action");
    exec.right_tabs()->setCurrentIndex(1);
    Shot(exec, out, "execute_action_rules");
    exec.add_tabs()->setCurrentIndex(1);
    exec.right_tabs()->setCurrentIndex(0);
    Shot(exec, out, "execute_action_import");
    exec.reject();
  });
  exec.Run(TaskKind::kUninstall, "Uninstall Search Criteria Results");

  // The confirmation as Execute shows it.
  {
    std::vector<std::string> projects{"Acme Tools", "Orbital Reports"};
    std::vector<QueueHost> hosts{{"PC01", "CORP", "10.0.0.11"}, {"PC02", "CORP", ""}, {"LAPTOP-7", "WORKGROUP", "192.168.1.40"}};
    // The 50 ms delay lets the confirmation come up, as ConfirmTask blocks until it is closed.
    QTimer::singleShot(50, [&] {
      Shot(exec.confirmation(), out, "task_confirmation");
      exec.confirmation().findChild<QTabWidget*>()->setCurrentIndex(1);
      Shot(exec.confirmation(), out, "task_confirmation_projects");
      exec.confirmation().reject();
    });
    exec.confirmation().ConfirmTask(TaskKind::kUninstall, projects, hosts, storage);
  }

  // The same pattern: queue the picture and the reject, then open the dialog, which blocks.
  QTimer::singleShot(50, [&] {
    Shot(exec.add_computer(), out, "add_computer");
    exec.add_computer().reject();
  });
  exec.add_computer().Ask();

  SuggestFeatureDialog suggest;
  QTimer::singleShot(0, [&] {
    Shot(suggest, out, "suggest_feature");
    suggest.reject();
  });
  suggest.exec();

  SelectActionDialog select;
  // Queued before SelectAction, which blocks until the reject.
  QTimer::singleShot(0, [&] {
    Shot(select, out, "select_action");
    select.grab();
    select.reject();
  });
  select.SelectAction("Acme Tools", storage);
  return 0;
}
