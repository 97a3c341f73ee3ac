#include "ui/editor/results_editor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "support/text.h"

namespace quorvane::ui {
namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QString JoinPage(const std::vector<std::string>& lines) {
  QStringList out;
  out.reserve(static_cast<int>(lines.size()));
  for (const std::string& line : lines) out << Q(line);
  return out.join('\n');
}

std::vector<std::string> PageLines(const QPlainTextEdit* page) {
  return SplitLines(page->toPlainText().toStdString());
}

QLabel* Header(const QString& title, const QString& line, QWidget* parent) {
  auto* header = new QLabel("<b>" + title.toHtmlEscaped() + "</b><br>" + line.toHtmlEscaped(), parent);
  header->setWordWrap(true);
  return header;
}

}  // namespace

// One analysis: removes duplicate lines from a copy of every result page and
// hands each cleaned page back to the editor's thread. It never touches a
// widget.
class AnalysisWorker {
 public:
  AnalysisWorker(ResultsEditor* editor, int id, std::array<std::vector<std::string>, kEditorResultPages> pages,
                 ResultsEditor::PageHook before_page)
      : id_(id) {
    QPointer<ResultsEditor> target(editor);
    thread_ = std::jthread([target, id, pages = std::move(pages),
                            before_page = std::move(before_page)](std::stop_token stop) mutable {
      for (int i = 0; i < kEditorResultPages && !stop.stop_requested(); ++i) {
        if (before_page) before_page(i, stop);
        if (stop.stop_requested()) break;
        std::vector<std::string> lines;
        try {
          lines = WithoutDuplicates(std::move(pages[i]));
        } catch (const std::exception&) {
          continue;  // the page keeps what it had
        }
        QMetaObject::invokeMethod(
            target.data(), [target, id, i, lines = std::move(lines)]() mutable {
              if (target) target->AnalysisPageDone(id, i, std::move(lines));
            },
            Qt::QueuedConnection);
      }
      QMetaObject::invokeMethod(
          target.data(), [target, id] { if (target) target->AnalysisEnded(id); }, Qt::QueuedConnection);
    });
  }
  int id() const { return id_; }
  void Stop() { thread_.request_stop(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int id_;
  std::jthread thread_;
};

ResultsEditor::ResultsEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("TMachineSearchCriteriaEditor");
  setWindowTitle(tr("Search Criteria Results Editor"));
  setMinimumSize(750, 450);
  resize(820, 520);

  auto* root = new QVBoxLayout(this);
  root->addWidget(Header(tr("Search Criteria Results Editor"),
                         tr("Add or edit items to your current opened search criteria results."), this));
  tabs_ = new QTabWidget(this);
  file_tabs_ = new QTabWidget(tabs_);
  registry_tabs_ = new QTabWidget(tabs_);
  static const char* const kControls[] = {
      "memFiles",       "memFolders",         "memExecutableFiles",     "memShortCutFiles",
      "memDLLOCXFiles", "memHKCUKeys",        "memHKLMKeys",            "memRegistryValues",
      "memRegistryServices", "memRegistryDisplayName", "memRegistryDisplayVersion", "memDescriptions"};
  for (int i = 0; i <= kEditorResultPages; ++i) {
    const auto kind = static_cast<EditorPage>(i);
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(kControls[i]);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pages_[i] = memo;
    connect(memo, &QPlainTextEdit::textChanged, this, [this, kind] { PageEdited(kind); });
    if (kind == EditorPage::kDescriptions) continue;
    QTabWidget* owner = IsFileSystemPage(kind) ? file_tabs_ : registry_tabs_;
    const int tab = owner->addTab(memo, Q(EditorPageCaption(kind)));
    if (IsHiddenPage(kind)) owner->setTabVisible(tab, false);
  }
  tabs_->addTab(file_tabs_, tr("File System"));
  tabs_->addTab(registry_tabs_, tr("Registry System"));
  tabs_->addTab(page(EditorPage::kDescriptions), tr("Descriptions"));
  connect(file_tabs_, &QTabWidget::currentChanged, this, [this] {
    if (filling_) return;
    state_.FileSystemTabSwitched();
    ApplySaveState();
  });
  root->addWidget(tabs_, 1);

  auto* bottom = new QHBoxLayout;
  status_ = new QLabel(this);
  bottom->addWidget(status_, 1);
  save_ = new QPushButton(tr("&Save"), this);
  cancel_ = new QPushButton(tr("&Cancel"), this);
  bottom->addWidget(save_);
  bottom->addWidget(cancel_);
  root->addLayout(bottom);
  connect(save_, &QPushButton::clicked, this, &ResultsEditor::SaveClicked);
  connect(cancel_, &QPushButton::clicked, this, &ResultsEditor::reject);
}

ResultsEditor::~ResultsEditor() { TerminateAnalyses(); }

QString ResultsEditor::statusText() const { return status_->text(); }
void ResultsEditor::SetStatus(std::string_view text) { status_->setText(Q(text)); }
void ResultsEditor::ApplySaveState() { save_->setEnabled(state_.save_enabled() && analyses_.empty()); }

void ResultsEditor::PageEdited(EditorPage kind) {
  if (filling_) return;
  if (kind == EditorPage::kDescriptions) {
    state_.FileSystemTabSwitched();  // any description edit counts
  } else {
    state_.PageChanged(kind);
  }
  ApplySaveState();
}

void ResultsEditor::ClearAll() {
  ClearFileSystemPages();
  ClearRegistryPages();
}

void ResultsEditor::ClearFileSystemPages() {
  filling_ = true;
  for (EditorPage kind : EditorResultPages()) {
    if (IsFileSystemPage(kind)) page(kind)->clear();
  }
  filling_ = false;
}

void ResultsEditor::ClearRegistryPages() {
  filling_ = true;
  for (EditorPage kind : EditorResultPages()) {
    if (!IsFileSystemPage(kind)) page(kind)->clear();
  }
  filling_ = false;
}

void ResultsEditor::SetLists(const ProjectLists& lists) {
  filling_ = true;
  const auto pages = PagesOf(lists);
  for (int i = 0; i < kEditorResultPages; ++i) pages_[i]->setPlainText(JoinPage(pages[i]));
  page(EditorPage::kDescriptions)->setPlainText(Q(lists.description));
  filling_ = false;
}

void ResultsEditor::AppendLine(EditorPage kind, const std::string& line) {
  filling_ = true;
  page(kind)->appendPlainText(Q(line));
  filling_ = false;
}

void ResultsEditor::TrimTrailingBreaks(EditorPage kind) {
  filling_ = true;
  QPlainTextEdit* memo = page(kind);
  const std::string text = memo->toPlainText().toStdString();
  const std::string trimmed = quorvane::TrimTrailingBreaks(text);
  if (trimmed.size() != text.size()) memo->setPlainText(Q(trimmed));
  filling_ = false;
}

ProjectLists ResultsEditor::Lists() const {
  std::array<std::vector<std::string>, kEditorResultPages> pages;
  for (int i = 0; i < kEditorResultPages; ++i) pages[i] = PageLines(pages_[i]);
  return ListsOf(pages, page(EditorPage::kDescriptions)->toPlainText().toStdString());
}

void ResultsEditor::ShowFirstTabs() {
  filling_ = true;
  tabs_->setCurrentIndex(0);
  file_tabs_->setCurrentIndex(0);
  registry_tabs_->setCurrentIndex(0);
  filling_ = false;
}

bool ResultsEditor::ShowFresh() {
  for (EditorPage kind : EditorResultPages()) TrimTrailingBreaks(kind);
  state_.OpenFresh();
  ShowFirstTabs();
  ApplySaveState();
  SetStatus(kAnalysisRunningText);
  Lock();
  StartAnalysis();
  exec();
  return state_.accepted();
}

bool ResultsEditor::ShowLast() {
  state_.OpenFresh();
  ShowFirstTabs();
  Unlock();
  SetStatus(kReopenedText);
  exec();
  return state_.accepted();
}

bool ResultsEditor::EditProject(const std::string& name, const std::string& storage) {
  ProjectLists lists;
  const LoadResult loaded = LoadProject(name, storage, lists);
  if (!loaded.clean() || !loaded.found) {
    // A damaged file would come back empty and a save would lose its lines.
    QString why = !loaded.status.ok() ? Q(loaded.status.message())
                  : !loaded.found     ? tr("The project has no files.")
                                      : QString();
    for (const FileProblem& problem : loaded.problems) why += Q(problem.file + ": " + problem.message) + "\n";
    QMessageBox::critical(parentWidget(), windowTitle(),
                          tr("The search criteria results \"%1\" cannot be opened.\n%2").arg(Q(name), why));
    return false;
  }
  storage_ = storage;
  ClearFileSystemPages();
  ClearRegistryPages();
  SetLists(lists);
  state_.OpenExisting(name);
  ShowFirstTabs();
  Unlock();
  ApplySaveState();
  SetStatus(ProjectOpenedText(name));
  exec();
  return state_.accepted();
}

void ResultsEditor::Lock() {
  save_->setEnabled(false);
  cancel_->setEnabled(false);
  for (QPlainTextEdit* memo : pages_) {
    memo->setEnabled(false);
    memo->setStyleSheet("QPlainTextEdit { background: palette(button); }");
  }
  QCoreApplication::processEvents();
}

void ResultsEditor::Unlock() {
  cancel_->setEnabled(true);
  for (QPlainTextEdit* memo : pages_) {
    memo->setEnabled(true);
    memo->setStyleSheet("QPlainTextEdit { background: white; }");
  }
  ApplySaveState();
  QCoreApplication::processEvents();
}

void ResultsEditor::StartAnalysis(PageHook before_page) {
  std::array<std::vector<std::string>, kEditorResultPages> pages;
  for (int i = 0; i < kEditorResultPages; ++i) pages[i] = PageLines(pages_[i]);
  analyses_.push_back(
      std::make_unique<AnalysisWorker>(this, next_analysis_++, std::move(pages), std::move(before_page)));
  ApplySaveState();
}

void ResultsEditor::AnalysisPageDone(int worker, int index, std::vector<std::string> lines) {
  const bool running = std::any_of(analyses_.begin(), analyses_.end(),
                                   [worker](const auto& w) { return w->id() == worker; });
  if (!running) return;  // a terminated analysis: its late pages are dropped
  filling_ = true;
  pages_[index]->setPlainText(JoinPage(lines));
  filling_ = false;
}

void ResultsEditor::AnalysisEnded(int worker) {
  auto it = std::find_if(analyses_.begin(), analyses_.end(), [worker](const auto& w) { return w->id() == worker; });
  if (it == analyses_.end()) return;
  (*it)->Join();
  analyses_.erase(it);
  if (analyses_.empty()) {
    SetStatus(kAnalysisDoneText);
    Unlock();
    emit analysisFinished();
  }
}

void ResultsEditor::TerminateAnalyses() {
  if (analyses_.empty()) return;
  for (auto& worker : analyses_) worker->Stop();
  for (auto& worker : analyses_) worker->Join();
  analyses_.clear();
  Unlock();
}

void ResultsEditor::reject() {
  TerminateAnalyses();
  QDialog::reject();
}

void ResultsEditor::closeEvent(QCloseEvent* event) {
  TerminateAnalyses();
  QDialog::closeEvent(event);
}

void ResultsEditor::SaveClicked() {
  if (!state_.existing_project()) {
    state_.Accept();
    accept();
    return;
  }
  const std::string& name = state_.project_name();
  if (!ProjectExists(name, storage_)) return;
  if (QMessageBox::question(this, windowTitle(), Q(kSaveModifiedQuestion), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  ProjectLists lists = Lists();
  lists.description = Trim(lists.description);
  const Status saved = SaveProject(name, lists, storage_);
  if (!saved.ok()) {
    QMessageBox::critical(this, windowTitle(),
                          tr("The search criteria results could not be saved:\n%1").arg(Q(saved.message())));
    return;
  }
  state_.Accept();
  accept();
}

SaveResultsDialog::SaveResultsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TMachineSaveSearchCriteria");
  setWindowTitle(tr("Save Search Criteria Results"));
  setModal(true);
  resize(520, 220);
  auto* root = new QVBoxLayout(this);
  root->addWidget(Header(tr("Save Search Criteria Results"),
                         tr("Save your search criteria results to the storage path available in settings."), this));
  auto* name_label = new QLabel(tr("Name:"), this);
  name_ = new QLineEdit(this);
  name_->setObjectName("edName");
  name_label->setBuddy(name_);
  auto* description_label = new QLabel(tr("Descriptions:"), this);
  description_ = new QLineEdit(this);
  description_->setObjectName("edDescriptions");
  description_label->setBuddy(description_);
  root->addWidget(name_label);
  root->addWidget(name_);
  root->addWidget(description_label);
  root->addWidget(description_);
  root->addStretch();
  auto* bottom = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  bottom->addWidget(status_, 1);
  ok_ = new QPushButton(tr("&OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(tr("&Cancel"), this);
  bottom->addWidget(ok_);
  bottom->addWidget(cancel_);
  root->addLayout(bottom);
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  connect(ok_, &QPushButton::clicked, this, &SaveResultsDialog::OkClicked);
  connect(cancel_, &QPushButton::clicked, this, &SaveResultsDialog::reject);
}

bool SaveResultsDialog::Ask(const std::string& storage) {
  storage_ = storage;
  result_ = false;
  name_->setText(Q(kUnnamedResults));
  name_->selectAll();
  ok_->setEnabled(!name_->text().isEmpty());
  status_->setText(tr("Storage path: ") + Q(storage));
  name_->setFocus();
  exec();
  return result_;
}

std::string SaveResultsDialog::name() const { return name_->text().toStdString(); }
std::string SaveResultsDialog::description() const { return description_->text().toStdString(); }
QString SaveResultsDialog::statusText() const { return status_->text(); }

void SaveResultsDialog::OkClicked() {
  // The name becomes a folder: refuse what cannot be one, and ask before an
  // existing project is replaced.
  const Status valid = ValidateProjectName(name());
  if (!valid.ok()) {
    status_->setText(tr("Not a valid name: ") + Q(valid.message()));
    name_->setFocus();
    return;
  }
  if (ProjectExists(name(), storage_) &&
      QMessageBox::question(this, windowTitle(),
                            tr("Search criteria results named \"%1\" already exist.\nDo you want to replace them?")
                                .arg(name_->text()),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  result_ = true;
  accept();
}

void SaveResultsDialog::reject() {
  result_ = false;
  QDialog::reject();
}

bool SaveFreshResults(QWidget* parent, ResultsEditor& editor, SaveResultsDialog& dialog, const std::string& storage,
                      std::string* saved_name) {
  while (dialog.Ask(storage)) {
    ProjectLists lists = editor.Lists();
    lists.description = dialog.description();
    const Status saved = SaveProject(dialog.name(), lists, storage);
    if (saved.ok()) {
      if (saved_name) *saved_name = dialog.name();
      return true;
    }
    // Nothing is lost: the editor still holds the lists; ask again.
    QMessageBox::critical(parent, dialog.windowTitle(),
                          QObject::tr("The search criteria results could not be saved:\n%1")
                              .arg(QString::fromStdString(saved.message())));
  }
  return false;
}

}  // namespace quorvane::ui
