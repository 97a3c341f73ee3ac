/*
 * Implements the search criteria results editor dialog, the dialog that names fresh results, and
 * the loop that saves them. Edits happen on the window thread; two kinds of jthread worker get
 * copies of the pages: AnalysisWorker removes duplicate lines page by page, and WarningWorker runs
 * the WarningSource to find lines that reach into other products. Both report through queued calls
 * guarded by a QPointer and tagged with an id, and the editor drops any report whose id is no
 * longer in analyses_ or warning_checks_. The filling_ flag marks text changes made by code, so
 * PageEdited does not count them as edits.
 */
#include "ui/editor/results_editor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "support/saved_form.h"
#include "support/text.h"
#include "ui/storage/window_placement.h"

namespace quorvane::ui {
namespace {

// Decodes as UTF-8 with an explicit length, so the view need not be null-terminated.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Lines are joined with a break between them and none after the last, so "a" and "b" give "a", a
// break, "b".
QString JoinPage(const std::vector<std::string>& lines) {
  QStringList out;
  out.reserve(static_cast<int>(lines.size()));
  for (const std::string& line : lines) out << Q(line);
  return out.join('\n');
}

std::vector<std::string> PageLines(const QPlainTextEdit* page) {
  return SplitLines(page->toPlainText().toStdString());
}

// Title and line are HTML-escaped before going into the rich-text label, so markup characters in
// them show as typed.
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
  // The pages are moved into the thread's lambda, so the worker only ever reads its own copy. Each
  // cleaned page is posted as its own AnalysisPageDone, and AnalysisEnded is posted after the loop
  // even when stopped, so the editor can join and remove the worker.
  AnalysisWorker(ResultsEditor* editor, int id, std::array<std::vector<std::string>, kEditorResultPages> pages,
                 ResultsEditor::PageHook before_page)
      : id_(id) {
    QPointer<ResultsEditor> target(editor);
    thread_ = std::jthread([target, id, pages = std::move(pages),
                            before_page = std::move(before_page)](std::stop_token stop) mutable {
      for (int i = 0; i < kEditorResultPages && !stop.stop_requested(); ++i) {
        // The hook gets the page index and the stop token before each page; a stop requested
        // during it skips that page.
        if (before_page) before_page(i, stop);
        if (stop.stop_requested()) break;
        std::vector<std::string> lines;
        try {
          lines = WithoutDuplicates(std::move(pages[i]));
        } catch (const std::exception&) {
          continue;  // the page keeps what it had
        }
        // The lambda checks target again on the window thread, since the editor may be gone by the
        // time the queued call runs.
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
  // Only asks: the thread looks at the token between pages, not inside WithoutDuplicates.
  void Stop() { thread_.request_stop(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int id_;
  std::jthread thread_;
};

// One check for other products' items over a copy of the pages; the result
// goes back to the editor's thread.
class WarningWorker {
 public:
  // An exception from the source becomes a check with only error set, so the editor still gets one
  // WarningsArrived for this worker while it exists.
  WarningWorker(ResultsEditor* editor, int id, ResultsEditor::WarningSource source, ProjectLists lists) : id_(id) {
    QPointer<ResultsEditor> target(editor);
    thread_ = std::jthread([target, id, source = std::move(source), lists = std::move(lists)](std::stop_token stop) {
      SiblingCheck check;
      try {
        check = source(lists, stop);
      } catch (const std::exception& e) {
        check = {};
        check.error = e.what();
      }
      QMetaObject::invokeMethod(
          target.data(), [target, id, check = std::move(check)]() mutable {
            if (target) target->WarningsArrived(id, std::move(check));
          },
          Qt::QueuedConnection);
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

ResultsEditor::ResultsEditor(QWidget* parent, std::optional<std::filesystem::path> placement_folder)
    : QDialog(parent),
      placement_(std::make_unique<WindowPlacementStore>(kSearchCriteriaEditorWindow, std::move(placement_folder))) {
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
  // Object names in EditorPage order, the descriptions page last.
  static const char* const kControls[] = {
      "memFiles",       "memFolders",         "memExecutableFiles",     "memShortCutFiles",
      "memDLLOCXFiles", "memHKCUKeys",        "memHKLMKeys",            "memRegistryValues",
      "memRegistryServices", "memRegistryDisplayName", "memRegistryDisplayVersion", "memDescriptions"};
  // Every page, descriptions included, gets a memo; result pages go under the File System or
  // Registry System tab, and the descriptions memo becomes its own top tab after the loop.
  for (int i = 0; i <= kEditorResultPages; ++i) {
    const auto kind = static_cast<EditorPage>(i);
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(kControls[i]);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pages_[i] = memo;
    connect(memo, &QPlainTextEdit::textChanged, this, [this, kind] { PageEdited(kind); });
    // Tool-tip events reach the viewport, not the memo; eventFilter answers them with the products
    // a marked line reaches.
    memo->viewport()->installEventFilter(this);
    if (kind == EditorPage::kDescriptions) continue;
    QTabWidget* owner = IsFileSystemPage(kind) ? file_tabs_ : registry_tabs_;
    const int tab = owner->addTab(memo, Q(EditorPageCaption(kind)));
    // A hidden page still holds lines; WarningSelected shows its tab when a selected product has
    // lines there.
    if (IsHiddenPage(kind)) owner->setTabVisible(tab, false);
  }
  tabs_->addTab(file_tabs_, tr("File System"));
  tabs_->addTab(registry_tabs_, tr("Registry System"));
  tabs_->addTab(page(EditorPage::kDescriptions), tr("Descriptions"));
  // Only tab switches by the user count for the save state; ShowFirstTabs and WarningSelected
  // switch under filling_.
  connect(file_tabs_, &QTabWidget::currentChanged, this, [this] {
    if (filling_) return;
    state_.FileSystemTabSwitched();
    ApplySaveState();
  });
  root->addWidget(tabs_, 1);

  warning_status_ = new QLabel(this);
  warning_status_->setObjectName("lblOtherProducts");
  warning_status_->setWordWrap(true);
  warning_status_->hide();
  root->addWidget(warning_status_);
  warning_list_ = new QListWidget(this);
  warning_list_->setObjectName("lstOtherProducts");
  warning_list_->setToolTip(tr("Select a product to select the lines that reach into it."));
  warning_list_->hide();
  root->addWidget(warning_list_);
  connect(warning_list_, &QListWidget::currentRowChanged, this, &ResultsEditor::WarningSelected);
  // Each edit restarts this single-shot timer, so a check against other products starts 700 ms
  // after the last edit rather than on every key.
  recheck_ = new QTimer(this);
  recheck_->setSingleShot(true);
  recheck_->setInterval(700);
  connect(recheck_, &QTimer::timeout, this, &ResultsEditor::CheckOtherProducts);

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

// No worker thread outlives the editor: both kinds are stopped and joined here.
ResultsEditor::~ResultsEditor() {
  TerminateAnalyses();
  StopWarningChecks();
}

QString ResultsEditor::statusText() const { return status_->text(); }
void ResultsEditor::SetStatus(std::string_view text) { status_->setText(Q(text)); }
// Save stays disabled while any analysis runs, whatever the edit state allows.
void ResultsEditor::ApplySaveState() { save_->setEnabled(state_.save_enabled() && analyses_.empty()); }

void ResultsEditor::PageEdited(EditorPage kind) {
  if (filling_) return;
  if (kind == EditorPage::kDescriptions) {
    state_.FileSystemTabSwitched();  // any description edit counts
  } else {
    state_.PageChanged(kind);
  }
  ApplySaveState();
  // Only result pages feed the check, and only when a warning source is set.
  if (warning_source_ && kind != EditorPage::kDescriptions) recheck_->start();
}

void ResultsEditor::ClearAll() {
  ClearFileSystemPages();
  ClearRegistryPages();
}

void ResultsEditor::ClearFileSystemPages() {
  // clear() emits textChanged for each page; filling_ keeps those from counting as edits.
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
  // PagesOf gives the lists in page order, so index i matches pages_[i].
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
  // The text is only replaced when trimming removed something, because setPlainText also drops the
  // page's undo history and cursor.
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

// Pages are trimmed, the state reset and the window locked before the analysis starts, so the
// worker copies trimmed pages and the user cannot edit what it is cleaning. exec blocks until the
// dialog closes; AnalysisEnded unlocks it.
bool ResultsEditor::ShowFresh() {
  for (EditorPage kind : EditorResultPages()) TrimTrailingBreaks(kind);
  state_.OpenFresh();
  ShowFirstTabs();
  ApplySaveState();
  SetStatus(kAnalysisRunningText);
  Lock();
  StartAnalysis();
  PlaceOnFirstShow();
  exec();
  return state_.accepted();
}

// No analysis here: the pages keep what they held, and the check against other products runs at
// once.
bool ResultsEditor::ShowLast() {
  state_.OpenFresh();
  ShowFirstTabs();
  Unlock();
  SetStatus(kReopenedText);
  CheckOtherProducts();
  PlaceOnFirstShow();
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
  // Kept for SaveClicked, which writes back to the same storage.
  storage_ = storage;
  ClearFileSystemPages();
  ClearRegistryPages();
  SetLists(lists);
  state_.OpenExisting(name);
  ShowFirstTabs();
  Unlock();
  ApplySaveState();
  SetStatus(ProjectOpenedText(name));
  CheckOtherProducts();
  PlaceOnFirstShow();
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
  // Lets the disabled look paint before the caller goes on.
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

// Each call adds a worker with the next id; ids are never reused, so a late report from a
// terminated worker cannot match a newer one.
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
  // The window unlocks only when the last running analysis has ended.
  if (analyses_.empty()) {
    CheckOtherProducts();  // the pages hold their final lines now
    SetStatus(kAnalysisDoneText);
    Unlock();
    emit analysisFinished();
  }
}

void ResultsEditor::TerminateAnalyses() {
  if (analyses_.empty()) return;
  // All workers are asked to stop before any is joined, so they wind down together; their page
  // posts still queued then find no id and are dropped.
  for (auto& worker : analyses_) worker->Stop();
  for (auto& worker : analyses_) worker->Join();
  analyses_.clear();
  Unlock();
}

// Cancel and Escape both end any running analysis before closing.
void ResultsEditor::reject() {
  TerminateAnalyses();
  QDialog::reject();
}

void ResultsEditor::done(int result) {
  // accept and reject both pass through done, so every close ends the workers and the pending
  // recheck before the placement is stored.
  TerminateAnalyses();
  StopWarningChecks();
  recheck_->stop();
  // A placement that cannot be written is no reason to keep the window open.
  (void)placement_->Save(*this);
  QDialog::done(result);
}

void ResultsEditor::PlaceOnFirstShow() {
  // Only the first show of this editor restores a placement; later shows keep where the window was
  // left.
  if (placed_) return;
  placed_ = true;
  // Without a stored placement the window comes up centred, not in a corner.
  (void)placement_->Restore(*this, true);
}

// --- Warnings about other products -------------------------------------------

void ResultsEditor::SetWarningSource(WarningSource source) { warning_source_ = std::move(source); }

void ResultsEditor::SetReferenceHost(platform::IPlatform* platform, std::string host,
                                     std::vector<std::string> criteria, std::vector<std::string> exclude) {
  // Without a platform there is no source, and CheckOtherProducts then does nothing.
  if (!platform) {
    warning_source_ = {};
    return;
  }
  // An empty host means this computer.
  if (host.empty()) host = platform->Local().ComputerName();
  warning_source_ = [platform, host, criteria = std::move(criteria), exclude = std::move(exclude)](
                        const ProjectLists& lists, std::stop_token stop) {
    // With no criteria the project-wide check runs with the stop token alone; otherwise the check
    // gets a call context holding that token and a 60-second deadline.
    if (criteria.empty()) return CheckProjectForOtherProducts(*platform, std::move(stop), host, lists);
    const platform::CallContext ctx(std::move(stop), std::chrono::steady_clock::now() + std::chrono::seconds(60));
    return CheckForOtherProducts(*platform, ctx, host, criteria, exclude, lists);
  };
}

QString ResultsEditor::warningStatusText() const { return warning_status_->text(); }

void ResultsEditor::CheckOtherProducts() {
  // Not while an analysis runs: AnalysisEnded calls this once the pages hold their final lines.
  if (!warning_source_ || !analyses_.empty()) return;
  recheck_->stop();
  // Earlier checks are only asked to stop, not joined; WarningsArrived joins them and drops their
  // answers unless they carry the newest id.
  for (auto& worker : warning_checks_) worker->Stop();
  ProjectLists lists = Lists();
  warning_checks_.push_back(
      std::make_unique<WarningWorker>(this, next_warning_check_++, warning_source_, std::move(lists)));
  warning_status_->setText(tr("Checking the lines against the other products installed ..."));
  warning_status_->show();
}

void ResultsEditor::StopWarningChecks() {
  for (auto& worker : warning_checks_) worker->Stop();
  for (auto& worker : warning_checks_) worker->Join();
  warning_checks_.clear();
}

void ResultsEditor::WarningsArrived(int worker, SiblingCheck check) {
  auto it = std::find_if(warning_checks_.begin(), warning_checks_.end(),
                         [worker](const auto& w) { return w->id() == worker; });
  if (it == warning_checks_.end()) return;  // stopped with the window
  (*it)->Join();
  warning_checks_.erase(it);
  if (worker != next_warning_check_ - 1) return;  // a newer check of newer pages is running
  sibling_check_ = std::move(check);
  marks_.clear();
  // marks_ maps a page, then a line's text, to the products it reaches. w.lines and w.files are
  // paired by index, and each product is listed once per line: a warning for product P with lines
  // x and y in a page's file marks both on that page with P.
  for (const SiblingWarning& w : sibling_check_.warnings) {
    for (size_t i = 0; i < w.lines.size() && i < w.files.size(); ++i) {
      for (EditorPage page : EditorResultPages()) {
        if (EditorPageFile(page) != w.files[i]) continue;
        std::vector<std::string>& products = marks_[page][w.lines[i]];
        if (std::find(products.begin(), products.end(), w.product) == products.end()) products.push_back(w.product);
      }
    }
  }
  // Signals are blocked while the list is rebuilt, so clearing it does not call WarningSelected;
  // the product selected before is selected again if it is still warned about, otherwise none is.
  const QSignalBlocker block(warning_list_);
  const QString selected = Q(selected_product_);
  warning_list_->clear();
  selected_product_.clear();
  for (const SiblingWarning& w : sibling_check_.warnings) {
    auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                     tr("%1: %2 line(s)").arg(Q(w.product)).arg(w.count()), warning_list_);
    item->setData(Qt::UserRole, Q(w.product));
    if (Q(w.product) == selected) {
      warning_list_->setCurrentItem(item);
      selected_product_ = w.product;
    }
  }
  if (!sibling_check_.checked) {
    warning_status_->setText(tr("The lines were not checked against other installed products: %1")
                                 .arg(Q(sibling_check_.error)));
  } else if (sibling_check_.warnings.empty()) {
    warning_status_->setText(tr("No line reaches into another product installed on %1.").arg(Q(sibling_check_.host)));
  } else {
    warning_status_->setText(tr("Lines that would remove items of other products installed on %1 (marked in the "
                                "lists; select a product to select its lines):")
                                 .arg(Q(sibling_check_.host)));
  }
  warning_status_->show();
  // As tall as its rows (up to four), so the lists keep the room.
  const int rows = std::min(warning_list_->count(), 4);
  if (rows > 0)
    warning_list_->setFixedHeight(rows * warning_list_->sizeHintForRow(0) + 2 * warning_list_->frameWidth() + 2);
  warning_list_->setVisible(rows > 0);
  ApplyWarningMarks();
  emit warningsChanged();
}

// Lines are matched by text, so every line with the same text as a warned line reports the same
// products.
QStringList ResultsEditor::LineWarnings(EditorPage kind, int line) const {
  QStringList products;
  auto page_marks = marks_.find(kind);
  if (page_marks == marks_.end()) return products;
  const QTextBlock block = page(kind)->document()->findBlockByNumber(line);
  if (!block.isValid()) return products;
  auto it = page_marks->second.find(block.text().toStdString());
  if (it == page_marks->second.end()) return products;
  for (const std::string& product : it->second) products << Q(product);
  return products;
}

// Marks are extra selections, not text changes, so they emit no textChanged. UserProperty records
// whether the line belongs to the selected product; SelectedWarningLines and WarningSelected read
// it back.
void ResultsEditor::ApplyWarningMarks() {
  const QColor marked(255, 222, 173);  // a warm tint that reads on light and dark skins
  for (EditorPage kind : EditorResultPages()) {
    QPlainTextEdit* memo = page(kind);
    QList<QTextEdit::ExtraSelection> selections;
    auto page_marks = marks_.find(kind);
    if (page_marks != marks_.end()) {
      for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        auto it = page_marks->second.find(block.text().toStdString());
        if (it == page_marks->second.end()) continue;
        const bool chosen = !selected_product_.empty() &&
                            std::find(it->second.begin(), it->second.end(), selected_product_) != it->second.end();
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(block);
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selection.format.setBackground(chosen ? memo->palette().highlight().color() : marked);
        selection.format.setForeground(chosen ? memo->palette().highlightedText().color() : QColor(Qt::black));
        selection.format.setProperty(QTextFormat::UserProperty, chosen);
        selections << selection;
      }
    }
    memo->setExtraSelections(selections);
  }
}

// Only ApplyWarningMarks sets extra selections, so this counts the marked lines of the page.
int ResultsEditor::MarkedLines(EditorPage kind) const { return static_cast<int>(page(kind)->extraSelections().size()); }

int ResultsEditor::SelectedWarningLines(EditorPage kind) const {
  int n = 0;
  for (const QTextEdit::ExtraSelection& s : page(kind)->extraSelections())
    n += s.format.property(QTextFormat::UserProperty).toBool() ? 1 : 0;
  return n;
}

// Selecting a product shows the first page holding its lines, with them
// selected and the first one in view.
void ResultsEditor::WarningSelected(int row) {
  QListWidgetItem* item = warning_list_->item(row);
  // A cleared list reports row -1, which has no item, so the selection becomes empty.
  selected_product_ = item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
  ApplyWarningMarks();
  if (selected_product_.empty()) return;
  for (EditorPage kind : EditorResultPages()) {
    if (SelectedWarningLines(kind) == 0) continue;
    QPlainTextEdit* memo = page(kind);
    filling_ = true;  // showing a page is not an edit
    if (kind != EditorPage::kDescriptions) {
      QTabWidget* owner = IsFileSystemPage(kind) ? file_tabs_ : registry_tabs_;
      tabs_->setCurrentWidget(owner);
      const int tab = owner->indexOf(memo);
      if (!owner->isTabVisible(tab)) owner->setTabVisible(tab, true);  // a hidden list holding such lines is shown
      owner->setCurrentIndex(tab);
    }
    filling_ = false;
    // Only the first line of the product on that page is selected and centred.
    for (const QTextEdit::ExtraSelection& s : memo->extraSelections()) {
      if (!s.format.property(QTextFormat::UserProperty).toBool()) continue;
      QTextCursor cursor = s.cursor;
      cursor.movePosition(QTextCursor::StartOfBlock);
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      memo->setTextCursor(cursor);
      memo->centerCursor();
      break;
    }
    return;
  }
}

bool ResultsEditor::eventFilter(QObject* watched, QEvent* event) {
  // Tool tips over a result page's viewport are always consumed; the line under the pointer
  // decides whether the tip hides or names its products.
  if (event->type() == QEvent::ToolTip) {
    for (EditorPage kind : EditorResultPages()) {
      QPlainTextEdit* memo = page(kind);
      if (watched != memo->viewport()) continue;
      auto* help = static_cast<QHelpEvent*>(event);
      const QStringList products = LineWarnings(kind, memo->cursorForPosition(help->pos()).blockNumber());
      if (products.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(),
                           tr("This line would remove items of %1").arg(products.join(QStringLiteral(", "))), memo);
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The title-bar close also ends any running analysis.
void ResultsEditor::closeEvent(QCloseEvent* event) {
  TerminateAnalyses();
  QDialog::closeEvent(event);
}

void ResultsEditor::SaveClicked() {
  // Fresh results are not written here: accepting ends exec, and ShowFresh returns accepted to its
  // caller.
  if (!state_.existing_project()) {
    state_.Accept();
    accept();
    return;
  }
  const std::string& name = state_.project_name();
  // An existing project is written only if it is still found in storage_ and the user answers yes;
  // otherwise the window stays open.
  if (!ProjectExists(name, storage_)) return;
  if (QMessageBox::question(this, windowTitle(), Q(kSaveModifiedQuestion), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  ProjectLists lists = Lists();
  // The description is trimmed before it is saved.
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
  // OK is enabled only while the name is not empty.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  connect(ok_, &QPushButton::clicked, this, &SaveResultsDialog::OkClicked);
  connect(cancel_, &QPushButton::clicked, this, &SaveResultsDialog::reject);
}

bool SaveResultsDialog::Ask(const std::string& storage) {
  storage_ = storage;
  // Reset on each call, so only an OkClicked during this run returns true.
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
  // Loops until a save succeeds or the user cancels the name dialog; each round reads the editor's
  // current lists and the dialog's description.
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
