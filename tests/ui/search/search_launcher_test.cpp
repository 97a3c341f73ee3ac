// The critical search launcher as a person uses it: the Scan Now state and
// its texts, the hosts memo, the examples, the wizard button, the "Office"
// warning and the confirmation.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "ui/search/modal_wait.h"
#include "ui/search/search_launcher.h"

using quorvane::SearchCriteriaForm;
using quorvane::ui::SearchLauncher;
using quorvane::testing::AnswerMessageBox;
using quorvane::testing::WhenModal;

// Each private slot is one QtTest case, run in declaration order by QTEST_MAIN at the end of the
// file; the launcher tests need no shared fixture, so every case builds its own SearchLauncher.
class SearchLauncherTest : public QObject {
  Q_OBJECT
 private slots:
  void scanStateFollowsTheCriteriaMemos();
  void hostsMemoCapitalisesTypedLettersAndKeepsEveryLine();
  void examplesReplaceTheSearchLines();
  void wizardLinesReplaceTheSearchLines();
  void scanNowWarnsAboutOfficeAndConfirms();
  void cancelAndEscapeDoNotConfirm();
  void formLinesAreKeptAsTyped_data();
  void formLinesAreKeptAsTyped();
};

// Open() runs the window's exec() and blocks, so each WhenModal check must be armed before the
// Open() call; its timer then fires from inside that exec() loop.
void SearchLauncherTest::scanStateFollowsTheCriteriaMemos() {
  SearchLauncher launcher("REFHOST");
  QVERIFY(!launcher.scanButton()->isEnabled());
  QCOMPARE(launcher.statusText(), QString("No scanning criteria has been assigned - scan disabled"));

  // Opening puts the local computer into the empty hosts memo and gives it
  // the focus; typing a search line enables the scan.
  bool seen = false;
  // The lambda captures `seen` by reference, so the test can tell that the checks really ran
  // inside exec() rather than Open() returning before the window came up.
  WhenModal<SearchLauncher>([&](SearchLauncher* w) {
    QCOMPARE(w->hostsMemo()->toPlainText(), QString("REFHOST"));
    QCOMPARE(w->focusWidget(), w->hostsMemo());
    QTest::keyClicks(w->searchMemo(), "acrobat");
    QVERIFY(w->scanButton()->isEnabled());
    QCOMPARE(w->statusText(), QString("One or more scanning criteria is available - scan enabled"));
    // Emptying the hosts memo alone does not refresh the state...
    w->hostsMemo()->clear();
    QVERIFY(w->scanButton()->isEnabled());
    // ...an edit of the exclude memo does.
    QTest::keyClicks(w->excludeMemo(), "x");
    QVERIFY(!w->scanButton()->isEnabled());
    QCOMPARE(w->statusText(), QString("No scanning criteria has been assigned - scan disabled"));
    seen = true;
    w->cancelButton()->click();
  });
  // Open() returns false because the window was left through the Cancel button; `seen` proves the
  // lambda body reached its end.
  QVERIFY(!launcher.Open());
  QVERIFY(seen);

  // The memos keep their text; the next opening refills the empty hosts memo
  // and recomputes the state.
  WhenModal<SearchLauncher>([](SearchLauncher* w) {
    // The hosts memo was emptied inside the first opening, so "REFHOST" here shows that the refill
    // happens on every opening whose hosts memo is empty.
    QCOMPARE(w->hostsMemo()->toPlainText(), QString("REFHOST"));
    QCOMPARE(w->searchMemo()->toPlainText(), QString("acrobat"));
    QVERIFY(w->scanButton()->isEnabled());
    w->cancelButton()->click();
  });
  // The result is not checked here; what matters is that the lambda's checks ran.
  launcher.Open();
}

// Typed letters go through key handling and come out upper-case ("pc1" becomes "PC1"), while
// insertPlainText bypasses it, so "pasted-host" keeps its lower case.
void SearchLauncherTest::hostsMemoCapitalisesTypedLettersAndKeepsEveryLine() {
  SearchLauncher launcher("LOCAL");
  launcher.show();
  launcher.hostsMemo()->clear();
  QTest::keyClicks(launcher.hostsMemo(), "pc1");
  QCOMPARE(launcher.hostsMemo()->toPlainText(), QString("PC1"));
  QTest::keyClick(launcher.hostsMemo(), Qt::Key_Return);
  QTest::keyClick(launcher.hostsMemo(), Qt::Key_Return);
  launcher.hostsMemo()->insertPlainText("pasted-host");  // as a paste does
  QCOMPARE(launcher.hostsMemo()->toPlainText(), QString("PC1\n\npasted-host"));
  // The two Return presses leave one empty line between the hosts, so Form() splits the memo into
  // three hosts, the middle one empty.
  const SearchCriteriaForm form = launcher.Form();
  // The empty line is a host of its own (it fails in the run, visibly).
  QCOMPARE(form.Hosts(), (std::vector<std::string>{"PC1", "", "pasted-host"}));
  // FirstHost() is the first line even when a later line is empty.
  QCOMPARE(form.FirstHost(), std::string("PC1"));
}

void SearchLauncherTest::examplesReplaceTheSearchLines() {
  SearchLauncher launcher("LOCAL");
  launcher.show();
  QCOMPARE(launcher.examples()->count(), 2);
  launcher.searchMemo()->setPlainText("mine");
  launcher.excludeMemo()->setPlainText("keep me");
  // Each example name in the combo box is paired with the search lines it must put in the search
  // memo.
  const struct {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {{"ACROBAT READER", {"acrobat", "adobe", "pdf"}}, {"WINZIP", {"winzip", "nico", "zip"}}};
  for (const auto& c : cases) {
    const int index = launcher.examples()->findText(c.name);
    QVERIFY(index >= 0);
    launcher.examples()->setCurrentIndex(index);
    // setCurrentIndex() alone does not emit QComboBox::activated, which Qt sends only for a user's
    // choice, so the test emits it by hand to stand in for that choice.
    emit launcher.examples()->activated(index);
    // "mine" is gone, so an example replaces the whole search memo rather than appending to it,
    // while the exclude memo keeps "keep me".
    QCOMPARE(launcher.Form().SearchLines(), c.lines);
    QCOMPARE(launcher.excludeMemo()->toPlainText(), QString("keep me"));
  }
}

void SearchLauncherTest::wizardLinesReplaceTheSearchLines() {
  SearchLauncher launcher("LOCAL");
  launcher.show();
  QVERIFY(!launcher.wizardButton()->isEnabled());  // no wizard to run

  std::vector<std::string> answer = {"contoso", "backup agent"};
  std::vector<std::string> asked_hosts;
  // The runner records the hosts it was given and returns `answer` by reference, so clearing
  // `answer` below changes what the second click receives.
  launcher.SetWizardRunner([&](const std::vector<std::string>& hosts) {
    asked_hosts = hosts;
    return answer;
  });
  launcher.hostsMemo()->setPlainText("PC1\nPC2");
  launcher.searchMemo()->setPlainText("old");
  QTest::mouseClick(launcher.wizardButton(), Qt::LeftButton);
  // The hosts memo "PC1\nPC2" reaches the wizard runner as one host per line.
  QCOMPARE(asked_hosts, (std::vector<std::string>{"PC1", "PC2"}));
  QCOMPARE(launcher.Form().SearchLines(), answer);

  // A wizard closed without lines leaves the memo alone.
  answer.clear();
  // With `answer` now empty, the memo keeps the lines from the first run.
  QTest::mouseClick(launcher.wizardButton(), Qt::LeftButton);
  QCOMPARE(launcher.Form().SearchLines(), (std::vector<std::string>{"contoso", "backup agent"}));
}

void SearchLauncherTest::scanNowWarnsAboutOfficeAndConfirms() {
  const struct {
    const char* search;
    bool warns;
  } cases[] = {{"officejet", true}, {"MS OFFICE", true}, {"acrobat", false}, {"\n", false}};
  for (const auto& c : cases) {
    SearchLauncher launcher("LOCAL");
    QString warning;
    // The message box answer is armed inside the launcher's modal callback and before the Scan
    // click, because the click opens the box modally and blocks until it is answered.
    WhenModal<SearchLauncher>([&](SearchLauncher* w) {
      w->searchMemo()->setPlainText(c.search);
      if (c.warns) AnswerMessageBox(QMessageBox::Ok, &warning);
      QTest::mouseClick(w->scanButton(), Qt::LeftButton);
    });
    QVERIFY2(launcher.Open(), c.search);  // the warning does not stop the scan
    // AnswerMessageBox fills `warning` only when a box appears, so an empty text means no warning
    // was shown.
    QCOMPARE(warning.isEmpty(), !c.warns);
    if (c.warns) QVERIFY(warning.startsWith("You got \"Office\" keyword in your search results!\r\n\r\n"));
  }
  // A blank search line counts: one empty line, which matches nothing.
  SearchCriteriaForm form{"PC1", "\n", ""};
  QVERIFY(form.ScanEnabled());
  QCOMPARE(form.SearchLines(), std::vector<std::string>{""});
  // Worked case: "PC1\n" gives {"PC1"} because a trailing break adds no line, "a\r\n\r\nb" gives
  // {"a", "", "b"}, and "x\r" gives {"x"}.
  const quorvane::SearchJobRequest request = quorvane::MakeSearchRequest({"PC1\n", "a\r\n\r\nb", "x\r"});
  QCOMPARE(request.hosts, std::vector<std::string>{"PC1"});
  QCOMPARE(request.criteria, (std::vector<std::string>{"a", "", "b"}));
  QCOMPARE(request.exclude, std::vector<std::string>{"x"});
  // save_as is left unset by MakeSearchRequest.
  QVERIFY(!request.save_as);
}

void SearchLauncherTest::cancelAndEscapeDoNotConfirm() {
  SearchLauncher launcher("LOCAL");
  launcher.searchMemo()->setPlainText("acrobat");
  // Clicking Scan Now closes the window as confirmed, so Open() returns true.
  WhenModal<SearchLauncher>([](SearchLauncher* w) { QTest::mouseClick(w->scanButton(), Qt::LeftButton); });
  QVERIFY(launcher.Open());
  WhenModal<SearchLauncher>([](SearchLauncher* w) { QTest::mouseClick(w->cancelButton(), Qt::LeftButton); });
  QVERIFY(!launcher.Open());
  // Escape sent to the launcher itself closes it the same way Cancel does.
  WhenModal<SearchLauncher>([](SearchLauncher* w) { QTest::keyClick(w, Qt::Key_Escape); });
  QVERIFY(!launcher.Open());
  // confirmed() reflects only the latest opening: the first opening was confirmed, but the two
  // openings that followed were not.
  QVERIFY(!launcher.confirmed());
}

// Each row pairs a memo text with the lines MemoLines must split it into; CR, LF and CRLF all end
// a line.
void SearchLauncherTest::formLinesAreKeptAsTyped_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("trailing break adds nothing") << "a\r\nb\r\n" << QStringList{"a", "b"};
  QTest::newRow("inner empty line kept") << "a\n\nb" << QStringList{"a", "", "b"};
  QTest::newRow("lone CR splits") << "a\rb" << QStringList{"a", "b"};
  QTest::newRow("blanks kept") << " a \n*?" << QStringList{" a ", "*?"};
  QTest::newRow("empty") << "" << QStringList{};
}

// The expected QStringList is turned into std::strings so it can be compared directly with
// MemoLines' result.
void SearchLauncherTest::formLinesAreKeptAsTyped() {
  QFETCH(QString, text);
  QFETCH(QStringList, lines);
  std::vector<std::string> expected;
  for (const QString& line : lines) expected.push_back(line.toStdString());
  QCOMPARE(quorvane::MemoLines(text.toStdString()), expected);
}

QTEST_MAIN(SearchLauncherTest)
#include "search_launcher_test.moc"
