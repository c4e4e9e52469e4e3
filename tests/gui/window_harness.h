#pragma once
// The window on the emulated demo station (four drives, the fourth failing pre-format),
// for the window tests and the screenshot tour.
#include <QApplication>
#include <QTest>
#include <QTableWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include "app/gui/main_window.h"
#include "app/gui/qt_operator.h"
#include "app/gui/qt_ui_loop.h"
#include "app/station.h"
#include "run/main_form.h"
#include "sim/demo_station.h"
#include "sim/simulated_host.h"
#include "sim/station.h"

#ifndef STAMPLINE_TEST_TMP
#define STAMPLINE_TEST_TMP "."
#endif

namespace stampline::gui::test {

namespace fs = std::filesystem;

inline constexpr double kScale = 0.01;  // the emulated station a hundred times faster

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}
inline void ReplaceInFile(const fs::path& p, const std::string& from, const std::string& to) {
    std::string text = ReadFile(p);
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    WriteFile(p, text);
}

// Sets `key=value` on the line that holds `key=` (the rest of that line is replaced).
inline void SetKey(const fs::path& p, const std::string& key, const std::string& value) {
    std::string text = ReadFile(p);
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return;
    const auto start = at + 1 + key.size() + 1;
    const auto end = text.find_first_of("\r\n", start);
    text.replace(start, end - start, value);
    WriteFile(p, text);
}

// The answerers still waiting for a dialog; a test that ends drops its own.
inline QObject& PendingAnswers() {
    static QObject holder;
    return holder;
}
inline void DropPendingAnswers() {
    for (QObject* child : PendingAnswers().children()) delete child;
}

// Runs `answer` on the next modal dialog, as an operator would answer it.
inline void WhenModal(std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer(&PendingAnswers());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// The demo station in its own folder, the station started on the window's UI loop and
// the window shown.
struct Station {
    Station(Flavor flavor, const std::function<void(const fs::path&)>& prepare = {}, fs::path folder = {}) {
        dir = folder;
        if (dir.empty()) {
            // Runs side by side (offscreen and under Xvfb) each keep their own folders.
            const char* root = std::getenv("STAMPLINE_GUI_TMP");
            dir = fs::path(root ? root : STAMPLINE_TEST_TMP) / QTest::currentTestFunction();
            if (QTest::currentDataTag()) dir += std::string("-") + QTest::currentDataTag();
        }
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string error;
        if (!sim::MakeDemoStation(dir, flavor, error)) qFatal("demo station: %s", error.c_str());
        if (prepare) prepare(dir);
        app::StationOptions options;
        options.flavor = flavor;
        options.home = dir;
        options.simulate = dir / sim::DemoStationFileName;
        options.time_scale = kScale;
        station = app::Station::Open(options, op, lines);
        if (!station) qFatal("the station did not open");
        loop = std::make_unique<QtUiLoop>(kScale);
        if (!station->Start(*loop)) qFatal("start-up failed");
        form = &station->form();
        window = std::make_unique<MainWindow>(*form);
        op.set_owner(window.get());
        window->SyncFromModel();
        window->show();
    }
    ~Station() {
        window.reset();
        station->Exit();
    }
    template <class T>
    T* find(const char* name) const {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    QTableWidget* list() const { return find<QTableWidget>("ListView1"); }
    QString cell(int row, int column) const {
        auto* item = list()->item(row, column);
        return item ? item->text() : QString();
    }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    void double_click_row(int row) {
        QTableWidget* l = list();
        const QPoint at = l->visualRect(l->model()->index(row, 1)).center();
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
    }
    int row_where_status_starts(const QString& prefix) const {
        for (int r = 0; r < list()->rowCount(); ++r)
            if (cell(r, 10).startsWith(prefix)) return r;
        return -1;
    }

    fs::path dir;
    QtOperator op;
    app::SharedLineSink lines{std::cerr};
    std::unique_ptr<app::Station> station;
    std::unique_ptr<QtUiLoop> loop;
    run::MainForm* form = nullptr;
    std::unique_ptr<MainWindow> window;
};

}  // namespace stampline::gui::test
