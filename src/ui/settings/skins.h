#pragma once
// Skins: a named look of the whole program (a Qt style, a palette and an
// optional style sheet), each described by "<Name>.ini" in the skin folder.
#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

namespace quorvane::ui {

inline constexpr char kDefaultSkinName[] = "Neutral";

// The skin folder of a program in `program_dir`: "Skins" beside it; in a
// development build without one there, the skins of the source tree.
QString SkinFolderBeside(const QString& program_dir);
// $QUORVANE_SKINS_DIR, else the skin folder beside the running program.
QString DefaultSkinFolder();

class SkinManager {
 public:
  explicit SkinManager(QString folder = DefaultSkinFolder());

  // Names of the skins in the folder, sorted, without the ".ini".
  QStringList Available() const;
  bool Exists(const QString& name) const;

  // Applies `name` to the whole application; a skin that does not exist or
  // cannot be read falls back to "Neutral" (and to Qt's Fusion look when even
  // that is missing). Returns the name now active. Every change of the active
  // skin is reported to the change hook (the program stores the name).
  QString Apply(const QString& name);
  const QString& active() const { return active_; }

  // The colour of an enabled edit field in the active skin (white in light
  // skins); a disabled one takes the button face colour.
  QColor FieldColor() const;
  QColor ButtonFaceColor() const;

  void SetChangeHook(std::function<void(const QString&)> hook) { on_change_ = std::move(hook); }

  // The one manager of the running program.
  static SkinManager& Instance();

 private:
  bool ApplyFile(const QString& name);

  QString folder_;
  QString active_;
  std::function<void(const QString&)> on_change_;
};

}  // namespace quorvane::ui
