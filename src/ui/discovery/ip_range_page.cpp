/*
 * Lets the user give a domain and an IP range, checks them, and runs an IpRangeWalk on worker
 * threads whose reports reach the window's thread only through a shared Inbox. The walk's
 * callbacks, via PostingSink, just fill the inbox under its mutex and post at most one queued
 * Drain. Drain moves a bounded batch of rows out, reposts itself while rows remain, and emits
 * RowsReady, the latest status and finally the end of the run. Each run gets a fresh inbox, and a
 * queued drain acts only while its inbox is still the page's current one.
 */
#include "ui/discovery/ip_range_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <mutex>
#include <optional>

#include "settings/settings.h"

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Rows taken in per visit of the window's thread, so a large range never
// holds the window for long.
constexpr size_t kRowsPerBatch = 500;

}  // namespace

// Shared by the walk's threads and the window's thread; every field is read and written only with
// mu held.
struct IpRangePage::Inbox {
  std::mutex mu;
  std::vector<discovery::HostEntry> rows;
  std::optional<std::string> status;  // only the latest counts
  std::optional<discovery::IpRangeWalkOutcome> ended;
  bool posted = false;  // a drain event is on its way
};

namespace {

// Runs on the walk's threads: only fills the inbox and posts one drain.
struct PostingSink : discovery::IpRangeWalkSink {
  // AddNow fills each callback with a lambda holding the run's inbox; the overrides forward the
  // walk's calls unchanged.
  std::function<void(std::string)> on_status;
  std::function<void(const discovery::HostEntry&)> on_row;
  std::function<void(const discovery::IpRangeWalkOutcome&)> on_ended;
  void StatusText(const std::string& text) override { on_status(text); }
  void Row(const discovery::HostEntry& row) override { on_row(row); }
  void Ended(const discovery::IpRangeWalkOutcome& outcome) override { on_ended(outcome); }
};

}  // namespace

// Builds the three required fields, the three check boxes and the Add Now button; each field's
// textChanged re-evaluates whether Add Now is enabled.
IpRangePage::IpRangePage(const ISettingsReader& settings, platform::IPlatform* platform, QWidget* parent)
    : QWidget(parent), settings_(settings), platform_(platform) {
  setObjectName(QStringLiteral("IPRange"));
  auto* l = new QVBoxLayout(this);
  auto field = [&](const QString& caption, const char* name) {
    l->addWidget(new QLabel(caption, this));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    l->addWidget(edit);
    connect(edit, &QLineEdit::textChanged, this, &IpRangePage::UpdateAddButton);
    return edit;
  };
  domain_ = field(QStringLiteral("Domain/Workgroup *"), "edDomainIPRange");
  from_ = field(QStringLiteral("IP From: *"), "edIPFrom");
  to_ = field(QStringLiteral("IP To: *"), "edIPTo");
  from_->setPlaceholderText(QStringLiteral("for example 10.0.0.1"));
  to_->setPlaceholderText(QStringLiteral("for example 10.0.0.254"));
  // The cap shown in the tooltips is read once here, while AddNow reads the setting again on every
  // click.
  const QString cap = QStringLiteral("At most %1 addresses per range (MaxIpRangeAddresses)")
                          .arg(settings_.Integer(SettingKey::kMaxIpRangeAddresses));
  from_->setToolTip(cap);
  to_->setToolTip(cap);
  l->addSpacing(6);
  only_online_ = new QCheckBox(QStringLiteral("Only add pingable hosts (online)"), this);
  only_online_->setObjectName(QStringLiteral("cbOnlyAddOnlineHostsIPRange"));
  empty_first_ = new QCheckBox(QStringLiteral("&Empty Machine Queue before Add"), this);
  empty_first_->setObjectName(QStringLiteral("cbEmptyMachineQueueIPRange"));
  resolve_ = new QCheckBox(QStringLiteral("Resolve IP-Address to Host name  (takes extra time)"), this);
  resolve_->setObjectName(QStringLiteral("cbResolveIPAddressIPRange"));
  l->addWidget(only_online_);
  l->addWidget(empty_first_);
  l->addWidget(resolve_);
  auto* note = new QLabel(QStringLiteral("In case the program fail to resolve ip to host name\n"
                                         "the program will add the ip-address instead."),
                          this);
  note->setContentsMargins(20, 0, 0, 0);
  l->addWidget(note);
  l->addStretch(1);
  add_ = new QPushButton(QStringLiteral("Add Now"), this);
  add_->setObjectName(QStringLiteral("btnAddNowIPRange"));
  l->addWidget(add_, 0, Qt::AlignRight);
  connect(add_, &QPushButton::clicked, this, &IpRangePage::AddNow);
  // The fields start empty, so Add Now starts disabled.
  UpdateAddButton();
}

IpRangePage::~IpRangePage() {
  // The walk's threads post to this page: they must be gone before it is.
  walk_.reset();
}

void IpRangePage::UpdateAddButton() {
  // Only checks that each field has text; whether the range is valid is decided in AddNow.
  add_->setEnabled(!from_->text().isEmpty() && !to_->text().isEmpty() && !domain_->text().isEmpty());
}

void IpRangePage::Refuse(const QString& box_text) {
  emit StatusChanged(QStringLiteral("Not a valid ip-range"));
  QMessageBox::critical(this, QStringLiteral("Error"), box_text);
}

void IpRangePage::AddNow() {
  // A click during a run does nothing.
  if (running_) return;
  const std::string from = from_->text().toStdString();
  const std::string to = to_->text().toStdString();
  // Every refusal is decided here, before the queue is emptied or a single
  // request goes out.
  discovery::IpRange range;
  // A cap setting of 0 or below is clamped to 1.
  const uint64_t cap = static_cast<uint64_t>(std::max(1, settings_.Integer(SettingKey::kMaxIpRangeAddresses)));
  if (Status s = discovery::ParseIpRangeFields(from, to, cap, &range); !s) {
    Refuse(Q(s.message()));
    return;
  }
  if (!platform_) {
    emit StatusChanged(QStringLiteral("No network access in this window: nothing was added"));
    return;
  }
  // Emptying is asked for only after the range and the platform passed, so a refused click leaves
  // the queue as it was.
  if (empty_first_->isChecked()) emit ClearQueueRequested();

  discovery::IpRangeProbeOptions options;
  options.domain = domain_->text().toStdString();
  options.only_online = only_online_->isChecked();
  options.resolve_names = resolve_->isChecked();
  // The PingResponse setting is taken as seconds: 2 gives 2000 ms.
  options.ping_timeout_ms = static_cast<uint32_t>(settings_.Integer(SettingKey::kPingResponse)) * 1000u;

  auto inbox = std::make_shared<Inbox>();
  // A drain still queued for an earlier run's inbox finds it unequal to inbox_ and does nothing.
  inbox_ = inbox;
  // Called with inbox->mu held.
  auto post = [this, inbox] {
    if (inbox->posted) return;
    inbox->posted = true;
    QMetaObject::invokeMethod(this, [this, inbox] { if (inbox == inbox_) Drain(); }, Qt::QueuedConnection);
  };
  auto sink = std::make_unique<PostingSink>();
  sink->on_status = [inbox, post](std::string text) {
    std::lock_guard<std::mutex> lock(inbox->mu);
    inbox->status = std::move(text);
    post();
  };
  sink->on_row = [inbox, post](const discovery::HostEntry& row) {
    std::lock_guard<std::mutex> lock(inbox->mu);
    inbox->rows.push_back(row);
    post();
  };
  sink->on_ended = [inbox, post](const discovery::IpRangeWalkOutcome& outcome) {
    std::lock_guard<std::mutex> lock(inbox->mu);
    inbox->ended = outcome;
    post();
  };
  walk_.reset();
  walk_ = std::make_unique<discovery::IpRangeWalk>(*platform_);
  sink_ = std::move(sink);
  // The page is marked busy before Start; when Start fails, running_ and BusyChanged are undone
  // and its message becomes the status.
  running_ = true;
  stop_requested_ = false;
  emit BusyChanged(true);
  const int threads = std::max(1, settings_.Integer(SettingKey::kMaxExecuteThreads));
  if (Status s = walk_->Start(range, options, threads, sink_.get()); !s) {
    running_ = false;
    emit BusyChanged(false);
    emit StatusChanged(Q(s.message()));
  }
}

bool IpRangePage::Stop() {
  // False when idle, when a stop was already asked for, or when RequestStop refuses; a granted
  // request blocks any repeat.
  if (!running_ || stop_requested_ || !walk_) return false;
  stop_requested_ = walk_->RequestStop();
  return stop_requested_;
}

void IpRangePage::Drain() {
  std::shared_ptr<Inbox> inbox = inbox_;
  if (!inbox) return;
  std::vector<discovery::HostEntry> batch;
  std::optional<std::string> status;
  std::optional<discovery::IpRangeWalkOutcome> ended;
  {
    std::lock_guard<std::mutex> lock(inbox->mu);
    // At most 500 rows per visit: 1,200 waiting are taken as 500, 500 and 200, with the end picked
    // up only on the last visit.
    const size_t n = std::min(inbox->rows.size(), kRowsPerBatch);
    batch.assign(std::make_move_iterator(inbox->rows.begin()),
                 std::make_move_iterator(inbox->rows.begin() + static_cast<std::ptrdiff_t>(n)));
    inbox->rows.erase(inbox->rows.begin(), inbox->rows.begin() + static_cast<std::ptrdiff_t>(n));
    status = std::exchange(inbox->status, std::nullopt);
    // posted is cleared under the lock, so a row added right after this posts a fresh drain rather
    // than being stranded.
    if (inbox->rows.empty()) {
      inbox->posted = false;
      ended = std::exchange(inbox->ended, std::nullopt);
    } else {
      // More waiting: come back after the events queued meanwhile.
      QMetaObject::invokeMethod(this, [this, inbox] { if (inbox == inbox_) Drain(); }, Qt::QueuedConnection);
    }
  }
  // Signals are emitted after the lock is released, so their slots never keep the walk's threads
  // waiting on mu.
  if (!batch.empty()) emit RowsReady(batch);
  // At the end, the walk is waited on and inbox_ cleared, so later drains of this run do nothing;
  // the end message replaces any pending status text.
  if (ended) {
    running_ = false;
    walk_->Wait();
    inbox_.reset();
    emit BusyChanged(false);
    // A run stopped after adding 40 hosts reports "Terminated - 40 computer(s) added".
    emit StatusChanged(ended->stopped ? QStringLiteral("Terminated - %1 computer(s) added").arg(ended->added)
                                      : QStringLiteral("Operation Completed Successfully"));
  } else if (status) {
    emit StatusChanged(Q(*status));
  }
}

}  // namespace quorvane::ui
