/*
 * Builds the two live update windows and the menu check that links them. The settings dialog loads
 * and saves the proxy fields through TSettings and an ISettingsStore, and its Proxy() values are
 * read each time a check or download starts, through a callback rather than a stored copy.
 * CheckForApplicationUpdates makes an HTTP client from that proxy and asks update::CheckForUpdate
 * whether a release exists. Only then does it open LiveUpdateWizard modally on the change list.
 * The wizard downloads the release and, outside Windows, writes a restart script; Update starts
 * the script and emits restartRequested, which the check has queued to quit the application.
 */
#include "ui/update/live_update_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "settings/setting_keys.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "ui/update/qt_http_client.h"
#include "update/runner.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorvane::ui {
namespace {

// The <b> and <br> make the label render the string as rich text, so both parts are HTML-escaped
// to show characters such as < or & literally.
QLabel* Header(const QString& title, const QString& text, QWidget* parent) {
  auto* label = new QLabel("<b>" + title.toHtmlEscaped() + "</b><br>" + text.toHtmlEscaped(), parent);
  label->setWordWrap(true);
  return label;
}

// Turns settings load and save messages into a warning box over the dialog; the message kind is
// ignored, so every kind looks like a warning.
class WarningListener : public ISettingsListener {
 public:
  explicit WarningListener(QWidget* parent) : parent_(parent) {}
  void OnMessage(MessageKind, const std::string& text) override {
    QMessageBox::warning(parent_, "Live Update", QString::fromStdString(text));
  }

 private:
  QWidget* parent_;
};

const QString kUnreachable =
    "Live Update Server - Unreachable\n\nFailed to connect to Live Update server\nplease try again later.\n";

// An unreachable server, or a refused descriptor with the reason.
void ShowCheckFailure(QWidget* parent, const Error& error) {
  // The two cases are told apart only by the error text's prefix: "Failed to connect" gets the
  // fixed unreachable text, and any other error is shown as a refusal with its own text.
  if (error.text.starts_with("Failed to connect"))
    QMessageBox::warning(parent, "Live Update", kUnreachable);
  else
    QMessageBox::warning(parent, "Live Update",
                         "The update was refused; nothing was downloaded or replaced.\n\n" +
                             QString::fromStdString(error.text) + "\n");
}

}  // namespace

LiveUpdateSettingsDialog::LiveUpdateSettingsDialog(TSettings& settings, ISettingsStore& store, QWidget* parent)
    : QDialog(parent), settings_(settings), store_(store) {
  setWindowTitle("Live Update");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Header("Live Update - Settings", "Assign your live update settings.", this));
  auto* form = new QFormLayout;
  server_ = new QLineEdit(this);
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  // 8080 is also what Defaults restores and what ProxyOf falls back to when the port text is not a
  // usable number.
  port_ = new QLineEdit("8080", this);
  use_proxy_ = new QCheckBox("Use Proxy", this);
  form->addRow("Proxy Server", server_);
  form->addRow("HTTP Username", user_);
  form->addRow("HTTP Password", password_);
  form->addRow("Proxy Port", port_);
  form->addRow(QString(), use_proxy_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  auto* defaults = new QPushButton("&Default", this);
  auto* ok = new QPushButton("&OK", this);
  auto* cancel = new QPushButton("&Cancel", this);
  ok->setDefault(true);
  buttons->addWidget(defaults);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
  connect(ok, &QPushButton::clicked, this, [this] { Accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  WarningListener listener(this);
  // When loading fails, the fields keep the values set above (empty, port 8080, proxy off), the
  // same ones Defaults gives.
  if (settings_.LoadLiveUpdate(store_, listener)) LoadFields();
}

void LiveUpdateSettingsDialog::LoadFields() {
  server_->setText(QString::fromStdString(settings_.String(SettingKey::kProxyServer)));
  user_->setText(QString::fromStdString(settings_.String(SettingKey::kHttpUsername)));
  password_->setText(QString::fromStdString(settings_.String(SettingKey::kHttpPassword)));
  port_->setText(QString::fromStdString(settings_.String(SettingKey::kProxyPort)));
  use_proxy_->setChecked(settings_.Flag(SettingKey::kUseProxy));
}

// Reads the widgets rather than the stored settings, so whoever calls it gets exactly the text the
// fields hold at that moment.
update::ProxySettings LiveUpdateSettingsDialog::Proxy() const {
  return {use_proxy_->isChecked(), server_->text().toStdString(), port_->text().toStdString(),
          user_->text().toStdString(), password_->text().toStdString()};
}

// Snapshots the fields when the dialog opens so that Cancel can put them back; because Proxy()
// reads the widgets, edits left behind after Cancel would otherwise change the next check's proxy.
void LiveUpdateSettingsDialog::showEvent(QShowEvent* event) {
  shown_ = Proxy();
  QDialog::showEvent(event);
}

// Only resets the widgets: nothing is stored until OK, and Cancel still returns to the snapshot
// taken at show.
void LiveUpdateSettingsDialog::Defaults() {
  server_->clear();
  user_->clear();
  password_->clear();
  port_->setText("8080");
  use_proxy_->setChecked(false);
}

// The dialog closes even when SaveLiveUpdate fails, and the fields keep the new values either way.
void LiveUpdateSettingsDialog::Accept() {
  const update::ProxySettings p = Proxy();
  settings_.SetString(SettingKey::kProxyServer, p.server);
  settings_.SetString(SettingKey::kHttpUsername, p.username);
  settings_.SetString(SettingKey::kHttpPassword, p.password);
  settings_.SetString(SettingKey::kProxyPort, p.port);
  settings_.SetFlag(SettingKey::kUseProxy, p.use_proxy);
  WarningListener listener(this);
  (void)settings_.SaveLiveUpdate(store_, listener);  // a failure was shown
  accept();
}

// The snapshot goes back into the fields before rejecting, so the menu's check again reads the
// proxy that was in effect when the dialog opened.
void LiveUpdateSettingsDialog::Cancel() {
  server_->setText(QString::fromStdString(shown_.server));
  user_->setText(QString::fromStdString(shown_.username));
  password_->setText(QString::fromStdString(shown_.password));
  port_->setText(QString::fromStdString(shown_.port));
  use_proxy_->setChecked(shown_.use_proxy);
  reject();
}

HttpClientFactory QtHttpClientFactory() {
  return [](const update::ProxySettings& p) -> std::unique_ptr<update::IHttpClient> {
    return std::make_unique<QtHttpClient>(p);
  };
}

LiveUpdateWizard::LiveUpdateWizard(update::UpdateContext ctx, std::function<update::ProxySettings()> proxy,
                                   HttpClientFactory factory, QWidget* parent)
    : QDialog(parent), ctx_(std::move(ctx)), proxy_(std::move(proxy)), factory_(std::move(factory)) {
  setWindowTitle("Live Update Wizard");
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Header("Welcome to the Live Update Wizard",
                           "Product update is available and contains the following changes.", this));
  // Page 0 holds the change list with Download and Cancel; page 1 is the ready page with Update
  // and Cancel. ShowChanges and Download switch between them by index.
  steps_ = new QStackedWidget(this);
  auto* download_step = new QWidget(steps_);
  auto* dl = new QVBoxLayout(download_step);
  changes_ = new QPlainTextEdit(download_step);
  changes_->setReadOnly(true);
  question_ = new QLabel("Do you want to update your product with the latest release available?", download_step);
  question_->setWordWrap(true);
  download_ = new QPushButton("&Download", download_step);
  cancel_ = new QPushButton("&Cancel", download_step);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(download_);
  row->addWidget(cancel_);
  dl->addWidget(changes_);
  dl->addWidget(question_);
  dl->addLayout(row);
  steps_->addWidget(download_step);

  auto* ready_step = new QWidget(steps_);
  auto* rl = new QVBoxLayout(ready_step);
  auto* ready_text = new QLabel(
      "The wizard has downloaded the required data and is ready to update the\n"
      "product. The application will be restarted now.\n\nPress Update to proceed.",
      ready_step);
  auto* update_button = new QPushButton("&Update", ready_step);
  auto* ready_cancel = new QPushButton("Cancel", ready_step);
  auto* row2 = new QHBoxLayout;
  row2->addStretch();
  row2->addWidget(update_button);
  row2->addWidget(ready_cancel);
  rl->addWidget(ready_text);
  rl->addStretch();
  rl->addLayout(row2);
  steps_->addWidget(ready_step);
  layout->addWidget(steps_);

  overall_ = new QProgressBar(this);
  file_ = new QProgressBar(this);
  overall_->hide();
  file_->hide();
  layout->addWidget(overall_);
  layout->addWidget(file_);
  auto* status = new QHBoxLayout;
  status1_ = new QLabel(this);
  status2_ = new QLabel(this);
  status->addWidget(status1_);
  status->addWidget(status2_, 1);
  layout->addLayout(status);

  connect(download_, &QPushButton::clicked, this, [this] { Download(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(ready_cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  // The wizard closes first and only then emits restartRequested; the queued connection made in
  // CheckForApplicationUpdates runs quit once control is back in an event loop.
  connect(update_button, &QPushButton::clicked, this, [this] {
    if (StartUpdate()) {
      accept();
      emit restartRequested();
    }
  });
  (void)update::RemoveWorkingFolder(ctx_);
}

void LiveUpdateWizard::ShowChanges(const std::string& change_list) {
  changes_->setPlainText(QString::fromStdString(change_list));
  steps_->setCurrentIndex(0);
}

std::filesystem::path LiveUpdateWizard::ScriptPath() const {
  return ctx_.WorkingFolder() / update::kRestartScriptName;
}

bool LiveUpdateWizard::Download() {
  // Each download makes a fresh client from the proxy fields as they are now and gives a copy of
  // ctx_ its raw pointer; both are locals, so `http` outlives every use of ctx below.
  std::unique_ptr<update::IHttpClient> http = factory_(proxy_());
  update::UpdateContext ctx = ctx_;
  ctx.http = http.get();
  // The descriptor is fetched again here instead of reusing the menu check's result, so what is
  // downloaded is what the server offers at this moment.
  Result<update::CheckResult> check = update::CheckForUpdate(ctx);
  if (!check) {
    ShowCheckFailure(this, check.error());
    return false;
  }
  if (!check->update_available()) {
    (void)update::RemoveWorkingFolder(ctx);
    QMessageBox::information(this, "Live Update", "Currently there is no update available!\n");
    return false;
  }
  question_->hide();
  download_->hide();
  cancel_->hide();
  overall_->show();
  file_->show();
  const update::Descriptor& d = check->descriptor;
  if (d.special != update::kNoNotice)
    QMessageBox::information(this, "Live Update", QString::fromStdString(d.special) + "\n");
  overall_->setRange(0, static_cast<int>(d.files.size()));
  overall_->setValue(0);
  // Runs as each file starts. The counter steps only once an earlier file has been announced
  // (status2_ not empty) and while it is below the maximum, so with 3 files the first leaves it at
  // 0 and the third moves it to 2.
  ctx.on_file = [this](const std::string& url) {
    if (overall_->value() < overall_->maximum() && !status2_->text().isEmpty())
      overall_->setValue(overall_->value() + 1);
    status2_->setText("Downloading: " + QString::fromStdString(url));
  };
  ctx.progress = [this](std::int64_t received, std::int64_t total) {
    // A total of 0 or less (size unknown) gives the range 0..0, which QProgressBar shows as a busy
    // indicator; both values are clamped to INT32_MAX because the bar takes int.
    file_->setRange(0, total > 0 ? static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)) : 0);
    file_->setValue(static_cast<int>(std::min<std::int64_t>(received, INT32_MAX)));
    status1_->setText(QString::number(received) + " of " + QString::number(total));
  };
  // Returns only when finished; with QtHttpClient, the event loop inside each Get lets the bars
  // repaint meanwhile.
  Status s = update::DownloadRelease(ctx, *check);
  // Cleared on both outcomes, which also empties status2_, so the next download's on_file count
  // starts from 0 again.
  overall_->reset();
  file_->reset();
  status1_->clear();
  status2_->clear();
  if (!s) {
    // Nothing was replaced: the download step comes back.
    overall_->hide();
    file_->hide();
    question_->show();
    download_->show();
    cancel_->show();
    QMessageBox::warning(this, "Live Update", QString::fromStdString(s.message()));
    return false;
  }
  files_ = d.files;
#ifndef _WIN32
  // Outside Windows, the apply step is a shell script built from the staged files, a backup
  // folder, this process's pid, a log path and the program's own path.
  update::ApplyPlan plan{ctx.program_dir, ctx.StagingFolder(), ctx.WorkingFolder() / update::kBackupFolderName,
                         files_};
  const std::string script = update::RestartScript(
      plan, static_cast<long long>(getpid()), ctx.WorkingFolder() / update::kRunnerLogName,
      PathFromUtf8(QCoreApplication::applicationFilePath().toStdString()));
  // If the script cannot be written, the downloaded files have nothing to apply them, so the
  // working folder is removed.
  if (Status w = WriteFileAtomic(ScriptPath(), script); !w) {
    (void)update::RemoveWorkingFolder(ctx);
    QMessageBox::warning(this, "Live Update", QString::fromStdString(w.message()));
    return false;
  }
#endif
  overall_->hide();
  file_->hide();
  // On Windows this page is reached without a script, and StartUpdate then refuses.
  steps_->setCurrentIndex(1);
  return true;
}

bool LiveUpdateWizard::StartUpdate() {
#ifdef _WIN32
  QMessageBox::warning(this, "Live Update", "This build cannot replace the running program yet.");
  return false;
#else
  // Runs the script detached under /bin/sh so it outlives this process; true means only that it
  // started, not that the update was applied.
  if (!QProcess::startDetached("/bin/sh", {QString::fromStdString(PathToUtf8(ScriptPath()))})) {
    QMessageBox::warning(this, "Live Update", "The update runner could not be started.");
    return false;
  }
  return true;
#endif
}

// Both Cancel buttons throw away any downloaded files by removing the working folder before
// closing.
void LiveUpdateWizard::Cancel() {
  (void)update::RemoveWorkingFolder(ctx_);
  reject();
}

void CheckForApplicationUpdates(QWidget* parent, update::UpdateContext ctx,
                                std::function<update::ProxySettings()> proxy, HttpClientFactory factory) {
  // This client serves only the check; the wizard makes its own from proxy() when a download
  // starts.
  std::unique_ptr<update::IHttpClient> http = factory(proxy());
  update::UpdateContext check_ctx = ctx;
  check_ctx.http = http.get();
  std::string error;
  EnsureDirectory(ctx.WorkingFolder(), &error);
  Result<update::CheckResult> check = update::CheckForUpdate(check_ctx);
  if (!check) {
    ShowCheckFailure(parent, check.error());
    return;
  }
  if (!check->update_available()) {
    (void)update::RemoveWorkingFolder(ctx);
    QMessageBox::information(parent, "Live Update",
                             "No Updates Available.\n\nCurrently you are using the latest\nversion of the the program.\n");
    return;
  }
  // The wizard gets the original ctx, without the client pointer tied to this call's `http`, and
  // the proxy callback, so its download reads the fields again.
  LiveUpdateWizard wizard(ctx, std::move(proxy), std::move(factory), parent);
  wizard.ShowChanges(check->descriptor.change_list);
  QObject::connect(&wizard, &LiveUpdateWizard::restartRequested, qApp, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  wizard.exec();
}

// The settings dialog is made once, parented to the main window, and loads the stored proxy in its
// constructor, so checks see it before the dialog is ever opened.
LiveUpdateMenu::LiveUpdateMenu(QWidget* window, TSettings& settings, ISettingsStore& store,
                               std::filesystem::path program_dir)
    : QObject(window),
      window_(window),
      dialog_(new LiveUpdateSettingsDialog(settings, store, window)),
      program_dir_(std::move(program_dir)) {}

void LiveUpdateMenu::ShowSettings() { dialog_->exec(); }

// Each check starts from a fresh context that holds only the program folder; the proxy comes from
// the dialog's fields through a lambda at the moment the client is made.
void LiveUpdateMenu::Check() {
  update::UpdateContext ctx;
  ctx.program_dir = program_dir_;
  CheckForApplicationUpdates(window_, ctx, [this] { return dialog_->Proxy(); }, QtHttpClientFactory());
}

}  // namespace quorvane::ui
