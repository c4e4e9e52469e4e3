// Walks the window on the demo station and saves a picture of the main window after a
// run, of each settings page, of each dialog and of the operator view (after a run and
// during one): screenshot_tour OUTDIR [WORKDIR].
// scripts/screenshots.sh runs it under Xvfb.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <iostream>

#include "app/gui/station_dock.h"
#include "app/gui/title_form.h"
#include "gui/window_harness.h"

using namespace stampline;
using namespace stampline::gui;
using namespace stampline::gui::test;

namespace {

QString g_out;
bool g_ok = true;

void Save(QWidget* w, const char* name) {
    QApplication::processEvents();
    const QString file = g_out + "/" + QString::fromLatin1(name) + ".png";
    if (!w->grab().save(file)) {
        std::cerr << "cannot write " << file.toStdString() << '\n';
        g_ok = false;
    }
}

// Saves the next modal dialog under `name`, then closes it.
void SaveNextDialog(const char* name) {
    WhenModal([name](QWidget* w) {
        QTest::qWait(50);
        Save(w, name);
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        else w->close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: screenshot_tour OUTDIR [WORKDIR]\n";
        return 64;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "stampline-tour";

    {
        // The serial-number dialog of a station that asks for it, three-part layout.
        TitleForm title(2);
        title.show();
        QTest::keyClicks(title.findChild<QLineEdit*>("Edit1"), "wo2412");
        QTest::keyClicks(title.findChild<QLineEdit*>("Edit2"), "L07");
        QTest::keyClicks(title.findChild<QLineEdit*>("Edit3"), "000125");
        Save(&title, "dialog-serial-number");
    }

    Station s(Flavor::Sata, {}, work / "sata");
    s.window->resize(1000, 660);
    QTest::qWait(100);
    auto* pages = s.find<QTabWidget>("PageControl1");
    const char* page_names[] = {"page-test-items", "page-flash-setting", "page-device-setting", "page-fw-setting",
                                "page-rd"};
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        // The operator's choice of page: on the RD page START says what it will do.
        s.form->form().ActivePage = i;
        s.window->SyncFromModel();
        Save(s.window.get(), page_names[i]);
    }
    s.form->form().ActivePage = 0;
    pages->setCurrentIndex(1);
    SaveNextDialog("dialog-flash-detect");
    QTest::mouseClick(s.find<QPushButton>("FlashAutoDetectBtn"), Qt::LeftButton);
    pages->setCurrentIndex(0);

    s.click("ExecuteBtn");
    QTest::qWait(100);
    Save(s.window.get(), "main-after-run");

    SaveNextDialog("dialog-error");
    s.double_click_row(s.row_where_status_starts("Fail"));
    SaveNextDialog("dialog-device-information");
    s.double_click_row(s.row_where_status_starts("Pass"));

    {
        // A drive pulled during the flash test: its error dialog says so.
        Station lost(
            Flavor::Sata,
            [](const fs::path& dir) {
                ReplaceInFile(dir / sim::DemoStationFileName, "Fault1=preformat-fail codes=3,5", "Fault1=unplug step=flash");
            },
            work / "sata-removed");
        lost.window->resize(1000, 660);
        lost.click("ExecuteBtn");
        QTest::qWait(100);
        SaveNextDialog("dialog-error-drive-removed");
        lost.double_click_row(lost.row_where_status_starts("Fail"));
    }

    // The operator view after the run, and while drives are under way.
    s.window->ToggleOperatorView();
    QTest::qWait(100);
    Save(s.window.get(), "operator-view");
    QTimer during;
    during.setInterval(2);
    QObject::connect(&during, &QTimer::timeout, [&] {
        int running = 0;
        for (const auto& tile : s.window->operator_view().tiles()) running += tile.state == run::TileState::Running && !tile.step.empty();
        if (running < 3) return;
        during.stop();
        Save(s.window.get(), "operator-view-running");
    });
    during.start();
    s.click("ExecuteBtn");
    s.window->ToggleOperatorView();
    QTest::qWait(50);

    // Closing while drives are under way asks first; the answer here is No.
    QTimer under_way;
    under_way.setInterval(2);
    QObject::connect(&under_way, &QTimer::timeout, [&] {
        for (const auto& record : s.form->ports().snapshot())
            if (record.Identified && record.Progress > 0 && record.Overall == 0) {
                under_way.stop();
                WhenModal([](QWidget* w) {
                    QTest::qWait(50);
                    Save(w, "dialog-close-during-run");
                    QTest::mouseClick(qobject_cast<QMessageBox*>(w)->button(QMessageBox::No), Qt::LeftButton);
                });
                s.window->close();
                return;
            }
    });
    under_way.start();
    s.click("ExecuteBtn");

    // The trainer's view: the "Station" dock beside the window.
    auto* dock = new StationDock(*s.station->virtual_station(), s.window.get());
    s.window->addDockWidget(Qt::RightDockWidgetArea, dock);
    s.window->resize(1400, 660);
    QTest::qWait(100);
    Save(s.window.get(), "main-station-dock");
    s.window->removeDockWidget(dock);
    delete dock;

    // The production lock: the password box, masked.
    WhenModal([](QWidget* w) {
        QTest::keyClicks(w->findChild<QLineEdit*>(), "secret");
        QTest::qWait(50);
        Save(w, "dialog-password");
        qobject_cast<QDialog*>(w)->reject();
    });
    s.form->form().ini.MPVersion = 1;
    s.form->form().RDCheck.Visible = true;
    s.window->SyncFromModel();
    auto* rd = s.find<QCheckBox>("RDCheck");
    QTest::mouseClick(rd, Qt::LeftButton, {}, QPoint(8, rd->height() / 2));

    // Locked, START on the RD page refuses the engineering action.
    QTabBar* bar = pages->findChild<QTabBar*>();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
    QTest::qWait(50);
    Save(s.window.get(), "main-locked-rd");
    SaveNextDialog("dialog-start-refused-locked");
    s.click("ExecuteBtn");

    return g_ok ? 0 : 1;
}
