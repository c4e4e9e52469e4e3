// The station window driven through its widgets on the emulated demo station (four
// drives, the fourth failing pre-format), in both programs.
#include <QAccessible>
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDockWidget>
#include <QHeaderView>
#include <QScreen>
#include <QStatusBar>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/gui/dialogs.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_operator.h"
#include "app/gui/qt_ui_loop.h"
#include "app/gui/station_dock.h"
#include "app/gui/title_form.h"
#include "app/gui/widgets.h"
#include "app/platform_host.h"
#include "run/main_form.h"
#include "sim/station.h"
#include "gui/window_harness.h"

using namespace stampline;
using namespace stampline::gui;
using namespace stampline::gui::test;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(stampline::Flavor)


class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Every `_data` slot calls this shared table, so each paired test runs twice: once with the
    // SATA program and once with the USB one. The row names "sata" and "usb" label the two runs in
    // the test output.
    static void flavors() {
        QTest::addColumn<Flavor>("flavor");
        QTest::newRow("sata") << Flavor::Sata;
        QTest::newRow("usb") << Flavor::Usb;
    }

private Q_SLOTS:
    // Qt Test calls `cleanup` after every test function and after every data row of it.
    // `DropPendingAnswers` therefore runs between tests, and between the SATA and USB runs of the
    // same test.
    void cleanup() { DropPendingAnswers(); }
    void startRunsEveryDrive_data() { flavors(); }
    // Runs one full production pass and checks every row of the list. Three rows pass, one fails
    // and the other eight stay empty, and each is checked for colour and font. Yield, progress,
    // page state, focus and the log are checked too.
    void startRunsEveryDrive() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        // The expected title differs between the two runs only in the word SATA or USB, taken from
        // the data row. The trailing space is part of the expected string.
        QCOMPARE(s.window->windowTitle(),
                 QString::fromLatin1("Vantrel K8x %1 M.P. Tool B.2.2 ").arg(flavor == Flavor::Sata ? "SATA" : "USB"));
        auto* start = s.find<QPushButton>("ExecuteBtn");
        QVERIFY(start->isEnabled());
        // On the production page START's accessible name is plain "START". `startSaysWhatItDoes`
        // shows how it changes on the RD page.
        QCOMPARE(start->accessibleName(), QStringLiteral("START"));

        // Since the click returns only after the run, every check below reads final results
        // without waiting.
        s.click("ExecuteBtn");  // returns when every worker has ended

        // The list always has twelve rows, one per slot, whether or not a drive sits there. Row r
        // shows port number r + 1 in column 0, so row 0 reads "1" and row 11 reads "12".
        QCOMPARE(s.list()->rowCount(), 12);
        int passed = 0, failed = 0;
        for (int r = 0; r < 12; ++r) {
            QCOMPARE(s.cell(r, 0), QString::number(r + 1));
            // Column 10 holds the status. A failure reads "Fail (" followed by an error code, as
            // in "Fail (C00)".
            const QString status = s.cell(r, 10);
            QFont font = s.list()->item(r, 10)->font();
            if (status == "Pass") {
                ++passed;
                // A pass is drawn bold in pure blue (0, 0, 255) and a failure bold in pure red
                // (255, 0, 0). Any other status must be empty, so a leftover intermediate text
                // such as "Running" fails the test and is printed by `QVERIFY2`.
                QCOMPARE(s.list()->item(r, 10)->foreground().color(), QColor(0, 0, 255));
                QVERIFY(font.bold());
                // A passing drive must also show as identified, with "YES" in column 1.
                QCOMPARE(s.cell(r, 1), QStringLiteral("YES"));
            } else if (status.startsWith("Fail (")) {
                ++failed;
                QCOMPARE(s.list()->item(r, 10)->foreground().color(), QColor(255, 0, 0));
                QVERIFY(font.bold());
            } else {
                QVERIFY2(status.isEmpty(), qPrintable(status));
            }
            // "YES" is drawn black; the port caption keeps the list's own font.
            if (s.cell(r, 1) == "YES") {
                QCOMPARE(s.list()->item(r, 1)->foreground().color(), QColor(0, 0, 0));
                QVERIFY(!s.list()->item(r, 1)->font().bold());
            }
            // The port-number column is never bold, in any row.
            QVERIFY(!s.list()->item(r, 0)->font().bold());
        }
        // The demo station has four drives and the fourth fails pre-format, giving three passes
        // and one failure. The yield box shows passed / total, so "3 / 4".
        QCOMPARE(passed, 3);
        QCOMPARE(failed, 1);
        QCOMPARE(s.cell(s.row_where_status_starts("Fail"), 10), QStringLiteral("Fail (C00)"));
        QCOMPARE(s.find<QLineEdit>("YieldEdit")->text(), QStringLiteral("3 / 4"));
        // After the run the progress bar stays visible at 100 and its text label reads "100%".
        QCOMPARE(s.find<QProgressBar>("ProgressBar1")->value(), 100);
        QVERIFY(s.find<QProgressBar>("ProgressBar1")->isVisible());
        QCOMPARE(s.find<QLabel>("ProgressText")->text(), QStringLiteral("100%"));
        // Every page was disabled during the run and enabled again; the current page never
        // moved, so the next START is again a production run.
        auto* pages = s.find<QTabWidget>("PageControl1");
        // Both the widget and the model's `ActivePage` must still be 0, the production page. START
        // acts on that value, as the `pageRules` test shows.
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(s.form->form().ActivePage, 0);
        for (int i = 0; i < pages->count(); ++i) QVERIFY(pages->widget(i)->isEnabled());
        QVERIFY(start->isEnabled());
        // Focus returns to START after the run, so a second Enter starts another run. The
        // `keyboard` test relies on this.
        QCOMPARE(s.window->focusWidget(), static_cast<QWidget*>(start));
        // The run was logged.
        QVERIFY(ReadFile(s.form->log().current()).find("Pass") != std::string::npos);
    }

    // Each row: an operator action on a widget, then what the model and the widgets show.
    void pageRules_data() { flavors(); }
    // The cases run in order on one station, and each starts from the state the previous one left.
    // For example, the Format case ticks Download Program back on, and the Firmware case depends
    // on SATA being tickable. Reordering or removing a row can change what later rows see.
    void pageRules() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        auto& m = s.form->form();
        struct Case {
            const char* what;
            std::function<void()> act;
            std::function<bool()> holds;
        };
        // The helpers work through the widgets rather than the model, so every change passes
        // through the same signals an operator's input would.
        auto box = [&](const char* name) { return s.find<QCheckBox>(name); };
        auto edit = [&](const char* name) { return s.find<QLineEdit>(name); };
        // Puts the cursor at the end without selecting, then types the keys one at a time. Each
        // keystroke then meets the edit's filtering individually, which the VID and Firmware cases
        // depend on.
        auto type = [&](const char* name, const char* keys) {
            QLineEdit* e = edit(name);
            e->setFocus();
            e->end(false);
            QTest::keyClicks(e, QString::fromLatin1(keys));
        };
        // Clears by selecting all and pressing Backspace rather than calling `setText`, so the
        // clearing is also a key event.
        auto clear = [&](const char* name) {
            QLineEdit* e = edit(name);
            e->setFocus();
            e->selectAll();
            QTest::keyClick(e, Qt::Key_Backspace);
        };
        // Clicks only when the box is not already in the wanted state. That makes `tick(name, on)`
        // repeatable, and each real change still goes through a click.
        auto tick = [&](const char* name, bool on) {
            if (box(name)->isChecked() != on) box(name)->click();
        };
        // Collects each message box shown during the cases as "title: text", for the volume-label
        // case to check.
        QStringList messages;
        // Worked examples in the rows. "a1g-bcd9" in VID keeps a and 1, drops g and the dash,
        // keeps b and c, then drops d and 9 at the four-digit limit, giving "A1BC". "123456789X"
        // in Firmware Version fills "12345678"; 9 then replaces the eighth character, and X
        // replaces it again, giving "1234567X".
        const Case cases[] = {
            {"Pre-Format ticks and locks Download Program",
             [&] { tick("PreFormatChkBox", false); tick("DownloadChkBox", false); tick("PreFormatChkBox", true); },
             [&] { return box("DownloadChkBox")->isChecked() && !box("DownloadChkBox")->isEnabled() && m.DownloadChkBox.Checked; }},
            {"clearing Pre-Format leaves Download Program ticked and usable",
             [&] { tick("PreFormatChkBox", false); },
             [&] { return box("DownloadChkBox")->isChecked() && box("DownloadChkBox")->isEnabled(); }},
            {"Download Program off disables SATA and USB, which keep their ticks",
             [&] { tick("DownloadChkBox", false); },
             [&] { return !box("SataBinChk")->isEnabled() && !box("UsbBinChk")->isEnabled() &&
                          box("SataBinChk")->isChecked() == m.SataBinChk.Checked; }},
            {"Format off disables the label and the file-system box",
             [&] { tick("DownloadChkBox", true); tick("FormatChkBox", false); },
             [&] { return !edit("VolumeLabeledEdit")->isEnabled() && !s.find<QComboBox>("FmtTypeComboBox")->isEnabled(); }},
            {"VID takes hexadecimal digits, upper-cased, at most four",
             [&] { tick("UsbBinChk", true); clear("VendorIDEdit"); type("VendorIDEdit", "a1g-bcd9"); },
             [&] { return edit("VendorIDEdit")->text() == "A1BC" && m.ini.VID == "A1BC"; }},
            {"a ninth character in Firmware Version replaces the eighth",
             [&] { tick("SataBinChk", true); clear("FirmwareVerEdit"); type("FirmwareVerEdit", "123456789X"); },
             [&] { return edit("FirmwareVerEdit")->text() == "1234567X"; }},
            {"a backslash never enters the model number",
             [&] { clear("ModelNumEdit"); type("ModelNumEdit", "K8\\X"); },
             [&] { return edit("ModelNumEdit")->text() == "K8X" && m.ModelNumEdit.Text == "K8X"; }},
            {"a twelve-character volume label is cut to eleven with its message",
             [&] {
                 // The label edit is enabled only while Format is ticked, and the earlier Format
                 // case left it unticked.
                 tick("FormatChkBox", true);
                 clear("VolumeLabeledEdit");
                 // The handler is registered before typing because the message box opens partway
                 // through the keystrokes. It records the box's title and text, then accepts it.
                 WhenModal([&](QWidget* w) {
                     auto* b = qobject_cast<QMessageBox*>(w);
                     messages << b->windowTitle() + ": " + b->text();
                     b->accept();
                 });
                 // Twelve keys: the twelfth, L, is cut, leaving "ABCDEFGHIJK", and the message box
                 // opens.
                 type("VolumeLabeledEdit", "ABCDEFGHIJKL");
             },
             [&] { return edit("VolumeLabeledEdit")->text() == "ABCDEFGHIJK" &&
                          messages.contains("Message: FAT32 only support Volume label 11 characters!"); }},
            {"Rebuild bad block mark enables Close AP after Rebuild",
             [&] { s.find<QRadioButton>("ClaimNewChk")->click(); },
             [&] { return m.ClaimNewChk.Checked && box("RebuildCloseChk")->isEnabled(); }},
            {"Get Def. Table disables it again",
             [&] { s.find<QRadioButton>("GetDefTabChk")->click(); },
             [&] { return m.GetDefTabChk.Checked && !box("RebuildCloseChk")->isEnabled(); }},
            {"the channel box updates the flash summary",
             [&] {
                 // `setCurrentIndex` on its own does not emit `activated`, which Qt emits only for
                 // a user's choice. The test therefore emits it explicitly to reach whatever the
                 // window connects to that signal.
                 auto* c = s.find<QComboBox>("FlashChanCmBx");
                 c->setCurrentIndex(0);
                 Q_EMIT c->activated(0);
             },
             [&] { return edit("FlashInfoEdit")->text().contains(QString::fromLatin1(", Channel: %1,").arg(m.channel_choices[0])); }},
        };
        // Each case acts, then its check must hold. The case's `what` text becomes the failure
        // message.
        for (const auto& c : cases) {
            c.act();
            QVERIFY2(c.holds(), c.what);
        }
        // The USB program never offers the SATA interface test.
        QCOMPARE(box("Fun3ChkBox")->isEnabled(), flavor == Flavor::Sata);
        // The operator's page choice is what START acts on.
        auto* pages = s.find<QTabWidget>("PageControl1");
        // The tab is chosen by clicking the centre of tab 4 in the tab bar, as an operator would,
        // rather than through `setCurrentIndex`. The model's `ActivePage` must follow the click.
        QTabBar* bar = pages->findChild<QTabBar*>();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
        QCOMPARE(m.ActivePage, 4);
    }

    // Screen readers and desktop automation see the same window: every control by its
    // caption, START pressed through its action, the list's cells read back.
    void accessibility_data() { flavors(); }
    // Checks the window through Qt's accessibility layer. It covers every named control's name,
    // the disabled state of the SATA test, pressing START through its action, and reading the
    // results back as a table.
    void accessibility() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        for (QWidget* w : s.window->findChildren<QWidget*>()) {
            // Only widgets the window named are checked; Qt's unnamed internal widgets are
            // skipped.
            if (w->objectName().isEmpty()) continue;  // Qt's own parts (scroll buttons, viewports)
            // Only buttons, line edits and combo boxes are checked; labels and containers are left
            // out.
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w))
                continue;
            if (w->parent() && qobject_cast<QComboBox*>(w->parent())) continue;  // a combo box's own editor
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            // A name made only of spaces counts as missing. The widget's object name is printed on
            // failure.
            QVERIFY2(a && !a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(w->objectName()));
        }
        // The SATA interface test is listed in both programs; the USB one shows it unavailable.
        QAccessibleInterface* sata_test = QAccessible::queryAccessibleInterface(s.find<QCheckBox>("Fun3ChkBox"));
        QVERIFY(sata_test);
        // The box is reachable in both programs; only in the USB one must its accessible state
        // report disabled.
        QCOMPARE(bool(sata_test->state().disabled), flavor == Flavor::Usb);
        // A depth-first search of the accessible tree for a Button named "START". It is declared
        // as a `std::function` so the lambda can call itself.
        std::function<QAccessibleInterface*(QAccessibleInterface*)> find_start = [&](QAccessibleInterface* node) -> QAccessibleInterface* {
            if (node->role() == QAccessible::Button && node->text(QAccessible::Name) == "START") return node;
            for (int i = 0; i < node->childCount(); ++i)
                if (QAccessibleInterface* hit = find_start(node->child(i))) return hit;
            return nullptr;
        };
        QAccessibleInterface* start = find_start(QAccessible::queryAccessibleInterface(s.window.get()));
        QVERIFY(start);
        QVERIFY(start->actionInterface());
        // Pressing through the action interface does not wait for the run the way `s.click` does.
        // The next line therefore polls until START has reported `Ran` and no run is in progress,
        // for up to 20 s.
        start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY_WITH_TIMEOUT(s.form->last_start() == run::StartOutcome::Ran && !s.form->RunInProgress(), 20000);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(s.list());
        QVERIFY(list && list->tableInterface());
        QAccessibleTableInterface* table = list->tableInterface();
        // Twelve rows and eleven columns, 0 through 10, where column 10's header is the status
        // caption checked next.
        QCOMPARE(table->rowCount(), 12);
        QCOMPARE(table->columnCount(), 11);
        QCOMPARE(table->columnDescription(10), QStringLiteral("Status (Error Code)"));
        // Counts cells in column 10 whose accessible name is "Pass". `QTRY_COMPARE` calls it
        // repeatedly until it returns 3 or times out.
        auto passed = [&] {
            int n = 0;
            QAccessibleTableInterface* t = QAccessible::queryAccessibleInterface(s.list())->tableInterface();
            for (int r = 0; r < t->rowCount(); ++r) {
                QAccessibleInterface* c = t->cellAt(r, 10);
                n += c && c->text(QAccessible::Name) == "Pass";
            }
            return n;
        };
        QTRY_COMPARE(passed(), 3);
    }

    void productionLock_data() { flavors(); }
    // Before the window opens, the settings file's `MPVersion=0` is rewritten to `MPVersion=1`.
    // The window then starts locked: every page disabled, Save disabled, Load still enabled and
    // the "RD Version" box shown.
    void productionLock() {
        QFETCH(Flavor, flavor);
        Station s(flavor, [](const fs::path& dir) { ReplaceInFile(dir / "Stampline.ini", "MPVersion=0", "MPVersion=1"); });
        auto* pages = s.find<QTabWidget>("PageControl1");
        auto* rd = s.find<QCheckBox>("RDCheck");
        auto* save = s.find<QPushButton>("INISaveBtn");
        // Returns true only when every page's enabled state equals `enabled`; one mismatching page
        // makes it false.
        auto all_pages = [&](bool enabled) {
            for (int i = 0; i < pages->count(); ++i)
                if (pages->widget(i)->isEnabled() != enabled) return false;
            return true;
        };
        QVERIFY(rd->isVisible());
        QVERIFY(all_pages(false));
        QVERIFY(!save->isEnabled());
        QVERIFY(s.find<QPushButton>("INILoadBtn")->isEnabled());

        bool masked = false;
        QString caption;
        // Registers a handler that fills in and accepts the password dialog, recording whether the
        // text is masked and what the caption is. `password` is captured by value, copying the
        // pointer to the string literal. That keeps it valid after `answer` returns, which a
        // reference to the parameter would not.
        auto answer = [&](const char* password) {
            WhenModal([&, password](QWidget* w) {
                auto* input = qobject_cast<QInputDialog*>(w);
                QVERIFY(input);
                masked = input->textEchoMode() == QLineEdit::Password;
                caption = input->windowTitle();
                input->setTextValue(QString::fromLatin1(password));
                input->accept();
            });
        };
        answer("vexdorp!");
        // Clicks near the box's left edge at half its height, so the click lands on the box
        // itself.
        QTest::mouseClick(rd, Qt::LeftButton, {}, QPoint(8, rd->height() / 2));
        QVERIFY(masked);
        QCOMPARE(caption, QStringLiteral("Please Input the Password"));
        QVERIFY(!rd->isChecked());  // the wrong password unticks "RD Version"
        // The rejected password leaves every page locked.
        QVERIFY(all_pages(false));

        answer("vexdorp");
        QTest::mouseClick(rd, Qt::LeftButton, {}, QPoint(8, rd->height() / 2));
        QVERIFY(rd->isChecked());
        // The accepted password unlocks every page and enables Save.
        QVERIFY(all_pages(true));
        QVERIFY(save->isEnabled());
        // Unlocked pages do not bring the SATA interface test into the USB program.
        QCOMPARE(s.find<QCheckBox>("Fun3ChkBox")->isEnabled(), flavor == Flavor::Sata);

        // A third click unticks "RD Version". No answer is registered for it, and the pages and
        // Save lock again.
        QTest::mouseClick(rd, Qt::LeftButton, {}, QPoint(8, rd->height() / 2));
        QVERIFY(all_pages(false));
        QVERIFY(!save->isEnabled());
    }

    void loadAndSaveIni_data() { flavors(); }
    // Saves the settings through the save dialog, loads them back through the open dialog after
    // editing the file, then cancels a load. Each step checks which file the model and the file
    // box now name.
    void loadAndSaveIni() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        auto& m = s.form->form();
        const fs::path saved = s.dir / "line-b.ini";
        // The save dialog must be in save mode and offer an `*.ini` filter. The name is chosen
        // without an extension, so the file must appear as `line-b.ini`.
        WhenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            QVERIFY(dialog->nameFilters().join(";").contains("*.ini"));
            dialog->selectFile(QString::fromStdString((s.dir / "line-b").string()));  // the extension is added
            static_cast<QDialog*>(dialog)->accept();
        });
        s.click("INISaveBtn");
        QVERIFY(fs::exists(saved));
        // The model now names the saved file as its settings file.
        QCOMPARE(m.SettingsFile, saved);
        // The box names the file that START writes from now on.
        QCOMPARE(s.find<QLineEdit>("INIFileEdit")->text(), QStringLiteral("line-b.ini"));
        // Only the SATA program keeps a SATA-test setting.
        QCOMPARE(ReadFile(saved).find("EnSataTest=") != std::string::npos, flavor == Flavor::Sata);

        // Another station's label, loaded back through the open dialog.
        SetKey(saved, "DiskLabel", "LINEB");
        // `SetKey` edits the saved file directly. This line confirms the key is written before the
        // file is loaded back.
        QVERIFY(ReadFile(saved).find("DiskLabel=LINEB") != std::string::npos);
        WhenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
            dialog->selectFile(QString::fromStdString(saved.string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        s.click("INILoadBtn");
        // The label from the loaded file reaches the widget. The file box still names `line-b.ini`
        // because that is the file just loaded.
        QCOMPARE(s.find<QLineEdit>("VolumeLabeledEdit")->text(), QStringLiteral("LINEB"));
        QCOMPARE(s.find<QLineEdit>("INIFileEdit")->text(), QStringLiteral("line-b.ini"));

        // Cancelled: nothing changes.
        WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        s.click("INILoadBtn");
        QCOMPARE(m.SettingsFile, saved);
    }

    void errorAndDeviceDialogs_data() { flavors(); }
    // After one run, a double-click on the failed row opens the error report and a double-click on
    // a passed row opens the device dialog. The tests check what each dialog shows and that an
    // empty row opens nothing.
    void errorAndDeviceDialogs() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        s.click("ExecuteBtn");
        // Both a failed and a passed row must exist. The station's three passes and one failure
        // guarantee this, as `startRunsEveryDrive` shows.
        const int failed = s.row_where_status_starts("Fail");
        const int passed = s.row_where_status_starts("Pass");
        QVERIFY(failed >= 0 && passed >= 0);

        QString report, title;
        QString copied;
        // The first double-click's handler presses Copy, reads the clipboard, then presses Close.
        WhenModal([&](QWidget* w) {
            QTest::mouseClick(w->findChild<QPushButton*>("CopyBtn"), Qt::LeftButton);
            copied = QGuiApplication::clipboard()->text();
            QTest::mouseClick(w->findChild<QPushButton*>("CloseBtn"), Qt::LeftButton);
        });
        s.double_click_row(failed);
        // After Close, the window must no longer have an `ErrorForm` child.
        QVERIFY(!s.window->findChild<QDialog*>("ErrorForm"));  // "Close" closed it
        // The report names its drive, in the title and on the clipboard.
        const QString failed_name =
            QStringLiteral("Port %1, S/N %2").arg(failed + 1).arg(s.cell(failed, 2));
        // The copied text starts with the drive's name, then a newline and the cause. Port is the
        // row plus one, so a failure on row 3 reads "Port 4, S/N" followed by column 2 of that
        // row.
        QVERIFY2(copied.startsWith(failed_name + "\nNumber of bad block is over defect ratio:"), qPrintable(copied));

        // The second double-click opens the same report but accepts it instead, capturing the
        // title and the memo text.
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            report = w->findChild<QPlainTextEdit*>("Memo1")->toPlainText();
            qobject_cast<QDialog*>(w)->accept();
        });
        s.double_click_row(failed);
        QCOMPARE(title, "Error - " + failed_name);
        QVERIFY2(report.contains("Number of bad block is over defect ratio:"), qPrintable(report));
        QVERIFY2(report.contains("Total bad block number ("), qPrintable(report));

        // The device dialog for a passed drive: model, serial, capacity and firmware info are read
        // from its edits.
        QString model, serial, capacity, info;
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            model = w->findChild<QLineEdit*>("ModNumEdit")->text();
            serial = w->findChild<QLineEdit*>("SNEdit")->text();
            capacity = w->findChild<QLineEdit*>("CapEdit")->text();
            info = w->findChild<QLineEdit*>("FWInfoEdit")->text();
            qobject_cast<QDialog*>(w)->accept();
        });
        s.double_click_row(passed);
        QCOMPARE(title, QStringLiteral("Vantrel M.P. Tool Manual Setting - Port %1, S/N %2").arg(passed + 1).arg(s.cell(passed, 2)));
        QVERIFY(!model.isEmpty() && model != "Fail");
        // Capacity must end in " MB" and must not be "0 MB".
        QVERIFY2(capacity.endsWith(" MB") && capacity != "0 MB", qPrintable(capacity));
        // Firmware info is at most 41 characters and is not the failure text.
        QVERIFY(info.size() <= 41 && info != "Get FW Info fail!");
        // The USB program leaves the serial field empty; the SATA one must show a real serial.
        if (flavor == Flavor::Usb) QVERIFY(serial.isEmpty());
        else QVERIFY(!serial.isEmpty() && serial != "Fail");

        // An empty row opens nothing.
        bool opened = false;
        WhenModal([&](QWidget* w) { opened = true; qobject_cast<QDialog*>(w)->reject(); });
        // Row 11 holds no drive, since only four drives are present. The 30 ms wait gives a dialog
        // time to appear before `opened` is checked.
        s.double_click_row(11);
        QTest::qWait(30);
        QVERIFY(!opened);
        QApplication::processEvents();
    }

    void flashAutoDetect_data() { flavors(); }
    // Checks the flash page's indicator circle and its auto-detect button. A wrong password must
    // leave the circle grey, and detection must fill the result dialog, turn the circle green and
    // write the flash name to `Stampline.ini`.
    void flashAutoDetect() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        auto* detect = s.find<QPushButton>("FlashAutoDetectBtn");
        // Switches to page 1 so the detect button is visible.
        s.find<QTabWidget>("PageControl1")->setCurrentIndex(1);
        QVERIFY(detect->isVisible());
        auto* circle = s.window->findChild<FlashDetectCircle*>("Shape1");
        QVERIFY(circle && !circle->green());
        // The circle asks for the password first.
        QStringList shown;
        // The password handler registers the message-box handler from inside itself. The second
        // handler is then in place before the "Password Fail!" box opens after the password dialog
        // closes.
        WhenModal([&](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            QVERIFY(input && input->textEchoMode() == QLineEdit::Password);
            input->setTextValue("nope");
            input->accept();
            WhenModal([&](QWidget* m) {
                shown << qobject_cast<QMessageBox*>(m)->text();
                qobject_cast<QDialog*>(m)->accept();
            });
        });
        QTest::mouseClick(circle, Qt::LeftButton, {}, QPoint(8, 8));
        // `QTRY_COMPARE` waits, because the failure message may still be pending when the click
        // returns. It must be the only message shown.
        QTRY_COMPARE(shown, QStringList{"Password Fail!"});
        QVERIFY(!circle->green());
        QString title, vendor, type, current;
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            vendor = w->findChild<QLineEdit*>("VendorEdit")->text();
            type = w->findChild<QLineEdit*>("TypeEdit")->text();
            current = w->findChild<QLineEdit*>("DrvCurrentEdit")->text();
            QTest::mouseClick(w->findChild<QPushButton*>("FormCloseBtn"), Qt::LeftButton);
        });
        QTest::mouseClick(detect, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Flash Auto Detect Result"));
        // The vendor shown must match the model's vendor box text.
        QCOMPARE(vendor, QString::fromStdString(s.form->form().FlashVendorCmbx.Text()));
        // The type text must contain the "  /  " separator (two spaces either side) and an " (x"
        // part.
        QVERIFY(type.contains("  /  ") && type.contains(" (x"));
        QVERIFY(current.endsWith("mA"));
        QVERIFY(circle->green());
        // Detection writes the model's `FlashName` into `Stampline.ini` in the station's
        // directory.
        QVERIFY(ReadFile(s.dir / "Stampline.ini").find("FlashName=" + s.form->form().ini.FlashName) != std::string::npos);
    }

    // Exercises the serial-number dialog on its own, without a station, once for each of three
    // inputs.
    void serialNumberDialog() {
        struct Case {
            int layout;
            const char* keys[3];
            const char* composed;
        };
        // The expected results show the rules. With layout 2, "ab-c$defghij" loses the dash and
        // the dollar sign, is upper-cased and cut to seven; "12345" is cut to four; the three
        // parts join as "ABCDEFG-1234-X". With layout 1, "wo-1" and "sn7" join as typed, giving
        // "wo-1sn7".
        const Case cases[] = {
            {2, {"abc", "", "12"}, "ABC12"},
            {2, {"ab-c$defghij", "12345", "x"}, "ABCDEFG-1234-X"},  // refused keys, cut lengths
            {1, {"wo-1", "sn7", nullptr}, "wo-1sn7"},
        };
        for (const auto& c : cases) {
            TitleForm dialog(c.layout);
            dialog.show();
            const char* names[3] = {"Edit1", "Edit2", "Edit3"};
            // Layout 1 has the `WOEdit` and `SNEdit` fields. The others have `Edit1` through
            // `Edit3`, each receiving the matching key string.
            if (c.layout == 1) {
                QTest::keyClicks(dialog.findChild<QLineEdit*>("WOEdit"), c.keys[0]);
                QTest::keyClicks(dialog.findChild<QLineEdit*>("SNEdit"), c.keys[1]);
            } else {
                for (int i = 0; i < 3; ++i) QTest::keyClicks(dialog.findChild<QLineEdit*>(names[i]), c.keys[i]);
            }
            // Clicks the Auto Increase box. The result's `AutoIncrease` is then expected true, so
            // a dialog built from a bare layout number opens with the box unticked.
            QTest::mouseClick(dialog.findChild<QCheckBox*>("SNChkBx"), Qt::LeftButton, {}, QPoint(6, 6));
            QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
            // After OK, `result()` must hold a value carrying the composed text.
            QVERIFY(dialog.result());
            QCOMPARE(QString::fromStdString(dialog.result()->Text), QString::fromLatin1(c.composed));
            QVERIFY(dialog.result()->AutoIncrease);
        }
        // "Auto Increase" opens as the settings have it.
        for (bool on : {false, true}) {
            // Built from a settings model, the box opens ticked exactly when `on` is true. OK
            // without touching it keeps that value.
            TitleForm dialog(settings::SerialDialogModel(2, on));
            QCOMPARE(dialog.findChild<QCheckBox*>("SNChkBx")->isChecked(), on);
            QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
            QCOMPARE(dialog.result()->AutoIncrease, on);
        }
        TitleForm cancelled(2);
        cancelled.show();
        QTest::keyClicks(cancelled.findChild<QLineEdit*>("Edit1"), "ABC");
        QTest::mouseClick(cancelled.findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
        // Cancel leaves `result()` empty, even after text has been typed.
        QVERIFY(!cancelled.result());
    }

    // A close while START waits for its workers stops them; the window closes once START
    // has returned, and the stopped run is not logged.
    void closeDuringRun_data() { flavors(); }
    // Closes the window while START is still inside its run, answers Yes to the stop question,
    // then checks that the run stopped and the window closed. It also checks that the log and the
    // test counter did not change.
    void closeDuringRun() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        // The log's content before the run, compared at the end.
        const std::string log_before = ReadFile(s.form->log().current());
        // The close arrives once the drives are under way.
        QTimer poll;
        // A 2 ms poll that fires while `s.click` is still inside START. It waits for the first
        // drive that is identified, has progress above zero and still has `Overall` at zero.
        poll.setInterval(2);
        bool closed_while_running = false;
        QString question;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (const auto& record : s.form->ports().snapshot())
                if (record.Identified && record.Progress > 0 && record.Overall == 0) {
                    // Stopped at once, so the close is requested only once.
                    poll.stop();
                    closed_while_running = s.form->RunInProgress();
                    // The question comes first; the operator stops the drives.
                    WhenModal([&](QWidget* w) {
                        auto* box = qobject_cast<QMessageBox*>(w);
                        QVERIFY(box);
                        question = box->text();
                        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                        box->button(QMessageBox::Yes)->click();
                    });
                    s.window->close();  // the system menu's close
                    return;
                }
        });
        poll.start();
        // The click returns only after the close has stopped the run; the checks below read that
        // state.
        s.click("ExecuteBtn");
        QVERIFY(closed_while_running);
        QVERIFY(question.endsWith(QStringLiteral(" drives are still running. Stop them and close?")));
        QVERIFY(!s.form->RunInProgress());
        QVERIFY(s.form->close_requested());
        QTRY_VERIFY(!s.window->isVisible());
        // The stopped run left no entry in the log and did not raise `TotalTestCount`.
        QCOMPARE(ReadFile(s.form->log().current()), log_before);
        QCOMPARE(s.form->form().ini.TotalTestCount, 0);
    }

    // The station's questions guard what cannot be undone: Enter answers No.
    void questionsDefaultToNo() {
        // Uses `QtOperator` without a window. Return takes the default button, so the first
        // question answers false. A click on Yes makes the second answer true.
        QtOperator op;
        WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
        QVERIFY(!op.ask_yes_no("Stop them?", "Close"));
        WhenModal([](QWidget* w) {
            QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton);
        });
        QVERIFY(op.ask_yes_no("Stop them?", "Close"));
    }

    // The window opens with START in the focus: Enter starts a run, F5 as well, wherever the
    // focus is. Tab walks the window with the list as one stop and never enters the
    // Pass/Total box; Shift+Tab leads out of the Station panel.
    void keyboard_data() { flavors(); }
    void keyboard() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        auto* start = s.find<QPushButton>("ExecuteBtn");
        // The window is activated and the test waits for it, so `QApplication::focusWidget()`
        // reports the window's focus.
        QApplication::setActiveWindow(s.window.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // returns when the run has ended
        // Return on the focused START ran a production pass, giving "3 / 4".
        QCOMPARE(s.form->last_start(), run::StartOutcome::Ran);
        QCOMPARE(s.find<QLineEdit>("YieldEdit")->text(), QStringLiteral("3 / 4"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));

        // F5 with the focus on a combo box runs a second pass. The yield accumulates from "3 / 4"
        // to "6 / 8".
        s.find<QComboBox>("ConnectionChkCmbox")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QCOMPARE(s.find<QLineEdit>("YieldEdit")->text(), QStringLiteral("6 / 8"));

        auto* list = s.list();
        auto* yield = s.find<QLineEdit>("YieldEdit");
        start->setFocus();
        QList<QWidget*> chain;
        // Presses Tab up to 200 times until the focus comes back to START. The bound ends a focus
        // cycle that never returns, so the check below fails instead of the test hanging.
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chain << QApplication::focusWidget();
            if (chain.last() == start) break;
        }
        QCOMPARE(chain.last(), static_cast<QWidget*>(start));  // the walk comes round
        // The list appears exactly once in the walk, as a single stop, and the yield box not at
        // all.
        QCOMPARE(chain.count(list), 1);
        QVERIFY(!chain.contains(yield));

        // A separate dock is added on the right. Shift+Tab from inside its drives table, at cell
        // (2, 2), must move the focus out of the dock.
        StationDock dock(*s.station->virtual_station(), s.window.get());
        s.window->addDockWidget(Qt::RightDockWidgetArea, &dock);
        auto* drives = dock.findChild<QTableWidget*>("StationDrives");
        drives->setFocus();
        drives->setCurrentCell(2, 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget());
        QVERIFY2(!dock.isAncestorOf(QApplication::focusWidget()), qPrintable(QApplication::focusWidget()->objectName()));
        // The dock is a local object; it is removed from the window before the function ends.
        s.window->removeDockWidget(&dock);
    }

    // START says what it will do: on the RD page, the action chosen there.
    void startSaysWhatItDoes() {
        // Only the SATA program is used. The label is hidden on the production page, the RD page's
        // chosen action shows on the label and in START's accessible name, and returning to page 0
        // restores both.
        Station s(Flavor::Sata);
        auto* start = s.find<QPushButton>("ExecuteBtn");
        auto* label = s.find<QLabel>("ExecuteActionLabel");
        QTabBar* bar = s.find<QTabWidget>("PageControl1")->findChild<QTabBar*>();
        QCOMPARE(start->accessibleName(), QStringLiteral("START"));
        QVERIFY(!label->isVisible());
        // Tab 4 is the RD page. Choosing Put Def. Table there changes the label, and `QTRY` polls
        // until the update arrives.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
        s.find<QRadioButton>("PutDefTabChk")->click();
        QTRY_COMPARE(label->text(), QStringLiteral("START: Put Def. Table"));
        QVERIFY(label->isVisible());
        QCOMPARE(start->accessibleName(), QStringLiteral("START: Put Def. Table"));
        // Back on page 0 the label hides again and START's name returns to plain "START".
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
        QTRY_VERIFY(!label->isVisible());
        QCOMPARE(start->accessibleName(), QStringLiteral("START"));
    }

    // Locked, the RD page's action is marked so, and START refuses it with a message;
    // the lock holds afterwards and no table file is written.
    void lockedRdActionRefused() {
        // The same `MPVersion=1` rewrite as in `productionLock` opens the window locked. On the RD
        // page the label then names Get Def. Table marked "(locked)".
        Station s(Flavor::Sata, [](const fs::path& dir) { ReplaceInFile(dir / "Stampline.ini", "MPVersion=0", "MPVersion=1"); });
        QTabBar* bar = s.find<QTabWidget>("PageControl1")->findChild<QTabBar*>();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
        QTRY_COMPARE(s.find<QLabel>("ExecuteActionLabel")->text(), QStringLiteral("START: Get Def. Table (locked)"));
        QString shown;
        WhenModal([&](QWidget* w) {
            shown = qobject_cast<QMessageBox*>(w)->text();
            qobject_cast<QDialog*>(w)->accept();
        });
        // START shows a refusal message naming the action and reports `Refused`. No `TableIn.txt`
        // is written and every page stays disabled.
        s.click("ExecuteBtn");
        QVERIFY2(shown.startsWith("START refused: \"Get Def. Table\""), qPrintable(shown));
        QCOMPARE(s.form->last_start(), run::StartOutcome::Refused);
        QVERIFY(!fs::exists(s.dir / "TableIn.txt"));
        auto* pages = s.find<QTabWidget>("PageControl1");
        for (int i = 0; i < pages->count(); ++i) QVERIFY(!pages->widget(i)->isEnabled());
    }

    // Reset asks first: No keeps the counters, Yes clears them.
    void resetAsks() {
        // The answers come in the order No, then Yes. No must keep the counters at "3 / 4" before
        // Yes clears them to "0 / 0".
        Station s(Flavor::Sata);
        s.click("ExecuteBtn");
        auto* yield = s.find<QLineEdit>("YieldEdit");
        QCOMPARE(yield->text(), QStringLiteral("3 / 4"));
        for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            WhenModal([answer](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                QTest::mouseClick(box->button(answer), Qt::LeftButton);
            });
            s.click("ResetYieldBtn");
            QCOMPARE(yield->text(), answer == QMessageBox::No ? QStringLiteral("3 / 4") : QStringLiteral("0 / 0"));
        }
    }

    // Every step and status text and every column caption shows in full; a selected row
    // keeps its red and blue.
    void listShowsItsTextsInFull() {
        // After a run, every column must be wider than its caption in the header's font. From
        // column 3 on, each must also be wider than "Running" and than the failed row's text in
        // bold.
        Station s(Flavor::Sata);
        s.click("ExecuteBtn");
        QTableWidget* list = s.list();
        QFont bold = list->font();
        bold.setBold(true);
        for (int c = 0; c < list->columnCount(); ++c) {
            const QString caption = list->horizontalHeaderItem(c)->text();
            QVERIFY2(list->columnWidth(c) > list->horizontalHeader()->fontMetrics().horizontalAdvance(caption), qPrintable(caption));
            // Columns 0 to 2 (port number, "YES" and serial number) are checked only against their
            // captions.
            if (c < 3) continue;
            QVERIFY2(list->columnWidth(c) > list->fontMetrics().horizontalAdvance("Running"), qPrintable(caption));
            // Status texts draw bold, so the width is measured with a bold copy of the list's
            // font.
            QVERIFY(list->columnWidth(c) > QFontMetrics(bold).horizontalAdvance(s.cell(s.row_where_status_starts("Fail"), c)));
        }
        const int failed = s.row_where_status_starts("Fail");
        // Selects the failed row and grabs the pixels of its status cell. A strongly red pixel
        // (red above 200, green and blue below 80) must remain, showing the selection does not
        // paint over the red text.
        list->selectRow(failed);
        QVERIFY(list->selectionModel()->isRowSelected(failed, {}));
        const QImage cell = list->viewport()->grab(list->visualRect(list->model()->index(failed, 10))).toImage();
        bool red = false;
        for (int y = 0; y < cell.height() && !red; ++y)
            for (int x = 0; x < cell.width() && !red; ++x) {
                const QColor c = cell.pixelColor(x, y);
                red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        QVERIFY(red);
    }

    // The operator view (F11): twelve tiles that end in PASS or FAIL with the cause in
    // plain words; START works from it as from the form.
    void operatorView() {
        // F11 swaps the list and pages for the tile view. Return in that view runs START, and
        // after the run each of the twelve tiles is checked for its verdict, colour and cause.
        Station s(Flavor::Sata);
        QApplication::setActiveWindow(s.window.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        auto* tiles = s.find<QWidget>("OperatorView");
        QVERIFY(!tiles->isVisible());
        // After F11 the tiles show, while the list and the page control are hidden.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        QVERIFY(tiles->isVisible());
        QVERIFY(!s.list()->isVisible());
        QVERIFY(!s.find<QTabWidget>("PageControl1")->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // START, from the operator view
        QCOMPARE(s.form->last_start(), run::StartOutcome::Ran);
        QStringList verdicts, causes;
        // Tiles are named `PortTile1` to `PortTile12`, matching port numbers.
        for (int slot = 1; slot <= 12; ++slot) {
            auto* tile = tiles->findChild<QWidget*>(QStringLiteral("PortTile%1").arg(slot));
            QVERIFY(tile && tile->isVisible());
            const QString verdict = tile->findChild<QLabel*>("TileVerdict")->text();
            verdicts << verdict;
            const QColor background = tile->palette().color(QPalette::Window);
            // A PASS tile must have a green background (green above 100, red below 50). A FAIL
            // tile must have a red one (red above 150, green below 50).
            if (verdict == "PASS") QVERIFY(background.green() > 100 && background.red() < 50);
            if (verdict == "FAIL") QVERIFY(background.red() > 150 && background.green() < 50);
            const QString cause = tile->findChild<QLabel*>("TileCause")->text();
            if (!cause.isEmpty()) causes << cause;
        }
        QCOMPARE(verdicts.count("PASS"), 3);
        QCOMPARE(verdicts.count("FAIL"), 1);
        // Only the failing tile shows a cause, in plain words.
        QCOMPARE(causes, QStringList{"Pre-format: too many bad blocks"});
        // A second F11 returns to the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        QVERIFY(!tiles->isVisible());
        QVERIFY(s.list()->isVisible());
    }

    // On a screen of 1366 x 768 at 125 % (or larger) every control, the list's last row and
    // the progress bar lie on the screen, read through accessibility as automation sees
    // them, with the emulated station's panel added as the program adds it. ctest runs it
    // under Xvfb at that size; smaller screens (the offscreen default) skip it.
    void fitsTheScreen() {
        // 1366 × 768 at 125 % leaves a logical screen of 1092.8 × 614.4. The test requires at
        // least 1090 × 610 of available geometry, a little under those figures.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (screen.width() < 1090 || screen.height() < 610) QSKIP("needs a screen of 1366 x 768 at 125 % or larger");
        Station s(Flavor::Sata);
        // The dock is added through `AddStationDock`, the window's own path, rather than
        // `addDockWidget`.
        s.window->AddStationDock(new StationDock(*s.station->virtual_station(), s.window.get()));
        QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
        s.click("ExecuteBtn");  // the progress bar shows once a run started
        // A 50 ms pause before the rectangles are read.
        QTest::qWait(50);

        QStringList seen;
        // Visits the accessible tree and skips invisible nodes together with their children. For
        // each button, check box, radio button, combo box, editable text or progress bar it
        // records the name and requires the control's rectangle to lie on the screen.
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            if (!node || node->state().invisible) return;
            const QAccessible::Role role = node->role();
            if (role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton ||
                role == QAccessible::ComboBox || role == QAccessible::EditableText || role == QAccessible::ProgressBar) {
                const QString name = node->text(QAccessible::Name);
                seen << name;
                QVERIFY2(screen.contains(node->rect()),
                         qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(node->rect().x()).arg(node->rect().y())
                                        .arg(node->rect().width()).arg(node->rect().height())));
            }
            for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
        };
        // Every visible top-level window is walked, so a dock floating as its own window is
        // included.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) walk(QAccessible::queryAccessibleInterface(top));
        for (const char* name : {"START", "Refresh", "Reset", "Close", "Progress", "Station"})
            QVERIFY2(seen.contains(QString::fromLatin1(name)), name);
        // The panel opens on the screen too.
        auto* dock = s.window->findChild<StationDock*>();
        // If the dock is hidden, the toggle opens it and only the dock is walked, after `seen` is
        // cleared. Plug and Unplug must then be found in the dock itself.
        if (!dock->isVisible()) {
            QTest::mouseClick(s.window->findChild<QWidget*>("StationToggle"), Qt::LeftButton);
            QVERIFY(QTest::qWaitForWindowExposed(dock));
            seen.clear();
            walk(QAccessible::queryAccessibleInterface(dock));
        }
        for (const char* name : {"Plug", "Unplug"}) QVERIFY2(seen.contains(QString::fromLatin1(name)), name);

        // Each cell of the last row, `SlotCount - 1`, must lie on the screen. The column
        // description names the offender.
        QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(s.list())->tableInterface();
        for (int c = 0; c < table->columnCount(); ++c) {
            QAccessibleInterface* cell = table->cellAt(SlotCount - 1, c);
            QVERIFY(cell);
            QVERIFY2(screen.contains(cell->rect()), qPrintable(table->columnDescription(c)));
        }
        // The operator view's twelve tiles too.
        s.window->ToggleOperatorView();
        QApplication::processEvents();
        for (int slot = 1; slot <= SlotCount; ++slot) {
            QAccessibleInterface* tile =
                QAccessible::queryAccessibleInterface(s.find<QWidget>(qPrintable(QStringLiteral("PortTile%1").arg(slot))));
            QVERIFY2(tile && screen.contains(tile->rect()), qPrintable(QString::number(slot)));
        }
    }

    void stationDockPlugAndUnplug_data() { flavors(); }
    // Unplugs and replugs the first emulated drive through the dock. The identified count goes 4,
    // 3, 4, and each change is followed by exactly one refresh.
    void stationDockPlugAndUnplug() {
        QFETCH(Flavor, flavor);
        Station s(flavor);
        sim::VirtualStation* station = s.station->virtual_station();
        QVERIFY(station);
        StationDock dock(*station, s.window.get());
        const std::string name = station->drive_names().front();
        // Counts the rows whose column 1 reads "YES".
        auto identified = [&] {
            int n = 0;
            for (int r = 0; r < s.list()->rowCount(); ++r) n += s.cell(r, 1) == "YES";
            return n;
        };
        // Waits until all four drives show as identified before taking the refresh baseline.
        QTRY_COMPARE(identified(), 4);
        const int before = s.form->refresh_count();

        // One unplug must bring exactly one refresh, and the replug exactly one more.
        QVERIFY(dock.Unplug(name));
        QTRY_COMPARE(identified(), 3);
        QTRY_COMPARE(s.form->refresh_count(), before + 1);
        QVERIFY(dock.Plug(name));
        QTRY_COMPARE(identified(), 4);
        QTRY_COMPARE(s.form->refresh_count(), before + 2);
        QTest::qWait(100);  // past the settling delays: no further refresh
        QCOMPARE(s.form->refresh_count(), before + 2);
    }
};

// `QTEST_MAIN` creates the application and runs every private slot in declaration order. The
// `.moc` include is needed because a `Q_OBJECT` class is declared in this `.cpp`.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
