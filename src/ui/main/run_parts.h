/*
 * Uses the real results page and Execute Action dialog when their headers are present, with the
 * uninstall kind as a TaskKind value. Otherwise it defines types of the same names: a results page
 * built on InterimResultsPage, a choice of hosts and rules, and a dialog that asks for the hosts
 * as plain text. In that case the uninstall kind is a string.
 */
#pragma once
// The windows of a run the main window embeds or opens.
#if __has_include("ui/results/task_results_view.h")
#include "ui/queue/execute_action_dialog.h"
#include "ui/results/task_results_view.h"
namespace quorvane::ui {
inline TaskKind UninstallTaskKind() { return TaskKind::kUninstall; }
}  // namespace quorvane::ui
#else
// Until the results page and the Execute Action window land.
#include <QDialog>
#include <QInputDialog>
#include <optional>

#include "engine/task_kind.h"
#include "engine/task_rules.h"
#include "ui/main/interim_results_page.h"

namespace quorvane::ui {
inline std::string UninstallTaskKind() { return std::string(kTaskUninstall); }
class TaskResultsView : public InterimResultsPage {
 public:
  using InterimResultsPage::InterimResultsPage;
};
struct ExecuteActionChoice {
  std::vector<std::string> hosts;
  TaskRules rules;
};
class ExecuteActionDialog : public QDialog {
 public:
  using QDialog::QDialog;
  // The first argument is ignored. Cancel or blank text gives nullopt, and "a,b" gives the hosts
  // "a" and "b".
  std::optional<ExecuteActionChoice> Run(const std::string&, const QString& caption) {
    bool ok = false;
    const QString text = QInputDialog::getText(this, caption, "Hosts:", QLineEdit::Normal, {}, &ok);
    if (!ok || text.trimmed().isEmpty()) return std::nullopt;
    ExecuteActionChoice c;
    for (const QString& h : text.split(',', Qt::SkipEmptyParts)) c.hosts.push_back(h.trimmed().toStdString());
    // Empties the supported systems, so the rules carry no list of systems.
    c.rules.SupportedOperatingSystems = {};
    return c;
  }
  // Loading a queue file always fails here.
  bool LoadQueueFile(const QString&) { return false; }
};
}  // namespace quorvane::ui
#endif
