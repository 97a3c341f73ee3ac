/*
 * Finds the skin folder and turns a skin's ini file into the application's style, palette and
 * style sheet. DefaultSkinFolder prefers the environment variable, then the folder beside the
 * program. The manager lists and checks names against that folder. Apply tries the requested skin
 * through ApplyFile, then the default name, then bare Fusion with no sheet. It then records the
 * resulting name and calls the change hook when that name differs from the one before.
 */
#include "ui/settings/skins.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace quorvane::ui {

namespace {

// Pairs an ini key of the "Skin" group with the palette role it sets.
struct RoleName {
  const char* key;
  QPalette::ColorRole role;
};

// A key that is missing or holds no valid colour leaves that role at the style's standard colour.
constexpr RoleName kRoles[] = {
    {"Window", QPalette::Window},
    {"WindowText", QPalette::WindowText},
    {"Base", QPalette::Base},
    {"AlternateBase", QPalette::AlternateBase},
    {"ToolTipBase", QPalette::ToolTipBase},
    {"ToolTipText", QPalette::ToolTipText},
    {"PlaceholderText", QPalette::PlaceholderText},
    {"Text", QPalette::Text},
    {"Button", QPalette::Button},
    {"ButtonText", QPalette::ButtonText},
    {"BrightText", QPalette::BrightText},
    {"Highlight", QPalette::Highlight},
    {"HighlightedText", QPalette::HighlightedText},
    {"Link", QPalette::Link},
};

}  // namespace

QString SkinFolderBeside(const QString& program_dir) {
  const QString beside = QDir(program_dir).filePath("Skins");
  // An empty program_dir is rejected first, because QDir("") is the current directory and would
  // find a "Skins" folder wherever the program happens to be started.
  if (!program_dir.isEmpty() && QFileInfo(beside).isDir()) return beside;
#ifdef QUORVANE_SKINS_SOURCE_DIR
  // A development build runs from its build tree, where the source's skins
  // are at hand; a released program never looks there.
  return QStringLiteral(QUORVANE_SKINS_SOURCE_DIR);
#else
  // With an empty folder, Available lists nothing and Exists is false for every name, so Apply
  // ends on plain Fusion.
  return {};
#endif
}

QString DefaultSkinFolder() {
  const QByteArray env = qgetenv("QUORVANE_SKINS_DIR");
  // A non-empty variable wins even when it names no folder.
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  // applicationDirPath needs an application object. Without one the directory is empty, which
  // leaves only the development fallback.
  return SkinFolderBeside(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

SkinManager::SkinManager(QString folder) : folder_(std::move(folder)) {}

SkinManager& SkinManager::Instance() {
  // Built on the first call, with the default folder as it is at that moment.
  static SkinManager manager;
  return manager;
}

QStringList SkinManager::Available() const {
  QStringList names;
  if (folder_.isEmpty()) return names;
  // Only regular files matching "*.ini". completeBaseName drops just the last suffix, so
  // "Dark.blue.ini" lists as "Dark.blue".
  const QFileInfoList files = QDir(folder_).entryInfoList({"*.ini"}, QDir::Files, QDir::Name);
  for (const QFileInfo& f : files) names << f.completeBaseName();
  names.sort(Qt::CaseInsensitive);
  return names;
}

bool SkinManager::Exists(const QString& name) const {
  // A name is a file name in the skin folder, never a path.
  if (name.contains('/') || name.contains('\\') || name.startsWith('.')) return false;
  // The empty check stops a bare ".ini" file from passing as a skin.
  return !name.isEmpty() && !folder_.isEmpty() &&
         QFileInfo(QDir(folder_).filePath(name + ".ini")).isFile();
}

bool SkinManager::ApplyFile(const QString& name) {
  if (!Exists(name)) return false;
  QSettings ini(QDir(folder_).filePath(name + ".ini"), QSettings::IniFormat);
  // A file that exists but cannot be parsed fails here, and Apply moves on to the default skin.
  if (ini.status() != QSettings::NoError) return false;
  ini.beginGroup("Skin");
  // A missing Style key means Fusion; a style name Qt does not know also ends on Fusion at the
  // next step.
  const QString style_name = ini.value("Style", "Fusion").toString();
  QStyle* style = QStyleFactory::create(style_name);
  if (!style) style = QStyleFactory::create("Fusion");
  if (!style) return false;

  QApplication::setStyle(style);  // the application owns it from here
  // Starts from the new style's standard palette, so roles the file leaves out never keep colours
  // from the previous skin.
  QPalette palette = style->standardPalette();
  for (const RoleName& r : kRoles) {
    const QColor c(ini.value(r.key).toString());
    if (c.isValid()) palette.setColor(r.role, c);
  }
  // One colour serves the disabled group of the three text roles; every other disabled colour
  // stays the style's.
  const QColor disabled(ini.value("DisabledText").toString());
  if (disabled.isValid()) {
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(QPalette::Disabled, role, disabled);
    }
  }
  QApplication::setPalette(palette);

  // The sheet stays empty when there is no key or the file cannot be opened. Setting an empty
  // sheet still clears the previous skin's sheet. The file name is taken relative to the skin
  // folder.
  QString sheet;
  const QString sheet_file = ini.value("StyleSheet").toString();
  if (!sheet_file.isEmpty()) {
    QFile f(QDir(folder_).filePath(sheet_file));
    if (f.open(QIODevice::ReadOnly)) sheet = QString::fromUtf8(f.readAll());
  }
  qApp->setStyleSheet(sheet);
  return true;
}

// Example: Apply("Dark") without Dark.ini tries "Neutral". If that fails too, the look becomes
// Fusion with no sheet, yet the returned and active name is still "Neutral".
QString SkinManager::Apply(const QString& name) {
  QString applied = name;
  if (!ApplyFile(applied)) {
    applied = QString::fromLatin1(kDefaultSkinName);
    if (!ApplyFile(applied)) {
      if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        QApplication::setStyle(fusion);
        QApplication::setPalette(fusion->standardPalette());
      }
      qApp->setStyleSheet(QString());
    }
  }
  // The applied name is never empty, so the first Apply after construction always reports to a
  // hook that is set; later calls report only real changes.
  const bool changed = applied != active_;
  active_ = applied;
  if (changed && on_change_) on_change_(active_);
  return active_;
}

// Reads the live application palette, so it reflects whatever Apply last set, the Fusion fallback
// included.
QColor SkinManager::FieldColor() const { return QApplication::palette().color(QPalette::Active, QPalette::Base); }
QColor SkinManager::ButtonFaceColor() const {
  return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

}  // namespace quorvane::ui
