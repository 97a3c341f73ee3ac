#pragma once
// The "IPRange" page of the Execute Action window: a domain, the first and
// last address, and "Add Now". The range is checked (well formed, first not
// above last, not larger than "MaxIpRangeAddresses") before anything is
// sent; the pings and look-ups then run on the core's threads and their rows
// reach the page only as posted events, so the window never waits for them.
#include <QWidget>
#include <memory>
#include <vector>

#include "discovery/ip_range.h"
#include "discovery/machine_queue.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quorvane {
class ISettingsReader;
namespace platform {
class IPlatform;
}
}  // namespace quorvane

namespace quorvane::ui {

class IpRangePage : public QWidget {
  Q_OBJECT
 public:
  // `settings` gives the ping time-out, the address cap and the thread cap;
  // `platform` may be null (then nothing answers and no name is found).
  IpRangePage(const ISettingsReader& settings, platform::IPlatform* platform, QWidget* parent = nullptr);
  ~IpRangePage() override;  // stops a running walk and waits for it

  // "Add Now". Refusals show their box and change nothing.
  void AddNow();
  // "&Terminate Task": false when no walk runs.
  bool Stop();
  bool running() const { return running_; }

  QLineEdit* domain() const { return domain_; }
  QLineEdit* ip_from() const { return from_; }
  QLineEdit* ip_to() const { return to_; }
  QCheckBox* only_online() const { return only_online_; }
  QCheckBox* empty_first() const { return empty_first_; }
  QCheckBox* resolve_names() const { return resolve_; }
  QPushButton* add_button() const { return add_; }

 signals:
  void StatusChanged(const QString& text);
  // A walk started (true) or ended (false).
  void BusyChanged(bool busy);
  // "&Empty Machine Queue before Add", once the range was accepted.
  void ClearQueueRequested();
  // Rows to append to the queue, in address order.
  void RowsReady(const std::vector<discovery::HostEntry>& rows);

 private:
  struct Inbox;
  void UpdateAddButton();
  void Drain();
  void Refuse(const QString& box_text);

  const ISettingsReader& settings_;
  platform::IPlatform* platform_;
  std::unique_ptr<discovery::IpRangeWalk> walk_;
  std::unique_ptr<discovery::IpRangeWalkSink> sink_;
  std::shared_ptr<Inbox> inbox_;
  bool running_ = false;
  bool stop_requested_ = false;

  QLineEdit* domain_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QCheckBox* only_online_ = nullptr;
  QCheckBox* empty_first_ = nullptr;
  QCheckBox* resolve_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace quorvane::ui
