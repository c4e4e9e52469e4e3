/*
 * Builds a dock that lists the emulated station's drives in a read-only four-column table, with
 * Plug and Unplug buttons acting on the selected row. Each button passes the first-column text of
 * the current row to Plug or Unplug, which ask the station and then redraw the table whatever the
 * outcome. Redraw rebuilds every cell from app::StationRows, reusing existing items, and reselects
 * the previously selected row index when it still exists.
 */
#include "app/gui/station_dock.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/gui/latin1.h"
#include "app/station_rows.h"
#include "sim/station.h"

namespace stampline::gui {

StationDock::StationDock(sim::VirtualStation& station, QWidget* parent)
    : QDockWidget(QStringLiteral("Station"), parent), station_(station) {
    setObjectName(QStringLiteral("StationDock"));
    setAccessibleName(QStringLiteral("Station"));
    // Only movable and floatable: without the closable feature the dock shows no close button.
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    drives_ = new QTableWidget(0, 4);
    drives_->setObjectName(QStringLiteral("StationDrives"));
    drives_->setAccessibleName(QStringLiteral("Emulated drives"));
    drives_->setHorizontalHeaderLabels({QStringLiteral("Drive"), QStringLiteral("Port"), QStringLiteral("State"),
                                        QStringLiteral("Faults")});
    drives_->verticalHeader()->setVisible(false);
    drives_->setSelectionBehavior(QAbstractItemView::SelectRows);
    drives_->setSelectionMode(QAbstractItemView::SingleSelection);
    drives_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One Tab stop, so Tab and Shift+Tab lead out of the panel again.
    drives_->setTabKeyNavigation(false);
    drives_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(drives_);
    auto* buttons = new QHBoxLayout;
    plug_ = new QPushButton(QStringLiteral("Plug"));
    plug_->setObjectName(QStringLiteral("PlugBtn"));
    unplug_ = new QPushButton(QStringLiteral("Unplug"));
    unplug_->setObjectName(QStringLiteral("UnplugBtn"));
    // With no row selected the name is empty, so Plug returns false without reaching the station
    // but still redraws.
    connect(plug_, &QPushButton::clicked, this, [this] { Plug(SelectedDrive()); });
    connect(unplug_, &QPushButton::clicked, this, [this] { Unplug(SelectedDrive()); });
    buttons->addWidget(plug_);
    buttons->addWidget(unplug_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setWidget(body);
    setMinimumWidth(280);
    Redraw();
}

std::string StationDock::SelectedDrive() const {
    const int row = drives_->currentRow();
    // No current row (-1), or a row whose first cell was never set, gives an empty name, which
    // Plug and Unplug refuse.
    if (row < 0 || !drives_->item(row, 0)) return {};
    return FromQt(drives_->item(row, 0)->text());
}

bool StationDock::Plug(const std::string& name) {
    // Short-circuit: an empty name never reaches the station, and the redraw runs on failure too.
    const bool ok = !name.empty() && station_.plug(name);
    Redraw();
    return ok;
}

bool StationDock::Unplug(const std::string& name) {
    const bool ok = !name.empty() && station_.unplug(name);
    Redraw();
    return ok;
}

void StationDock::Redraw() {
    const auto rows = app::StationRows(station_);
    // Read before setRowCount, which can shrink the table and drop the current row.
    const int selected = drives_->currentRow();
    drives_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const app::StationRow& row = rows[static_cast<std::size_t>(r)];
        const std::string cells[] = {row.drive, row.port, row.state, row.faults};
        for (int c = 0; c < 4; ++c) {
            auto* item = drives_->item(r, c);
            // Only cells of newly added rows are null; existing items are kept and just get new
            // text.
            if (!item) {
                item = new QTableWidgetItem;
                drives_->setItem(r, c, item);
            }
            item->setText(ToQt(cells[c]));
        }
    }
    drives_->resizeColumnsToContents();
    // Reselects by index, not by drive name: row 3 selected and the table shrinking to 2 rows
    // leaves nothing selected.
    if (selected >= 0 && selected < drives_->rowCount()) drives_->selectRow(selected);
}

}  // namespace stampline::gui
