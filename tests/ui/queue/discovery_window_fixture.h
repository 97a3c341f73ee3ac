/*
 * Sets up a lab network of four hosts and wraps the lab platform in an instrumented platform. It
 * also makes settings in a temporary folder and shows an Execute Action window over all of them.
 * Members are declared in the order they must be built: the temporary folder comes first because
 * the lab and settings paths come from it, and the window comes last. The helpers below drive the
 * window as a person would, by typing hosts on its manual page and by finding entries of its queue
 * menu as it would open.
 */
#pragma once
// An Execute Action window on a small lab: PC1..PC3 answer at 10.0.0.1-3
// with Windows 7, DOWN (10.0.0.4) is offline. Start delays are zero and
// pings time out after a second, so the window's threads finish quickly.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "platform/lab_fixture.h"
#include "remote/connection_test_lab.h"
#include "settings/settings.h"
#include "support/file_util.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/queue/machine_queue_model.h"

namespace quorvane::test {

class ZeroDelay : public IRandomDelaySource {
 public:
  // Ignores both bounds and returns zero, so every delay drawn through the settings is none.
  int DrawMs(int, int) override { return 0; }
};

inline std::string WindowsKey() {
  // Registry export text in .reg form with CRLF line ends. It gives product name Windows 7
  // Professional, version 6.1, build 7601 and Service Pack 1, plus a Program Files (x86) entry,
  // and is stored as each online host's SOFTWARE hive.
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
         "\"ProductName\"=\"Windows 7 Professional\"\r\n"
         "\"CurrentVersion\"=\"6.1\"\r\n\"CurrentBuildNumber\"=\"7601\"\r\n"
         "\"CSDVersion\"=\"Service Pack 1\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
         "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\r\n\r\n";
}

struct DiscoveryWindowFixture {
  QTemporaryDir dir;
  // Built from dir, which is declared above it, so the path exists when the lab is written.
  testing::LabBuilder lab{std::filesystem::path(dir.filePath("lab").toStdString())};
  std::unique_ptr<platform::lab::LabPlatform> lab_platform;
  // Declared after lab_platform, so it is destroyed before the platform it is built on.
  std::unique_ptr<testing::InstrumentedPlatform> platform;
  TSettings settings{dir.filePath("storage").toStdString()};
  // Declared after settings, so it is destroyed first; the destructor detaches it from settings so
  // settings never holds a pointer to a destroyed object.
  ZeroDelay zero;
  std::unique_ptr<ui::ExecuteActionDialog> window;

  // `latency_ms` slows every call on PC1..PC3 (a query that would hang).
  explicit DiscoveryWindowFixture(int latency_ms = 0) {
    testing::WriteNetwork(lab, {"PC1", "PC2", "PC3", "DOWN"});
    int n = 1;
    for (const char* h : {"PC1", "PC2", "PC3"}) {
      testing::WriteHost(lab, h, R"({"latency_ms": )" + std::to_string(latency_ms) +
                                     R"(, "ipv4": ["10.0.0.)" + std::to_string(n++) + R"("], "ipv6": []})");
      lab.Reg(h, "SOFTWARE.reg", WindowsKey());
    }
    // DOWN is in the network and has an address but is marked offline, so it is the host that must
    // not answer.
    testing::WriteHost(lab, "DOWN", R"({"online": false, "ipv4": ["10.0.0.4"], "ipv6": []})");
    lab_platform = lab.Open();
    platform = std::make_unique<testing::InstrumentedPlatform>(*lab_platform);
    // These settings are made before the window is constructed from them.
    settings.SetInteger(SettingKey::kPingResponse, 1);
    settings.SetInteger(SettingKey::kMaxExecuteThreads, 2);
    settings.SetDelaySource(&zero);
    // The config folder is created before it is handed to the window; the Saved Files folder is
    // not created here.
    std::filesystem::create_directories(PathFromUtf8(dir.filePath("config").toStdString()));
    // No settings store is passed, and the instrumented platform lets tests read what was sent,
    // such as EchoedAddresses().
    window = std::make_unique<ui::ExecuteActionDialog>(settings, nullptr, platform.get());
    window->SetProgramFolders(PathFromUtf8(dir.filePath("config").toStdString()),
                              PathFromUtf8(dir.filePath("Saved Files").toStdString()));
    window->show();
  }
  // The window is dropped first, while the delay source is still attached and alive.
  ~DiscoveryWindowFixture() {
    window.reset();
    settings.SetDelaySource(nullptr);
  }

  // Returns one column's text from every top-level row, top to bottom; an empty queue gives an
  // empty list.
  QStringList Column(int column) const {
    QStringList out;
    for (int i = 0; i < window->queue_list()->topLevelItemCount(); ++i)
      out << window->queue_list()->topLevelItem(i)->text(column);
    return out;
  }
};

// Adds hosts through the manual page as typed (no ping, no look-up).
inline void TypeHosts(ui::ExecuteActionDialog& w, const QString& domain, const QStringList& names) {
  // Index 1 of the selector is the manual page. Both fields are cleared so text from an earlier
  // call is not added again.
  w.selector()->setCurrentIndex(1);
  w.manual_domain()->clear();
  w.manual_names()->clear();
  QTest::keyClicks(w.manual_domain(), domain);
  for (const QString& name : names) {
    QTest::keyClicks(w.manual_names(), name);
    QTest::keyClick(w.manual_names(), Qt::Key_Return);
  }
  QTest::mouseClick(w.manual_add(), Qt::LeftButton);
}

// The entry `text` of the queue menu's submenu `submenu`, as it is when the
// menu opens.
inline QAction* QueueMenuEntry(ui::ExecuteActionDialog& w, const QString& submenu, const QString& text) {
  // Builds a fresh menu on each call, so the enabled state of each entry matches the queue and
  // selection at that moment. The menu is marked to delete itself when closed.
  QMenu* menu = w.BuildQueueMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (QAction* a : menu->actions()) {
    // Only a top-level action with exactly this text that owns a submenu is searched. The first
    // entry with equal text is returned; otherwise the result is nullptr.
    if (a->text() != submenu || !a->menu()) continue;
    for (QAction* e : a->menu()->actions())
      if (e->text() == text) return e;
  }
  return nullptr;
}

}  // namespace quorvane::test
