#pragma once
// The "Station" dock of an emulated station (--simulate): its drives with their port,
// state and faults, and Plug / Unplug buttons. Plugging and unplugging reach the window
// as the system's device notifications do (the emulated station forwards them), so a
// trainer can show the line without hardware.
#include <QDockWidget>

#include <functional>

namespace stampline::sim {
class VirtualStation;
}

class QPushButton;
class QTableWidget;

namespace stampline::gui {

class StationDock : public QDockWidget {
    Q_OBJECT
public:
    explicit StationDock(sim::VirtualStation& station, QWidget* parent = nullptr);
    // Plugs or unplugs the drive named in the station file; false for an unknown name.
    bool Plug(const std::string& name);
    bool Unplug(const std::string& name);
    void Redraw();

private:
    std::string SelectedDrive() const;

    sim::VirtualStation& station_;
    QTableWidget* drives_ = nullptr;
    QPushButton* plug_ = nullptr;
    QPushButton* unplug_ = nullptr;
};

}  // namespace stampline::gui
