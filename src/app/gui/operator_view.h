#pragma once
// The operator view: twelve large port tiles drawn from the operator-view model, readable
// from across the line, and the option to sound the end of a run.
#include <QFrame>
#include <QWidget>

#include <array>

#include "run/operator_view.h"

class QCheckBox;
class QLabel;
class QProgressBar;

namespace stampline::gui {

class PortTileWidget : public QFrame {
    Q_OBJECT
public:
    explicit PortTileWidget(int slot, QWidget* parent = nullptr);
    void Show(const run::PortTile& tile);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refit();
    QLabel* port_ = nullptr;
    QLabel* drive_ = nullptr;
    QLabel* step_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* cause_ = nullptr;
    run::TileState state_ = run::TileState::NoDrive;
    bool first_ = true;
};

class OperatorView : public QWidget {
    Q_OBJECT
public:
    explicit OperatorView(run::OperatorViewModel& model, QWidget* parent = nullptr);
    // Redraws the tiles from the model.
    void Sync();
    QCheckBox* sound_box() const { return sound_; }

private:
    run::OperatorViewModel& model_;
    std::array<PortTileWidget*, SlotCount> tiles_{};
    QCheckBox* sound_ = nullptr;
};

}  // namespace stampline::gui
